import { describe, expect, it } from 'vitest';
import { activeWordNotes, wordIndexAtTime } from './activeWordCard';

const LAST =
  'If audio and highlight match sometimes but not always, compare these timings to the playhead chip (⌘T). ' +
  'Lag that is not explained by overlap/low-confidence is often buffering, chunk boundaries, or the listen-trail delay — not the text token itself.';

describe('activeWordNotes', () => {
  it('gives the codes and the full notes of a word after another', () => {
    const notes = activeWordNotes({ word: ' bench ', start: 10.5, end: 11.25, confidence: 0.874 }, { word: 'the', start: 9, end: 10 });
    expect(notes.suffix).toBe(' · d0.75 g+0.50 c87');
    expect(notes.tooltip.split('\n')).toEqual([
      'Word: bench',
      'Duration: 0.750s',
      'Gap after previous: 0.500s (long silence between ASR tokens)',
      'ASR confidence: 87% (from JSON; low values often co-occur with shaky timings)',
      'Flags: none',
      LAST,
    ]);
  });

  it.each([
    ['an overlap', { word: 'a', start: 9.9, end: 10.2 }, ' · d0.30 g-0.10 ov', 'Gap after previous: -0.100s (overlap — boundaries may be WhisperX noise)'],
    ['a small gap', { word: 'a', start: 10.1, end: 10.4 }, ' · d0.30 g+0.10', 'Gap after previous: 0.100s'],
  ])('notes %s', (_name, word, suffix, gapLine) => {
    const notes = activeWordNotes(word, { word: 'the', start: 9, end: 10 });
    expect(notes.suffix).toBe(suffix);
    expect(notes.tooltip.split('\n')[2]).toBe(gapLine);
  });

  it('reads a first word, a missing confidence and broken times', () => {
    const notes = activeWordNotes({ word: '', start: 5, end: Number.NaN }, undefined);
    expect(notes.suffix).toBe(' · !!');
    expect(notes.tooltip.split('\n').slice(0, 5)).toEqual([
      'Word: (token)',
      'Duration: ?',
      'Gap after previous word: (first in this segment)',
      'ASR confidence: not present in JSON',
      'Flags: invalid start/end',
    ]);
  });
});

describe('wordIndexAtTime', () => {
  const words = [
    { start: 0, end: 1 },
    { start: 1, end: 2 },
    { start: 3, end: 4 },
  ];
  it.each([
    [0, 0],
    [1, 1],
    [1.99, 1],
    [2.5, -1],
    [3.2, 2],
    [4, -1],
    [-1, -1],
    [Number.NaN, -1],
  ])('at %s gives %s', (t, expected) => {
    expect(wordIndexAtTime(words, t)).toBe(expected);
  });
});
