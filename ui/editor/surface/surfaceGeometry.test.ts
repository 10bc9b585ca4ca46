import { describe, expect, it } from 'vitest';
import { blocksNearView, followView, easeInOutCubic, type MarkerBlock, markerTop, topReserve, waveformWindowFor, waveformWindowMoved } from './surfaceGeometry';

describe('topReserve', () => {
  it.each([
    ['the bars and 12 px', 64, 0, 900, 76],
    ['rounded', 40.4, 100.3, 900, 153],
    ['at least 48 px', 0, 0, 900, 48],
    ['at most 58 % of the window', 300, 300, 700, 406],
    ['120 px without a window', 64, 0, null, 120],
  ] as const)('%s', (_name, navbar, sticky, height, expected) => {
    expect(topReserve(navbar, sticky, height)).toBe(expected);
  });
});

describe('easeInOutCubic', () => {
  it('starts and ends slowly and is clamped to 0..1', () => {
    expect([-1, 0, 0.25, 0.5, 0.75, 1, 2].map(easeInOutCubic)).toEqual([0, 0, 0.0625, 0.5, 0.9375, 1, 1]);
  });
});

describe('markerTop', () => {
  const words = [
    { start: 10, end: 11 },
    { start: 11, end: 12 },
    { start: 13, end: 14 },
    { start: 14, end: 16 },
  ];
  const block: MarkerBlock = { rowStart: 10, rowEnd: 16, words, top: 100, height: 120, textTop: 120, textHeight: 80, markedWordCentre: null };
  it.each([
    ['the marked word when one is shown', 11.5, { markedWordCentre: 133 }, 133],
    ['inside a word: its index plus the elapsed fraction, over the count', 11.5, {}, 120 + (1.5 / 4) * 80],
    ['in a gap: where the next word begins', 12.5, {}, 120 + (2 / 4) * 80],
    ['before the first word: the top of the text', 9, {}, 120],
    ['after the last word: the bottom of the text', 17, {}, 200],
    ['without usable words: the fraction of the block', 13, { words: [{ start: Number.NaN, end: 1 }] }, 100 + 0.5 * 120],
    ['without words or length: the middle', 13, { words: [], rowEnd: 10 }, 160],
    ['a time that is no number: the middle', Number.NaN, {}, 160],
  ] as const)('%s', (_name, t, change, expected) => {
    expect(markerTop(t, { ...block, ...change })).toBeCloseTo(expected, 9);
  });
});

describe('the waveform window', () => {
  const blocks = [
    { rowStart: 0, rowEnd: 8, top: -200, bottom: 60 },
    { rowStart: 9, rowEnd: 20, top: 60, bottom: 300 },
    { rowStart: 21, rowEnd: 33.5, top: 300, bottom: 680 },
    { rowStart: 34, rowEnd: 40, top: 680, bottom: 900 },
  ];
  it('spans the blocks overlapping the band', () => {
    expect(waveformWindowFor(blocks, 76, 672)).toEqual({ startSec: 9, durationSec: 24.5 });
    expect(waveformWindowFor(blocks, 1000, 1200)).toBeNull();
    expect(waveformWindowFor([{ rowStart: -1, rowEnd: -1, top: 0, bottom: 100 }], 0, 50)).toEqual({ startSec: 0, durationSec: 0.01 });
  });

  it.each([
    ['the first window', null, { startSec: 5, durationSec: 10 }, true],
    ['both within 0.3 s', { startSec: 5, durationSec: 10 }, { startSec: 5.29, durationSec: 9.75 }, false],
    ['the start by 0.3 s', { startSec: 5, durationSec: 10 }, { startSec: 5.3, durationSec: 10 }, true],
    ['the length by 0.3 s', { startSec: 5, durationSec: 10 }, { startSec: 5, durationSec: 9.7 }, true],
  ] as const)('is sent again for %s', (_name, last, next, expected) => {
    expect(waveformWindowMoved(last, next)).toBe(expected);
  });
});

describe('the gutter buttons near the view', () => {
  // Blocks 100 px tall: block i at i * 100.
  const tops = Array.from({ length: 50 }, (_, i) => i * 100);
  it.each([
    ['the view at the top', 0, 700, 300, { from: 0, to: 10 }],
    ['the view in the middle', 2000, 2700, 300, { from: 17, to: 30 }],
    ['the view at the end', 4500, 5200, 300, { from: 42, to: 50 }],
    ['a margin wider than the surface', 0, 700, 10_000, { from: 0, to: 50 }],
  ] as const)('spans the blocks within the margin, %s', (_name, viewTop, viewBottom, margin, expected) => {
    expect(blocksNearView(tops, viewTop, viewBottom, margin)).toEqual(expected);
  });

  it('keeps its run while it holds the half margin, and takes the whole margin again past it', () => {
    const shown = blocksNearView(tops, 2000, 2700, 400);
    expect(shown).toEqual({ from: 16, to: 31 });
    expect(followView(shown, tops, 2150, 2850, 400)).toBe(shown);
    expect(followView(shown, tops, 2500, 3200, 400)).toEqual({ from: 21, to: 36 });
    // Fewer blocks than the run reaches: made again.
    expect(followView(shown, tops.slice(0, 25), 2000, 2700, 400)).toEqual({ from: 16, to: 25 });
    expect(followView({ from: 0, to: 0 }, [], 0, 700, 400)).toEqual({ from: 0, to: 0 });
  });
});
