import { describe, expect, it } from 'vitest';
import {
  appendLevel,
  drawablePeaks,
  formatPreviewTime,
  meterGeometry,
  type MixPeaks,
  mixWaveformGeometry,
  previewPlacement,
  previewRange,
  rootMeanSquare,
} from './selectionPreview';

describe('the range a preview plays', () => {
  it.each<[string, { start?: number; end?: number }, [number, number]]>([
    ['an ordinary range', { start: 2, end: 4.5 }, [2, 4.5]],
    ['an empty range is 0.05 s long', { start: 5, end: 5 }, [5, 5.05]],
    ['a reversed range is put in order', { start: 8, end: 3 }, [3, 8]],
    ['a range before 0 starts at 0', { start: -2, end: 1 }, [0, 1]],
    ['a range wholly before 0 keeps its later bound', { start: -4, end: -2 }, [0, 0.05]],
    ['no end plays from the start', { start: 7, end: Number.NaN }, [7, 7.05]],
    ['no start starts at 0', { start: Number.POSITIVE_INFINITY, end: 3 }, [0, 3]],
    ['nothing at all', {}, [0, 0.05]],
  ])('%s', (_label, range, [start, end]) => {
    const played = previewRange(range);
    expect(played.start).toBeCloseTo(start, 9);
    expect(played.end).toBeCloseTo(end, 9);
    expect(played.length).toBeCloseTo(end - start, 9);
  });
});

describe('where the panel sits', () => {
  const viewport = { width: 1200, height: 800 };
  it.each<[string, { left: number; top: number } | undefined, object]>([
    ['without an anchor, in the bottom right corner', undefined, { right: 16, bottom: 16 }],
    ['below the anchor', { left: 300, top: 200 }, { left: 300, top: 206 }],
    ['kept off the right edge', { left: 1100, top: 200 }, { left: 872, top: 206 }],
    ['kept off the bottom edge', { left: 300, top: 700 }, { left: 300, top: 552 }],
    ['kept off the left and top edges', { left: -40, top: -30 }, { left: 8, top: 8 }],
  ])('%s', (_label, anchor, placement) => {
    expect(previewPlacement(anchor, viewport)).toEqual(placement);
  });

  it('keeps 8 px to the left and top in a window too small for the panel', () => {
    expect(previewPlacement({ left: 100, top: 100 }, { width: 200, height: 100 })).toEqual({ left: 8, top: 8 });
  });
});

describe('preview times', () => {
  it.each<[number, string]>([
    [0, '0:00.00'],
    [5.05, '0:05.05'],
    [65.25, '1:05.25'],
    [59.999, '1:00.00'],
    [754.5, '12:34.50'],
    [-1, '0:00.00'],
  ])('%s s reads %s', (seconds, text) => {
    expect(formatPreviewTime(seconds)).toBe(text);
  });
});

describe('the level meter', () => {
  it.each<[string, number[], number]>([
    ['silence', [128, 128, 128, 128], 0],
    ['full swing', [0, 0, 0, 0], 1],
    ['a square wave at half swing', [192, 64, 192, 64], 0.5],
  ])('the level of %s', (_label, bytes, level) => {
    expect(rootMeanSquare(Uint8Array.from(bytes))).toBeCloseTo(level, 9);
  });

  it('keeps the last 80 levels', () => {
    let history: number[] = [];
    for (let i = 0; i < 85; i++) history = appendLevel(history, i);
    expect([history.length, history[0], history[79]]).toEqual([80, 5, 84]);
  });

  it('draws nothing but the baseline until two levels exist', () => {
    expect(meterGeometry([0.3], 100, 40)).toEqual({ baselineY: 22, points: [] });
  });

  it('spreads the levels across the width and lifts them from the baseline, at most 42 % of the height', () => {
    const { baselineY, points } = meterGeometry([0, 0.1, 1], 104, 100);
    expect(baselineY).toBeCloseTo(55, 9);
    expect(points.map(({ x }) => x)).toEqual([2, 52, 102]);
    expect(points.map(({ y }) => Number(y.toFixed(6)))).toEqual([55, 37.36, 13]);
  });
});

describe('the mix waveform of the range', () => {
  // Eleven bins over 10 s, one per second; bin i peaks at ±i/10.
  const peaks: MixPeaks = {
    duration: 10,
    min: Float32Array.from({ length: 11 }, (_, i) => -i / 10),
    max: Float32Array.from({ length: 11 }, (_, i) => i / 10),
  };

  it('draws the bins of the range across the width, from centre + min to centre − max', () => {
    const { lines, playheadX } = mixWaveformGeometry(peaks, { start: 2, end: 6 }, 1, 400, 100);
    expect(lines.map(({ x }) => x)).toEqual([0, 100, 200, 300, 400]);
    expect(lines[0].y1).toBeCloseTo(52 + -0.2 * 38, 4);
    expect(lines[4].y2).toBeCloseTo(52 - 0.6 * 38, 4);
    // Start 2 + preview time 1 is a quarter of the way through 2..6.
    expect(playheadX).toBe(100);
  });

  it.each<[string, { start: number; end: number }, number, number, number]>([
    // label, range, preview time, first bin's top, playhead x
    ['a range past the peaks is cut to them', { start: 8, end: 30 }, 0, 52 - 0.8 * 38, 0],
    ['the playhead stays inside the drawn span', { start: 2, end: 6 }, 50, 52 - 0.2 * 38, 400],
    ['a range wholly past the peaks draws the last bin, the playhead at its end', { start: 12, end: 14 }, 0, 52 - 1 * 38, 400],
  ])('%s', (_label, range, previewTime, firstTop, playheadX) => {
    const { lines, playheadX: x } = mixWaveformGeometry(peaks, range, previewTime, 400, 100);
    expect(lines[0].y2).toBeCloseTo(firstTop, 4);
    expect(x).toBeCloseTo(playheadX, 6);
  });

  it.each<[string, MixPeaks | undefined, boolean]>([
    ['peaks of two bins', { duration: 1, min: new Float32Array(2), max: new Float32Array(2) }, true],
    ['one bin', { duration: 1, min: new Float32Array(1), max: new Float32Array(1) }, false],
    ['no duration', { duration: 0, min: new Float32Array(4), max: new Float32Array(4) }, false],
    ['no peaks', undefined, false],
  ])('%s can be drawn: %s', (_label, candidate, drawable) => {
    expect(drawablePeaks(candidate)).toBe(drawable);
  });
});
