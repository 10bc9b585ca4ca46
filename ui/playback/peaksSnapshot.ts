// The snapshot of what feeds the composite channel waveform, as the peaks
// inspector shows it: where each channel's peaks came from, their figures,
// the outcome of each on-demand decode and the saved volume series.

import type { ChannelVolumeEntry } from '../core/records';
import type { ChannelConfigEntry } from './channelConfig';
import { decodeChannelIndex, type PeakFetchStatus } from './stickyBarRules';
import type { ChannelPeakLayer } from './waveformSource';

interface PeaksLike {
  duration?: number;
  min?: ArrayLike<number> | null;
  max?: ArrayLike<number> | null;
}

/** Summary figures of one peaks array; keys in this order. */
export interface PeakStats {
  bins: number;
  durationSec: number;
  minOfMinArray: number;
  maxOfMaxArray: number;
  meanHalfEnvelope: number;
  firstBin: { min: number; max: number };
  midBin: { min: number; max: number };
}

export type PeakSource = 'precomputed_db' | 'client_fetch' | 'none';

/** One configuration row; keys in this order. */
export interface SnapshotChannel {
  listPosition: number;
  channelIndex: number;
  label: string;
  enabled: boolean;
  volume: number;
  path: string;
  peakSource: PeakSource;
  ipcDecodeChannelIndexUsed: number;
  peakFetch: { ok: boolean; error?: string } | null;
  peaks: PeakStats | null;
}

/** Keys in this order. */
export interface CompositeWaveformDebugSnapshot {
  capturedAtIso: string;
  transcriptId: string | null;
  filename: string | null;
  hasMultiChannel: boolean;
  compositeOverlayLayerCount: number | null;
  mixPeaks: PeakStats | null;
  channelVolumeRms: { seriesCount: number; byChannel: { ch: number; rmsBins: number }[] } | null;
  channels: SnapshotChannel[];
  notes: string[];
}

type ByChannel<T> = Record<number, T>;

export interface SnapshotInputs {
  transcriptId: string | null;
  filename: string | null;
  hasMultiChannel: boolean;
  channelConfig: readonly ChannelConfigEntry[];
  precomputedByChannel: ByChannel<PeaksLike> | null;
  fetchedChannelPeaks: ByChannel<PeaksLike>;
  mergedPeaksByChannel: ByChannel<PeaksLike> | null;
  peakFetchByChannel: ByChannel<PeakFetchStatus>;
  channelPeakLayers: readonly ChannelPeakLayer[] | null;
  peaksMix: PeaksLike | null;
  channelVolumeSeries: readonly ChannelVolumeEntry[] | null;
}

export const INDEX_OUT_OF_RANGE_HINT =
  'One or more client peak fetches failed with “channel index out of range”. Mono split files only expose index 0 to the decoder; if paths are per-channel mono files, the UI may be passing the speaker channel index instead of 0.';
export const FLAT_ENVELOPE_HINT =
  'Some channels have a near-flat peak envelope while others have energy — worth checking whether silent tracks are muted files, wrong path, or decode index mismatch.';

const FLAT_BELOW = 1e-6;
const ENERGY_ABOVE = 1e-4;

/** The figures of a peaks object; null when `min` is missing or empty or its length differs from `max`'s. */
export function peakStats(peaks: PeaksLike | null | undefined): PeakStats | null {
  const min = peaks?.min;
  const max = peaks?.max;
  if (!min || !max || min.length === 0 || min.length !== max.length) return null;
  const n = min.length;
  let low = Infinity;
  let high = -Infinity;
  let envelope = 0;
  for (let i = 0; i < n; i++) {
    low = Math.min(low, min[i]);
    high = Math.max(high, max[i]);
    envelope += (Math.abs(min[i]) + Math.abs(max[i])) / 2;
  }
  const mid = Math.floor(n / 2);
  return {
    bins: n,
    durationSec: peaks.duration ?? 0,
    minOfMinArray: low,
    maxOfMaxArray: high,
    meanHalfEnvelope: envelope / n,
    firstBin: { min: min[0], max: max[0] },
    midBin: { min: min[mid], max: max[mid] },
  };
}

const hasBins = (peaks: PeaksLike | undefined) => !!peaks?.min && peaks.min.length > 0;

function peakSource(index: number, inputs: SnapshotInputs): PeakSource {
  if (hasBins(inputs.precomputedByChannel?.[index])) return 'precomputed_db';
  if (hasBins(inputs.fetchedChannelPeaks[index])) return 'client_fetch';
  return 'none';
}

const fetchOf = (status: PeakFetchStatus | undefined): SnapshotChannel['peakFetch'] =>
  !status ? null : status.ok ? { ok: true } : { ok: false, error: status.error };

function hints(channels: readonly SnapshotChannel[]): string[] {
  const notes: string[] = [];
  const indexFailure = channels.some((channel) => {
    const error = channel.peakFetch && !channel.peakFetch.ok ? (channel.peakFetch.error ?? '') : '';
    return error.includes('out of range') || error.includes('Channel index');
  });
  if (indexFailure) notes.push(INDEX_OUT_OF_RANGE_HINT);
  const flat = channels.some((channel) => channel.peaks && channel.peaks.meanHalfEnvelope < FLAT_BELOW && channel.peakSource !== 'none');
  const energy = channels.some((channel) => channel.peaks && channel.peaks.meanHalfEnvelope > ENERGY_ABOVE);
  if (flat && energy) notes.push(FLAT_ENVELOPE_HINT);
  return notes;
}

/** The snapshot of these inputs, taken now. */
export function buildCompositeWaveformDebugSnapshot(inputs: SnapshotInputs, now: Date = new Date()): CompositeWaveformDebugSnapshot {
  const channels = inputs.channelConfig.map(
    (entry, listPosition): SnapshotChannel => ({
      listPosition,
      channelIndex: entry.index,
      label: entry.label,
      enabled: entry.enabled,
      volume: typeof entry.volume === 'number' && Number.isFinite(entry.volume) ? entry.volume : 1,
      path: typeof entry.path === 'string' ? entry.path : '',
      peakSource: peakSource(entry.index, inputs),
      ipcDecodeChannelIndexUsed: decodeChannelIndex(entry),
      peakFetch: fetchOf(inputs.peakFetchByChannel[entry.index]),
      peaks: peakStats(inputs.mergedPeaksByChannel?.[entry.index]),
    }),
  );
  const layers = inputs.channelPeakLayers;
  const series = inputs.channelVolumeSeries;
  return {
    capturedAtIso: now.toISOString(),
    transcriptId: inputs.transcriptId,
    filename: inputs.filename,
    hasMultiChannel: inputs.hasMultiChannel,
    compositeOverlayLayerCount: layers && layers.length > 0 ? layers.length : null,
    mixPeaks: peakStats(inputs.peaksMix),
    channelVolumeRms: series ? { seriesCount: series.length, byChannel: series.map((entry) => ({ ch: entry.ch, rmsBins: entry.rms.length })) } : null,
    channels,
    notes: hints(channels),
  };
}

/** The snapshot as the inspector shows and copies it: JSON with an indent of two spaces. */
export const snapshotJson = (snapshot: CompositeWaveformDebugSnapshot) => JSON.stringify(snapshot, null, 2);

/** The text after the last "/", a "\" counting as "/". */
export const baseNameOf = (path: string) => path.slice(path.replace(/\\/g, '/').lastIndexOf('/') + 1);
