import { describe, expect, it } from 'vitest';
import { blockIndexAtTime, nextSegmentStartWithin, speakerSegmentsFor, wordIndexAtOffset } from './segments';

const w = (word: string, start: number, end: number, speaker?: string) => ({ word, start, end, speaker });

describe('speakerSegmentsFor', () => {
  const words = [w('Good', 0, 0.4, 'JUDGE'), w('morning', 0.4, 1, 'JUDGE\u200B'), w('Yes', 1.2, 1.5, 'JUDGE'), w('sir', 1.5, 2, 'WITNESS'), w('ok', 2, 2.5)];
  const grouped = [
    { speaker: 'JUDGE', start: 0, end: 1.5, text: 'Good morning Yes', wordCount: 3 },
    { speaker: 'WITNESS', start: 1.5, end: 2, text: 'sir', wordCount: 1 },
    { speaker: '', start: 2, end: 2.5, text: 'ok', wordCount: 1 },
  ];
  const stored = [{ speaker: 'Judge Roe', start: 0, end: 9, text: 'from the summary', wordCount: 3 }];
  const summary = (segments: unknown) => ({ stepId: 'speaker-summary', success: true, metadata: { speakerSummary: { humanReadableTranscript: { segments } } } });

  it('takes the summary step\'s segments when it has some', () => {
    const text = JSON.stringify([{ stepId: 'whisperx-transcription-chunked', metadata: {} }, null, summary(stored)]);
    expect(speakerSegmentsFor(text, words)).toEqual(stored);
  });

  it.each<[string, string | null | undefined]>([
    ['no step results', null],
    ['step results that are not JSON', '[{"stepId":'],
    ['step results that are no list', JSON.stringify(summary(stored))],
    ['a summary with an empty list', JSON.stringify([summary([])])],
    ['a summary whose segments are no list', JSON.stringify([summary({ 0: stored[0] })])],
    ['a summary without metadata', JSON.stringify([{ stepId: 'speaker-summary', speakerSummary: {} }])],
    ['segments under another step', JSON.stringify([{ ...summary(stored), stepId: 'save-transcript' }])],
  ])('groups the words by label without break markers with %s', (_, text) => {
    expect(speakerSegmentsFor(text, words)).toEqual(grouped);
  });

  it('has no segments without words', () => {
    expect(speakerSegmentsFor(null, [])).toEqual([]);
  });
});

describe('nextSegmentStartWithin', () => {
  const segments = [{ start: 0 }, { start: 5 }, { start: 12 }, { start: 30 }];
  it.each<[string, readonly { start: number }[], number, number | undefined, number | undefined]>([
    ['the first start after t', segments, 1, undefined, 5],
    ['a start at t does not count', segments, 5, undefined, 12],
    ['a start at the window\'s end counts', segments, 2, 3, 5],
    ['a start just past the window\'s end does not', segments, 2, 2.999, undefined],
    ['a start beyond the window does not', segments, 13, undefined, undefined],
    ['a window of its own', segments, 13, 17, 30],
    // The first segment is the one t lies in, never the next one.
    ['the first segment is never the answer', [{ start: 3 }, { start: 40 }], 0, undefined, undefined],
    ['no segments', [], 0, undefined, undefined],
  ])('%s', (_, list, t, window, expected) => {
    expect(window === undefined ? nextSegmentStartWithin(list, t) : nextSegmentStartWithin(list, t, window)).toBe(expected);
  });
});

describe('blockIndexAtTime', () => {
  const blocks = [
    { rowStart: 1, rowEnd: 2 },
    { rowStart: 2, rowEnd: 4 },
    { rowStart: 6, rowEnd: 8 },
  ];
  it.each<[string, number, number]>([
    ['inside the first block', 1.5, 0],
    ['on the edge of two blocks: the first', 2, 0],
    ['within a millisecond before a block', 0.9995, 0],
    ['within a millisecond after a block', 8.0009, 2],
    ['in a gap: the last block begun', 5, 1],
    ['after every block: the last', 100, 2],
    ['before every block', 0, 0],
    ['a time that is no number', Number.NaN, 0],
  ])('%s', (_, t, index) => {
    expect(blockIndexAtTime(blocks, t)).toBe(index);
  });

  it('is 0 without blocks', () => {
    expect(blockIndexAtTime([], 3)).toBe(0);
  });
});

describe('wordIndexAtOffset', () => {
  const text = 'see you tomorrow';
  it.each<[string, string, number, number]>([
    ['at the start', text, 0, 0],
    ['inside the second word', text, 5, 1],
    ['at the end of a word: the next', text, 3, 1],
    ['at the end of the last word: the last', text, 16, 2],
    ['past the end', text, 40, 2],
    ['in leading space', '  see you', 1, 0],
    ['in a gap of two spaces, off the ends', 'see   you', 4, 0],
    ['in an empty text', '', 3, 0],
  ])('%s', (_, t, offset, index) => {
    expect(wordIndexAtOffset(t, offset)).toBe(index);
  });
});
