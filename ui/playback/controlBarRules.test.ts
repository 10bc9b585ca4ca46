import { describe, expect, it, vi } from 'vitest';
import {
  compositeLayers,
  elementTimeOf,
  globalTimeOf,
  isChunkedMode,
  isValidSelection,
  localView,
  meterLevel,
  menuHasActions,
  menuPlacement,
  mixerChannelColor,
  nextPlaybackRate,
  nextPositionRead,
  parseRecordingStart,
  playShortcutHint,
  recordingStartAnswer,
  selectionMenuEntries,
  smoothedLevel,
  tickLabel,
  ticks,
  tickStep,
  totalDuration,
  zoomBox,
} from './controlBarRules';

describe('mixerChannelColor and playShortcutHint', () => {
  it.each([
    [0, '#3b82f6'],
    [3, '#ef4444'],
    [4, '#3b82f6'],
    [-1, '#ef4444'],
    [5.7, '#10b981'],
  ])('channel %s has %s', (index, color) => expect(mixerChannelColor(index)).toBe(color));

  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'Space · ⌘+Space in text fields'],
    ['Mozilla/5.0 (iPad; CPU OS 17_0)', 'Space · ⌘+Space in text fields'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 'Space · Ctrl+Space in text fields'],
  ])('%s: %s', (agent, hint) => expect(playShortcutHint(agent)).toBe(hint));
});

describe('the speed list', () => {
  it.each([
    [0.5, 0.75],
    [1, 1.25],
    [2.5, 3],
    [4, 0.5],
    [1.1, 0.5],
    [0, 0.5],
  ])('from %s the button goes to %s', (rate, next) => expect(nextPlaybackRate(rate)).toBe(next));
});

describe('the total duration and the chunked timeline', () => {
  it.each<[string, Parameters<typeof totalDuration>[0], number]>([
    ['the total first', { totalDurationSec: 1800, sharedDuration: 900, duration: 10 }, 1800],
    ['the shared duration next', { sharedDuration: 900, duration: 10 }, 900],
    ['the record, then the peaks', { duration: 0, peaksDuration: 12 }, 12],
    ['the longest layer last', { layers: [{ duration: 3 }, { duration: 7 }] }, 7],
    ['else 0', {}, 0],
  ])('%s', (_label, sources, total) => expect(totalDuration(sources)).toBe(total));

  it.each([
    ['the chunk at 900 s with an end handler', 900, true, undefined, true],
    ['the chunk at 900 s with a total', 900, false, 1800, true],
    ['the first chunk, at exactly 0 s', 0, true, 1800, true],
    ['the first chunk, at exactly 0 s, with a total only', 0, false, 1800, true],
    ['an offset with neither handler nor total', 900, false, undefined, false],
    ['a negative offset', -1, true, 1800, false],
    ['an offset that is no number', Number.NaN, true, 1800, false],
  ])('chunked mode for %s', (_label, offset, ended, total, chunked) => {
    expect(isChunkedMode(offset, ended, total)).toBe(chunked);
  });

  it('maps the element of the chunk at 900 s onto the global timeline and back', () => {
    expect(globalTimeOf(12, 900, true)).toBe(912);
    expect(elementTimeOf(905, 900, true)).toBe(5);
    expect(elementTimeOf(899, 900, true)).toBe(0);
    expect(globalTimeOf(12, 900, false)).toBe(12);
  });
});

describe('the local view of the layers', () => {
  const layer = (duration: number) => ({ duration });
  const base = { currentTime: 50, selection: { start: 40, end: 60 }, chunked: false, timeOffset: 0 };

  it.each<[string, Parameters<typeof localView>[0], ReturnType<typeof localView>]>([
    [
      'no layer duration: the timeline, window at least 0.01',
      { ...base, total: 0, layers: [layer(0)] },
      { duration: 1, currentTime: 50, windowStart: 0, windowDuration: 0.01, seekOffset: 0, selectionLocal: { start: 40, end: 60 } },
    ],
    [
      'layers within 2 % of the timeline: the timeline as it is',
      { ...base, total: 102, layers: [layer(100)] },
      { duration: 102, currentTime: 50, windowStart: 0, windowDuration: 102, seekOffset: 0, selectionLocal: { start: 40, end: 60 } },
    ],
    [
      'layers shorter than the timeline: their span, the position and selection held in it',
      { ...base, total: 200, layers: [layer(100)], currentTime: 150, selection: { start: 90, end: 130 } },
      { duration: 100, currentTime: 100, windowStart: 0, windowDuration: 100, seekOffset: 0, selectionLocal: { start: 90, end: 100 } },
    ],
    [
      'chunked: the chunk on its own, shifted by the offset',
      { ...base, total: 1800, layers: [layer(900)], currentTime: 912, selection: { start: 905, end: 910 }, chunked: true, timeOffset: 900 },
      { duration: 900, currentTime: 12, windowStart: 0, windowDuration: 900, seekOffset: 900, selectionLocal: { start: 5, end: 10 } },
    ],
  ])('%s', (_label, input, view) => expect(localView(input)).toEqual(view));

  it.each<[string, { start: number; end: number }, { start: number; end: number } | null]>([
    ['a selection past the layers is dropped', { start: 120, end: 130 }, null],
    ['one ending before 0.001 is dropped', { start: -5, end: 0.0005 }, null],
    ['a selection of 0.05 s or less passes unchanged', { start: 150, end: 150.04 }, { start: 150, end: 150.04 }],
  ])('%s', (_label, selection, expected) => {
    expect(localView({ ...base, total: 200, layers: [layer(100)], selection }).selectionLocal).toEqual(expected);
  });
});

describe('composite layers', () => {
  it('uses the channel layers, else the mix as "Mix", else a flat "Waveform" of 400 bins', () => {
    const channel = { min: new Float32Array(2), max: new Float32Array(2), duration: 5, color: '#fff', enabled: true, label: 'A', channelIndex: 0 };
    expect(compositeLayers({ channelPeakLayers: [channel], total: 9 })).toEqual([channel]);
    const mix = compositeLayers({ peaks: { duration: 0, min: [-0.5], max: [0.5] }, total: 9 });
    expect(mix.map(({ label, duration, color }) => ({ label, duration, color }))).toEqual([{ label: 'Mix', duration: 9, color: '#3b82f6' }]);
    const [flat] = compositeLayers({ peaks: { duration: 3, min: [], max: [] }, total: 0 });
    expect([flat.label, flat.duration, flat.min.length, flat.max[0], flat.min[0]]).toEqual(['Waveform', 1, 400, Math.fround(0.04), Math.fround(-0.04)]);
  });
});

describe('ticks', () => {
  it.each([
    [10, 1],
    [10.01, 5],
    [30, 5],
    [30.01, 10],
    [90, 10],
    [90.01, 30],
    [300, 30],
    [300.01, 60],
    [900, 60],
    [900.01, 300],
  ])('a timeline of %s s has a step of %s s', (total, step) => expect(tickStep(total)).toBe(step));

  it('stands at the multiples of the step up to T, placed in percent, labelled minutes:seconds or with hours', () => {
    expect(ticks(25)).toEqual([0, 5, 10, 15, 20, 25].map((sec) => ({ sec, leftPct: (sec / 25) * 100 })));
    expect(ticks(0).map((tick) => tick.sec)).toEqual([0]);
    expect([tickLabel(65), tickLabel(600), tickLabel(3725)]).toEqual(['1:05', '10:00', '1:02:05']);
  });
});

describe('the zoom box of the mini overview', () => {
  it.each<[string, { startSec: number; durationSec: number }, { leftPct: number; widthPct: number } | null]>([
    ['hidden when the window covers the timeline', { startSec: 0, durationSec: 100 }, null],
    ['hidden at exactly T − 0.02', { startSec: 0, durationSec: 99.98 }, null],
    ['shown just below it', { startSec: 0, durationSec: 99.9 }, { leftPct: 0, widthPct: 99.9 }],
    ['at least 2 % wide', { startSec: 50, durationSec: 1 }, { leftPct: 50, widthPct: 2 }],
  ])('%s', (_label, zoom, box) => expect(zoomBox(zoom, 100)).toEqual(box));
});

describe('the selection menu', () => {
  it.each([
    [{ start: 1, end: 1.03 }, false],
    [{ start: 1, end: 1.05 }, false],
    [{ start: 1, end: 1.06 }, true],
    [{ start: Number.NaN, end: 3 }, false],
    [null, false],
  ])('the selection %j is valid: %s', (selection, valid) => expect(isValidSelection(selection)).toBe(valid));

  it('lists its items in order, volume items only with their actions', () => {
    const labels = (abilities: Parameters<typeof selectionMenuEntries>[0]) =>
      selectionMenuEntries(abilities).map((entry) => (entry.kind === 'separator' ? '---' : entry.label));
    const none = { canRetranscribe: false, selectionValid: true, canAdjustSelectedChannel: false, canAdjustEnabledChannels: false };
    expect(labels(none)).toEqual(['Play from start', 'Zoom to this']);
    expect(labels({ ...none, canRetranscribe: true, selectedChannelLabel: 'Judge', canAdjustSelectedChannel: true, canAdjustEnabledChannels: true })).toEqual([
      'Re-transcribe selected',
      'Play from start',
      'Zoom to this',
      '---',
      'Volume +/-10%',
      'Judge +10%',
      'Judge -10%',
      'All enabled +10%',
      'All enabled -10%',
    ]);
    // A label without its action, or an action without a label, gives no channel items.
    expect(labels({ ...none, selectedChannelLabel: 'Judge' })).toEqual(['Play from start', 'Zoom to this']);
    expect(menuHasActions({ ...none, selectionValid: false })).toBe(false);
    expect(menuHasActions({ ...none, selectionValid: false, canAdjustEnabledChannels: true })).toBe(true);
  });

  it.each([
    [[100, 100, 1200, 800], { left: 100, top: 104 }],
    [[1100, 799, 1200, 800], { left: 892, top: 792 }],
    [[2, 2, 1200, 800], { left: 8, top: 8 }],
  ])('opens at %j placed at %j', ([x, y, width, height], placed) => expect(menuPlacement(x, y, width, height)).toEqual(placed));
});

describe('the recording-start prompt', () => {
  it.each<[string, string | null, ReturnType<typeof recordingStartAnswer>]>([
    ['Cancel keeps the start', null, { kind: 'keep' }],
    ['a blank answer clears it', '   ', { kind: 'set', value: null }],
    ['the explicit form is local time', '2024-03-05 14:30:15', { kind: 'set', value: new Date(2024, 2, 5, 14, 30, 15).toISOString() }],
    ['an ISO text with a zone is that instant', '2024-03-05T14:30:15Z', { kind: 'set', value: '2024-03-05T14:30:15.000Z' }],
    ['a date that does not exist is refused', '2024-02-30 10:00:00', { kind: 'invalid' }],
    ['other text is refused', 'yesterday', { kind: 'invalid' }],
  ])('%s', (_label, answer, outcome) => expect(recordingStartAnswer(answer)).toEqual(outcome));

  it('reads the explicit form as the local time of the zone the page runs in', () => {
    vi.stubEnv('TZ', 'Asia/Tokyo');
    try {
      expect(recordingStartAnswer('2024-03-05 14:30:15')).toEqual({ kind: 'set', value: '2024-03-05T05:30:15.000Z' });
    } finally {
      vi.unstubAllEnvs();
    }
  });

  it('reads the explicit form by its parts, not through the platform date reader', () => {
    // JavaScriptCore answers NaN for this form; a reader relying on Date.parse would too.
    const parse = Date.parse;
    Date.parse = () => Number.NaN;
    try {
      const date = parseRecordingStart('2024-03-05 14:30:15');
      expect([date?.getFullYear(), date?.getMonth(), date?.getDate(), date?.getHours(), date?.getMinutes(), date?.getSeconds()]).toEqual([2024, 2, 5, 14, 30, 15]);
    } finally {
      Date.parse = parse;
    }
  });
});

describe('the live level', () => {
  it('is rms × 7.5 held at 1, rising at once and falling eased', () => {
    expect(meterLevel(new Float32Array([0.1, -0.1, 0.1, -0.1]))).toBeCloseTo(0.75);
    expect(meterLevel(new Float32Array([0.5, -0.5]))).toBe(1);
    expect(meterLevel(new Float32Array(0))).toBe(0);
    expect(smoothedLevel(0.2, 0.6)).toBe(0.6);
    expect(smoothedLevel(0.5, 0)).toBeCloseTo(0.41);
    // Read four frames apart, it has fallen as far as over four frames one by one.
    let eased = 0.5;
    for (let frame = 0; frame < 4; frame++) eased = smoothedLevel(eased, 0.1);
    expect(smoothedLevel(0.5, 0.1, 4)).toBeCloseTo(eased);
  });
});

describe('the pace of reading a playing element', () => {
  it.each([
    ['no playhead asks', Number.POSITIVE_INFINITY, 1, null, 50],
    ['a 3-h recording on 1,400 px', 10_800 / 1400, 1, null, 50],
    ['a line moving a pixel in 20 ms', 0.02, 1, null, null],
    ['a line moving a pixel in 60 ms, at 1x', 0.06, 1, null, 50],
    ['the same line at 2x', 0.06, 2, null, null],
    ['a chunk 0.5 s from its end', 10, 1, 0.5, 50],
    ['a chunk 0.3 s from its end', 10, 1, 0.3, null],
    ['a chunk 0.6 s from its end, at 2x', 10, 2, 0.6, null],
  ])('%s: %s s a pixel at %sx, %s s to the chunk end → %s', (_label, secondsPerPixel, rate, toEnd, wait) => {
    expect(nextPositionRead(secondsPerPixel, rate, toEnd)).toBe(wait);
  });
});
