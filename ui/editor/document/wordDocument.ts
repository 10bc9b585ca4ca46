// The proofreader's word list outside React: read from the record, replaced
// by each operation, stored through the transcript's save queue, and stepped
// back and forth by the list-level undo and redo.
//
// Lists are never changed in place (an operation makes a new array and new
// word objects for the words it changes), so the history keeps the lists
// themselves: an undo puts back the very array an operation replaced, every
// word's text, speaker, times and other fields as they were, at the cost of
// one reference per entry.

import type { ReadableStore } from '../../core/pageStore';
import type { EditorWord } from '../../transcript';
import { BlockWords, type BlockWordsSource } from './blockWords';
import { repairWordTimings, settleTokenOrigins, wordsFromRawJson, wordsPayload } from './proofreaderWords';
import type { WordSaveQueue } from './saveQueue';

/** The most operations an undo can go back over; the oldest entry goes first. */
export const HISTORY_LIMIT = 200;

export interface WordDocumentState {
  /** The list as shown. */
  readonly words: EditorWord[];
  readonly canUndo: boolean;
  readonly canRedo: boolean;
}

/**
 * Whether a change is an operation of the proofreader's that undo steps back
 * over ("record"), or one that follows the list without being one (the listen
 * trail's confirmations, channels reassigned while listening: "skip").
 */
export type UndoPolicy = 'record' | 'skip';

export interface ReplaceOptions {
  undo: UndoPolicy;
  /** The change waits for `flush` to be stored, rather than being stored by a save of its own. */
  pending?: boolean;
}

export interface WordDocument extends ReadableStore<WordDocumentState>, BlockWordsSource {
  /** The list as shown now. */
  words(): EditorWord[];
  /**
   * The list as of its latest change other than confirmations (the listen
   * trail's, removed proof): what the paragraphs and blocks are laid out
   * from. A block's view follows its words through `followBlock`, which a
   * confirmation wakes for that block alone.
   */
  layout(): readonly EditorWord[];
  /**
   * Takes the record's word JSON. A JSON the document read or stored last
   * gives no rebuild (the record caught up with the page); any other is
   * built anew, its timings repaired, and starts a fresh history, since an
   * undo past it would throw away what came from outside. Whether it rebuilt.
   */
  load(rawJson: string | null | undefined, recordDuration?: number | null): boolean;
  /** Shows a list without storing it: a save of the same list follows, or `pending` says that `flush` stores it. */
  replace(next: EditorWord[], options: ReplaceOptions): void;
  /**
   * Stores an edit: its timings repaired, its token origins settled against
   * the list last stored, shown, and queued. Rejects with the failure of the write.
   */
  save(next: readonly EditorWord[], options: { undo: UndoPolicy; recordDuration?: number | null }): Promise<void>;
  /** Shows and queues a list as it is (a rename or a channel relabel). */
  store(next: EditorWord[], options: { undo: UndoPolicy }): Promise<void>;
  /** Puts back the list before the latest operation and stores it; null when there is none. */
  undo(): Promise<void> | null;
  /** Applies again the operation undone last and stores its list; null when there is none. */
  redo(): Promise<void> | null;
  /** Stores the list when a pending change waits for it (the page closing, an export reading). */
  flush(): void;
  /** Settles once every queued save has landed. */
  idle(): Promise<void>;
}

// An operation that changed nothing hands back the same word objects, maybe in a new array: no step.
const sameWords = (a: readonly EditorWord[], b: readonly EditorWord[]) => a === b || (a.length === b.length && a.every((word, i) => word === b[i]));

/**
 * A document over a transcript's save queue; without one (the built-in
 * sample) nothing is stored, and every save resolves at once.
 */
export function createWordDocument(queue: WordSaveQueue | null): WordDocument {
  let state: WordDocumentState = { words: [], canUndo: false, canRedo: false };
  const listeners = new Set<() => void>();
  const blocks = new BlockWords();
  let past: EditorWord[][] = [];
  let future: EditorWord[][] = [];
  // The list stored (or loaded) last: a save's token origins settle against it.
  let baseline: readonly EditorWord[] = [];
  // The word JSON read last and stored last: a record carrying either gives no rebuild.
  const known: { loaded: string | null; saved: string | null } = { loaded: null, saved: null };
  let unsaved = false;
  // The latest change that was shown without a history entry. A segment's
  // commit and a channel relabel show their list first and save that same
  // list right after; the entry of that save holds the list before the showing.
  let shown: { from: EditorWord[]; to: EditorWord[] } | null = null;

  const publish = (words: EditorWord[]) => {
    state = { words, canUndo: past.length > 0, canRedo: future.length > 0 };
    // The blocks a confirmation touched learn of it before the list's readers.
    blocks.update(words);
    for (const listener of [...listeners]) listener();
  };

  const record = (source: readonly EditorWord[], next: EditorWord[]) => {
    const current = state.words;
    const before = source === current && shown?.to === current ? shown.from : current;
    shown = null;
    if (sameWords(before, next)) return;
    past.push(before);
    if (past.length > HISTORY_LIMIT) past.splice(0, past.length - HISTORY_LIMIT);
    future = [];
  };

  const change = (source: readonly EditorWord[], next: EditorWord[], undo: UndoPolicy) => {
    if (undo === 'record') record(source, next);
    // A list shown and then stored as no step is done with: a later step starts from it.
    else shown = next === state.words ? null : { from: state.words, to: next };
    publish(next);
  };

  const write = (next: EditorWord[]): Promise<void> => {
    unsaved = false;
    known.saved = wordsPayload(next).rawJson;
    if (!queue) {
      baseline = next;
      return Promise.resolve();
    }
    return queue.save(next).then(() => {
      baseline = next;
    });
  };

  const step = (from: EditorWord[][], to: EditorWord[][]): Promise<void> | null => {
    const target = from.pop();
    if (!target) return null;
    to.push(state.words);
    shown = null;
    publish(target);
    return write(target);
  };

  return {
    subscribe(listener) {
      const entry = () => listener();
      listeners.add(entry);
      return () => listeners.delete(entry);
    },
    get: () => state,
    words: () => state.words,
    layout: () => blocks.layout,
    followBlock: (words) => blocks.followBlock(words),
    load(rawJson, recordDuration) {
      const json = rawJson ?? '';
      if (json === known.loaded || json === known.saved) return false;
      known.loaded = json;
      const built = repairWordTimings(wordsFromRawJson(json), recordDuration) as EditorWord[];
      baseline = built;
      unsaved = false;
      past = [];
      future = [];
      shown = null;
      publish(built);
      return true;
    },
    replace(next, { undo, pending = false }) {
      if (pending) unsaved = true;
      change(next, next, undo);
    },
    save(next, { undo, recordDuration }) {
      const settled = settleTokenOrigins(baseline, repairWordTimings(next, recordDuration));
      change(next, settled, undo);
      return write(settled);
    },
    store(next, { undo }) {
      change(next, next, undo);
      return write(next);
    },
    undo: () => step(past, future),
    redo: () => step(future, past),
    flush() {
      if (!unsaved || !queue) return;
      unsaved = false;
      queue.save(state.words).catch((reason: unknown) => console.error('Failed to save words', reason));
    },
    idle: () => (queue ? queue.idle() : Promise.resolve()),
  };
}
