import { useCallback, useEffect, useRef } from 'react';
import { type ChannelConfigEntry, useAudioSyncSelector, useAudioSyncStore } from '../../playback';
import { type EditorWord, formatMinutesSeconds } from '../../transcript';
import { suggestedSplitTime } from '../document/speakerOps';

export interface SuggestedSpeakerSplitProps {
  /** The record's step results (JSON text), for the speaker-summary segments. */
  stepResults?: string | null;
  words: readonly EditorWord[];
  channelConfig: readonly Pick<ChannelConfigEntry, 'index' | 'label'>[];
  /** The page's split at a time. */
  onSplitAt(time: number): void;
}

const isTextField = (target: EventTarget | null) => target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement;

/** The next speaker change within 10 s of the playhead, with "Split here" and Ctrl+S on the window. */
export function SuggestedSpeakerSplit({ stepResults, words, channelConfig, onSplitAt }: SuggestedSpeakerSplitProps) {
  const sync = useAudioSyncStore();
  const suggestion = useAudioSyncSelector(
    useCallback((state: { currentTime: number }) => suggestedSplitTime(stepResults, words, channelConfig, state.currentTime), [stepResults, words, channelConfig]),
  );
  const latest = useRef({ suggestion, onSplitAt, sync });
  latest.current = { suggestion, onSplitAt, sync };

  const split = useCallback(() => {
    const { suggestion: at, onSplitAt: splitAt, sync: audio } = latest.current;
    if (at === undefined) return;
    audio.get().seek(at, 'suggested-split');
    splitAt(at);
  }, []);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented || !event.ctrlKey || event.key.toLowerCase() !== 's' || isTextField(event.target)) return;
      if (latest.current.suggestion === undefined) return;
      event.preventDefault();
      split();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [split]);

  if (suggestion === undefined) return null;
  return (
    <div data-testid="suggested-speaker-split" className="flex items-center gap-2 rounded border border-line bg-surface-raised p-2 text-sm text-ink">
      <span>Suggested speaker split at {formatMinutesSeconds(suggestion)}</span>
      <button type="button" className="rounded bg-blue-600 px-2 py-0.5 text-white" onClick={split}>
        Split here
      </button>
      <kbd className="text-xs text-ink-muted">Ctrl+S</kbd>
    </div>
  );
}
