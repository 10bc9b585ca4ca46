// The proofreader's word list from a record's word JSON, and the timing repair
// run on every load and save. The repair touches only words without a usable
// span: valid words keep their times and their objects, so a list that needs
// no repair comes back as the same array and no editor is rebuilt.

import { readRawWordList } from '../../core/records';
import { carryTokenOrigins, type EditorWord, isTokenOrigin, polishWordTimings } from '../../transcript';
import { differsOnlyInConfirmation } from './blockWords';
import { changedRun } from './blocks';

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

// A save checks the spans of the words its edit changed: the others are the
// objects of a list already found valid, and words are never changed in place.
const validLists = new WeakSet<readonly EditorWord[]>();
let lastValid: readonly EditorWord[] | null = null;

function allValid(words: readonly EditorWord[]): boolean {
  if (validLists.has(words)) return true;
  let from = 0;
  let to = words.length;
  if (lastValid) {
    const { head, tail } = changedRun(lastValid, words);
    from = head;
    to = words.length - tail;
  }
  for (let i = from; i < to; i++) if (!isValidSpan(words[i])) return false;
  validLists.add(words);
  lastValid = words;
  return true;
}

/**
 * The list with every run of words without a valid span spread over the gap
 * it sits in (equal shares, each at least 0.01 s), and only those runs
 * polished. Returns the same array when nothing needed repair.
 */
export function repairWordTimings<W extends EditorWord>(words: readonly W[], recordDuration?: number | null): readonly W[] {
  if (allValid(words)) return words;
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

// The key `carryTokenOrigins` matches words by: the text and both times to 0.1 ms.
const textOf = (word: EditorWord) => (typeof word.word === 'string' ? word.word : '');
const originKey = (word: EditorWord) => `${textOf(word)}\t${Number(word.start).toFixed(4)}\t${Number(word.end).toFixed(4)}`;

// Starts a tenth of a millisecond apart may fall into neighbouring seconds.
const secondOf = (word: EditorWord) => Math.floor(Number(word.start));

/**
 * The words of one list by the second they start in, following the list a
 * save settles against from one save to the next by its changed run, so a
 * save finds the words that could share a key with its edit without reading
 * the hearing.
 */
class StartIndex {
  private list: readonly EditorWord[] = [];
  private bySecond = new Map<number, EditorWord[]>();

  follow(list: readonly EditorWord[]): void {
    if (list === this.list) return;
    const { head, tail } = changedRun(this.list, list);
    const removed = this.list.length - head - tail;
    const added = list.length - head - tail;
    if (removed + added > list.length / 4 + 64) {
      this.bySecond = new Map();
      for (const word of list) this.add(word);
    } else {
      for (let i = head; i < head + removed; i++) this.remove(this.list[i]);
      for (let i = head; i < head + added; i++) this.add(list[i]);
    }
    this.list = list;
  }

  /** The words whose start could give the same key as that of `word`. */
  near(word: EditorWord): EditorWord[] {
    const second = secondOf(word);
    const found: EditorWord[] = [];
    for (const at of new Set([second - 1, second, second + 1])) {
      const group = this.bySecond.get(at);
      if (group) found.push(...group);
    }
    return found;
  }

  private add(word: EditorWord) {
    const second = secondOf(word);
    const group = this.bySecond.get(second);
    if (group) group.push(word);
    else this.bySecond.set(second, [word]);
  }

  private remove(word: EditorWord) {
    const second = secondOf(word);
    const group = this.bySecond.get(second);
    const at = group ? group.indexOf(word) : -1;
    if (!group || at < 0) return;
    group.splice(at, 1);
    if (group.length === 0) this.bySecond.delete(second);
  }
}

const settledIndex = new StartIndex();

/** Runs longer than this are settled over the whole list, which then costs no more. */
const SETTLE_RUN_LIMIT = 512;

const count = (words: readonly EditorWord[], word: EditorWord) => words.reduce((n, each) => (each === word ? n + 1 : n), 0);

/**
 * Whether a word after the changed run shares a key with a word in it: then
 * `carryTokenOrigins` matches the whole list, and so must the settling.
 */
function tailSharesKey(previous: readonly EditorWord[], tailStart: number, before: readonly EditorWord[], changed: readonly EditorWord[]): boolean {
  settledIndex.follow(previous);
  for (const word of changed) {
    const key = originKey(word);
    for (const other of settledIndex.near(word)) {
      if (originKey(other) !== key) continue;
      // A word of the run held nowhere else in the list is not after it.
      const inRun = count(before, other);
      if (inRun > 0 && count(settledIndex.near(other), other) === inRun) continue;
      if (previous.indexOf(other, tailStart) >= 0) return true;
    }
  }
  return false;
}

// A word whose new record differs from the old in its confirmation marks
// alone keeps its text and times, and so its origin. The listen trail's marks
// are shown without a save of their own, so the first edit after listening
// would otherwise settle every word between the edit and the last word heard.
const sameOrigin = (a: EditorWord, b: EditorWord) => a === b || differsOnlyInConfirmation(a, b);

/**
 * Token origins settled against the last saved list (`carryTokenOrigins`),
 * keeping the object of every word whose origin it leaves as it was, so
 * unchanged segments keep their editors. Only the run an edit changed is
 * matched, unless a word after it could take a word of the run.
 */
export function settleTokenOrigins<W extends EditorWord>(previous: readonly EditorWord[], next: readonly W[]): W[] {
  const { head, tail } = changedRun<EditorWord>(previous, next, sameOrigin);
  const before = previous.slice(head, previous.length - tail);
  const after = next.slice(head, next.length - tail);
  const run = [...before, ...after];
  if (previous.length === 0 || run.length > SETTLE_RUN_LIMIT || tailSharesKey(previous, previous.length - tail, before, run)) {
    const carried = carryTokenOrigins(previous, next);
    return carried.map((word, i) => (word.tokenOrigin === next[i].tokenOrigin ? next[i] : word));
  }
  const settled = next.slice();
  // Words put in where none were taken out are the user's, as the whole list's matching has them.
  const carried = before.length === 0 ? after.map((word) => ({ ...word, tokenOrigin: 'user' as const })) : carryTokenOrigins(before, after);
  for (let k = 0; k < after.length; k++) if (carried[k].tokenOrigin !== after[k].tokenOrigin) settled[head + k] = carried[k];
  return settled;
}

/** What `update_transcript_data` stores for a list: the text twice and the JSON. */
export interface WordsPayload {
  fullText: string;
  rawJson: string;
  /** The JSON in pieces, `rawJson` when joined: most stay the same strings from one edit's save to the next. */
  rawJsonPieces: readonly string[];
  /** The text in pieces likewise. */
  fullTextPieces: readonly string[];
  renderedText: string;
}

// Each list is written out once: the page keeps the JSON of the list it saves,
// and the save queue sends the same list. Words are never changed in place (an
// edit makes new objects), and an edit leaves all but a few as they were, so
// the texts are kept by pieces of the list: a save writes out the pieces its
// edit touched and joins the rest, the same text as JSON.stringify of the list.
// Only the latest lists keep their texts: the history holds up to 200 lists, and
// a text of each would hold megabytes apiece; an undo's list is written out again
// from the pieces and word texts still kept.
const PAYLOADS_KEPT = 4;
const payloads: { words: readonly EditorWord[]; payload: WordsPayload }[] = [];
const wordTexts = new WeakMap<EditorWord, string>();

/** Words per piece of a list's texts. */
const PIECE_WORDS = 256;

// Each piece is held with the separator before it ("," in the JSON, " " in the
// text), so the texts are sent in half as many parts; the first piece goes
// without its separator.
interface Pieces {
  words: readonly EditorWord[];
  /** Index of each piece's first word. */
  starts: number[];
  json: string[];
  text: string[];
}

let lastPieces: Pieces = { words: [], starts: [], json: [], text: [] };

function wordJson(word: EditorWord | undefined): string {
  let text = word && wordTexts.get(word);
  if (text === undefined) {
    // An array holds null where JSON.stringify gives nothing for the element.
    text = (JSON.stringify(word) as string | undefined) ?? 'null';
    if (typeof word === 'object' && word !== null) wordTexts.set(word, text);
  }
  return text;
}

function piecesOf(words: readonly EditorWord[]): Pieces {
  const base = lastPieces;
  const { head, tail } = changedRun(base.words, words);
  const shift = words.length - base.words.length;
  const pieces: Pieces = { words, starts: [], json: [], text: [] };
  const keep = (k: number, start: number) => {
    pieces.starts.push(start);
    pieces.json.push(base.json[k]);
    pieces.text.push(base.text[k]);
  };
  const pieceEnd = (k: number) => (k + 1 < base.starts.length ? base.starts[k + 1] : base.words.length);
  // The pieces wholly before the run, then the new ones over it, then those wholly after it.
  let k = 0;
  while (k < base.starts.length && pieceEnd(k) <= head) keep(k, base.starts[k++]);
  let last = base.starts.length;
  while (last > k && base.starts[last - 1] >= base.words.length - tail) last--;
  const from = pieces.starts.length > 0 ? pieceEnd(k - 1) : 0;
  const to = last < base.starts.length ? base.starts[last] + shift : words.length;
  for (let start = from; start < to; start += PIECE_WORDS) {
    const end = Math.min(start + PIECE_WORDS, to);
    const json = new Array<string>(end - start);
    const text = new Array<unknown>(end - start);
    for (let i = start; i < end; i++) {
      json[i - start] = wordJson(words[i]);
      text[i - start] = words[i].word;
    }
    pieces.starts.push(start);
    pieces.json.push(`,${json.join(',')}`);
    pieces.text.push(` ${text.join(' ')}`);
  }
  for (let j = last; j < base.starts.length; j++) keep(j, base.starts[j] + shift);
  lastPieces = pieces;
  return pieces;
}

// The pieces, the first without its separator, between an opening and a closing.
function sent(parts: readonly string[], open = '', close = ''): string[] {
  const pieces = open ? [open] : [];
  parts.forEach((part, k) => pieces.push(k === 0 ? part.slice(1) : part));
  if (close) pieces.push(close);
  return pieces;
}

// The pieces are concatenated, not joined: a join copies the whole text (widening it when a
// piece holds a character beyond Latin-1); concatenated, the text is copied only if it is read.
function concatenated(pieces: readonly string[]): string {
  let text = '';
  for (const piece of pieces) text += piece;
  return text;
}

export function wordsPayload(words: readonly EditorWord[]): WordsPayload {
  const kept = payloads.find((entry) => entry.words === words);
  if (kept) return kept.payload;
  const pieces = piecesOf(words);
  const rawJsonPieces = sent(pieces.json, '[', ']');
  const fullTextPieces = sent(pieces.text);
  const text = concatenated(fullTextPieces);
  const payload = { fullText: text, rawJson: concatenated(rawJsonPieces), rawJsonPieces, fullTextPieces, renderedText: text };
  payloads.unshift({ words, payload });
  if (payloads.length > PAYLOADS_KEPT) payloads.pop();
  return payload;
}
