import { useCallback } from 'react';
import { TEXT_JUMP_LEAD_SEC, useAudioSyncSelector, useAudioSyncStore } from '../../playback';
import { canMergeAt, currentParagraph, type ParagraphSpan } from '../document/speakerOps';

export interface ParagraphActionsPanelProps {
  paragraphs: readonly ParagraphSpan[];
  onSplitAt(time: number): void;
  onMergeWithNext(paragraphStart: number): void;
}

/** Jump, split and merge on the paragraph under the playhead. */
export function ParagraphActionsPanel({ paragraphs, onSplitAt, onMergeWithNext }: ParagraphActionsPanelProps) {
  const sync = useAudioSyncStore();
  const current = useAudioSyncSelector(useCallback((state: { currentTime: number }) => currentParagraph(paragraphs, state.currentTime), [paragraphs]));
  const mergeable = useAudioSyncSelector(useCallback((state: { currentTime: number }) => canMergeAt(paragraphs, state.currentTime), [paragraphs]));
  const time = () => sync.get().currentTime;
  return (
    <div data-testid="paragraph-actions" className="flex flex-col gap-2 text-sm text-ink">
      <p className="text-ink-muted">Paragraph actions use the playhead (same shortcuts as before: split at playhead from the transcript when not in edit mode).</p>
      <div className="flex gap-2">
        <button
          type="button"
          className="rounded border border-line px-2 py-0.5 disabled:opacity-50"
          disabled={!current}
          onClick={() => current && sync.get().seek(Math.max(0, current.start - TEXT_JUMP_LEAD_SEC), 'text')}
        >
          Jump to segment
        </button>
        <button type="button" className="rounded border border-line px-2 py-0.5" onClick={() => onSplitAt(time())}>
          Split at playhead
        </button>
        <button
          type="button"
          className="rounded border border-line px-2 py-0.5 disabled:opacity-50"
          disabled={!mergeable}
          onClick={() => {
            const at = currentParagraph(paragraphs, time());
            if (at && canMergeAt(paragraphs, time())) onMergeWithNext(at.start);
          }}
        >
          Merge with next
        </button>
      </div>
    </div>
  );
}
