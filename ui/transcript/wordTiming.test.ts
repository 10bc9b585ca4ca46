import { describe, expect, it } from 'vitest';
import {
  assignTokenOrigins,
  caretToWordPosition,
  carryTokenOrigins,
  diagnoseWordTiming,
  distributeLinesOverSpan,
  distributeTokens,
  fixWordOverlaps,
  normalizeToken,
  polishWordTimings,
  previewRetime,
  retimeEditedText,
  roundWordTimes,
  splitWordsAtCaret,
  tokenizeText,
  tokenOriginLabel,
  tokenSpans,
  wordsInTimeRange,
  wordTimingFlagCodes,
  wordTimingFlagText,
} from './wordTiming';
import type { EditorWord } from './word';

const w = (word: string, start: number, end: number, more: Partial<EditorWord> = {}): EditorWord => ({ word, start, end, ...more });
const times = (words: readonly EditorWord[]) => words.map((x) => [x.word, x.start, x.end]);
const origins = (words: readonly EditorWord[]) => words.map((x) => x.tokenOrigin);

function deepFreeze<T>(value: T): T {
  if (value && typeof value === 'object') {
    Object.values(value).forEach(deepFreeze);
    Object.freeze(value);
  }
  return value;
}

describe('tokens and labels', () => {
  it.each([
    ['  the\tcat \n sat  ', ['the', 'cat', 'sat'], [[2, 5], [6, 9], [12, 15]]],
    ['', [], []],
    [' \u00a0\u2003 ', [], []],
    // U+200B is no whitespace: it stays inside the token and the span.
    ['yes\u200B no', ['yes\u200B', 'no'], [[0, 4], [5, 7]]],
    // Characters are UTF-16 code units, in tokens and spans alike.
    ['a 😀b', ['a', '😀b'], [[0, 1], [2, 5]]],
  ])('%j has tokens %j at %j', (text, tokens, spans) => {
    expect(tokenizeText(text)).toEqual(tokens);
    expect(tokenSpans(text).map((s) => [s.start, s.end])).toEqual(spans);
    expect(tokenSpans(text).map((s) => text.slice(s.start, s.end))).toEqual(tokens);
  });

  it.each([
    ['\u200B good \u200B', 'good'],
    ['go\u200Bod', 'good'],
    ['\u200B\u200B', ''],
  ])('normalizeToken(%j) is %j', (text, normal) => {
    expect(normalizeToken(text)).toBe(normal);
  });

  it.each([
    ['whisperx', 'WhisperX'],
    ['llm', 'LLM'],
    ['user', 'You'],
    ['WhisperX', undefined],
    ['', undefined],
    [undefined, undefined],
  ])('origin %j shows as %j', (origin, label) => {
    expect(tokenOriginLabel(origin)).toBe(label);
  });
});

describe('assignTokenOrigins', () => {
  const X = (word: string, tokenOrigin?: string) => w(word, 0, 1, tokenOrigin === undefined ? {} : { tokenOrigin });
  it.each<[string, EditorWord[], string[], (string | undefined)[]]>([
    ['no tokens', [X('a', 'llm')], [], []],
    ['no old words', [], ['a', 'b'], ['user', 'user']],
    ['equal counts keep equal texts, even an origin of none', [X('a', 'whisperx'), X('b'), X('c', 'llm')], ['a', 'b', 'd'], ['whisperx', undefined, 'user']],
    ['equal counts compare normalised texts', [X('a\u200B', 'llm')], [' a'], ['llm']],
    ['one token equal to the joined old words, one valid origin', [X('good', 'llm'), X('morning', 'other')], ['good morning'], ['llm']],
    ['one token equal to the joined old words, no valid origin', [X('good'), X('morning', 'other')], ['good morning'], [undefined]],
    ['one token equal to the joined old words, mixed origins', [X('good', 'llm'), X('morning', 'whisperx')], ['good morning'], ['user']],
    ['one token that joins the old words without the space', [X('good', 'whisperx'), X('morning', 'whisperx')], ['goodmorning'], ['user']],
    ['one old word split into tokens', [X('goodmorning', 'whisperx')], ['good', 'morning'], ['whisperx', 'whisperx']],
    ['one old word equal to the tokens joined with a space', [X('good morning', 'llm')], ['good', 'morning'], ['llm', 'llm']],
    ['one old word split, its origin unknown', [X('goodmorning', 'other')], ['good', 'morning'], [undefined, undefined]],
    ['one old word replaced by other tokens', [X('goodmorning', 'whisperx')], ['good', 'evening'], ['user', 'user']],
    ['several into several, same text, one origin', [X('a b', 'llm'), X('c', 'llm')], ['a', 'b', 'c'], ['llm', 'llm', 'llm']],
    ['several into several, same text, mixed origins', [X('a b', 'llm'), X('c', 'whisperx')], ['a', 'b', 'c'], [undefined, undefined, undefined]],
    ['several into several, other text', [X('a', 'llm'), X('b', 'llm')], ['a', 'b', 'c'], ['user', 'user', 'user']],
  ])('%s', (_, old, tokens, expected) => {
    expect(assignTokenOrigins(old, tokens)).toEqual(expected);
  });
});

describe('distributeTokens', () => {
  it('shares the span by characters, the last word ending at the span end', () => {
    const template = [w('the', 0, 0.2), w('cat', 0.25, 0.7), w('sat', 0.8, 1.2)];
    const words = distributeTokens(template, ['a', 'dogs', 'sat']);
    expect(words.map((x) => x.word)).toEqual(['a', 'dogs', 'sat']);
    expect(words[0].start).toBe(0);
    expect(words[0].end).toBeCloseTo(0.15, 9);
    expect(words[1].end).toBeCloseTo(0.75, 9);
    expect(words[2].start).toBe(words[1].end);
    expect(words[2].end).toBe(1.2);
  });

  it('gives the 40-character token of a 0.2-s span its share and the short ones the minimum, overrunning the end', () => {
    const words = distributeTokens([w('x', 0, 0.2)], ['a'.repeat(40), 'b', 'c', 'd']);
    expect(words[0].end).toBeCloseTo(0.186, 3);
    expect(words[1].end - words[1].start).toBeCloseTo(0.05, 9);
    expect(words[2].end - words[2].start).toBeCloseTo(0.05, 9);
    expect(words[3].start).toBeCloseTo(0.286, 3);
    expect(words[3].end).toBe(0.2);
  });

  it.each<[string, EditorWord[], string[], number[][]]>([
    ['missing times over 0–0.35 s', [{ word: 'a' } as EditorWord, { word: 'bb' } as EditorWord], ['a', 'bb'], [[0, 0.35 / 3], [0.35 / 3, 0.35]]],
    ['no template over 0–0.35 s', [], ['one'], [[0, 0.35]]],
    ['one token over the whole span, even a reversed one', [w('a', 2, 1)], ['b'], [[2, 1]]],
    ['tokens without characters in equal slices', [w('a', 1, 2)], ['', ''], [[1, 1.5], [1.5, 2]]],
    ['a zero-length span, each slice at least 0.05 s', [w('a', 3, 3)], ['a', 'b'], [[3, 3.05], [3.05, 3]]],
  ])('%s', (_, template, tokens, expected) => {
    const words = distributeTokens(template, tokens);
    expect(words).toHaveLength(expected.length);
    words.forEach((word, i) => {
      expect(word.start).toBeCloseTo(expected[i][0], 9);
      expect(word.end).toBeCloseTo(expected[i][1], 9);
    });
  });

  it('builds every word from the first template word, dropping its origin unless one is assigned', () => {
    const first = w('Yes', 1, 2, { speaker: 'A', confidence: 0.7, channel: 2, confirmed: true, isFiller: true, confirmedAs: 'auto', tokenOrigin: 'whisperx' });
    const words = distributeTokens([first, w('sir', 2, 3, { speaker: 'B', confidence: 0.1, channel: 0 })], ['No', 'madam', 'now']);
    for (const word of words) {
      expect(word).toMatchObject({ speaker: 'A', confidence: 0.7, channel: 2, confirmed: true, isFiller: true, confirmedAs: 'auto', tokenOrigin: 'user' });
    }
    const unknown = distributeTokens([w('ab', 0, 1, { tokenOrigin: 'other' })], ['a', 'b']);
    expect(unknown.every((word) => !('tokenOrigin' in word))).toBe(true);
    expect(distributeTokens([first], [])).toEqual([]);
  });
});

describe('retimeEditedText and previewRetime', () => {
  const catSat = [
    w('the', 0, 0.2, { speaker: 'JUDGE', tokenOrigin: 'whisperx', confidence: 0.9 }),
    w('cat', 0.25, 0.7, { speaker: 'JUDGE', tokenOrigin: 'whisperx', confidence: 0.5 }),
    w('sat', 0.8, 1.2, { speaker: 'JUDGE', tokenOrigin: 'whisperx', confidence: 0.6 }),
  ];

  it('re-times "the cat sat" retyped as "the dog sat" by character share over 0–1.2 s', () => {
    for (const words of [previewRetime('the dog sat', catSat), retimeEditedText('the dog sat', catSat)]) {
      expect(times(words)).toEqual([['the', 0, 0.4], ['dog', 0.4, 0.8], ['sat', 0.8, 1.2]]);
      expect(origins(words)).toEqual(['whisperx', 'user', 'whisperx']);
      expect(words.map((x) => x.confidence)).toEqual([0.9, 0.9, 0.9]);
    }
  });

  it('polishes only a changed text, and the preview never', () => {
    const one = [w('x', 0, 0.2)];
    const text = `${'a'.repeat(40)} b c d`;
    // Unpolished, the last word ends at the span end, before its own start.
    expect(times(previewRetime(text, one))).toEqual([['a'.repeat(40), 0, 0.186], ['b', 0.186, 0.236], ['c', 0.236, 0.286], ['d', 0.286, 0.2]]);
    expect(times(retimeEditedText(text, one, { polish: false }))).toEqual(times(previewRetime(text, one)));
    expect(times(retimeEditedText(text, one))).toEqual([['a'.repeat(40), -0.097, 0.235], ['b', 0.235, 0.236], ['c', 0.236, 0.286], ['d', 0.286, 0.326]]);
    // The same tokens again: no polish, so the word that ends before its start stays so.
    expect(times(retimeEditedText(` ${text} `, previewRetime(text, one)))).toEqual(times(previewRetime(text, one)));
  });

  it.each<[string, string, EditorWord[], [string, number, number][], (string | undefined)[]]>([
    ['deleting all text', '  \n ', catSat, [], []],
    ['"goodmorning" split in two', 'good morning', [w('goodmorning', 1, 2, { tokenOrigin: 'whisperx' })], [['good', 1, 1.364], ['morning', 1.364, 2]], ['whisperx', 'whisperx']],
    ['"good" and "morning" joined', 'goodmorning', [w('good', 1, 1.4, { tokenOrigin: 'whisperx' }), w('morning', 1.5, 2, { tokenOrigin: 'whisperx' })], [['goodmorning', 1, 2]], ['user']],
    ['"yes" changed to "yeah"', 'yeah', [w('yes', 3, 3.4, { tokenOrigin: 'llm' })], [['yeah', 3, 3.4]], ['user']],
    ['"yes" unchanged', ' yes ', [w('yes', 3, 3.4, { tokenOrigin: 'llm' })], [['yes', 3, 3.4]], ['llm']],
    ['"yes" unchanged without an origin', 'yes', [w('yes', 3, 3.4)], [['yes', 3, 3.4]], [undefined]],
    ['words whose times are all missing', 'a bb', [{ word: 'a' } as EditorWord, { word: 'bb' } as EditorWord], [['a', 0, 0.117], ['bb', 0.117, 0.35]], [undefined, undefined]],
    ['typing into an empty stretch', 'new words', [], [['new', 0, 0.131], ['words', 0.131, 0.35]], ['user', 'user']],
    ['times rounded to the millisecond', 'a b', [w('a', 0.0000625, 0.1), w('b', 0.1, 1.0004999)], [['a', 0, 0.5], ['b', 0.5, 1]], [undefined, undefined]],
  ])('%s', (_, text, words, expected, expectedOrigins) => {
    const result = retimeEditedText(text, words);
    expect(times(result)).toEqual(expected);
    expect(origins(result)).toEqual(expectedOrigins);
  });

  it('puts typing into an empty stretch on its span bounds under the given speaker', () => {
    const words = retimeEditedText<EditorWord>('hello there', [], { spanBounds: { spanStart: 10, spanEnd: 10 }, speakerOverride: 'WITNESS' });
    // The span is at least 0.05 s long and so is each slice; the polish then
    // gives the squeezed last word its minimum length.
    expect(times(words)).toEqual([['hello', 10, 10.05], ['there', 10.05, 10.09]]);
    expect(words.map((x) => x.speaker)).toEqual(['WITNESS', 'WITNESS']);
  });

  it('sets the override speaker on every word, also of a stretch that had words', () => {
    expect(retimeEditedText('the dog sat', catSat, { speakerOverride: 'Ch 2' }).map((x) => x.speaker)).toEqual(['Ch 2', 'Ch 2', 'Ch 2']);
    expect(retimeEditedText('the dog sat', catSat, { spanBounds: { spanStart: 50, spanEnd: 60 } })[0].start).toBe(0);
  });
});

describe('polishWordTimings and fixWordOverlaps', () => {
  it('returns an empty list as it is', () => {
    const empty: EditorWord[] = [];
    expect(polishWordTimings(empty)).toBe(empty);
  });

  it.each<[string, EditorWord[], [number, number][]]>([
    ['a word with end before start ends up 0.04 s long', [w('a', 5, 4)], [[5, 5.04]]],
    ['a word with end at start ends up 0.04 s long', [w('a', 5, 5)], [[5, 5.04]]],
    ['missing times become 0 and 0.04', [{ word: 'a', start: Number.NaN, end: Number.POSITIVE_INFINITY }], [[0, 0.04]]],
    // Both are 1 s long after the repair, at one rate, so the polish leaves them.
    ['two overlapping words meet at the midpoint of the overlap', [w('ab', 0, 1.1), w('cd', 0.9, 2)], [[0, 1], [1, 2]]],
    // The window's median rate is the mean of 0.1 and 0.3 s per character, 0.2.
    // The median of 0.1 and 0.3 s per character is 0.2; the second word then
    // sees the first one's polished 0.112 s, a median of 0.206. Starts may go below 0.
    ['durations pulled toward the local rate around their midpoints', [w('a', 0, 0.1), w('b', 1, 1.3)], [[-0.006, 0.106], [1.00564, 1.29436]]],
    // Left out of the rate at 10 s, the first word is cut to 3.5 s, which then counts.
    ['a duration cut to 3.5 s', [w('a', 0, 10), w('bb', 10, 10.2)], [[3.25, 6.75], [9.802, 10.398]]],
  ])('%s', (_, words, expected) => {
    const polished = polishWordTimings(words);
    expect(polished).toHaveLength(expected.length);
    polished.forEach((word, i) => {
      expect(word.start).toBeCloseTo(expected[i][0], 6);
      expect(word.end).toBeCloseTo(expected[i][1], 6);
    });
  });

  it('pulls with the strength given', () => {
    const [strong] = polishWordTimings([w('abcd', 0, 1)], 1);
    // Alone, the word's own rate is its target: strength changes nothing there.
    expect([strong.start, strong.end]).toEqual([0, 1]);
    const pulled = polishWordTimings([w('a', 0, 0.1), w('b', 1, 1.3)], 0.5);
    expect(pulled[0].end - pulled[0].start).toBeCloseTo(0.15, 9);
  });

  it.each<[string, EditorWord[], [number, number][]]>([
    ['an overlap meets at its midpoint', [w('a', 0, 2), w('b', 1, 3)], [[0, 1.5], [1.5, 3]]],
    ['touching words stay', [w('a', 0, 1), w('b', 1, 2)], [[0, 1], [1, 2]]],
    ['words half a millisecond apart stay', [w('a', 0, 1), w('b', 1.0005, 2)], [[0, 1], [1.0005, 2]]],
    ['a word left without length gets 0.04 s', [w('a', 0, 2), w('b', 1, 1.2)], [[0, 1.5], [1.5, 1.54]]],
    ['a reversed first word gets 0.04 s', [w('a', 1, 0.5), w('b', 2, 3)], [[1, 1.04], [2, 3]]],
    // One pass: the repair of a reversed word overlaps the next one until the next call.
    ['one pass only', [w('a', 2, 1), w('b', 1.5, 3)], [[2, 2.04], [1.5, 3]]],
  ])('fixWordOverlaps: %s, in place', (_, words, expected) => {
    const same = [...words];
    fixWordOverlaps(words);
    expect(words.map((x, i) => x === same[i])).toEqual(words.map(() => true));
    words.forEach((word, i) => {
      expect(word.start).toBeCloseTo(expected[i][0], 9);
      expect(word.end).toBeCloseTo(expected[i][1], 9);
    });
  });
});

describe('roundWordTimes', () => {
  it('rounds to milliseconds with halves up and turns non-numbers into 0', () => {
    const words = [w('a', 0.0625, -0.0625), w('b', 1.23449, 2.0004), { word: 'c', start: Number.NaN, end: undefined } as unknown as EditorWord];
    expect(times(roundWordTimes(words))).toEqual([['a', 0.063, -0.062], ['b', 1.234, 2], ['c', 0, 0]]);
  });
});

describe('distributeLinesOverSpan', () => {
  it('gives each line a slice by its length and spreads its tokens there, all the user\'s', () => {
    const template = w('x', 0, 1, { speaker: 'S1', confidence: 0.5, channel: 2, isFiller: true, tokenOrigin: 'whisperx' });
    const words = distributeLinesOverSpan('Q. Did you see him?\n\n  A. Yes.  \r\n', 10, 13, template);
    expect(words.map((x) => x.word)).toEqual(['Q.', 'Did', 'you', 'see', 'him?', 'A.', 'Yes.']);
    const lineEnd = 10 + (3 * 19) / 26;
    expect(words[4].end).toBeCloseTo(lineEnd, 9);
    expect(words[1].start).toBeCloseTo(10 + ((lineEnd - 10) * 2) / 15, 9);
    expect(words[5].start).toBeCloseTo(lineEnd, 9);
    expect(words[6].start).toBeCloseTo(lineEnd + ((13 - lineEnd) * 2) / 6, 9);
    expect(words[6].end).toBe(13);
    for (const word of words) {
      expect(word).toEqual({ word: word.word, start: word.start, end: word.end, speaker: 'S1', confidence: 0.5, channel: 2, tokenOrigin: 'user' });
    }
  });

  it.each([
    ['', 0, 1],
    [' \n\t\n', 0, 1],
  ])('has no words for %j', (text, start, end) => {
    expect(distributeLinesOverSpan(text, start, end)).toEqual([]);
  });

  it('keeps a 0.05-s minimum per line and ends the last line at the span end', () => {
    const words = distributeLinesOverSpan(`y\n${'x'.repeat(999)}`, 0, 1);
    expect(words.map((x) => [x.start, x.end])).toEqual([[0, 0.05], [0.05, 1]]);
    expect(distributeLinesOverSpan('a\nb', 2, 2).map((x) => [x.start, x.end])).toEqual([[2, 2.05], [2.05, 2]]);
  });
});

describe('wordsInTimeRange', () => {
  const words = [w('a', 0, 1), w('b', 1, 2), w('c', 2.5, 3)];
  it.each<[string, EditorWord[], number, number, string[], number, number]>([
    ['a range touching a word at its end leaves it out', words, 1, 1.5, ['b'], 1, 1],
    ['a range touching a word at its start leaves it out', words, 0.5, 1, ['a'], 0, 0],
    ['a range over all words', words, 0.5, 2.6, ['a', 'b', 'c'], 0, 2],
    ['a range in a gap', words, 2.1, 2.4, [], 0, -1],
    ['a range that ends before it starts', words, 2, 1, [], 0, -1],
    ['an empty range', words, 1.5, 1.5, [], 0, -1],
    ['no words', [], 0, 10, [], 0, -1],
    ['words in between that do not overlap are kept', [w('a', 0, 1), w('far', 5, 6), w('c', 0.5, 0.8)], 0, 1, ['a', 'far', 'c'], 0, 2],
  ])('%s', (_, list, t0, t1, texts, startIndex, endIndex) => {
    const found = wordsInTimeRange(list, t0, t1);
    expect([found.words.map((x) => x.word), found.startIndex, found.endIndex]).toEqual([texts, startIndex, endIndex]);
  });
});

describe('caretToWordPosition', () => {
  const text = 'see you tomorrow';
  it.each<[string, string, number, number, [number, number] | undefined]>([
    ['at the very start', text, 0, 3, [0, 0]],
    ['inside the first word', text, 2, 3, [0, 2]],
    ['at the end of a word: the next one', text, 3, 3, [1, 0]],
    ['at the start of a word', text, 4, 3, [1, 0]],
    ['inside "tomorrow"', text, 12, 3, [2, 4]],
    ['at the end of the last word', text, 16, 3, undefined],
    ['past the text, clamped to its end', text, 99, 3, undefined],
    ['before the text, clamped to its start', text, -5, 3, [0, 0]],
    ['before the first word in leading space', '  a b', 1, 2, [0, 0]],
    ['after the last word in trailing space', 'a b  ', 4, 2, undefined],
    ['a token count that does not match', text, 2, 2, undefined],
    ['no tokens', '   ', 0, 0, undefined],
  ])('%s', (_, t, caret, count, expected) => {
    const position = caretToWordPosition(t, caret, count);
    expect(position && [position.wordIndex, position.offsetInWord]).toEqual(expected);
  });
});

describe('splitWordsAtCaret', () => {
  const segment = [
    w('see', 0, 0.5, { speaker: 'A', confidence: 0.9, channel: 0, tokenOrigin: 'whisperx' }),
    w('you', 0.5, 1, { speaker: 'A', confidence: 0.8, channel: 0, tokenOrigin: 'whisperx' }),
    w('tomorrow', 1, 2, { speaker: 'A', confidence: 0.7, channel: 1, tokenOrigin: 'whisperx' }),
  ];
  const text = 'see you tomorrow';

  it('cuts "tomorrow" at the caret into "tomo" and "rrow", the tail under the tail label', () => {
    const words = splitWordsAtCaret(segment, text, 12, '\u200BQ \u200B')!;
    expect(words.map((x) => [x.word, x.speaker, x.confidence, x.channel])).toEqual([
      ['see', 'A', 0.9, 0],
      ['you', 'A', 0.8, 0],
      ['tomo', 'A\u200B', 0.7, 1],
      ['rrow', 'Q', 0.7, 1],
    ]);
    // The split re-times the segment by character share over its span; four tokens where there were three are the user's.
    [3, 6, 10, 14].forEach((chars, i) => expect(words[i].end).toBeCloseTo((2 * chars) / 14, 9));
    expect(origins(words)).toEqual(['user', 'user', 'user', 'user']);
  });

  it.each<[string, number, string, [string, string | undefined][]]>([
    ['at the start of a word, before it', 8, 'Q', [['see', 'A'], ['you', 'A\u200B'], ['tomorrow', 'Q']]],
    ['at the end of a word, before the next', 3, 'Q', [['see', 'A\u200B'], ['you', 'Q'], ['tomorrow', 'Q']]],
    ['at the very start: all to the tail, no marker', 0, 'Q', [['see', 'Q'], ['you', 'Q'], ['tomorrow', 'Q']]],
    ['with a blank label: "Other"', 4, ' \u200B ', [['see', 'A\u200B'], ['you', 'Other'], ['tomorrow', 'Other']]],
  ])('with the caret %s', (_, caret, label, expected) => {
    const words = splitWordsAtCaret(segment, text, caret, label)!;
    expect(words.map((x) => [x.word, x.speaker])).toEqual(expected);
    // The tokens did not change, so every word keeps its origin.
    expect(origins(words)).toEqual(['whisperx', 'whisperx', 'whisperx']);
  });

  it('takes confidence and channel from the source word, and leaves them out where it has none', () => {
    const bare = [w('ab', 0, 1, { speaker: 'A', confidence: 0.5, channel: 3 }), w('cd', 1, 2)];
    const words = splitWordsAtCaret(bare, 'ab cd', 4, 'B')!;
    expect(words[1]).toEqual({ word: 'c', start: words[1].start, end: words[1].end, speaker: '\u200B', tokenOrigin: 'user' });
    expect(words[2]).toEqual({ word: 'd', start: words[2].start, end: words[2].end, speaker: 'B', tokenOrigin: 'user' });
  });

  it.each<[string, EditorWord[], string, number]>([
    ['a caret after the last word', segment, text, 16],
    ['a caret in trailing space', segment, `${text}  `, 17],
    ['no words', [], text, 2],
    ['no text', segment, ' ', 0],
  ])('splits nothing with %s', (_, words, t, caret) => {
    expect(splitWordsAtCaret(words, t, caret, 'Q')).toBeUndefined();
  });
});

describe('carryTokenOrigins', () => {
  it('keeps the origin of a word unchanged since the last save and gives any changed word to the user', () => {
    const previous = [
      w('a', 0, 1, { tokenOrigin: 'whisperx' }),
      w('b', 1, 2, { tokenOrigin: 'llm' }),
      w('a', 2, 3, { tokenOrigin: 'whisperx' }),
      w('c', 3, 4),
      w('d', 4, 5, { tokenOrigin: 'other' }),
    ];
    const next = [
      w('a', 0.00004, 1),
      w('b', 1.001, 2, { tokenOrigin: 'llm' }),
      w('c', 3, 4),
      w('a', 2, 3, { tokenOrigin: 'llm' }),
      w('d', 4, 5),
      w('z', 5, 6, { tokenOrigin: 'whisperx' }),
    ];
    const saved = carryTokenOrigins(previous, next);
    expect(origins(saved)).toEqual(['whisperx', 'user', undefined, 'llm', undefined, 'user']);
    expect('tokenOrigin' in saved[2]).toBe(false);
    expect(saved[0]).not.toBe(next[0]);
  });

  it('takes each previous word once', () => {
    const previous = [w('x', 0, 1, { tokenOrigin: 'whisperx' }), w('x', 0, 1, { tokenOrigin: 'llm' })];
    expect(origins(carryTokenOrigins(previous, [w('x', 0, 1), w('x', 0, 1), w('x', 0, 1)]))).toEqual(['whisperx', 'llm', 'user']);
  });

  it('returns the words unchanged without a previous save', () => {
    const next = [w('a', 0, 1)];
    expect(carryTokenOrigins([], next)).toBe(next);
  });
});

describe('diagnoseWordTiming', () => {
  it.each<[string, EditorWord | undefined, EditorWord, number, number | undefined, number | undefined, string[]]>([
    ['a sound word', undefined, w('a', 1, 1.5, { confidence: 0.9 }), 0.5, undefined, 0.9, []],
    ['a very short word', undefined, w('a', 1, 1.02), 0.02, undefined, undefined, ['short']],
    ['a word of 0.04 s give or take the last bit', undefined, w('a', 0.28604651162790695, 0.28604651162790695 + 0.04), 0.04, undefined, undefined, []],
    ['a very long word', undefined, w('a', 0, 2.6), 2.6, undefined, undefined, ['long']],
    ['a word without length', undefined, w('a', 2, 2), 0, undefined, undefined, ['bad_span']],
    ['a reversed word', undefined, w('a', 2, 1), 0, undefined, undefined, ['bad_span']],
    ['an overlap beyond 20 ms', w('p', 0, 1.1), w('a', 1, 1.5), 0.5, -0.1, undefined, ['overlap']],
    ['an overlap within 20 ms', w('p', 0, 1.01), w('a', 1, 1.5), 0.5, -0.01, undefined, []],
    ['a gap after the previous word', w('p', 0, 0.5), w('a', 1, 1.5), 0.5, 0.5, undefined, []],
    ['low confidence', undefined, w('a', 1, 1.5, { confidence: 0.39 }), 0.5, undefined, 0.39, ['low_conf']],
    ['every flag at once, in order', w('p', 0, 3), w('a', 2, 2, { confidence: 0.1 }), 0, -1, 0.1, ['bad_span', 'overlap', 'low_conf']],
  ])('%s', (_, prev, word, duration, gap, confidence, flags) => {
    const d = diagnoseWordTiming(prev, word);
    expect(d.durationSec).toBeCloseTo(duration, 9);
    if (gap === undefined) expect(d.gapAfterPrevSec).toBeUndefined();
    else expect(d.gapAfterPrevSec).toBeCloseTo(gap, 9);
    expect([d.confidence, d.flags]).toEqual([confidence, flags]);
  });

  it('has no duration and no gap without times, and no confidence that is no number', () => {
    const d = diagnoseWordTiming(w('p', 0, Number.NaN), { word: 'a', end: 1, confidence: '0.2' } as unknown as EditorWord);
    expect(d.durationSec).toBeNaN();
    expect(d).toMatchObject({ flags: ['bad_span'] });
    expect(d.gapAfterPrevSec).toBeUndefined();
    expect(d.confidence).toBeUndefined();
  });

  it.each<[Parameters<typeof wordTimingFlagText>[0], string, string[]]>([
    [[], 'none', []],
    [['overlap'], 'overlap with previous word (timings)', ['ov']],
    [['bad_span', 'overlap', 'low_conf'], 'invalid start/end; overlap with previous word (timings); low ASR confidence', ['!!', 'ov', 'lc']],
    [['short'], 'very short duration', ['sh']],
    [['long'], 'very long duration', ['lg']],
  ])('flags %j read %j and %j', (flags, text, codes) => {
    expect(wordTimingFlagText(flags)).toBe(text);
    expect(wordTimingFlagCodes(flags)).toEqual(codes);
  });
});

describe('every operation leaves its inputs alone', () => {
  const words = () =>
    deepFreeze([
      w('see', 0, 0.5, { speaker: 'A', tokenOrigin: 'whisperx', confidence: 0.9 }),
      w('you', 0.45, 0.45, { speaker: 'A' }),
      w('tomorrow', 1, 2, { speaker: 'A', channel: 1 }),
    ]);
  it.each<[string, (list: readonly EditorWord[]) => unknown]>([
    ['retimeEditedText', (list) => retimeEditedText('see them tomorrow now', list, { speakerOverride: 'B' })],
    ['previewRetime', (list) => previewRetime('see', list)],
    ['distributeTokens', (list) => distributeTokens(list, ['a', 'b'])],
    ['assignTokenOrigins', (list) => assignTokenOrigins(list, ['see', 'you'])],
    ['polishWordTimings', (list) => polishWordTimings([...list])],
    ['roundWordTimes', (list) => roundWordTimes(list)],
    ['wordsInTimeRange', (list) => wordsInTimeRange(list, 0, 1)],
    ['splitWordsAtCaret', (list) => splitWordsAtCaret(list, 'see you tomorrow', 10, 'Q')],
    ['carryTokenOrigins', (list) => carryTokenOrigins(list, words())],
    ['diagnoseWordTiming', (list) => diagnoseWordTiming(list[0], list[1])],
    ['distributeLinesOverSpan', (list) => distributeLinesOverSpan('a\nb', 0, 1, list[0])],
  ])('%s', (_, run) => {
    const list = words();
    const before = JSON.stringify(list);
    // Frozen records throw on any write in strict code.
    expect(() => run(list)).not.toThrow();
    expect(JSON.stringify(list)).toBe(before);
  });
});
