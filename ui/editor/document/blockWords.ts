// Following one block of the word list. The blocks, the speaker paragraphs
// and the gutter are laid out from the list as it stood at its latest change
// of text, time, speaker, channel or order: a confirmation (the listen
// trail's, or removed proof) gives a few words new records and changes
// nothing of that layout. A block's view follows its own words here instead,
// woken only when one of them gets a new record, so a confirmation costs the
// one block it touched rather than a pass over the whole hearing.

import type { ReadableStore } from '../../core/pageStore';
import type { EditorWord } from '../../transcript';
import { changedRun } from './blocks';

/** The fields a confirmation sets; a change of any other is one of the layout. */
const CONFIRMATION_FIELDS: ReadonlySet<string> = new Set(['confirmed', 'confirmedAt', 'confirmedAs']);

/** Whether two records of a word differ in their confirmation marks alone. */
export function differsOnlyInConfirmation(a: EditorWord, b: EditorWord): boolean {
  for (const key of Object.keys(a)) if (!CONFIRMATION_FIELDS.has(key) && a[key] !== b[key]) return false;
  for (const key of Object.keys(b)) if (!CONFIRMATION_FIELDS.has(key) && a[key] !== b[key]) return false;
  return true;
}

/**
 * The positions at which `next` holds a new record of the word of `previous`
 * that differs from it in its confirmation marks alone (none for the same
 * list); null when the lists differ in anything else: length, order, or
 * any other field of a word.
 */
export function confirmationChanges(previous: readonly EditorWord[], next: readonly EditorWord[]): number[] | null {
  if (previous.length !== next.length) return null;
  const changed: number[] = [];
  for (let i = 0; i < next.length; i++) {
    const a = previous[i];
    const b = next[i];
    if (a === b) continue;
    if (!differsOnlyInConfirmation(a, b)) return null;
    changed.push(i);
  }
  return changed;
}

/** A list and the list its layout was made from: itself, or the one before its confirmations. */
export interface ListLayout<W extends EditorWord = EditorWord> {
  readonly words: readonly W[];
  readonly layout: readonly W[];
}

/**
 * The layout for the list now, given the one for the list before: kept
 * while only confirmations change, so what is laid out from it (paragraphs,
 * channel names) is not made again for the listen trail's every word.
 */
export function nextLayout<W extends EditorWord>(previous: ListLayout<W> | null, words: readonly W[]): ListLayout<W> {
  if (previous?.words === words) return previous;
  const kept = previous !== null && confirmationChanges(previous.words, words) !== null;
  return { words, layout: kept ? previous.layout : words };
}

/** What a block's view follows its words through. */
export interface BlockWordsSource {
  /**
   * The words given (a block's, as laid out) as they stand in the list now:
   * a word of the layout that a confirmation gave a new record reads as that
   * record, any other as itself. The store tells its subscribers only when
   * one of these words changes, and hands back the same array until then.
   */
  followBlock(words: readonly EditorWord[]): ReadableStore<readonly EditorWord[]>;
}

// One followed block and the subscribers of its store.
interface Follower {
  readonly words: readonly EditorWord[];
  /** The words' positions in the layout; -1 for a word it does not hold. */
  positions: Int32Array;
  /** The same positions ascending, searched by halves for a confirmation's words. */
  sorted: Int32Array;
  /** The layout the positions were found in. */
  layoutVersion: number;
  /** Some of the words are not themselves in the layout. */
  missing: boolean;
  /** The list the value was read from. */
  readFrom: readonly EditorWord[] | null;
  value: readonly EditorWord[];
  readonly listeners: Set<() => void>;
}

// Whether an ascending list of positions holds `position`.
function holds(positions: Int32Array, position: number): boolean {
  let low = 0;
  let high = positions.length - 1;
  while (low <= high) {
    const mid = (low + high) >> 1;
    const at = positions[mid];
    if (at === position) return true;
    if (at < position) low = mid + 1;
    else high = mid - 1;
  }
  return false;
}

const startOf = (word: EditorWord) => (Number.isFinite(word.start) ? word.start : -Infinity);

// The first position whose word starts at or after `start` in a list ordered by start.
function firstStartingAtOrAfter(list: readonly EditorWord[], start: number): number {
  let low = 0;
  let high = list.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (startOf(list[mid]) < start) low = mid + 1;
    else high = mid;
  }
  return low;
}

// What a confirmation leaves of a word: its text, times and channel.
const wordKey = (word: EditorWord) => `${word.start}|${word.end}|${String(word.channel)}|${word.word}`;

const sameElements = (a: readonly EditorWord[], b: readonly EditorWord[]) => a.length === b.length && a.every((word, i) => word === b[i]);

/**
 * The layout of a word list and the blocks followed in it. `update` takes
 * each new list: a change of confirmations alone keeps the layout and wakes
 * the blocks holding the words it touched; any other change makes the new
 * list the layout and has every block look its words up again.
 */
export class BlockWords implements BlockWordsSource {
  private current: readonly EditorWord[] = [];
  private layoutList: readonly EditorWord[] = [];
  private layoutVersion = 0;
  // Where each word of the layout stands, made when a block first needs it.
  private index: Map<EditorWord, number> | null = null;
  // The same by text, times and channel, for a block laid out from another
  // record of the list (one that differs from it in confirmations alone).
  private byKey: Map<string, number[]> | null = null;
  // Whether the layout is ordered by start, found when a block first needs it.
  private ordered: boolean | null = null;
  private readonly followers = new Set<Follower>();

  /** The list as of its latest change other than confirmations: what paragraphs and blocks are built from. */
  get layout(): readonly EditorWord[] {
    return this.layoutList;
  }

  /** Takes the list as it stands now; whether only confirmations changed (true as well for the same list). */
  update(list: readonly EditorWord[]): boolean {
    if (list === this.current) return true;
    const changed = confirmationChanges(this.current, list);
    this.current = list;
    if (changed) {
      if (changed.length > 0) this.wake((follower) => this.touches(follower, changed));
      return true;
    }
    const previous = this.layoutList;
    this.layoutList = list;
    this.layoutVersion++;
    this.carryPlaces(previous);
    this.index = null;
    this.byKey = null;
    this.ordered = null;
    this.wake(() => true);
    return false;
  }

  followBlock(words: readonly EditorWord[]): ReadableStore<readonly EditorWord[]> {
    const empty = new Int32Array(0);
    const follower: Follower = { words, positions: empty, sorted: empty, layoutVersion: -1, missing: false, readFrom: null, value: words, listeners: new Set() };
    return {
      subscribe: (listener) => {
        const entry = () => listener();
        if (follower.listeners.size === 0) {
          // What changed while nobody followed is read now.
          this.resolve(follower);
          this.followers.add(follower);
        }
        follower.listeners.add(entry);
        return () => {
          follower.listeners.delete(entry);
          if (follower.listeners.size === 0) this.followers.delete(follower);
        };
      },
      // Followed, the value is kept current by `update`; unfollowed (before the first subscription), it is read here.
      get: () => {
        if (!this.followers.has(follower)) this.resolve(follower);
        return follower.value;
      },
    };
  }

  // Each word of the block in the layout: a block's words are a run of the
  // list (less a hidden channel's), which is ordered by start, so they are
  // found by one search by halves and a walk, without an index of the list.
  private place(follower: Follower): void {
    if (follower.layoutVersion === this.layoutVersion) return;
    const layout = this.layoutList;
    const { words } = follower;
    const positions = new Int32Array(words.length);
    let missing = false;
    let from = words.length > 0 ? firstStartingAtOrAfter(layout, startOf(words[0])) : 0;
    for (let i = 0; i < words.length; i++) {
      const word = words[i];
      const start = startOf(word);
      let at = from;
      while (at < layout.length && layout[at] !== word && startOf(layout[at]) <= start) at++;
      if (at < layout.length && layout[at] === word) {
        positions[i] = at;
        from = at + 1;
      } else {
        positions[i] = -1;
        missing = true;
      }
    }
    // Before any list (a surface's first render) there is nothing to look for.
    if (missing && layout.length > 0) this.placeMissing(words, positions);
    follower.positions = positions;
    follower.sorted = missing ? positions.slice().sort() : positions;
    follower.layoutVersion = this.layoutVersion;
    // Found by text and times, a word of another record reads as the layout's own record.
    follower.missing = missing && words.some((word, i) => positions[i] < 0 || layout[positions[i]] !== word);
  }

  // A new layout changes one run of the list: a block placed in the layout
  // before, all of whose words stand before that run or after it, finds
  // them where it found them, moved by what the run grew or shrank; only the
  // blocks reaching into the run are placed again.
  private carryPlaces(previous: readonly EditorWord[]): void {
    if (previous.length === 0) return;
    const { head, tail } = changedRun(previous, this.layoutList);
    const tailFrom = previous.length - tail;
    const shift = this.layoutList.length - previous.length;
    for (const follower of this.followers) {
      const { sorted } = follower;
      if (follower.layoutVersion !== this.layoutVersion - 1 || follower.missing || sorted.length === 0 || sorted[0] < 0) continue;
      if (sorted[sorted.length - 1] < head) {
        follower.layoutVersion = this.layoutVersion;
      } else if (sorted[0] >= tailFrom) {
        if (shift !== 0) {
          const { positions } = follower;
          follower.positions = positions.map((position) => position + shift);
          follower.sorted = sorted === positions ? follower.positions : sorted.map((position) => position + shift);
        }
        follower.layoutVersion = this.layoutVersion;
      }
    }
  }

  // Words the walk did not meet: a word given a new record since the block
  // was laid out (its block is about to be laid out anew), a block laid out
  // from another record of the list, or a list out of order.
  private placeMissing(words: readonly EditorWord[], positions: Int32Array): void {
    if (this.layoutOrdered()) this.placeAmongEqualStarts(words, positions);
    else this.placeByIndex(words, positions);
  }

  private layoutOrdered(): boolean {
    if (this.ordered === null) {
      const layout = this.layoutList;
      let ordered = true;
      for (let i = 1; ordered && i < layout.length; i++) ordered = startOf(layout[i - 1]) <= startOf(layout[i]);
      this.ordered = ordered;
    }
    return this.ordered;
  }

  // In a layout ordered by start, the word itself and every word of its key
  // start where it does, so each is looked for in that run alone, as the
  // indexes of the whole layout would find it: the word's last place, or
  // else the first place of its key not taken yet.
  private placeAmongEqualStarts(words: readonly EditorWord[], positions: Int32Array): void {
    const layout = this.layoutList;
    const runOf = (word: EditorWord) => {
      const start = startOf(word);
      const from = firstStartingAtOrAfter(layout, start);
      let to = from;
      while (to < layout.length && startOf(layout[to]) === start) to++;
      return { from, to };
    };
    let keyed = false;
    words.forEach((word, i) => {
      if (positions[i] >= 0) return;
      const { from, to } = runOf(word);
      for (let at = to - 1; at >= from; at--) {
        if (layout[at] !== word) continue;
        positions[i] = at;
        return;
      }
      keyed = true;
    });
    if (!keyed) return;
    const taken = new Set(positions);
    words.forEach((word, i) => {
      if (positions[i] >= 0) return;
      const { from, to } = runOf(word);
      const key = wordKey(word);
      for (let at = from; at < to; at++) {
        if (taken.has(at) || wordKey(layout[at]) !== key) continue;
        positions[i] = at;
        taken.add(at);
        return;
      }
    });
  }

  private placeByIndex(words: readonly EditorWord[], positions: Int32Array): void {
    if (!this.index) {
      const index = new Map<EditorWord, number>();
      this.layoutList.forEach((word, i) => index.set(word, i));
      this.index = index;
    }
    const index = this.index;
    words.forEach((word, i) => {
      if (positions[i] < 0) positions[i] = index.get(word) ?? -1;
    });
    if (positions.includes(-1)) this.placeByKey(words, positions);
  }

  private placeByKey(words: readonly EditorWord[], positions: Int32Array): void {
    if (!this.byKey) {
      const byKey = new Map<string, number[]>();
      this.layoutList.forEach((word, i) => {
        const key = wordKey(word);
        const known = byKey.get(key);
        if (known) known.push(i);
        else byKey.set(key, [i]);
      });
      this.byKey = byKey;
    }
    const taken = new Set(positions);
    words.forEach((word, i) => {
      if (positions[i] >= 0) return;
      const position = this.byKey!.get(wordKey(word))?.find((candidate) => !taken.has(candidate));
      if (position === undefined) return;
      positions[i] = position;
      taken.add(position);
    });
  }

  private touches(follower: Follower, changed: readonly number[]): boolean {
    this.place(follower);
    const { sorted } = follower;
    if (sorted.length === 0) return false;
    const first = sorted[0];
    const last = sorted[sorted.length - 1];
    return changed.some((position) => position >= first && position <= last && holds(sorted, position));
  }

  // The follower's words as they stand now; whether they changed (the same array is kept when not).
  private resolve(follower: Follower): boolean {
    // Read from this list already (a view reads before it subscribes); before any list, every word reads as itself.
    if (follower.readFrom === this.current) return false;
    follower.readFrom = this.current;
    if (this.layoutList.length === 0) return false;
    this.place(follower);
    const { positions, value } = follower;
    // No confirmation since the layout: every word of it reads as itself.
    if (this.current === this.layoutList && !follower.missing && value === follower.words) return false;
    const list = this.current;
    // A word the layout does not hold keeps the record last read for it: the
    // block it belongs to is about to be laid out anew.
    const next = follower.words.map((_word, i) => (positions[i] >= 0 ? list[positions[i]] : value[i]));
    if (sameElements(next, value)) return false;
    follower.value = sameElements(next, follower.words) ? follower.words : next;
    return true;
  }

  private wake(which: (follower: Follower) => boolean): void {
    for (const follower of [...this.followers]) {
      if (!this.followers.has(follower) || !which(follower) || !this.resolve(follower)) continue;
      for (const listener of [...follower.listeners]) listener();
    }
  }
}
