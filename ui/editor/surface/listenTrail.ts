// The listen trail: words the proofreader has heard play through are
// confirmed automatically, one second behind the playhead. Only continuous
// playback confirms; a pause or a jump moves the mark to the playhead, so
// skipped audio is never confirmed.

import { HEARD_LAG_SEC } from '../../playback';
import type { EditorWord } from '../../transcript';

/** How far behind the playhead heard words are confirmed. */
export const LISTEN_TRAIL_DELAY_SEC = HEARD_LAG_SEC;
/** A playhead step at least this long is a jump, not playback. */
export const CONTINUITY_LIMIT_SEC = 0.35;

type TrailWord = Pick<EditorWord, 'start' | 'end' | 'confirmed'>;

// The time a word counts as heard by: its end, else its start, else 0.
const heardBy = (word: TrailWord) => (Number.isFinite(word.end) ? word.end : Number.isFinite(word.start) ? word.start : 0);

interface TrailIndex {
  /** Largest heard-by time of the words up to each position. */
  maxUpTo: Float64Array;
  /** Smallest heard-by time of the words from each position on. */
  minFrom: Float64Array;
}

// Both bounds are monotonic whatever the order of the words, so the words
// heard by a stretch of time are found by two binary searches.
const indices = new WeakMap<readonly TrailWord[], TrailIndex>();
function indexOf(words: readonly TrailWord[]): TrailIndex {
  let index = indices.get(words);
  if (!index) {
    const n = words.length;
    const maxUpTo = new Float64Array(n);
    const minFrom = new Float64Array(n);
    let max = -Infinity;
    for (let i = 0; i < n; i++) maxUpTo[i] = max = Math.max(max, heardBy(words[i]));
    let min = Infinity;
    for (let i = n - 1; i >= 0; i--) minFrom[i] = min = Math.min(min, heardBy(words[i]));
    index = { maxUpTo, minFrom };
    indices.set(words, index);
  }
  return index;
}

// The first position whose value is above `value` in an ascending array.
function firstAbove(values: Float64Array, value: number): number {
  let low = 0;
  let high = values.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (values[mid] > value) high = mid;
    else low = mid + 1;
  }
  return low;
}

/**
 * The words with those heard by a time above `after` and at or below `upTo`
 * confirmed as heard ("auto", at `at`); none when no word changes.
 */
export function confirmHeard<W extends TrailWord>(words: readonly W[], after: number, upTo: number, at: string): W[] | null {
  const { maxUpTo, minFrom } = indexOf(words);
  const from = firstAbove(maxUpTo, after);
  const to = firstAbove(minFrom, upTo);
  let next: W[] | null = null;
  for (let i = from; i < to; i++) {
    const word = words[i];
    const t = heardBy(word);
    if (word.confirmed === true || t <= after || t > upTo) continue;
    next ??= words.slice();
    next[i] = { ...word, confirmed: true, confirmedAt: at, confirmedAs: 'auto' } as W;
  }
  // A confirmation moves no time: the new list shares the bounds, so the next evaluation makes none.
  if (next) indices.set(next, { maxUpTo, minFrom });
  return next;
}

/** The trail's memory: the previous playhead and the mark up to which words are confirmed. */
export class ListenTrail {
  private previous: number | null = null;
  private mark: number | null = null;

  /** Forgets both, as switching the trail on does. */
  clear(): void {
    this.previous = null;
    this.mark = null;
  }

  get confirmedUpTo(): number | null {
    return this.mark;
  }

  /** One evaluation at playhead `time`: the list with newly heard words confirmed, or none. */
  evaluate<W extends TrailWord>(words: readonly W[], time: number, playing: boolean, now: () => string): W[] | null {
    const previous = this.previous;
    this.previous = time;
    if (previous === null) {
      this.mark = time;
      return null;
    }
    const delta = time - previous;
    if (playing && delta === 0) return null;
    if (!playing || delta < 0 || delta >= CONTINUITY_LIMIT_SEC) {
      this.mark = time;
      return null;
    }
    const target = time - LISTEN_TRAIL_DELAY_SEC;
    const mark = this.mark ?? previous;
    if (target <= 0 || words.length === 0 || target <= mark) return null;
    this.mark = target;
    return confirmHeard(words, mark, target, now());
  }
}
