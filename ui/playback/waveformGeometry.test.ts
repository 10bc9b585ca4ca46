import { describe, expect, it } from 'vitest';
import {
  bandRect,
  barDragResult,
  barDuration,
  barPlayheadX,
  barWindow,
  binSamples,
  compositeDuration,
  compositePointerTime,
  compositeRelease,
  compositeScale,
  compositeWindow,
  decodeBinCount,
  dragStarted,
  forEachLayerBar,
  forEachPeakLine,
  layerAlpha,
  markerX,
  type TimeWindow,
  timeToX,
  validWindow,
  visibleBins,
  visibleLayers,
  wheelWindow,
  wordTickX,
  xToTime,
} from './waveformGeometry';
import type { ChannelPeakLayer } from './waveformSource';

const f32 = (values: number[]) => Float32Array.from(values);

function layer(max: number[], min: number[], extra: Partial<ChannelPeakLayer> = {}): ChannelPeakLayer {
  return { min: f32(min), max: f32(max), duration: 10, color: '#3b82f6', enabled: true, label: 'Channel 1', channelIndex: 0, ...extra };
}

describe('the single waveform\'s window', () => {
  it.each<[string, number, number | undefined, number | undefined, TimeWindow]>([
    ['the whole duration by default', 60, undefined, undefined, { start: 0, length: 60 }],
    ['a start below 0 held at 0', 60, -5, 20, { start: 0, length: 20 }],
    ['a length longer than the duration', 60, 10, 100, { start: 10, length: 60 }],
    ['a length shorter than 0.01 s', 60, 10, 0.001, { start: 10, length: 0.01 }],
    ['length 0 while there is no duration', 0, 3, 20, { start: 3, length: 0 }],
  ])('%s', (_label, duration, start, length, expected) => {
    expect(barWindow(duration, start, length)).toEqual(expected);
  });

  it('takes the peaks\' duration, else the hint, else 0', () => {
    const peaks = { duration: 12, min: f32([0, 0]), max: f32([0, 0]) };
    expect([barDuration(peaks, 30), barDuration(null, 30), barDuration(null, undefined), barDuration(null, -4)]).toEqual([12, 30, 0, 0]);
  });

  it('maps time to x and back, holding x inside the window', () => {
    const window = { start: 10, length: 20 };
    expect([timeToX(15, window, 400), timeToX(5, window, 400), timeToX(31, window, 400)]).toEqual([100, -100, 420]);
    expect([xToTime(100, window, 400), xToTime(-5, window, 400), xToTime(500, window, 400)]).toEqual([15, 10, 30]);
    // A drawing narrower than 1 pixel counts as 1 pixel wide.
    expect(xToTime(0.5, window, 0)).toBe(20);
    // A zero-length window counts as 1 ms long.
    expect(timeToX(10.0005, { start: 10, length: 0 }, 400)).toBeCloseTo(200, 6);
  });

  it.each<[string, [number, number, number], TimeWindow]>([
    ['never shorter than 2 s', [5, 1, 60], { start: 5, length: 2 }],
    ['a pan past the end stops at duration − length', [59, 2, 60], { start: 58, length: 2 }],
    ['a start before 0 held at 0', [-3, 10, 60], { start: 0, length: 10 }],
    ['never longer than the duration', [20, 100, 60], { start: 0, length: 60 }],
    ['2 s even on a recording shorter than that', [1, 1, 1.5], { start: 0, length: 2 }],
    ['start 0 and length 1 without a duration', [7, 5, 0], { start: 0, length: 1 }],
  ])('a requested window is made valid: %s', (_label, [start, length, duration], expected) => {
    expect(validWindow(start, length, duration)).toEqual(expected);
  });
});

describe('the bins a window shows', () => {
  it.each<[string, TimeWindow, { first: number; last: number }]>([
    ['all of them for the whole span', { start: 0, length: 60 }, { first: 0, last: 100 }],
    ['the tenth from the middle', { start: 30, length: 6 }, { first: 50, last: 60 }],
    ['at least one at the very end', { start: 59.99, length: 0.01 }, { first: 99, last: 100 }],
    ['one at the start of a zero-length window', { start: 0, length: 0 }, { first: 0, last: 1 }],
    ['none past the end', { start: 70, length: 5 }, { first: 100, last: 100 }],
  ])('%s', (_label, window, expected) => {
    expect(visibleBins(100, window, 60)).toEqual(expected);
  });

  it('draws each visible bin as one line from its min to its max', () => {
    const peaks = { duration: 4, min: f32([-1, -0.5, 0, -0.25]), max: f32([1, 0.5, 0, 0.75]) };
    const lines: number[][] = [];
    forEachPeakLine(peaks, { start: 0, length: 4 }, 4, 200, 80, (x, yMin, yMax) => lines.push([x, yMin, yMax]));
    // Centre 40, 38 pixels per unit.
    expect(lines).toEqual([[0, 2, 78], [50, 21, 59], [100, 40, 40], [150, 30, 68]]);

    lines.length = 0;
    forEachPeakLine(peaks, { start: 2, length: 2 }, 4, 200, 80, (x, yMin, yMax) => lines.push([x, yMin, yMax]));
    expect(lines).toEqual([[0, 40, 40], [100, 30, 68]]);
  });

  it('visits only the bins inside the window', () => {
    const read = new Set<number>();
    const watched = (size: number) =>
      new Proxy(new Float32Array(size), {
        get(target, key) {
          if (typeof key === 'string' && /^\d+$/.test(key)) read.add(Number(key));
          const value = Reflect.get(target, key);
          return typeof value === 'function' ? value.bind(target) : value;
        },
      });
    forEachPeakLine({ duration: 100, min: watched(1000), max: watched(1000) }, { start: 50, length: 2 }, 100, 400, 80, () => {});
    expect([Math.min(...read), Math.max(...read), read.size]).toEqual([500, 519, 20]);

    read.clear();
    const quiet = { ...layer([], []), min: watched(4000), max: watched(4000), duration: 100 };
    compositeScale([quiet], { start: 50, length: 2 }, 100, 64, 1);
    forEachLayerBar(quiet, { start: 50, length: 2 }, 100, 400, 64, 40, () => {});
    expect([Math.min(...read), Math.max(...read), read.size]).toEqual([2000, 2079, 80]);
  });
});

describe('what the single waveform puts on its canvas', () => {
  const window = { start: 10, length: 20 };

  it.each<[string, { start: number; end: number }, { x: number; width: number } | null]>([
    ['a band inside the window', { start: 15, end: 20 }, { x: 100, width: 100 }],
    ['a band reaching before the window, held at 0', { start: 5, end: 12 }, { x: 0, width: 40 }],
    ['a band at the right edge, held at the canvas and 2 pixels wide', { start: 29.99, end: 40 }, { x: 399, width: 2 }],
    ['a band shorter than a pixel, widened to 2', { start: 15, end: 15.01 }, { x: 100, width: 2 }],
    ['a band ending where the window starts', { start: 0, end: 10 }, null],
    ['a band starting where the window ends', { start: 30, end: 35 }, null],
  ])('%s', (_label, range, expected) => {
    expect(bandRect(range, window, 400, 80)).toEqual(expected && { ...expected, y: 0, height: 80 });
  });

  it('ticks words inside the window only, half a pixel in', () => {
    expect([15, 10, 30, 9.99, 30.01].map((start) => wordTickX(start, window, 400))).toEqual([100.5, 0.5, 400.5, null, null]);
  });

  it('shows the marker within 1 ms of the window and the playhead held to the canvas', () => {
    expect(markerX(9.9995, window, 400)).toBeCloseTo(-0.01, 6);
    expect(markerX(30.0005, window, 400)).toBeCloseTo(400.01, 6);
    expect([markerX(9.998, window, 400), markerX(NaN, window, 400), markerX(null, window, 400)]).toEqual([null, null, null]);
    expect([barPlayheadX(40, window, 400), barPlayheadX(5, window, 400), barPlayheadX(20, window, 400)]).toEqual([400, 0, 200]);
  });
});

describe('pointer rules', () => {
  it('starts a drag once the pointer is more than 4 pixels from the press', () => {
    const press = { x: 10, y: 10 };
    expect([{ x: 14, y: 10 }, { x: 13, y: 13 }, { x: 10, y: 14.1 }].map((at) => dragStarted(press, at))).toEqual([false, true, true]);
  });

  it.each<[string, [number, number], { start: number; end: number } | null]>([
    ['a drag of 0.05 s reports null', [1, 1.05], null],
    ['a drag of less reports null', [10, 10.02], null],
    ['a longer drag reports its range', [10, 10.06], { start: 10, end: 10.06 }],
    ['a leftward drag reports the range in order', [12, 11], { start: 11, end: 12 }],
  ])('single waveform: %s', (_label, [press, release], expected) => {
    expect(barDragResult(press, release)).toEqual(expected);
  });

  it.each<[string, [number, number], ReturnType<typeof compositeRelease>]>([
    ['a drag of 0.1 s seeks to the press point', [10, 10.1], { seek: 10 }],
    ['a shorter drag seeks to the press point', [10, 9.95], { seek: 10 }],
    ['a longer drag is a selection', [10, 10.2], { selection: { start: 10, end: 10.2 } }],
    ['a leftward drag is a selection in order', [10, 9.5], { selection: { start: 9.5, end: 10 } }],
  ])('composite: %s', (_label, [press, release], expected) => {
    expect(compositeRelease(press, release)).toEqual(expected);
  });

  it('maps a composite pointer into the window, and to 0 without a width', () => {
    const window = { start: 10, length: 20 };
    expect([150, 0, 1000].map((x) => compositePointerTime(x, 50, 400, window))).toEqual([15, 10, 30]);
    expect(compositePointerTime(150, 50, 0, window)).toBe(0);
  });
});

describe('the wheel', () => {
  const window = { start: 10, length: 20 };
  const zoom = (deltaY: number) => ({ deltaY, shiftKey: false, zoomKey: true });
  const pan = (deltaY: number) => ({ deltaY, shiftKey: true, zoomKey: false });

  it('zooms in around the pointer, keeping the time under it', () => {
    const next = wheelWindow(window, zoom(-100), 0.5, 60)!;
    expect(next.length).toBeCloseTo(20 / 1.12, 9);
    expect(next.start).toBeCloseTo(20 - next.length / 2, 9);
  });

  it.each<[string, TimeWindow, ReturnType<typeof zoom>, number, TimeWindow]>([
    ['zooms out from the left edge', { start: 10, length: 20 }, zoom(100), 0, { start: 10, length: 22.4 }],
    ['zooms out at the right edge', { start: 50, length: 10 }, zoom(100), 1, { start: 48.8, length: 11.2 }],
    ['never to less than 2 s', { start: 10, length: 2 }, zoom(-100), 0.25, { start: 10, length: 2 }],
    ['never past the whole duration', { start: 0, length: 58 }, zoom(100), 0.5, { start: 0, length: 60 }],
    ['with Shift as well, still zooms', { start: 10, length: 20 }, { ...zoom(100), shiftKey: true }, 0, { start: 10, length: 22.4 }],
    ['pans with Shift by deltaY / 220 of the length', { start: 10, length: 20 }, pan(110), 0.5, { start: 20, length: 20 }],
    ['a pan past the end stops at duration − length', { start: 10, length: 20 }, pan(2200), 0.5, { start: 40, length: 20 }],
    ['a pan before the start stops at 0', { start: 10, length: 20 }, pan(-2200), 0.5, { start: 0, length: 20 }],
  ])('%s', (_label, from, input, fraction, expected) => {
    const next = wheelWindow(from, input, fraction, 60)!;
    expect(next.start).toBeCloseTo(expected.start, 9);
    expect(next.length).toBeCloseTo(expected.length, 9);
  });

  it('leaves a plain wheel to the page', () => {
    expect(wheelWindow(window, { deltaY: 100, shiftKey: false, zoomKey: false }, 0.5, 60)).toBeNull();
  });
});

describe('self-decoded peaks', () => {
  it.each([
    [150, 200],
    [600, 600],
    [833.7, 833],
    [5000, 1200],
  ])('a container %s pixels wide gets %s bins', (width, bins) => {
    expect(decodeBinCount(width)).toBe(bins);
  });

  it('takes the mean of the two channels, floor(samples / bins) samples a bin', () => {
    const { min, max } = binSamples(f32([0.5, -0.25, 0.75, 0, 1]), f32([0, -0.25, 0.25, -0.5, 1]), 2);
    // The fifth sample lies past 2 bins of 2 samples and is left out.
    expect([Array.from(min), Array.from(max)]).toEqual([[-0.25, -0.25], [0.25, 0.5]]);
  });

  it('gives audio shorter than the bins one sample a bin; the bins past it keep min 1 and max -1', () => {
    const mono = f32([0.5, -0.5, 0.25]);
    const { min, max } = binSamples(mono, mono, 5);
    expect([Array.from(min), Array.from(max)]).toEqual([[0.5, -0.5, 0.25, 1, 1], [0.5, -0.5, 0.25, -1, -1]]);
  });
});

describe('the composite', () => {
  it.each<[string, number | undefined, Pick<ChannelPeakLayer, 'duration'>[], number]>([
    ['the duration property', 30, [{ duration: 12 }], 30],
    ['the first layer\'s duration when the property is 0', 0, [{ duration: 12 }, { duration: 40 }], 12],
    ['1 without either', -1, [], 1],
    ['1 when the first layer\'s duration is not a number', undefined, [{ duration: NaN }], 1],
  ])('spans %s', (_label, duration, channels, expected) => {
    expect(compositeDuration(duration, channels)).toBe(expected);
  });

  it.each<[number | undefined, number | undefined, TimeWindow]>([
    [undefined, undefined, { start: 0, length: 60 }],
    [50, 20, { start: 40, length: 20 }],
    [-5, 0.001, { start: 0, length: 0.01 }],
    [10, 100, { start: 0, length: 60 }],
  ])('a window asked at %s for %s s is %j', (start, length, expected) => {
    expect(compositeWindow(60, start, length)).toEqual(expected);
  });

  it('draws only enabled layers with peaks that are not hidden on it', () => {
    const layers = [
      layer([0.1], [0.1], { label: 'on' }),
      layer([0.1], [0.1], { label: 'off', enabled: false }),
      layer([0.1], [0.1], { label: 'hidden', showOnComposite: false }),
      layer([], [], { label: 'empty' }),
    ];
    expect(visibleLayers(layers).map((l) => l.label)).toEqual(['on']);
  });

  describe('the shared scale', () => {
    const loud = layer([0.5, 0.2], [-0.25, -0.8]);
    const other = layer([0.9, 0.1], [0, 0], { volume: 0.5 });
    const whole = { start: 0, length: 10 };
    it.each<[string, ChannelPeakLayer[], TimeWindow, number | undefined, number]>([
      ['the loudest gain-scaled bin fills 97 % of the half height', [loud, other], whole, 1, (32 * 0.97) / 0.8],
      ['times the boost', [loud, other], whole, 2.6, ((32 * 0.97) / 0.8) * 2.6],
      ['a boost that is not a finite positive number counts as 1', [loud, other], whole, NaN, (32 * 0.97) / 0.8],
      ['a negative boost counts as 1', [loud, other], whole, -2, (32 * 0.97) / 0.8],
      ['a lowered gain lets another layer set the scale', [{ ...loud, volume: 0.25 }, other], whole, 1, (32 * 0.97) / 0.45],
      ['from the visible bins only', [loud, other], { start: 0, length: 5 }, 1, (32 * 0.97) / 0.5],
      ['at most 72 pixels per unit for quiet audio', [layer([0.1, 0.1], [-0.1, -0.1])], whole, 1, 72],
      ['72, times the boost, for silence', [layer([0, 0], [0, 0])], whole, 2, 144],
    ])('%s', (_label, layers, window, boost, expected) => {
      // The peaks are 32-bit floats, so 0.8 is read as 0.800000011920929.
      expect(compositeScale(layers, window, 10, 64, boost)).toBeCloseTo(expected, 4);
    });
  });

  it.each([
    [0, 0.32 + 0.53 * 0.12],
    [0.05, 0.32 + 0.53 * 0.12],
    [0.5, 0.585],
    [1, 0.85],
    [2, 0.85],
  ])('a layer at gain %s is drawn at alpha %s', (gain, alpha) => {
    expect(layerAlpha(gain)).toBeCloseTo(alpha, 12);
  });

  it('draws a bar per visible bin from |max| above the centre to |min| below it, a missing value as 0', () => {
    // The max list is one short: its last value is missing.
    const channel = layer([0.5, NaN, 0.25], [-0.5, -0.25, -0.75, -1]);
    const bars: number[][] = [];
    forEachLayerBar(channel, { start: 0, length: 10 }, 10, 200, 64, 40, (...bar) => bars.push(bar));
    expect(bars).toEqual([[0, 12, 49.5, 40], [50, 32, 49.5, 10], [100, 22, 49.5, 40], [150, 32, 49.5, 40]]);

    bars.length = 0;
    forEachLayerBar(channel, { start: 0, length: 5 }, 10, 200, 64, 40, (...bar) => bars.push(bar));
    expect(bars).toEqual([[0, 12, 99.5, 40], [100, 32, 99.5, 10]]);
  });

  it('draws a layer at gain 0 with zero height, and bars narrower than a pixel half a pixel wide', () => {
    const bars: number[][] = [];
    forEachLayerBar(layer([0.5, 1], [-0.5, -1], { volume: 0 }), { start: 0, length: 10 }, 10, 200, 64, 40, (...bar) => bars.push(bar));
    expect(bars).toEqual([[0, 32, 99.5, 0], [100, 32, 99.5, 0]]);

    const widths = new Set<number>();
    const dense = layer(Array(1000).fill(0.1), Array(1000).fill(-0.1));
    forEachLayerBar(dense, { start: 0, length: 10 }, 10, 200, 64, 40, (_x, _y, width) => widths.add(width));
    expect([...widths]).toEqual([0.5]);
  });
});
