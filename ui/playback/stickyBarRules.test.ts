import { describe, expect, it } from 'vitest';
import type { ChannelConfigEntry } from './channelConfig';
import {
  adjustEnabledChannels,
  adjustSelectedChannel,
  channelLayers,
  chunkOffset,
  dominantChannelAt,
  faderCommit,
  hintDuration,
  isMultiChannelState,
  levelWinner,
  localPathFromSource,
  mergedPeaksByChannel,
  normalizeLevels,
  overviewFilePath,
  peakFetchKey,
  peakFetchRequests,
  storedPeaksByChannel,
} from './stickyBarRules';

const channel = (index: number, more: Partial<ChannelConfigEntry> = {}): ChannelConfigEntry => ({
  index,
  label: `Channel ${index + 1}`,
  path: `/t/trm_split/ch${index + 1}.mp3`,
  enabled: true,
  volume: 1,
  ...more,
});
const FOUR = [0, 1, 2, 3].map((i) => channel(i));
const peaks = (level: number, bins = 3) => ({ duration: 10, min: new Float32Array(bins).fill(-level), max: new Float32Array(bins).fill(level) });

describe('level helpers', () => {
  it.each<[number[], number[]]>([
    [[], []],
    [[0, 0, 0], [0, 0, 0]],
    [[1, 0.5, 0], [1 / (1 + 1e-6), 0.5 / (1 + 1e-6), 0]],
    // All below zero: divided by 0 + 1e-6, the largest taken as at least 0.
    [[-1e-6], [-1]],
  ])('normalizeLevels(%j) is %j', (levels, expected) => {
    normalizeLevels(levels).forEach((value, i) => expect(value).toBeCloseTo(expected[i], 9));
    expect(normalizeLevels(levels)).toHaveLength(expected.length);
  });

  it.each<[number[], { index: number; margin: number } | null]>([
    [[], null],
    [[0.2, 0.9, 0.9], { index: 1, margin: 0 }],
    [[0.7], { index: 0, margin: 0.7 }],
    [[0.1, 0.4, 0.25], { index: 1, margin: 0.15000000000000002 }],
    [[0.1, Infinity], null],
  ])('levelWinner(%j) is %j', (levels, expected) => {
    expect(levelWinner(levels)).toEqual(expected);
  });

  const series = [
    { ch: 0, rms: [0.9, 0.1, 0.1, 0.1] },
    { ch: 1, rms: [0.1, 0.8, 0.1] },
    { ch: 2, rms: [0.1, 0.1, 0.1, 0.7] },
    { ch: -1, rms: [5, 5, 5, 5] },
  ];
  it.each<[number, number, number | null]>([
    [0, 40, 0],
    [12, 40, 1],
    [39.9, 40, 2],
    // Past the end the last bin; before 0 the first.
    [80, 40, 2],
    [-5, 40, 0],
    [10, 0, null],
    [Number.NaN, 40, null],
  ])('dominantChannelAt(t=%s, duration=%s) is %s (a series of channel -1 lies outside the list and is skipped)', (time, duration, expected) => {
    expect(dominantChannelAt(series, time, duration)).toBe(expected);
  });

  it('has no dominant channel without a series', () => {
    expect(dominantChannelAt([], 1, 10)).toBeNull();
  });

  it.each<[number, number, number | undefined, number]>([
    [120, 60, 30, 120],
    [0, 60, 30, 60],
    [Number.NaN, 0, 30, 30],
    [0, 0, undefined, 0],
  ])('the hint duration of (%s, %s, %s) is %s', (hint, duration, total, expected) => {
    expect(hintDuration(hint, duration, total)).toBe(expected);
  });
});

describe('sources', () => {
  it.each<[string | null | undefined, string | undefined]>([
    ['  file:///r/a.mp3 ', '/r/a.mp3'],
    ['/r/a.mp3', '/r/a.mp3'],
    ['http://127.0.0.1:17620/files?path=x', undefined],
    ['HTTPS://host/a.mp3', undefined],
    ['blob:http://x/1', undefined],
    ['asset://localhost/r/a.mp3', undefined],
    ['kiv://app/a.mp3', undefined],
    ['   ', undefined],
    [null, undefined],
  ])('localPathFromSource(%j) is %j', (source, expected) => {
    expect(localPathFromSource(source)).toBe(expected);
  });

  it('takes the overview file from the mix, the first channel, the record file and its source, in that order', () => {
    expect(overviewFilePath({ allMixPath: 'file:///t/mix.mp3', channelPaths: ['/t/c1.mp3'] }, null)).toBe('/t/mix.mp3');
    expect(overviewFilePath({ allMixPath: 'blob:x', channelPaths: ['/t/c1.mp3'] }, null)).toBe('/t/c1.mp3');
    expect(overviewFilePath(null, { fileUrl: 'http://x/a.mp3', sourceFilePath: '/in/a.trm' })).toBe('/in/a.trm');
    expect(overviewFilePath(null, null)).toBeUndefined();
  });

  it.each<[string, Parameters<typeof isMultiChannelState>[0], ChannelConfigEntry[], boolean]>([
    ['one channel path', { channelPaths: ['/t/c1.mp3'] }, [], true],
    ['a four-channel mix', { allMixPath: '/r/court.trm', channelPaths: [] }, [], true],
    ['two configured channels', null, [channel(0), channel(1)], true],
    ['one configured channel and an mp3 mix', { allMixPath: '/r/a.mp3', channelPaths: [] }, [channel(0)], false],
  ])('the multi-channel state with %s is %s', (_label, files, config, expected) => {
    expect(isMultiChannelState(files, config)).toBe(expected);
  });

  const chunks = [
    { globalStartSec: 10, globalEndSec: 20 },
    { globalStartSec: 20, globalEndSec: 30 },
    { globalStartSec: 35, globalEndSec: 45 },
  ];
  it.each<[number, number | undefined]>([
    // Before the first chunk: the first chunk's start.
    [2, 10],
    [10, 10],
    [25, 20],
    // In the gap: the last chunk's.
    [32, 35],
    [45, 35],
    [90, 35],
  ])('at %s s the chunk offset is %s', (time, expected) => {
    expect(chunkOffset(chunks, time, 7)).toBe(expected);
  });

  it('hands the bar its own offset without mix chunks', () => {
    expect(chunkOffset([], 25, 7)).toBe(7);
    expect(chunkOffset([], 25, undefined)).toBeUndefined();
  });
});

describe('channel peaks', () => {
  it('fetches the channels without stored bins, each from index 0 of its own mono file', () => {
    const stored = storedPeaksByChannel({ '0': { duration: 10, min: [-0.5, -0.4], max: [0.5, 0.4] }, '1': { duration: 10, min: [-0.2, -0.1], max: [0.2, 0.1] }, '2': { min: [], max: [] } });
    expect(Object.keys(stored)).toEqual(['0', '1']);
    expect(peakFetchRequests(FOUR, stored)).toEqual([
      { index: 2, path: '/t/trm_split/ch3.mp3', channelIndex: 0 },
      { index: 3, path: '/t/trm_split/ch4.mp3', channelIndex: 0 },
    ]);
  });

  it('asks for the entry’s own index on the shared four-channel recording, and skips a channel without a path', () => {
    const config = [channel(0, { path: '/r/court.TRM' }), channel(1, { path: '/r/court.TRM' }), channel(2, { path: '  ' }), channel(3, { path: '/r/court.TRM' })];
    expect(peakFetchRequests(config, {}).map(({ index, channelIndex }) => [index, channelIndex])).toEqual([
      [0, 0],
      [1, 1],
      [3, 3],
    ]);
  });

  it('keys a batch on the requests alone: twenty gain and switch changes keep the key', () => {
    const key = peakFetchKey(peakFetchRequests(FOUR, {}));
    let config = FOUR;
    for (let i = 0; i < 20; i++) {
      config = config.map((entry) => (entry.index === i % 4 ? { ...entry, volume: (i % 7) / 3, enabled: i % 2 === 0 } : entry));
      expect(peakFetchKey(peakFetchRequests(config, {}))).toBe(key);
    }
    expect(peakFetchKey(peakFetchRequests([channel(0, { path: '/t/other.mp3' }), ...FOUR.slice(1)], {}))).not.toBe(key);
  });

  it('merges stored peaks over fetched ones and builds one layer per configured channel with peaks, gains held to 0..2', () => {
    const stored = { 0: peaks(0.5) };
    const fetched = { 0: peaks(0.1), 2: peaks(0.3) };
    const merged = mergedPeaksByChannel(stored, fetched);
    expect(merged[0]).toBe(stored[0]);
    expect(merged[2]).toBe(fetched[2]);
    const config = [channel(2, { volume: 5, label: 'Judge', enabled: false }), channel(1), channel(0, { volume: Number.NaN })];
    const layers = channelLayers(config, merged, new Set([0]));
    expect(layers.map(({ channelIndex, label, enabled, volume, showOnComposite, color }) => ({ channelIndex, label, enabled, volume, showOnComposite, color }))).toEqual([
      { channelIndex: 2, label: 'Judge', enabled: false, volume: 2, showOnComposite: true, color: '#f59e0b' },
      { channelIndex: 0, label: 'Channel 1', enabled: true, volume: 1, showOnComposite: false, color: '#3b82f6' },
    ]);
  });
});

describe('gains', () => {
  it('adds to the first enabled channel, or to every enabled one, a missing gain counting as 1, held to 0..2', () => {
    const config = [channel(0, { enabled: false, volume: 0.5 }), channel(1, { volume: Number.NaN }), channel(2, { volume: 1.95 })];
    expect(adjustSelectedChannel(config, 0.1).map((entry) => entry.volume)).toEqual([0.5, 1.1, 1.95]);
    expect(adjustEnabledChannels(config, 0.1).map((entry) => entry.volume)).toEqual([0.5, 1.1, 2]);
    expect(adjustSelectedChannel([channel(0, { enabled: false, volume: 0.05 })], -0.1)[0].volume).toBe(0);
  });

  it.each<[number, number, ReturnType<typeof faderCommit>]>([
    [1, 1, null],
    [1, 1.0005, null],
    [1, 1.001, { channelIndex: 3, fromVolume: 1, toVolume: 1.001, deltaPercent: 0.1 }],
    [1, 0.5, { channelIndex: 3, fromVolume: 1, toVolume: 0.5, deltaPercent: -50 }],
    [0.8, Number.NaN, null],
  ])('a fader from %s to %s commits %j', (from, to, expected) => {
    expect(faderCommit(3, from, to)).toEqual(expected);
  });
});
