import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { WaveformPeaksDto } from '../../core/commandTypes';
import { type FakeRecipeDesk, fakeRecipeDesk } from '../../testing';
import { type ChannelSplitOutput, createStepInput } from '../stepContract';
import { binValue, ChannelVolumeAnalysisStep, type ChannelVolumeEntry, computeOvertalkRegions, type OvertalkRegion, rebinned } from './channelVolume';

let desk: FakeRecipeDesk;

beforeEach(() => {
  vi.useFakeTimers();
  for (const method of ['log', 'info', 'warn', 'error'] as const) vi.spyOn(console, method).mockImplementation(() => {});
  desk = fakeRecipeDesk();
  desk.addTranscript({ id: 't1' });
});
afterEach(() => {
  vi.useRealTimers();
});

/** A series of `length` bins at `base`, with `level` in the bins listed. */
const series = (length: number, bins: number[], level: number, base = 0): number[] =>
  Array.from({ length }, (_, i) => (bins.includes(i) ? level : base));
const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i);

describe('overtalk regions', () => {
  it.each<[string, ChannelVolumeEntry[], number, OvertalkRegion[]]>([
    ['two channels together in bins 10 to 12, a third loud alone elsewhere',
      [{ ch: 0, rms: series(20, range(10, 12), 0.2) }, { ch: 1, rms: series(20, range(10, 12), 0.3) }, { ch: 2, rms: series(20, [2, 3, 15], 0.4) }],
      200, [{ start: 100, end: 130, channels: [0, 1] }]],
    ['a single quiet bin between starts a new region',
      [{ ch: 0, rms: series(8, [3, 4, 5], 0.2) }, { ch: 3, rms: series(8, [3, 5], 0.2) }],
      80, [{ start: 30, end: 40, channels: [0, 3] }, { start: 50, end: 60, channels: [0, 3] }]],
    ['a region gathers every channel active in any of its bins',
      [{ ch: 2, rms: series(4, [0, 1], 0.1) }, { ch: 0, rms: series(4, [0], 0.1) }, { ch: 1, rms: series(4, [1], 0.1) }],
      4, [{ start: 0, end: 2, channels: [0, 1, 2] }]],
    ['a value must be above the threshold, a missing value counts as 0',
      [{ ch: 0, rms: [0.05, 0.06, 0.06] }, { ch: 1, rms: [0.06, 0.06] }],
      3, [{ start: 1, end: 2, channels: [0, 1] }]],
    ['no series at all', [], 10, []],
  ])('%s', (_, entries, durationSec, regions) => {
    expect(computeOvertalkRegions(entries, durationSec)).toEqual(regions);
    expect(new ChannelVolumeAnalysisStep().computeOvertalkRegions(entries, durationSec)).toEqual(regions);
  });

  it.each([
    [0.3, 0.4, Math.sqrt((0.09 + 0.16) / 2)],
    [undefined, 0.4, Math.sqrt(0.16 / 2)],
  ])('a bin of min %s and max %s is worth %f', (min, max, value) => {
    expect(binValue(min, max)).toBeCloseTo(value, 12);
  });
});

const peaks = (duration: number, min: number[], max: number[]): WaveformPeaksDto => ({ bins: max.length, duration, min, max });
const split = (channelPaths: string[]): ChannelSplitOutput => ({ allMixPath: '/mix.mp3', channelPaths, probe: null });

async function analyse(data: ChannelSplitOutput, metadata: Record<string, unknown> = {}, run: { executionId?: string } = { executionId: 't1' }) {
  const pending = new ChannelVolumeAnalysisStep().run(createStepInput(data, { executionId: run.executionId, metadata }));
  await vi.runAllTimersAsync();
  return pending;
}

describe('the volume analysis', () => {
  it('reads each channel file once in plain mode, its duration from the first channel that has one', async () => {
    desk.answerChannelPeaks('/c0.mp3', peaks(0, [-0.3], [0.4]));
    desk.answerChannelPeaks('/c1.mp3', peaks(120, [-0.3, 0], [0.4, 0.1]));
    desk.answerChannelPeaks('/c2.mp3', peaks(90, [], [0.2]));
    const input = split(['/c0.mp3', '/c1.mp3', '/c2.mp3']);
    const output = await analyse(input, { channelChunkPaths: [['/c0.mp3'], ['/c1.mp3'], ['/c2.mp3'], []] });
    expect(output.data).toBe(input);
    expect(desk.calls('compute_waveform_peaks_for_channel')).toEqual(
      ['/c0.mp3', '/c1.mp3', '/c2.mp3'].map((filePath) => ({ filePath, channelIndex: 0, maxBins: 200 })),
    );
    const data = output.metadata?.channelVolumeData as ChannelVolumeEntry[];
    expect(data.map((entry) => entry.ch)).toEqual([0, 1, 2]);
    expect(data[0].rms[0]).toBeCloseTo(0.3536, 4);
    expect(data[1].rms).toHaveLength(2);
    expect(data[2].rms[0]).toBeCloseTo(Math.sqrt(0.02), 12);
    expect(output.metadata).toMatchObject({ channelCount: 3, durationSec: 120 });
    expect(JSON.parse(desk.transcript('t1')!.channelVolumeData!)).toEqual(data);
    expect(JSON.parse(desk.transcript('t1')!.overtalkRegions!)).toEqual(output.metadata?.overtalkRegions);
    // One region: bin 0, where all three are loud.
    expect(output.metadata?.overtalkRegions).toEqual([{ start: 0, end: 60, channels: [0, 1, 2] }]);
  });

  it('stitches the chunks of each channel in chunk order, two requests per channel at a time', async () => {
    const lists = [['/a0', '/a1', '/a2'], ['/b0', '/b1'], [], ['/d0']];
    desk.answerChannelPeaks('/a0', peaks(900, [0.1, 0.1], [0.1, 0.1]));
    desk.answerChannelPeaks('/a1', peaks(900, [0.2], [0.2, 0.2]));
    desk.answerChannelPeaks('/a2', peaks(200, [0.3], [0.3]));
    desk.answerChannelPeaks('/b0', peaks(900, [0], [0.5]));
    desk.answerChannelPeaks('/b1', peaks(900, [0], [0.6]));
    desk.answerChannelPeaks('/d0', peaks(100, [0], [0.7]));
    desk.hold('compute_waveform_peaks_for_channel');
    const pending = new ChannelVolumeAnalysisStep().run(
      createStepInput(split(['/a0', '/b0', '', '/d0']), { executionId: 't1', metadata: { channelChunkPaths: lists } }),
    );
    await vi.advanceTimersByTimeAsync(0);
    // Channel a: 2 of 3 chunks, channel b: both, channel d: its one.
    expect(desk.waiting('compute_waveform_peaks_for_channel')).toBe(5);
    desk.release('compute_waveform_peaks_for_channel', { all: true });
    await vi.runAllTimersAsync();
    const output = await pending;

    const data = output.metadata?.channelVolumeData as ChannelVolumeEntry[];
    expect(data.map((entry) => entry.rms.length)).toEqual([5, 2, 0, 1]);
    expect(data[0].rms.map((v) => Number(v.toFixed(4)))).toEqual([0.1, 0.1, 0.2, 0.1414, 0.3]);
    // Without a run total, the longest channel: 900 + 900 + 200.
    expect(output.metadata).toMatchObject({ channelCount: 4, durationSec: 2000 });
  });

  it('gives the short last chunk bins as wide as the others, so a time maps evenly onto the stitched series', async () => {
    // A 1200 s hearing: chunks of 900 s and 300 s, 200 bins each from the peaks.
    // Channel 1 speaks only from 1000 s to 1100 s.
    const bins = 200;
    desk.answerChannelPeaks('/a0', peaks(900, [], series(bins, range(0, bins - 1), 0.5)));
    desk.answerChannelPeaks('/a1', peaks(300, [], series(bins, [], 0)));
    desk.answerChannelPeaks('/b0', peaks(900, [], series(bins, [], 0)));
    desk.answerChannelPeaks('/b1', peaks(300, [], series(bins, range(Math.ceil((100 / 300) * bins), Math.floor((200 / 300) * bins) - 1), 0.5)));
    const output = await analyse(split(['/a0', '/b0']), { channelChunkPaths: [['/a0', '/a1'], ['/b0', '/b1']], totalDurationSec: 1200 });
    const [a, b] = output.metadata?.channelVolumeData as ChannelVolumeEntry[];
    expect([a.rms.length, b.rms.length]).toEqual([267, 267]);
    const binAt = (seconds: number) => Math.floor((seconds / 1200) * b.rms.length);
    for (const seconds of [1010, 1050, 1090]) expect([seconds, a.rms[binAt(seconds)], b.rms[binAt(seconds)] > 0.3]).toEqual([seconds, 0, true]);
    for (const seconds of [950, 1150]) expect([seconds, b.rms[binAt(seconds)]]).toEqual([seconds, 0]);
  });

  it.each<[string, number[], number, number, number[]]>([
    ['keeps bins already of the width', [1, 2, 3], 30, 10, [1, 2, 3]],
    ['merges narrow bins, keeping the loudest of each stretch', [0.1, 0.5, 0.2, 0.3, 0, 0.4], 30, 10, [0.5, 0.3, 0.4]],
    ['widens few bins by repeating them', [0.1, 0.2], 40, 10, [0.1, 0.1, 0.2, 0.2]],
    ['leaves at least one bin', [0.7, 0.2], 2, 10, [0.7]],
    ['leaves a series without a duration as it is', [0.3], 0, 10, [0.3]],
  ])('rebinning %s', (_, values, duration, width, expected) => {
    expect(rebinned(values, duration, width)).toEqual(expected);
  });

  it('takes the run’s total duration in stitched mode when it has one', async () => {
    for (const path of ['/a0', '/a1', '/b0']) desk.answerChannelPeaks(path, peaks(900, [0], [0.1]));
    const output = await analyse(split(['/a0', '/b0']), { channelChunkPaths: [['/a0', '/a1'], ['/b0']], totalDurationSec: 1750 });
    expect(output.metadata).toMatchObject({ durationSec: 1750 });
  });

  it('returns a split without channels untouched with empty lists', async () => {
    const input = split([]);
    const output = await analyse(input);
    expect(output.data).toBe(input);
    expect(output.metadata).toEqual({ channelVolumeData: [], overtalkRegions: [] });
    expect(desk.calls('compute_waveform_peaks_for_channel')).toEqual([]);
  });

  it('stores nothing without an execution id', async () => {
    desk.answerChannelPeaks('/c0.mp3', peaks(10, [0], [0.1]));
    const output = await analyse(split(['/c0.mp3']), {}, {});
    expect(output.metadata).toMatchObject({ channelCount: 1 });
    expect(desk.calls('update_transcript_channel_volume_data')).toEqual([]);
  });

  it.each([
    ['a peak request fails', (d: FakeRecipeDesk) => d.fail('compute_waveform_peaks_for_channel', 'Failed to open audio: /c0.mp3'), 'Failed to open audio: /c0.mp3'],
    ['storing fails', (d: FakeRecipeDesk) => d.fail('update_transcript_overtalk_regions', 'Invalid overtalk_regions: x'), 'Invalid overtalk_regions: x'],
  ])('never fails the run when %s', async (_, arrange, error) => {
    desk.answerChannelPeaks('/c0.mp3', peaks(10, [0], [0.1]));
    arrange(desk);
    const input = split(['/c0.mp3']);
    const output = await analyse(input);
    expect(output.success).toBe(true);
    expect(output.data).toBe(input);
    expect(output.metadata).toEqual({ channelVolumeData: [], overtalkRegions: [], error });
  });
});
