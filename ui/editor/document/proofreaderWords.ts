// The proofreader's word list from a record's word JSON, and the timing repair
// run on every load and save. The repair touches only words without a usable
// span: valid words keep their times and their objects, so a list that needs
// no repair comes back as the same array and no editor is rebuilt.

import { readRawWordList } from '../../core/records';
import { carryTokenOrigins, type EditorWord, isTokenOrigin, polishWordTimings } from '../../transcript';

/** Default length of a word when no word has a valid span. */
export const REPAIR_DEFAULT_SEC = 0.35;
export const REPAIR_MIN_SEC = 0.01;
export const REPAIR_POLISH_STRENGTH = 0.1;

type Json = Record<string, unknown>;

const isObject = (value: unknown): value is Json => typeof value === 'object' && value !== null && !Array.isArray(value);
const isNumber = (value: unknown): value is number => typeof value === 'number';

interface SegmentFallbacks {
  start?: number;
  end?: number;
  speaker?: unknown;
  channel?: unknown;
}

function buildWord(element: Json, segment: SegmentFallbacks): EditorWord | null {
  const raw = typeof element.word === 'string' ? element.word : typeof element.text === 'string' ? element.text : '';
  const text = raw.trim();
  if (text === '') return null;
  const start = isNumber(element.start) ? element.start : (segment.start ?? 0);
  const end = isNumber(element.end) ? element.end : (segment.end ?? start);
  const word: EditorWord = { word: text, start, end, punctuation: '', isFiller: false, isCorrected: false };
  const speaker = element.speaker ?? segment.speaker;
  if (typeof speaker === 'string') word.speaker = speaker;
  const confidence = isNumber(element.confidence) ? element.confidence : isNumber(element.score) ? element.score : undefined;
  if (confidence !== undefined) word.confidence = confidence;
  const channel = isNumber(element.channel) ? element.channel : isNumber(segment.channel) ? segment.channel : undefined;
  if (channel !== undefined) word.channel = channel;
  if (isTokenOrigin(element.tokenOrigin)) word.tokenOrigin = element.tokenOrigin;
  // What a save wrote back (confirmations and the like) comes back as it was.
  for (const key of ['confirmed', 'confirmedAt', 'confirmedAs'] as const) if (element[key] !== undefined) (word as Record<string, unknown>)[key] = element[key];
  return word;
}

/**
 * The words of a record's `rawJson`: an array of words, of segments with a
 * `words` array, or of segments with `text` only (split at whitespace, the
 * span shared equally). Anything that is no array gives no words; the list is
 * ordered by start.
 */
export function wordsFromRawJson(rawJson: string | null | undefined): EditorWord[] {
  if (!rawJson) return [];
  const parsed = readRawWordList(rawJson);
  if (parsed === null) {
    console.error('Failed to parse/normalise rawJson', new SyntaxError(`rawJson of ${rawJson.length} characters is no JSON text`));
    return [];
  }
  const words: EditorWord[] = [];
  const push = (word: EditorWord | null) => word && words.push(word);
  for (const element of parsed) {
    if (!isObject(element)) continue;
    const segment: SegmentFallbacks = {
      start: isNumber(element.start) ? element.start : undefined,
      end: isNumber(element.end) ? element.end : undefined,
      speaker: element.speaker,
      channel: element.channel,
    };
    const timed = isNumber(element.start) || isNumber(element.end);
    if (typeof element.word === 'string' && timed) {
      push(buildWord(element, {}));
    } else if (Array.isArray(element.words)) {
      for (const inner of element.words) if (isObject(inner)) push(buildWord(inner, segment));
    } else if (typeof element.text === 'string' && timed) {
      const pieces = element.text.split(/\s+/).filter((piece) => piece !== '');
      const start = segment.start ?? 0;
      const end = segment.end ?? start;
      const share = Math.max(0, end - start) / Math.max(1, pieces.length);
      pieces.forEach((piece, k) => {
        const pieceEnd = k === pieces.length - 1 ? end : start + share * (k + 1);
        push(buildWord({ word: piece, start: start + share * k, end: pieceEnd }, segment));
      });
    }
  }
  return words.sort((a, b) => a.start - b.start);
}

const isValidSpan = (word: EditorWord) => Number.isFinite(word.start) && Number.isFinite(word.end) && word.end > word.start;

/**
 * The list with every run of words without a valid span spread over the gap
 * it sits in (equal shares, each at least 0.01 s), and only those runs
 * polished. Returns the same array when nothing needed repair.
 */
export function repairWordTimings<W extends EditorWord>(words: readonly W[], recordDuration?: number | null): readonly W[] {
  if (words.every(isValidSpan)) return words;
  const valid = words.filter(isValidSpan);
  const average = valid.length > 0 ? valid.reduce((sum, word) => sum + (word.end - word.start), 0) / valid.length : REPAIR_DEFAULT_SEC;
  const lastValidEnd = valid.reduce((latest, word) => Math.max(latest, word.end), 0);
  const total = recordDuration && recordDuration > 0 ? recordDuration : Math.max(lastValidEnd, average * words.length);
  const result = [...words];
  let i = 0;
  while (i < result.length) {
    if (isValidSpan(result[i])) {
      i++;
      continue;
    }
    let first = i;
    let last = i;
    while (last + 1 < result.length && !isValidSpan(result[last + 1])) last++;
    while (first > 0 && !Number.isFinite(result[first - 1].end)) first--;
    const left = first > 0 ? result[first - 1].end : 0;
    const next = result[last + 1];
    let right = next ? next.start : Number.NaN;
    const count = last - first + 1;
    if (!(right > left)) right = left + average * count;
    if (!(right > left)) right = left + (total - left) / (result.length - first);
    const share = (right - left) / count;
    const run: W[] = [];
    for (let k = 0; k < count; k++) {
      const start = left + share * k;
      const end = k === count - 1 ? right : left + share * (k + 1);
      run.push({ ...result[first + k], start, end: Math.max(end, start + REPAIR_MIN_SEC) });
    }
    // The polish evens the run out but must not move it past its gap.
    const polished = polishWordTimings(run, REPAIR_POLISH_STRENGTH).map((word) => {
      const start = Math.min(Math.max(word.start, left), right);
      return { ...word, start, end: Math.max(Math.min(word.end, Math.max(right, start + REPAIR_MIN_SEC)), start + REPAIR_MIN_SEC) };
    });
    result.splice(first, count, ...polished);
    i = last + 1;
  }
  return result;
}

/**
 * Token origins settled against the last saved list (`carryTokenOrigins`),
 * keeping the object of every word whose origin it leaves as it was, so
 * unchanged segments keep their editors.
 */
export function settleTokenOrigins<W extends EditorWord>(previous: readonly EditorWord[], next: readonly W[]): W[] {
  const carried = carryTokenOrigins(previous, next);
  return carried.map((word, i) => (word.tokenOrigin === next[i].tokenOrigin ? next[i] : word));
}

/** What `update_transcript_data` stores for a list: the text twice and the JSON. */
export interface WordsPayload {
  fullText: string;
  rawJson: string;
  renderedText: string;
}

// Each list is written out once: the page keeps the JSON of the list it saves,
// and the save queue sends the same list. Words are never changed in place (an
// edit makes new objects), and an edit leaves all but a few as they were, so
// each word's JSON is kept with the word: a save writes out only the words it
// changed and joins the rest, the same text as JSON.stringify of the list.
const payloads = new WeakMap<readonly EditorWord[], WordsPayload>();
const wordTexts = new WeakMap<EditorWord, string>();

function listJson(words: readonly EditorWord[]): string {
  const parts = new Array<string>(words.length);
  for (let i = 0; i < words.length; i++) {
    const word = words[i] as EditorWord | undefined;
    let text = word && wordTexts.get(word);
    if (text === undefined) {
      // An array holds null where JSON.stringify gives nothing for the element.
      text = (JSON.stringify(word) as string | undefined) ?? 'null';
      if (typeof word === 'object' && word !== null) wordTexts.set(word, text);
    }
    parts[i] = text;
  }
  return `[${parts.join(',')}]`;
}

export function wordsPayload(words: readonly EditorWord[]): WordsPayload {
  let payload = payloads.get(words);
  if (!payload) {
    const text = words.map((word) => word.word).join(' ');
    payload = { fullText: text, rawJson: listJson(words), renderedText: text };
    payloads.set(words, payload);
  }
  return payload;
}
