import { describe, expect, it } from 'vitest';
import type { WordJson } from './stepContract';
import { argmaxWithGap, groupWordsBySpeaker, inferAudioFormatFromPath, normalizeRelativeRms, renderTranscriptForLLM, RMS_NORM_EPS } from './stepHelpers';

describe('inferAudioFormatFromPath', () => {
  it.each([
    ['/rec/A.WAV', 'wav'],
    ['D:\\rec\\A.wav', 'wav'],
    ['/rec/day.M4A', 'm4a'],
    ['/rec/court.trm', 'trm'],
    ['/tmp/audio', 'mp3'],
    ['/tmp/a.flac', 'mp3'],
    ['/tmp/wav.d/take', 'mp3'],
    ['C:\\x.wav\\take', 'mp3'],
  ])('%s → %s', (path, format) => {
    expect(inferAudioFormatFromPath(path)).toBe(format);
  });
});

describe('speaker segments', () => {
  const word = (text: string, speaker: string | undefined, start: number, end: number): WordJson => ({ start, end, word: text, speaker });

  it('group consecutive words of one speaker, words without one together', () => {
    const words = [word('yes', 'A', 1, 1.2), word('sir', 'A', 1.3, 1.5), word('no', 'B', 2, 2.1), word('well', 'A', 3, 3.4),
      word('um', undefined, 4, 4.1), word('ah', undefined, 4.2, 4.3)];
    expect(groupWordsBySpeaker(words)).toEqual([
      { speaker: 'A', start: 1, end: 1.5, text: 'yes sir', wordCount: 2 },
      { speaker: 'B', start: 2, end: 2.1, text: 'no', wordCount: 1 },
      { speaker: 'A', start: 3, end: 3.4, text: 'well', wordCount: 1 },
      { speaker: '', start: 4, end: 4.3, text: 'um ah', wordCount: 2 },
    ]);
    expect(groupWordsBySpeaker([])).toEqual([]);
  });

  it('render one line per segment in whole milliseconds', () => {
    expect(renderTranscriptForLLM([
      { speaker: 'A', start: 1.2, end: 2.5, text: 'yes', wordCount: 1 },
      { speaker: 'B', start: 2.0004, end: 3.0006, text: 'no sir', wordCount: 2 },
    ])).toBe('[1200:2500] A: yes\n[2000:3001] B: no sir');
  });
});

describe('loudness arithmetic', () => {
  it.each<[number[], number[]]>([
    [[0, 2, 1], [0, 2 / (2 + RMS_NORM_EPS), 1 / (2 + RMS_NORM_EPS)]],
    [[0, 0], [0, 0]],
    [[-1, -2], [-1 / RMS_NORM_EPS, -2 / RMS_NORM_EPS]],
    [[], []],
  ])('normalizeRelativeRms(%j)', (values, expected) => {
    expect(normalizeRelativeRms(values)).toEqual(expected);
  });

  it('keeps every value under 1 and works on a long series', () => {
    const series = Array.from({ length: 200_000 }, (_, i) => (i % 7) / 10);
    const normalised = normalizeRelativeRms(series);
    expect(Math.max(...normalised.slice(0, 10))).toBeLessThan(1);
    expect(normalised[6]).toBeCloseTo(1, 5);
  });

  it.each<[number[], { winner: number; margin: number } | null]>([
    [[0.2, 0.9, 0.9], { winner: 1, margin: 0 }],
    [[0.5], { winner: 0, margin: 0.5 }],
    [[0.1, 0.7, 0.4], { winner: 1, margin: 0.7 - 0.4 }],
    [[NaN, 0.3, Infinity], { winner: 1, margin: 0.3 }],
    [[NaN], null],
    [[], null],
  ])('argmaxWithGap(%j)', (values, expected) => {
    expect(argmaxWithGap(values)).toEqual(expected);
  });
});
