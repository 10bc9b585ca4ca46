// The unified transcript's blocks and the word-list edits they make: the
// host's speaker paragraphs merged by label, the words a block shows, its
// channel, the Enter split's tail label, and putting a block's new words into
// the whole list. Pure functions over the lists they are given.

import { mostFrequentWordChannel, singleWordChannel } from '../../playback';
import { type EditorWord, normalizeToken } from '../../transcript';

/** A speaker paragraph as the host builds it: the label to show and its words, in time order. */
export interface SpeakerParagraph<W extends EditorWord = EditorWord> {
  speaker: string;
  words: readonly W[];
  start: number;
  end: number;
}

/** One editable segment of the surface. */
export interface EditorBlock<W extends EditorWord = EditorWord> {
  speaker: string;
  /** The paragraph's words on enabled channels (and those without a channel). */
  visibleWords: readonly W[];
  rowStart: number;
  rowEnd: number;
  paragraphStartSec: number;
  paragraphEndSec: number;
  /** Paragraph start, end and block index: a changed key gives the segment a fresh editor. */
  refKey: string;
}

/**
 * How two lists differ as one run: the words before it (`head`) and after it
 * (`tail`) are the same objects in both, the head taken first.
 */
export function changedRun<T>(
  previous: readonly T[],
  next: readonly T[],
  same: (a: T, b: T) => boolean = (a, b) => a === b,
): { head: number; tail: number } {
  const shorter = Math.min(previous.length, next.length);
  let head = 0;
  while (head < shorter && same(previous[head], next[head])) head++;
  let tail = 0;
  while (tail < shorter - head && same(previous[previous.length - 1 - tail], next[next.length - 1 - tail])) tail++;
  return { head, tail };
}

/** The index of the last of the ascending `values` at or before `value` (0 when none is). */
export function lastAtOrBefore(values: readonly number[], value: number): number {
  let low = 0;
  let high = values.length - 1;
  while (low < high) {
    const mid = (low + high + 1) >> 1;
    if (values[mid] <= value) low = mid;
    else high = mid - 1;
  }
  return low;
}

const isVisible = (word: EditorWord, enabled: ReadonlySet<number> | null) =>
  enabled === null || typeof word.channel !== 'number' || enabled.has(word.channel);

// A paragraph's words on the enabled channels, kept per paragraph object:
// paragraphs are followed from one list to the next, so an edit filters
// again only the paragraphs it rebuilt.
const shownWords = new WeakMap<object, { channels: string; words: readonly EditorWord[] }>();
function visibleWordsOf<W extends EditorWord>(paragraph: SpeakerParagraph<W>, enabled: ReadonlySet<number> | null, channels: string): readonly W[] {
  if (enabled === null) return paragraph.words;
  const kept = shownWords.get(paragraph);
  if (kept && kept.channels === channels) return kept.words as readonly W[];
  const words = paragraph.words.filter((word) => isVisible(word, enabled));
  shownWords.set(paragraph, { channels, words });
  return words;
}

// The shown words of adjacent paragraphs of one label, kept by the first of
// them while the run holds the same paragraph objects.
const mergedWords = new WeakMap<object, { channels: string; paragraphs: readonly object[]; words: readonly EditorWord[] }>();
function mergedWordsOf<W extends EditorWord>(run: readonly SpeakerParagraph<W>[], enabled: ReadonlySet<number> | null, channels: string): readonly W[] {
  const kept = mergedWords.get(run[0]);
  if (kept && kept.channels === channels && kept.paragraphs.length === run.length && kept.paragraphs.every((paragraph, i) => paragraph === run[i])) {
    return kept.words as readonly W[];
  }
  const words = run.flatMap((paragraph) => visibleWordsOf(paragraph, enabled, channels));
  mergedWords.set(run[0], { channels, paragraphs: run, words });
  return words;
}

/** The blocks of the paragraphs that show at least one word; no channel set means every channel is on. */
export function buildBlocks<W extends EditorWord>(
  paragraphs: readonly SpeakerParagraph<W>[],
  enabledChannelIndices?: readonly number[] | null,
): EditorBlock<W>[] {
  const enabled = enabledChannelIndices ? new Set(enabledChannelIndices) : null;
  const channels = enabledChannelIndices ? enabledChannelIndices.join(',') : '';
  const blocks: EditorBlock<W>[] = [];
  // Adjacent paragraphs of one label make one block: its words in order, the first's start, the last's end.
  for (let at = 0; at < paragraphs.length; ) {
    const first = paragraphs[at];
    let last = at;
    while (last + 1 < paragraphs.length && paragraphs[last + 1].speaker === first.speaker) last++;
    const visibleWords = last === at ? visibleWordsOf(first, enabled, channels) : mergedWordsOf(paragraphs.slice(at, last + 1), enabled, channels);
    const end = paragraphs[last].end;
    at = last + 1;
    if (visibleWords.length === 0) continue;
    const index = blocks.length;
    blocks.push({
      speaker: first.speaker,
      visibleWords,
      rowStart: visibleWords[0].start ?? first.start,
      rowEnd: visibleWords[visibleWords.length - 1].end ?? end,
      paragraphStartSec: first.start,
      paragraphEndSec: end,
      refKey: `${first.start}-${end}-${index}`,
    });
  }
  return blocks;
}

/**
 * The block's channel: the one all its words share, else the most frequent
 * (ties to the first met); with no word on a channel, the playhead's hint
 * while the playhead is inside the block; none otherwise.
 */
export function blockChannel(words: readonly EditorWord[], playheadHint?: number | null): number | null {
  return singleWordChannel(words) ?? mostFrequentWordChannel(words) ?? (typeof playheadHint === 'number' ? playheadHint : null);
}

/**
 * The label the rest of a split segment takes: the speaker of the paragraph
 * that ends last at or before the block's start (the first of equal ends),
 * break markers removed; "Other" when there is none.
 */
export function tailLabelFor(paragraphs: readonly SpeakerParagraph[], rowStart: number): string {
  let best: SpeakerParagraph | null = null;
  for (const paragraph of paragraphs) {
    if (paragraph.end <= rowStart + 0.001 && (best === null || paragraph.end > best.end)) best = paragraph;
  }
  return normalizeToken(best?.speaker ?? '') || 'Other';
}

// A confirmation or a rename gives a word a new record but leaves its text and times.
const sameWord = (a: EditorWord, b: EditorWord) => a.word === b.word && a.start === b.start && a.end === b.end && a.channel === b.channel;

/**
 * Where these words stand in the list: by identity, else the first unused
 * word of equal text, times and channel. Words not found are left out.
 */
export function locateWords(list: readonly EditorWord[], words: readonly EditorWord[]): number[] {
  return locatedByStart(list, words) ?? locatedByIndex(list, words);
}

// A block's words are themselves in a list ordered by start (the common case):
// each is found by a search by halves among the words of its start, as the
// index below finds it (its last place), or null when one is not found so.
function locatedByStart(list: readonly EditorWord[], words: readonly EditorWord[]): number[] | null {
  if (!orderedByStart(list)) return null;
  const used = new Set<number>();
  for (const word of words) {
    const start = startOf(word);
    let low = 0;
    let high = list.length;
    while (low < high) {
      const mid = (low + high) >> 1;
      if (startOf(list[mid]) <= start) low = mid + 1;
      else high = mid;
    }
    let at = low - 1;
    while (at >= 0 && startOf(list[at]) === start && list[at] !== word) at--;
    if (at < 0 || list[at] !== word || used.has(at)) return null;
    used.add(at);
  }
  return [...used].sort((a, b) => a - b);
}

function locatedByIndex(list: readonly EditorWord[], words: readonly EditorWord[]): number[] {
  const byIdentity = new Map<EditorWord, number>();
  list.forEach((word, i) => byIdentity.set(word, i));
  const used = new Set<number>();
  const indices: number[] = [];
  for (const word of words) {
    let index = byIdentity.get(word);
    if (index === undefined || used.has(index)) index = list.findIndex((other, i) => !used.has(i) && sameWord(other, word));
    if (index === undefined || index < 0) continue;
    used.add(index);
    indices.push(index);
  }
  return indices.sort((a, b) => a - b);
}

/**
 * The list with the words at `indices` replaced by `replacement`, put where
 * the first of them stood; every other word (a hidden channel's too) stays.
 * The result is ordered by `start`, stably, as every reader of the list expects.
 */
export function replaceWords<W extends EditorWord>(list: readonly W[], indices: readonly number[], replacement: readonly W[]): W[] {
  const at = indices.length > 0 ? Math.min(...indices) : list.length;
  let next: W[];
  // A block's words are mostly one run of the list (a hidden channel's words aside): spliced without a lookup per word.
  if (indices.every((index, k) => index === at + k)) {
    next = list.slice(0, at).concat(replacement, list.slice(at + indices.length));
  } else {
    const removed = new Set(indices);
    next = [];
    list.forEach((word, i) => {
      if (i === at) next.push(...replacement);
      if (!removed.has(i)) next.push(word);
    });
    if (at >= list.length) next.push(...replacement);
  }
  return orderedByStart(next) ? next : stableSortByStart(next);
}

const startOf = (word: EditorWord) => (Number.isFinite(word.start) ? word.start : 0);

function orderedByStart(words: readonly EditorWord[]): boolean {
  for (let i = 1; i < words.length; i++) if (startOf(words[i - 1]) > startOf(words[i])) return false;
  return true;
}

/** Ordered by `start`; words of equal start keep their order. */
export function stableSortByStart<W extends EditorWord>(words: W[]): W[] {
  return words
    .map((word, i) => ({ word, i }))
    .sort((a, b) => startOf(a.word) - startOf(b.word) || a.i - b.i)
    .map(({ word }) => word);
}

/** Whether two word lists read the same: equal count and joined text. */
export function sameText(a: readonly EditorWord[], b: readonly EditorWord[]): boolean {
  return a.length === b.length && a.map((word) => word.word).join(' ') === b.map((word) => word.word).join(' ');
}
