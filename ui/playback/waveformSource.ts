// Choosing and checking waveform data: which file a transcript's waveform
// shows, whether a peaks record from the native side can be drawn, and the
// typed forms the waveform views draw from.

import type { Transcript, WaveformPeaksDto } from '../core/commandTypes';
import { channelFilesPathCandidates, readChannelFiles } from '../core/records';
import { withoutFileScheme } from '../transcript';

/** Peaks ready for drawing: bin i of n covers i/n to (i+1)/n of the duration. */
export interface Float32Peaks {
  duration: number;
  min: Float32Array;
  max: Float32Array;
}

/** One channel of the composite view. */
export interface ChannelPeakLayer {
  min: Float32Array;
  max: Float32Array;
  duration: number;
  color: string;
  /** Switched on in the mixer. */
  enabled: boolean;
  label: string;
  channelIndex: number;
  /** False hides the layer in the drawing only; the legend still lists it. */
  showOnComposite?: boolean;
  /** The mixer gain, 0..2; see `layerVolume`. */
  volume?: number;
}

const WAVEFORM_AUDIO = /\.(mp3|m4a|wav|aac|flac|ogg|opus)$/i;
const FILE_SERVER_HOSTS = new Set(['127.0.0.1', 'localhost']);

/** A path of an audio format the page decodes and draws; never video (avi, divx) nor a ".trm" recording. */
export function isWaveformAudioPath(path: unknown): path is string {
  if (typeof path !== 'string') return false;
  const trimmed = path.trim();
  return trimmed !== '' && WAVEFORM_AUDIO.test(trimmed);
}

/** Trimmed, with one leading "file://" removed. */
export function stripFileScheme(text: string): string {
  return withoutFileScheme(text.trim());
}

/** The audio file whose waveform the transcript shows: the mix, a channel, the record's file, its source; or null. */
export function pickWaveformSourcePath(record: Partial<Transcript> | null | undefined): string | null {
  if (!record) return null;
  // Unreadable channel files add nothing; the record's own paths still count.
  const files = readChannelFiles(record.channelFiles);
  const candidates: unknown[] = [...(files ? channelFilesPathCandidates(files) : []), record.fileUrl, record.sourceFilePath];
  for (const candidate of candidates) {
    if (typeof candidate !== 'string' || candidate.trim() === '') continue;
    const path = stripFileScheme(candidate);
    if (isWaveformAudioPath(path)) return path;
  }
  return null;
}

/** A peaks record the views can draw: a positive duration and two equal lists of at least 2 bins, `bins` long when given. */
export function isValidPeaks(peaks: unknown): peaks is WaveformPeaksDto {
  if (!peaks || typeof peaks !== 'object') return false;
  const { bins, duration, min, max } = peaks as Partial<Record<keyof WaveformPeaksDto, unknown>>;
  if (typeof duration !== 'number' || !Number.isFinite(duration) || duration <= 0) return false;
  if (!Array.isArray(min) || !Array.isArray(max)) return false;
  if (min.length < 2 || min.length !== max.length) return false;
  return !(typeof bins === 'number' && bins > 0 && bins !== min.length);
}

/** The record's lists as 32-bit float arrays; check it with `isValidPeaks` first. */
export function toFloat32Peaks(peaks: Pick<WaveformPeaksDto, 'duration' | 'min' | 'max'>): Float32Peaks {
  return { duration: peaks.duration, min: Float32Array.from(peaks.min), max: Float32Array.from(peaks.max) };
}

/** The local path a URL of the local file server names (any port), or null for any other URL or text. */
export function fileServerPathFromUrl(url: string): string | null {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return null;
  }
  if (parsed.pathname !== '/files' || !FILE_SERVER_HOSTS.has(parsed.hostname)) return null;
  return parsed.searchParams.get('path');
}

/** The layer's mixer gain held to 0..2; 1 when it is not a finite number. */
export function layerVolume(layer: Pick<ChannelPeakLayer, 'volume'>): number {
  const { volume } = layer;
  return typeof volume === 'number' && Number.isFinite(volume) ? Math.min(2, Math.max(0, volume)) : 1;
}
