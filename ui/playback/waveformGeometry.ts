// The geometry of the two waveform views as plain functions: the time
// window, the bins a window shows, where things go on the canvas, the
// composite's shared scale, the pointer and wheel rules, and the peaks of
// decoded samples. The components draw what these return.

import { MIN_WINDOW_SEC, type TimeRange } from './audioSync';
import { type ChannelPeakLayer, type Float32Peaks, layerVolume } from './waveformSource';

/** A visible stretch of time: `start` and `length` in seconds. */
export interface TimeWindow {
  start: number;
  length: number;
}

/** Bins `first` up to `last` (exclusive). */
export interface BinRange {
  first: number;
  last: number;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Each wheel step zooms by this factor. */
export const ZOOM_FACTOR = 1.12;
/** A Shift+wheel pan moves deltaY / 220 of the window. */
export const PAN_DIVISOR = 220;
/** A press becomes a drag once the pointer is this many pixels away. */
export const DRAG_THRESHOLD_PX = 4;
/** A bar's drag no longer than this reports no selection. */
export const BAR_MIN_SELECTION_SEC = 0.05;
/** A composite drag no longer than this is a click on the press point. */
export const COMPOSITE_MIN_SELECTION_SEC = 0.1;
/** The self-decoded bins: the container's CSS width, within 200..1200. */
export const MIN_DECODE_BINS = 200;
export const MAX_DECODE_BINS = 1200;
/** The marker shows this far outside the window as well, so one at the window's edge is not lost to rounding. */
export const MARKER_SLACK_SEC = 0.001;
// Lets a range of exactly 0.05 s or 0.1 s in decimal count as that long despite binary rounding (1.05 − 1 > 0.05).
const ROUNDING = 1e-9;

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));
const finiteOr = (value: number | undefined, fallback: number) => (typeof value === 'number' && Number.isFinite(value) ? value : fallback);

// ---- The single waveform ----

/** The bar's duration: the loaded peaks', else the hint, else 0. */
export function barDuration(peaks: Float32Peaks | null, durationHint?: number): number {
  if (peaks && peaks.duration > 0) return peaks.duration;
  return durationHint !== undefined && Number.isFinite(durationHint) && durationHint > 0 ? durationHint : 0;
}

/** The bar's window: the start never below 0, the length within 0.01..D (0 while D is 0). */
export function barWindow(duration: number, windowStartSec?: number, windowDurationSec?: number): TimeWindow {
  const start = Math.max(0, finiteOr(windowStartSec, 0));
  if (!(duration > 0)) return { start, length: 0 };
  return { start, length: Math.min(duration, Math.max(0.01, finiteOr(windowDurationSec, duration))) };
}

/** Where time t falls on a drawing `width` wide. */
export const timeToX = (t: number, { start, length }: TimeWindow, width: number) => ((t - start) / Math.max(0.001, length)) * width;

/** The time under x on a drawing `width` wide, held inside the window. */
export const xToTime = (x: number, { start, length }: TimeWindow, width: number) => start + clamp(x / Math.max(1, width), 0, 1) * length;

/** A requested window made valid: at least 2 s (never more than D) and inside 0..D; start 0, length 1 while D is 0. */
export function validWindow(start: number, length: number, duration: number): TimeWindow {
  if (!(duration > 0)) return { start: 0, length: 1 };
  const valid = Math.max(MIN_WINDOW_SEC, Math.min(length, duration));
  return { start: clamp(start, 0, Math.max(0, duration - valid)), length: valid };
}

/** The bins a window over 0..`span` shows out of n, at least one while there are any. */
export function visibleBins(count: number, { start, length }: TimeWindow, span: number): BinRange {
  const a = clamp(start / span, 0, 1);
  const b = Math.max(a, Math.min(1, (start + length) / span));
  const first = Math.floor(a * count);
  return { first, last: Math.min(count, Math.max(first + 1, Math.ceil(b * count))) };
}

/**
 * Visits the bar's peak lines: one vertical line per visible bin, from its
 * min to its max, on a `width` × `height` pixel grid. Only the visible bins
 * are read.
 */
export function forEachPeakLine(
  peaks: Float32Peaks,
  window: TimeWindow,
  duration: number,
  width: number,
  height: number,
  visit: (x: number, yMin: number, yMax: number) => void,
): void {
  const count = Math.min(peaks.min.length, peaks.max.length);
  if (count === 0) return;
  const span = Math.max(0.001, peaks.duration > 0 ? peaks.duration : duration);
  const { first, last } = visibleBins(count, window, span);
  const middle = Math.floor(height / 2);
  const reach = middle - 2;
  const across = Math.max(1, last - first);
  for (let i = first; i < last; i++) {
    visit(Math.floor(((i - first) / across) * width), Math.floor(middle + peaks.min[i] * reach), Math.floor(middle + peaks.max[i] * reach));
  }
}

/**
 * The full-height band of a range on the bar, both edges floored and held to
 * the canvas, at least 2 pixels wide; null when it lies outside the window.
 */
export function bandRect(range: TimeRange, window: TimeWindow, width: number, height: number): Rect | null {
  if (range.end <= window.start || range.start >= window.start + window.length) return null;
  const left = clamp(Math.floor(timeToX(range.start, window, width)), 0, width);
  const right = clamp(Math.floor(timeToX(range.end, window, width)), 0, width);
  return { x: left, y: 0, width: Math.max(2, right - left), height };
}

/** A word tick's x, or null when the word starts outside the window. */
export function wordTickX(start: number, window: TimeWindow, width: number): number | null {
  if (!(start >= window.start && start <= window.start + window.length)) return null;
  return timeToX(start, window, width) + 0.5;
}

/** The marker's x when it is a finite time within the window (widened by 1 ms each side), else null. */
export function markerX(markerTime: number | null | undefined, window: TimeWindow, width: number): number | null {
  if (typeof markerTime !== 'number' || !Number.isFinite(markerTime)) return null;
  if (markerTime < window.start - MARKER_SLACK_SEC || markerTime > window.start + window.length + MARKER_SLACK_SEC) return null;
  return timeToX(markerTime, window, width);
}

/** The bar's playhead x, held to the canvas. */
export const barPlayheadX = (currentTime: number, window: TimeWindow, width: number) =>
  clamp(timeToX(finiteOr(currentTime, 0), window, width), 0, width);

/** The ordered range between two times. */
export const rangeBetween = (a: number, b: number): TimeRange => ({ start: Math.min(a, b), end: Math.max(a, b) });

/** Whether the pointer has moved far enough from the press for a drag. */
export const dragStarted = (press: { x: number; y: number }, pointer: { x: number; y: number }) =>
  Math.hypot(pointer.x - press.x, pointer.y - press.y) > DRAG_THRESHOLD_PX;

/** What a finished bar drag reports: its range when longer than 0.05 s, else null. */
export function barDragResult(pressTime: number, releaseTime: number): TimeRange | null {
  return Math.abs(releaseTime - pressTime) > BAR_MIN_SELECTION_SEC + ROUNDING ? rangeBetween(pressTime, releaseTime) : null;
}

// ---- Wheel ----

export interface WheelInput {
  deltaY: number;
  shiftKey: boolean;
  /** Ctrl, or Cmd on macOS. */
  zoomKey: boolean;
}

/**
 * The window a wheel event asks for, or null for one left to the page:
 * Shift pans by deltaY / 220 of the length; Ctrl or Cmd zooms by 1.12 a step
 * and keeps the time under the pointer (at `fraction` of the width) in place.
 */
export function wheelWindow(window: TimeWindow, input: WheelInput, fraction: number, duration: number): TimeWindow | null {
  if (input.zoomKey) {
    const kept = window.start + clamp(fraction, 0, 1) * window.length;
    const wanted = input.deltaY < 0 ? window.length / ZOOM_FACTOR : window.length * ZOOM_FACTOR;
    const { length } = validWindow(0, wanted, duration);
    return validWindow(kept - clamp(fraction, 0, 1) * length, length, duration);
  }
  if (input.shiftKey) return validWindow(window.start + (input.deltaY / PAN_DIVISOR) * window.length, window.length, duration);
  return null;
}

// ---- Decoding ----

/** How many bins a self-decode computes for a container this wide. */
export const decodeBinCount = (containerWidth: number) => Math.min(MAX_DECODE_BINS, Math.max(MIN_DECODE_BINS, Math.floor(containerWidth)));

/**
 * The peaks of decoded samples: each sample is the mean of the two channels;
 * each bin holds floor(samples / bins) samples (at least 1), so a bin past the
 * last sample keeps min 1 and max -1.
 */
export function binSamples(left: Float32Array, right: Float32Array, bins: number): { min: Float32Array; max: Float32Array } {
  const samples = left.length;
  const perBin = Math.max(1, Math.floor(samples / bins));
  const min = new Float32Array(bins).fill(1);
  const max = new Float32Array(bins).fill(-1);
  for (let bin = 0; bin < bins; bin++) {
    const end = Math.min(samples, (bin + 1) * perBin);
    let low = 1;
    let high = -1;
    for (let i = bin * perBin; i < end; i++) {
      const value = (left[i] + right[i]) / 2;
      if (value < low) low = value;
      if (value > high) high = value;
    }
    min[bin] = low;
    max[bin] = high;
  }
  return { min, max };
}

// ---- The composite ----

/** The composite's time span: the `duration` property when positive, else the first layer's, else 1. */
export function compositeDuration(duration: number | undefined, channels: readonly Pick<ChannelPeakLayer, 'duration'>[]): number {
  if (typeof duration === 'number' && duration > 0) return duration;
  const first = channels[0]?.duration;
  return typeof first === 'number' && Number.isFinite(first) && first > 0 ? first : 1;
}

/** The composite's window: the length within 0.01..R, the start within 0..R − length. */
export function compositeWindow(span: number, windowStartSec?: number, windowDurationSec?: number): TimeWindow {
  const length = Math.min(span, Math.max(0.01, finiteOr(windowDurationSec, span)));
  return { start: clamp(finiteOr(windowStartSec, 0), 0, Math.max(0, span - length)), length };
}

/** The composite's time under a pointer at clientX over an element at `left`, `width` wide; 0 without a width. */
export function compositePointerTime(clientX: number, left: number, width: number, window: TimeWindow): number {
  if (!(width > 0)) return 0;
  return window.start + clamp((clientX - left) / width, 0, 1) * Math.max(0.001, window.length);
}

/** Whether the pointer has moved more than 0.1 s from the composite's press time. */
export const isCompositeDrag = (pressTime: number, time: number) => Math.abs(time - pressTime) > COMPOSITE_MIN_SELECTION_SEC + ROUNDING;

/** What a finished composite press reports: a selection when longer than 0.1 s, else a seek back to the press point. */
export function compositeRelease(pressTime: number, releaseTime: number): { selection: TimeRange } | { seek: number } {
  return isCompositeDrag(pressTime, releaseTime) ? { selection: rangeBetween(pressTime, releaseTime) } : { seek: pressTime };
}

/** The layers the composite draws: enabled, not hidden on it, with peaks. */
export const visibleLayers = (channels: readonly ChannelPeakLayer[]) =>
  channels.filter((layer) => layer.enabled && layer.showOnComposite !== false && layer.min.length > 0);

/** The extra vertical scale: 1 unless a finite positive number. */
export const amplitudeBoost = (boost: number | undefined) => (typeof boost === 'number' && Number.isFinite(boost) && boost > 0 ? boost : 1);

// A bin value that is missing or not a number draws as silence.
const binValue = (list: Float32Array, i: number) => {
  const value = list[i];
  return Number.isFinite(value) ? Math.abs(value) : 0;
};

const layerBins = (layer: ChannelPeakLayer, window: TimeWindow, span: number) => visibleBins(Math.max(1, layer.min.length), window, span);

/**
 * Pixels per unit amplitude, shared by all visible layers: the loudest
 * gain-scaled visible bin fills 97 % of the half height (at most 72 px per
 * unit), times the boost. Only the visible bins are read.
 */
export function compositeScale(layers: readonly ChannelPeakLayer[], window: TimeWindow, span: number, height: number, boost: number | undefined): number {
  let loudest = 1e-8;
  for (const layer of layers) {
    const gain = layerVolume(layer);
    const { first, last } = layerBins(layer, window, span);
    for (let i = first; i < last; i++) {
      loudest = Math.max(loudest, binValue(layer.min, i) * gain, binValue(layer.max, i) * gain);
    }
  }
  return Math.min(72, ((height / 2) * 0.97) / loudest) * amplitudeBoost(boost);
}

/** A layer's opacity by its gain: quiet layers fade, but never below 0.32 + 0.53 × 0.12. */
export const layerAlpha = (gain: number) => 0.32 + 0.53 * Math.min(1, Math.max(0.12, gain));

/**
 * Visits one layer's bars (CSS pixels): bin i of the window at x = (i − first) × w,
 * w = width / bins shown, reaching |max| × gain × scale above the centre and
 * |min| × gain × scale below it.
 */
export function forEachLayerBar(
  layer: ChannelPeakLayer,
  window: TimeWindow,
  span: number,
  width: number,
  height: number,
  scale: number,
  visit: (x: number, y: number, barWidth: number, barHeight: number) => void,
): void {
  const { first, last } = layerBins(layer, window, span);
  const step = width / (last - first);
  const barWidth = Math.max(0.5, step - 0.5);
  const centre = height / 2;
  const reach = layerVolume(layer) * scale;
  for (let i = first; i < last; i++) {
    const top = centre - binValue(layer.max, i) * reach;
    visit((i - first) * step, top, barWidth, centre + binValue(layer.min, i) * reach - top);
  }
}
