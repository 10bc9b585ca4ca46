// The selection preview's rules and drawing geometry as plain functions:
// the range it plays, where the panel sits, its time texts, the level meter
// and the mix waveform.

import type { TimeRange } from './audioSync';

/** The shortest range the preview plays. */
export const MIN_PREVIEW_SEC = 0.05;
/** The element stops this close to the range's end, before its next time update overshoots. */
export const END_TOLERANCE_SEC = 0.02;
export const PANEL_WIDTH = 320;
const EDGE = 8;
const ANCHOR_GAP = 6;
// The panel's height as the placement counts it: it stays on screen below the anchor.
const PANEL_ROOM_BELOW = 248;
const CORNER = 16;

export const METER_HISTORY = 80;
export const ANALYSER_FFT_SIZE = 256;
export const ANALYSER_SMOOTHING = 0.72;
export const METER_BASELINE_COLOR = 'rgba(148, 163, 184, 0.35)';
export const METER_LINE_COLOR = 'rgba(52, 211, 153, 0.85)';
export const WAVEFORM_BACKGROUND = 'rgba(15, 23, 42, 0.95)';
export const WAVEFORM_BIN_COLOR = 'rgba(148, 163, 184, 0.55)';
export const WAVEFORM_PLAYHEAD_COLOR = 'rgba(52, 211, 153, 0.95)';

export interface PreviewRange {
  start: number;
  end: number;
  length: number;
}

/** The range played: ordered, not before 0, and at least 0.05 s long. */
export function previewRange(range: Partial<TimeRange>): PreviewRange {
  const rawStart = Number.isFinite(range.start) ? (range.start as number) : 0;
  const rawEnd = Number.isFinite(range.end) ? (range.end as number) : rawStart;
  const start = Math.max(0, Math.min(rawStart, rawEnd));
  const end = Math.max(start + MIN_PREVIEW_SEC, Math.max(rawStart, rawEnd));
  return { start, end, length: end - start };
}

export interface ScreenPoint {
  left: number;
  top: number;
}

export type PanelPlacement = { left: number; top: number } | { right: number; bottom: number };

/** Below the anchor and kept on screen, or in the bottom right corner without one. */
export function previewPlacement(anchor: ScreenPoint | undefined, viewport: { width: number; height: number }): PanelPlacement {
  if (!anchor) return { right: CORNER, bottom: CORNER };
  const hold = (value: number, most: number) => Math.max(EDGE, Math.min(value, most));
  return {
    left: hold(anchor.left, viewport.width - PANEL_WIDTH - EDGE),
    top: hold(anchor.top + ANCHOR_GAP, viewport.height - PANEL_ROOM_BELOW),
  };
}

/** Minutes:seconds.hundredths, minutes unpadded: 65.25 gives "1:05.25". */
export function formatPreviewTime(seconds: number): string {
  const hundredths = Math.round(Math.max(0, Number.isFinite(seconds) ? seconds : 0) * 100);
  const minutes = Math.floor(hundredths / 6000);
  const secs = Math.floor((hundredths % 6000) / 100);
  const rest = hundredths % 100;
  return `${minutes}:${String(secs).padStart(2, '0')}.${String(rest).padStart(2, '0')}`;
}

/** The root mean square of an analyser's time-domain bytes, each read as (byte − 128) / 128. */
export function rootMeanSquare(bytes: ArrayLike<number>): number {
  if (bytes.length === 0) return 0;
  let sum = 0;
  for (let i = 0; i < bytes.length; i++) {
    const sample = (bytes[i] - 128) / 128;
    sum += sample * sample;
  }
  return Math.sqrt(sum / bytes.length);
}

/** The history with `level` appended, keeping the last 80. */
export function appendLevel(history: readonly number[], level: number): number[] {
  const next = [...history, level];
  return next.length > METER_HISTORY ? next.slice(next.length - METER_HISTORY) : next;
}

export interface MeterGeometry {
  baselineY: number;
  /** Empty until two levels exist. */
  points: { x: number; y: number }[];
}

export function meterGeometry(history: readonly number[], width: number, height: number): MeterGeometry {
  const baselineY = height * 0.55;
  if (history.length < 2) return { baselineY, points: [] };
  const span = history.length - 1;
  const points = history.map((level, i) => ({
    x: (i / span) * (width - 4) + 2,
    y: baselineY - Math.min(1, level * 4.2) * height * 0.42,
  }));
  return { baselineY, points };
}

export interface MixPeaks {
  duration: number;
  min: Float32Array;
  max: Float32Array;
}

export interface WaveformGeometry {
  /** One vertical line per bin: its x and the y of its two ends. */
  lines: { x: number; y1: number; y2: number }[];
  playheadX: number;
}

/** Whether the peaks are enough to draw: a positive duration and at least two bins. */
export function drawablePeaks(peaks: MixPeaks | undefined): peaks is MixPeaks {
  return !!peaks && peaks.duration > 0 && Math.min(peaks.min.length, peaks.max.length) >= 2;
}

/** The bins of the range and the playhead (`start + previewTime`, held within the drawn span). */
export function mixWaveformGeometry(
  peaks: MixPeaks,
  range: { start: number; end: number },
  previewTime: number,
  width: number,
  height: number,
): WaveformGeometry {
  const total = peaks.duration;
  const bins = Math.min(peaks.min.length, peaks.max.length);
  const a = Math.max(0, Math.min(range.start, total));
  const b = Math.max(a + 0.02, Math.min(range.end, total));
  const first = Math.floor((a / total) * (bins - 1));
  const last = Math.min(bins - 1, Math.ceil((b / total) * (bins - 1)));
  const centre = height * 0.52;
  const scale = height * 0.38;
  const lines: WaveformGeometry['lines'] = [];
  for (let bin = first; bin <= last; bin++) {
    const x = ((bin - first) / Math.max(1, last - first)) * width;
    lines.push({ x, y1: centre + peaks.min[bin] * scale, y2: centre - peaks.max[bin] * scale });
  }
  const playhead = Math.min(b, Math.max(a, range.start + previewTime));
  return { lines, playheadX: ((playhead - a) / (b - a)) * width };
}
