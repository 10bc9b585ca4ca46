// One queue of word-list saves per transcript. Each save writes the whole
// list, so two calls in flight could land out of order and leave an older
// list stored. The queue keeps one call in flight; saves asked for meanwhile
// collapse into the newest list, written when the call in flight settles.

import { updateTranscriptData } from '../../core/desktopCommands';
import type { EditorWord } from '../../transcript';
import { wordsPayload } from './proofreaderWords';

export type WordListWriter = (transcriptId: string, words: readonly EditorWord[]) => Promise<void>;

export interface WordSaveQueue {
  /**
   * Queues the list; resolves once it (or a newer list that replaced it
   * before it was sent) is stored, rejects with the failure of that write.
   */
  save(words: readonly EditorWord[]): Promise<void>;
  /** Settles when nothing is queued or in flight. */
  idle(): Promise<void>;
}

interface Waiter {
  resolve(): void;
  reject(reason: unknown): void;
}

export const writeWordList: WordListWriter = async (transcriptId, words) => {
  // The list's texts go in the pieces kept from the last save, most of them unchanged by an edit.
  const { fullTextPieces, rawJsonPieces } = wordsPayload(words);
  await updateTranscriptData(transcriptId, fullTextPieces, rawJsonPieces, fullTextPieces);
};

/** A queue for one transcript over the given writer. */
export function createWordSaveQueue(transcriptId: string, write: WordListWriter = writeWordList): WordSaveQueue {
  let inFlight: Promise<void> | null = null;
  let next: { words: readonly EditorWord[]; waiters: Waiter[] } | null = null;

  const run = (words: readonly EditorWord[], waiters: Waiter[]) => {
    inFlight = write(transcriptId, words).then(
      () => waiters.forEach((waiter) => waiter.resolve()),
      (reason: unknown) => waiters.forEach((waiter) => waiter.reject(reason)),
    );
    void inFlight.then(() => {
      inFlight = null;
      if (next) {
        const queued = next;
        next = null;
        run(queued.words, queued.waiters);
      }
    });
  };

  return {
    save(words) {
      return new Promise<void>((resolve, reject) => {
        const waiter = { resolve, reject };
        if (!inFlight) run(words, [waiter]);
        else if (next) next = { words, waiters: [...next.waiters, waiter] };
        else next = { words, waiters: [waiter] };
      });
    },
    async idle() {
      while (inFlight) await inFlight;
    },
  };
}

const queues = new Map<string, WordSaveQueue>();

/**
 * The one queue of a transcript for the page and every store that writes
 * the word list directly (renames, channel relabels, automatic channels).
 */
export function wordSaveQueue(transcriptId: string): WordSaveQueue {
  let queue = queues.get(transcriptId);
  if (!queue) {
    queue = createWordSaveQueue(transcriptId);
    queues.set(transcriptId, queue);
  }
  return queue;
}

/** Saves a transcript's whole word list through its queue. */
export const saveWordList = (transcriptId: string, words: readonly EditorWord[]) => wordSaveQueue(transcriptId).save(words);
