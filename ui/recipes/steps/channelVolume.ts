// Loudness per channel over time and the stretches where several channels
// are loud at once (overtalk), stored on the transcript for the speaker
// assignment and the editor. The analysis never fails a run: whatever goes
// wrong, the channel split passes on and the metadata says what happened.

import type { WaveformPeaksDto } from '../../core/commandTypes';
import { computeWaveformPeaksForChannel, updateTranscriptChannelVolumeData, updateTranscriptOvertalkRegions } from '../../core/desktopCommands';
import { failureText } from '../../core/failureText';
import { type ChannelSplitOutput, createStepOutput, type RecipeStep, type StepDataType, type StepInput, type StepOutput } from '../stepContract';
import { isPlainObject } from '../usage';
import { mapWithLimit } from '../workerPool';
import { finiteNumber, STEP_COLORS, stepLog } from './stepSupport';

export const VOLUME_BINS = 200;
export const PEAK_REQUESTS_PER_CHANNEL = 2;
export const OVERTALK_THRESHOLD = 0.05;

// One channel's loudness series (the bins of all channels span the same
// duration), and a stretch where at least two channels are loud (`channels`
// ascending): the shapes the record stores and its readers give back.
import type { ChannelVolumeEntry, OvertalkRegion } from '../../core/records';

export type { ChannelVolumeEntry, OvertalkRegion };

const log = stepLog('[channel-volume-analysis]');

/** √((min² + max²) / 2), a missing minimum counting as 0. */
export const binValue = (min: number | undefined, max: number): number => {
  const low = finiteNumber(min) ? min : 0;
  return Math.sqrt((low * low + max * max) / 2);
};

/** Consecutive bins with two or more channels above the threshold, one region per run of bins. */
export function computeOvertalkRegions(entries: readonly ChannelVolumeEntry[], durationSec: number): OvertalkRegion[] {
  const binCount = Math.max(1, ...entries.map((entry) => entry.rms.length));
  const width = durationSec / binCount;
  const regions: OvertalkRegion[] = [];
  let open: { first: number; last: number; channels: Set<number> } | null = null;
  const close = () => {
    if (open) regions.push({ start: open.first * width, end: (open.last + 1) * width, channels: [...open.channels].sort((a, b) => a - b) });
    open = null;
  };
  for (let bin = 0; bin < binCount; bin += 1) {
    const active = entries.filter((entry) => (entry.rms[bin] ?? 0) > OVERTALK_THRESHOLD).map((entry) => entry.ch);
    if (active.length < 2) {
      close();
      continue;
    }
    open ??= { first: bin, last: bin, channels: new Set<number>() };
    open.last = bin;
    for (const channel of active) open.channels.add(channel);
  }
  close();
  return regions;
}

const peaksOf = (filePath: string) => computeWaveformPeaksForChannel(filePath, 0, VOLUME_BINS);

const listOfTextLists = (value: unknown): string[][] | undefined =>
  Array.isArray(value) && value.every((list) => Array.isArray(list) && list.every((item) => typeof item === 'string'))
    ? (value as string[][])
    : undefined;

const durationOf = (peaks: WaveformPeaksDto) => (finiteNumber(peaks.duration) ? peaks.duration : 0);

/**
 * A chunk's bins brought to bins of `width` seconds, each the loudest source
 * bin of its stretch. The peaks of a chunk come in the same number of bins
 * whatever its length, so the short last chunk of a hearing would otherwise
 * have narrower bins than the rest, and a word's time, mapped evenly over the
 * stitched series, would land on the wrong bin everywhere in it.
 */
export function rebinned(values: readonly number[], duration: number, width: number): number[] {
  if (values.length === 0 || !(duration > 0) || !(width > 0)) return [...values];
  const count = Math.max(1, Math.round(duration / width));
  if (count === values.length) return [...values];
  return Array.from({ length: count }, (_, j) => {
    const from = Math.floor((j * values.length) / count);
    const to = Math.max(from + 1, Math.floor(((j + 1) * values.length) / count));
    let loudest = 0;
    for (let i = from; i < to && i < values.length; i += 1) loudest = Math.max(loudest, values[i]);
    return loudest;
  });
}

/** One series over all of a channel's chunks, in chunk order and in bins of the first chunk's width, and their summed duration. */
async function stitchedChannel(chunks: readonly string[]): Promise<{ rms: number[]; duration: number }> {
  const peaks = await mapWithLimit(chunks, PEAK_REQUESTS_PER_CHANNEL, peaksOf);
  const series = peaks.map((chunk) => {
    const mins = Array.isArray(chunk.min) ? chunk.min : [];
    const maxs = Array.isArray(chunk.max) ? chunk.max : [];
    // A chunk whose lists differ in length is padded with 0 to the longer one.
    return Array.from({ length: Math.max(mins.length, maxs.length) }, (_, i) => binValue(mins[i] ?? 0, maxs[i] ?? 0));
  });
  const width = series.length > 0 && series[0].length > 0 ? durationOf(peaks[0]) / series[0].length : 0;
  const rms = series.flatMap((values, k) => rebinned(values, durationOf(peaks[k]), width));
  const duration = peaks.reduce((sum, chunk) => sum + durationOf(chunk), 0);
  return { rms, duration };
}

export class ChannelVolumeAnalysisStep implements RecipeStep {
  id = 'channel-volume-analysis';
  name = 'Channel Volume Analysis';
  inputType: StepDataType = 'ChannelSplitOutput';
  outputType: StepDataType = 'ChannelSplitOutput';
  dependsOn?: string[] = ['chunk-manifest-to-channel-split-adapter'];
  ui = { label: 'Channel Vol', colorClass: STEP_COLORS.analysis };

  computeOvertalkRegions(entries: readonly ChannelVolumeEntry[], durationSec: number): OvertalkRegion[] {
    return computeOvertalkRegions(entries, durationSec);
  }

  async run(input: StepInput): Promise<StepOutput<ChannelSplitOutput>> {
    const startedAt = Date.now();
    const split = input.data as ChannelSplitOutput;
    const base = { stepId: this.id, executionId: input.executionId };
    const channelPaths = isPlainObject(split) && Array.isArray(split.channelPaths) ? split.channelPaths : [];
    if (channelPaths.length === 0) {
      return createStepOutput(split, { ...base, processingTime: 0, metadata: { channelVolumeData: [], overtalkRegions: [] } });
    }
    try {
      const chunkLists = listOfTextLists(input.metadata?.channelChunkPaths);
      const runTotal = input.metadata?.totalDurationSec;
      const totalDurationSec = finiteNumber(runTotal) && runTotal > 0 ? runTotal : 0;

      let series: number[][];
      let durationSec: number;
      if (chunkLists && chunkLists.some((chunks) => chunks.length > 1)) {
        const channels = await Promise.all(chunkLists.map(stitchedChannel));
        series = channels.map((channel) => channel.rms);
        durationSec = totalDurationSec || Math.max(0, ...channels.map((channel) => channel.duration));
      } else {
        const peaks = await Promise.all(channelPaths.map((path) => peaksOf(String(path))));
        series = peaks.map((channel) => (Array.isArray(channel.max) ? channel.max.map((max, i) => binValue(channel.min?.[i], max)) : []));
        durationSec = peaks.map(durationOf).find((duration) => duration > 0) ?? 0;
      }

      const channelVolumeData: ChannelVolumeEntry[] = series.map((rms, ch) => ({ ch, rms }));
      const overtalkRegions = computeOvertalkRegions(channelVolumeData, durationSec);
      if (input.executionId) {
        await updateTranscriptChannelVolumeData(input.executionId, JSON.stringify(channelVolumeData));
        await updateTranscriptOvertalkRegions(input.executionId, JSON.stringify(overtalkRegions));
      } else {
        log.warn('no execution id: the volume data and overtalk regions were not stored');
      }
      log.info(`${channelVolumeData.length} channel(s), ${overtalkRegions.length} overtalk region(s) over ${durationSec} s`);
      return createStepOutput(split, {
        ...base,
        processingTime: Date.now() - startedAt,
        metadata: { channelVolumeData, overtalkRegions, channelCount: channelVolumeData.length, durationSec },
      });
    } catch (error) {
      log.warn('volume analysis failed; the channel split passes on unchanged', failureText(error));
      return createStepOutput(split, {
        ...base,
        processingTime: Date.now() - startedAt,
        metadata: { channelVolumeData: [], overtalkRegions: [], error: failureText(error) },
      });
    }
  }
}
