// The word-edit core of the proofreader: edited text mapped back onto timed
// words. An edited stretch keeps its time span and the new tokens share it by
// character count; an optional polish pulls each duration a little toward the
// local speaking rate. No acoustic alignment. Every function returns new lists
// and leaves its inputs alone, except fixWordOverlaps, which repairs in place.

import type { EditorWord, TokenOrigin } from './word';

export const MIN_WORD_SEC = 0.04;
export const MAX_WORD_SEC = 3.5;
export const MIN_SLICE_SEC = 0.05;
export const EMPTY_SPAN_SEC = 0.35;
export const FALLBACK_SEC_PER_CHAR = 0.08;
export const POLISH_WINDOW = 5;
export const DEFAULT_POLISH_STRENGTH = 0.12;

// Sums of slices miss 0.04 by a few ulps (0.286 + 0.04 - 0.286 < 0.04), which
// must not drop a minimum-length word from the rate or flag it as short.
const DURATION_TOLERANCE = 1e-9;

const ZERO_WIDTH_SPACE = /\u200B/g;

const ORIGIN_LABELS: Record<TokenOrigin, string> = { whisperx: 'WhisperX', llm: 'LLM', user: 'You' };

export const isTokenOrigin = (value: unknown): value is TokenOrigin => value === 'whisperx' || value === 'llm' || value === 'user';

/** "WhisperX", "LLM" or "You"; nothing for an unknown origin. */
export function tokenOriginLabel(origin: unknown): string | undefined {
  return isTokenOrigin(origin) ? ORIGIN_LABELS[origin] : undefined;
}

/** The text with every U+200B removed and trimmed; the marker never belongs to a word. */
export function normalizeToken(text: string): string {
  return text.replace(ZERO_WIDTH_SPACE, '').trim();
}

/** The maximal runs of non-whitespace, in order. */
export function tokenizeText(text: string): string[] {
  return text.split(/\s+/).filter((piece) => piece !== '');
}

export interface TokenSpan {
  start: number;
  end: number;
}

/** Start and end offsets (UTF-16 code units) of each token of the raw text. */
export function tokenSpans(text: string): TokenSpan[] {
  return Array.from(text.matchAll(/\S+/g), (m) => ({ start: m.index, end: m.index + m[0].length }));
}

const joinedNormalized = (texts: readonly string[]) => normalizeToken(texts.join(' '));
const textOf = (word: EditorWord) => (typeof word.word === 'string' ? word.word : '');

/** The one origin the old words agree on, by the rules of a re-tokenised stretch. */
export function assignTokenOrigins(old: readonly EditorWord[], tokens: readonly string[]): (string | undefined)[] {
  if (tokens.length === 0) return [];
  const all = (origin: string | undefined) => tokens.map(() => origin);
  if (old.length === 0) return all('user');
  if (old.length === tokens.length) {
    return tokens.map((token, i) => (normalizeToken(textOf(old[i])) === normalizeToken(token) ? old[i].tokenOrigin : 'user'));
  }
  const valid = old.map((w) => w.tokenOrigin).filter(isTokenOrigin);
  const agreed = valid.length > 0 && valid.every((origin) => origin === valid[0]) ? valid[0] : undefined;
  if (tokens.length === 1) {
    if (joinedNormalized(old.map(textOf)) !== normalizeToken(tokens[0])) return all('user');
    if (valid.length === 0) return all(undefined);
    return all(agreed ?? 'user');
  }
  if (old.length === 1) {
    const oldText = normalizeToken(textOf(old[0]));
    if (oldText !== normalizeToken(tokens.join('')) && oldText !== joinedNormalized(tokens)) return all('user');
    return all(isTokenOrigin(old[0].tokenOrigin) ? old[0].tokenOrigin : undefined);
  }
  if (joinedNormalized(old.map(textOf)) === joinedNormalized(tokens)) return all(agreed);
  return all('user');
}

function wordFrom<W extends EditorWord>(template: W | undefined, word: string, start: number, end: number, origin: string | undefined): W {
  const { tokenOrigin: _dropped, ...fields } = template ?? ({} as W);
  const made = { ...fields, word, start, end } as EditorWord;
  if (origin !== undefined) made.tokenOrigin = origin;
  return made as W;
}

/**
 * The tokens as words over the template's span, each built from the first
 * template word (speaker, confidence, channel, confirmation and flags), sharing
 * the span by characters with a 0.05-s minimum slice; the last ends at the span's end.
 */
export function distributeTokens<W extends EditorWord>(template: readonly W[], tokens: readonly string[]): W[] {
  if (tokens.length === 0) return [];
  const first = template[0];
  const spanStart = first?.start ?? 0;
  const spanEnd = template[template.length - 1]?.end ?? spanStart + EMPTY_SPAN_SEC;
  const spanLength = Math.max(MIN_SLICE_SEC, spanEnd - spanStart);
  const origins = assignTokenOrigins(template, tokens);
  if (tokens.length === 1) return [wordFrom(first, tokens[0], spanStart, spanEnd, origins[0])];

  const totalChars = tokens.reduce((sum, token) => sum + token.length, 0);
  const last = tokens.length - 1;
  let position = spanStart;
  return tokens.map((token, k) => {
    const share = totalChars === 0 ? spanLength / tokens.length : Math.max(MIN_SLICE_SEC, (spanLength * token.length) / totalChars);
    const start = position;
    const end = k === last ? spanEnd : position + share;
    position = end;
    return wordFrom(first, token, start, end, origins[k]);
  });
}

export interface RetimeOptions {
  /** The span of a stretch that has no words left to take it from. */
  spanBounds?: { spanStart: number; spanEnd: number };
  /** Every resulting word's speaker. */
  speakerOverride?: string;
  /** Pull durations toward the local speaking rate when the tokens changed (default true). */
  polish?: boolean;
}

/** The edited text of a stretch as words over the stretch's span; empty text gives no words. */
export function retimeEditedText<W extends EditorWord>(text: string, words: readonly W[], options: RetimeOptions = {}): W[] {
  const tokens = tokenizeText(text);
  if (tokens.length === 0) return [];
  const oldTokens = tokenizeText(words.map(textOf).join(' '));

  let template: readonly W[] = words;
  if (words.length === 0) {
    const spanStart = options.spanBounds?.spanStart ?? 0;
    const spanEnd = options.spanBounds?.spanEnd ?? EMPTY_SPAN_SEC;
    const placeholder: EditorWord = { word: '', start: spanStart, end: Math.max(spanStart + MIN_SLICE_SEC, spanEnd) };
    if (options.speakerOverride !== undefined) placeholder.speaker = options.speakerOverride;
    template = [placeholder as W];
  }

  let result = distributeTokens(template, tokens);
  const changed = tokens.length !== oldTokens.length || tokens.some((token, i) => token !== oldTokens[i]);
  if (options.polish !== false && changed) result = polishWordTimings(result, DEFAULT_POLISH_STRENGTH);
  result = roundWordTimes(result);
  if (options.speakerOverride !== undefined) {
    const speaker = options.speakerOverride;
    result = result.map((word) => ({ ...word, speaker }));
  }
  return result;
}

/** The editor's live preview while typing: a re-timing without the polish. */
export function previewRetime<W extends EditorWord>(text: string, words: readonly W[], options: RetimeOptions = {}): W[] {
  return retimeEditedText(text, words, { ...options, polish: false });
}

/**
 * One pass over adjacent pairs, in place: an overlap meets at its midpoint,
 * then a word left without length gets the minimum. A repair may overlap the
 * following word until the next call.
 */
export function fixWordOverlaps(words: EditorWord[]): void {
  for (let i = 0; i + 1 < words.length; i++) {
    const a = words[i];
    const b = words[i + 1];
    if (b.start < a.end) {
      const meet = (a.end + b.start) / 2;
      a.end = meet;
      b.start = meet;
    }
    if (b.end <= b.start) b.end = b.start + MIN_WORD_SEC;
    if (a.end <= a.start) a.end = a.start + MIN_WORD_SEC;
  }
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));
const charsOf = (word: EditorWord) => Math.max(1, textOf(word).length);

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 === 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

function localRate(words: readonly EditorWord[], i: number): number {
  const rates: number[] = [];
  for (let j = Math.max(0, i - POLISH_WINDOW); j <= Math.min(words.length - 1, i + POLISH_WINDOW); j++) {
    const duration = words[j].end - words[j].start;
    if (Number.isFinite(duration) && duration >= MIN_WORD_SEC - DURATION_TOLERANCE && duration <= MAX_WORD_SEC + DURATION_TOLERANCE) {
      rates.push(duration / charsOf(words[j]));
    }
  }
  return rates.length === 0 ? FALLBACK_SEC_PER_CHAR : median(rates);
}

/**
 * Each duration pulled by `strength` toward the median rate per character of
 * up to five words on either side, around its own midpoint; overlaps repaired
 * before and after. Words before i already carry their polished times.
 */
export function polishWordTimings<W extends EditorWord>(words: W[], strength = DEFAULT_POLISH_STRENGTH): W[] {
  if (words.length === 0) return words;
  const polished = words.map((word) => {
    const copy = { ...word };
    if (!Number.isFinite(copy.start)) copy.start = 0;
    if (!Number.isFinite(copy.end) || copy.end <= copy.start) copy.end = copy.start + MIN_WORD_SEC;
    return copy;
  });
  fixWordOverlaps(polished);
  for (let i = 0; i < polished.length; i++) {
    const word = polished[i];
    const duration = word.end - word.start;
    const target = clamp(localRate(polished, i) * charsOf(word), MIN_WORD_SEC, MAX_WORD_SEC);
    const next = clamp(duration + strength * (target - duration), MIN_WORD_SEC, MAX_WORD_SEC);
    const middle = (word.start + word.end) / 2;
    word.start = middle - next / 2;
    word.end = middle + next / 2;
  }
  fixWordOverlaps(polished);
  return polished;
}

// Halves go toward positive infinity, as Math.round does.
const roundMs = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? Math.round(value * 1000) / 1000 : 0);

/** Copies with `start` and `end` on whole milliseconds; a value that is no finite number becomes 0. */
export function roundWordTimes<W extends EditorWord>(words: readonly W[]): W[] {
  return words.map((word) => ({ ...word, start: roundMs(word.start), end: roundMs(word.end) }));
}

/** Text lines spread over a span by their lengths, each line's tokens over its slice, all the user's. */
export function distributeLinesOverSpan(text: string, start: number, end: number, template?: EditorWord): EditorWord[] {
  const lines = text
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '');
  if (lines.length === 0) return [];
  const spanLength = Math.max(MIN_SLICE_SEC, end - start);
  const weights = lines.map((line) => Math.max(1, line.length));
  const totalWeight = weights.reduce((sum, weight) => sum + weight, 0);
  const result: EditorWord[] = [];
  let position = start;
  lines.forEach((line, k) => {
    const lineStart = position;
    const lineEnd = k === lines.length - 1 ? end : position + Math.max(MIN_SLICE_SEC, (spanLength * weights[k]) / totalWeight);
    position = lineEnd;
    const placeholder: EditorWord = { word: '', start: lineStart, end: lineEnd };
    if (template?.speaker !== undefined) placeholder.speaker = template.speaker;
    if (template?.confidence !== undefined) placeholder.confidence = template.confidence;
    if (template?.channel !== undefined) placeholder.channel = template.channel;
    for (const word of distributeTokens([placeholder], tokenizeText(line))) result.push({ ...word, tokenOrigin: 'user' });
  });
  return result;
}

export interface WordsInRange<W> {
  words: W[];
  startIndex: number;
  endIndex: number;
}

/** The contiguous slice from the first to the last word overlapping t0..t1; touching does not count. */
export function wordsInTimeRange<W extends EditorWord>(words: readonly W[], t0: number, t1: number): WordsInRange<W> {
  const none = { words: [], startIndex: 0, endIndex: -1 };
  if (words.length === 0 || !(t1 > t0)) return none;
  const overlaps = (word: W) => Number(word.end) > t0 && Number(word.start) < t1;
  const startIndex = words.findIndex(overlaps);
  if (startIndex < 0) return none;
  const endIndex = words.findLastIndex(overlaps);
  return { words: words.slice(startIndex, endIndex + 1), startIndex, endIndex };
}

export interface WordPosition {
  wordIndex: number;
  offsetInWord: number;
}

/** Which token a caret stands in, when the text holds exactly `count` tokens; none after the last. */
export function caretToWordPosition(text: string, caret: number, count: number): WordPosition | undefined {
  const spans = tokenSpans(text);
  if (spans.length === 0 || spans.length !== count) return undefined;
  const at = clamp(caret, 0, text.length);
  for (let i = 0; i < spans.length; i++) {
    const { start, end } = spans[i];
    if (at <= start) return { wordIndex: i, offsetInWord: 0 };
    if (at < end) return { wordIndex: i, offsetInWord: at - start };
    if (at === end) return i + 1 < spans.length ? { wordIndex: i + 1, offsetInWord: 0 } : undefined;
  }
  return undefined;
}

/** Marks a paragraph break after a word whose neighbour carries the same label. */
export const PARAGRAPH_BREAK_MARK = '\u200B';

function withSource<W extends EditorWord>(word: W, source: EditorWord, speaker: string | undefined): W {
  const { speaker: _s, confidence: _c, channel: _ch, ...rest } = word;
  const made = { ...rest } as unknown as EditorWord;
  if (speaker !== undefined) made.speaker = speaker;
  if (source.confidence !== undefined) made.confidence = source.confidence;
  if (source.channel !== undefined) made.channel = source.channel;
  return made as W;
}

/**
 * The Enter split: the segment's words re-timed from its text with the part
 * after the caret under the tail label; the word before the caret gets the
 * break marker after its label. None when the caret stands after the last token.
 */
export function splitWordsAtCaret<W extends EditorWord>(words: readonly W[], text: string, caret: number, newLabel: string): W[] | undefined {
  const tokens = tokenizeText(text);
  if (tokens.length === 0 || words.length === 0) return undefined;
  const position = caretToWordPosition(text, caret, tokens.length);
  if (!position) return undefined;

  let split = tokens;
  let boundary = position.wordIndex;
  if (position.offsetInWord > 0) {
    const cut = tokens[position.wordIndex];
    split = [...tokens.slice(0, boundary), cut.slice(0, position.offsetInWord), cut.slice(position.offsetInWord), ...tokens.slice(boundary + 1)];
    boundary += 1;
  }
  if (boundary >= split.length) return undefined;

  const tailLabel = normalizeToken(newLabel) || 'Other';
  const result = distributeTokens(words, split).map((word, k) => {
    const source = words[Math.min(k, words.length - 1)];
    return withSource(word, source, k < boundary ? source.speaker : tailLabel);
  });
  if (boundary > 0) {
    const before = result[boundary - 1];
    result[boundary - 1] = { ...before, speaker: `${before.speaker ?? ''}${PARAGRAPH_BREAK_MARK}` };
  }
  return result;
}

const originKey = (word: EditorWord) => `${textOf(word)}\t${Number(word.start).toFixed(4)}\t${Number(word.end).toFixed(4)}`;

/**
 * The words about to be saved with their origins settled against the last
 * save: a word whose text and times are unchanged keeps its origin, any other
 * counts as the user's.
 */
export function carryTokenOrigins<W extends EditorWord>(previous: readonly EditorWord[], next: readonly W[]): readonly W[] {
  if (previous.length === 0) return next;
  // An edit changes one run of the list; the words before and after it are the
  // very objects last saved. Taken in order, each of those takes itself back,
  // which leaves it as it is, so only the run between them is matched — unless
  // a word after the run has the key of a word in it, which would then be taken
  // by the run first: then the whole list is matched.
  const shorter = Math.min(previous.length, next.length);
  let head = 0;
  while (head < shorter && previous[head] === next[head]) head++;
  let tail = 0;
  while (tail < shorter - head && previous[previous.length - 1 - tail] === next[next.length - 1 - tail]) tail++;
  const changedBefore = previous.slice(head, previous.length - tail);
  const changedAfter = next.slice(head, next.length - tail);
  const after = next.slice(next.length - tail);
  if (sharesOriginKey(after, [...changedBefore, ...changedAfter])) return matchOrigins(previous, next);
  const changed = changedBefore.length === 0 ? changedAfter.map((word) => ({ ...word, tokenOrigin: 'user' as const })) : matchOrigins(changedBefore, changedAfter);
  return [...next.slice(0, head), ...changed, ...after];
}

// Each word of `next` takes the first word of `previous` with its key that no earlier word took.
function matchOrigins<W extends EditorWord>(previous: readonly EditorWord[], next: readonly W[]): W[] {
  const byKey = new Map<string, EditorWord[]>();
  for (const word of previous) {
    const key = originKey(word);
    const group = byKey.get(key);
    if (group) group.push(word);
    else byKey.set(key, [word]);
  }
  return next.map((word) => {
    const taken = byKey.get(originKey(word))?.shift();
    if (!taken) return { ...word, tokenOrigin: 'user' };
    const origin = word.tokenOrigin || taken.tokenOrigin;
    return isTokenOrigin(origin) ? { ...word, tokenOrigin: origin } : { ...word };
  });
}

// Whether a word of `words` has the key of one of `others`; the text is
// compared first, as making a key costs far more.
function sharesOriginKey(words: readonly EditorWord[], others: readonly EditorWord[]): boolean {
  if (words.length === 0 || others.length === 0) return false;
  const texts = new Set(others.map(textOf));
  let keys: Set<string> | undefined;
  for (const word of words) {
    if (!texts.has(textOf(word))) continue;
    keys ??= new Set(others.map(originKey));
    if (keys.has(originKey(word))) return true;
  }
  return false;
}

export type WordTimingFlag = 'bad_span' | 'short' | 'long' | 'overlap' | 'low_conf';

export interface WordTimingDiagnosis {
  /** Not a number when a time is missing. */
  durationSec: number;
  gapAfterPrevSec?: number;
  confidence?: number;
  flags: WordTimingFlag[];
}

export const LONG_WORD_SEC = 2.5;
export const OVERLAP_SEC = -0.02;
export const LOW_CONFIDENCE = 0.4;

const FLAG_TEXT: Record<WordTimingFlag, string> = {
  overlap: 'overlap with previous word (timings)',
  low_conf: 'low ASR confidence',
  short: 'very short duration',
  long: 'very long duration',
  bad_span: 'invalid start/end',
};

const FLAG_CODE: Record<WordTimingFlag, string> = { overlap: 'ov', low_conf: 'lc', short: 'sh', long: 'lg', bad_span: '!!' };

const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

/** Duration, gap after the previous word, confidence and what looks wrong about them. */
export function diagnoseWordTiming(prev: EditorWord | undefined, word: EditorWord): WordTimingDiagnosis {
  const flags: WordTimingFlag[] = [];
  const durationSec = finite(word.start) && finite(word.end) ? Math.max(0, word.end - word.start) : Number.NaN;
  if (!Number.isFinite(durationSec) || word.end <= word.start) flags.push('bad_span');
  else if (durationSec < MIN_WORD_SEC - DURATION_TOLERANCE) flags.push('short');
  else if (durationSec > LONG_WORD_SEC) flags.push('long');

  const diagnosis: WordTimingDiagnosis = { durationSec, flags };
  if (prev && finite(word.start) && finite(prev.end)) {
    diagnosis.gapAfterPrevSec = word.start - prev.end;
    if (diagnosis.gapAfterPrevSec < OVERLAP_SEC) flags.push('overlap');
  }
  if (finite(word.confidence)) {
    diagnosis.confidence = word.confidence;
    if (word.confidence < LOW_CONFIDENCE) flags.push('low_conf');
  }
  return diagnosis;
}

/** The flags for people, joined with "; "; "none" without any. */
export function wordTimingFlagText(flags: readonly WordTimingFlag[]): string {
  return flags.length === 0 ? 'none' : flags.map((flag) => FLAG_TEXT[flag]).join('; ');
}

/** The short codes of the flags, in order. */
export function wordTimingFlagCodes(flags: readonly WordTimingFlag[]): string[] {
  return flags.map((flag) => FLAG_CODE[flag]);
}
