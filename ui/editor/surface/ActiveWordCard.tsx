// The card of the word under the playhead, for checking word timings: its
// text, times and timing codes, with steps to the words either side.

import { useCallback, useSyncExternalStore } from 'react';
import { useAudioSyncSelector } from '../../playback';
import { blockIndexAtTime, type EditorWord, formatWordRange, tokenOriginLabel } from '../../transcript';
import { activeWordNotes, CARD_HINT, CARD_TITLE, wordIndexAtTime } from './activeWordCard';
import type { EditorBlock } from '../document/blocks';
import { useSurface } from './surfaceObservers';

export function ActiveWordCard({ words, blocks }: { words: readonly EditorWord[]; blocks: readonly EditorBlock[] }) {
  const { ticker } = useSurface();
  const seek = useAudioSyncSelector((sync) => sync.seek);
  const subscribe = useCallback((listener: () => void) => ticker.subscribe(listener), [ticker]);
  const index = useSyncExternalStore(subscribe, () => wordIndexAtTime(words, ticker.context.time));
  if (index < 0) return null;
  const word = words[index];
  const block = blocks[blockIndexAtTime(blocks, word.start)];
  const inBlock = block ? block.visibleWords.indexOf(word) : -1;
  const previous = inBlock > 0 ? block.visibleWords[inBlock - 1] : undefined;
  const { suffix, tooltip } = activeWordNotes(word, previous);
  const origin = tokenOriginLabel(word.tokenOrigin);
  const step = (to: number) => seek(words[to].start, 'text');

  return (
    <aside
      data-active-word-card="true"
      title={tooltip}
      className="fixed right-4 z-(--layer-bar) w-72 rounded-md border border-line bg-surface p-3 text-xs shadow-lg"
      style={{ bottom: 'calc(var(--proofreader-sticky-height, 0px) + 12px)' }}
    >
      <div className="mb-1 flex items-center justify-between gap-2">
        <span className="font-semibold">{CARD_TITLE}</span>
        <span className="flex gap-1">
          <button type="button" disabled={index === 0} onClick={() => step(index - 1)} className="rounded border border-line px-1 disabled:opacity-40">
            Previous word
          </button>
          <button type="button" disabled={index === words.length - 1} onClick={() => step(index + 1)} className="rounded border border-line px-1 disabled:opacity-40">
            Next word
          </button>
        </span>
      </div>
      {origin && <div data-card-origin="true" className="text-ink-muted">{origin}</div>}
      <div data-card-word="true" className="text-sm font-medium">{word.word}</div>
      <div data-card-times="true" className="font-mono tabular-nums">
        {formatWordRange(word.start, word.end)}
        <span data-card-suffix="true">{suffix}</span>
      </div>
      <div className="mt-1 text-ink-muted">{CARD_HINT}</div>
    </aside>
  );
}
