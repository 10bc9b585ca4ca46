// A click on a word: a plain click seeks a little before the word (or the
// start of its block) and clears the selection; Shift grows the selection
// from the anchor of the last plain click.

import { useCallback, useRef } from 'react';
import { type TimeRange, useAudioSyncStore } from '../../playback';
import { SEEK_PRE_ROLL_SEC } from './proofreaderModel';

export function useWordClick() {
  // The store, not its values: the page must not re-render with every position change while playing.
  const syncStore = useAudioSyncStore();
  const anchor = useRef<number | null>(null);
  return useCallback(
    (event: { shiftKey: boolean }, start: number, end: number, info?: { blockFirstWordStart?: number }) => {
      const sync = syncStore.get();
      if (event.shiftKey) {
        const selection = sync.selection;
        let next: TimeRange;
        if (selection && selection.end > selection.start) {
          next = { start: Math.min(selection.start, start), end: Math.max(selection.end, end) };
          anchor.current = start;
        } else if (anchor.current !== null) {
          next = { start: Math.min(anchor.current, start, end), end: Math.max(anchor.current, start, end) };
        } else {
          anchor.current = start;
          next = { start, end };
        }
        sync.setSelection(next, 'text');
        return;
      }
      anchor.current = null;
      sync.setSelection(null, 'text');
      const from = info?.blockFirstWordStart;
      sync.seek(Math.max(0, (from ?? start) - SEEK_PRE_ROLL_SEC), from !== undefined ? 'text-block-anchor' : 'text');
    },
    [syncStore],
  );
}
