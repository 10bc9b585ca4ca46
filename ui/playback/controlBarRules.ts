// The control bar's rules as plain functions: durations and the chunked
// timeline, the composite's local view, speeds, ticks, the zoom box, the
// selection menu and the recording start. The component only wires them up.

import type { TimeRange, WaveformWindow } from './audioSync';
import type { ChannelPeakLayer } from './waveformSource';

const MIXER_PALETTE = ['#3b82f6', '#10b981', '#f59e0b', '#ef4444'] as const;

/** The palette colour of a channel index, wrapping every four (-1 is the last colour, 4 the first). */
export function mixerChannelColor(index: number): string {
  const whole = Math.floor(index);
  if (!Number.isFinite(whole)) return MIXER_PALETTE[0];
  return MIXER_PALETTE[((whole % 4) + 4) % 4];
}

/** The strip's background, shared by the composite view and the mini overview. */
export const STRIP_BACKGROUND = '#111827';

/** How play toggles on this platform: with Ctrl (⌘ on Apple systems) inside text fields. */
export function playShortcutHint(userAgent: string = globalThis.navigator?.userAgent ?? ''): string {
  const modifier = /mac|iphone|ipod|ipad/i.test(userAgent) ? '⌘' : 'Ctrl';
  return `Space · ${modifier}+Space in text fields`;
}

export const SPEED_LIST = [0.5, 0.75, 1, 1.25, 1.5, 1.75, 2, 2.5, 3, 4] as const;

/** The speed after `rate`: the next in the list, 4 wrapping to 0.5; a rate off the list goes to 0.5. */
export function nextPlaybackRate(rate: number): number {
  const at = SPEED_LIST.findIndex((speed) => Math.abs(speed - rate) < 1e-9);
  if (at < 0) return SPEED_LIST[0];
  return SPEED_LIST[(at + 1) % SPEED_LIST.length];
}

const positive = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value) && value > 0;

export interface DurationSources {
  totalDurationSec?: number;
  sharedDuration?: number;
  duration?: number;
  peaksDuration?: number;
  layers?: readonly Pick<ChannelPeakLayer, 'duration'>[];
}

const largestLayerDuration = (layers: readonly Pick<ChannelPeakLayer, 'duration'>[] = []) =>
  layers.reduce((largest, layer) => (positive(layer.duration) ? Math.max(largest, layer.duration) : largest), 0);

/** The whole timeline T: the first positive of the total, the shared, the record's, the peaks' and the layers' durations; else 0. */
export function totalDuration(sources: DurationSources): number {
  const candidates = [sources.totalDurationSec, sources.sharedDuration, sources.duration, sources.peaksDuration, largestLayerDuration(sources.layers)];
  return candidates.find(positive) ?? 0;
}

/** Chunked: the element plays one chunk starting at `timeOffset` on the global timeline. */
export function isChunkedMode(timeOffset: unknown, hasEndedChunk: boolean, totalDurationSec: unknown): boolean {
  return typeof timeOffset === 'number' && Number.isFinite(timeOffset) && timeOffset >= 0 && (hasEndedChunk || totalDurationSec !== undefined);
}

/** The global time the element's time stands for. */
export const globalTimeOf = (elementTime: number, offset: number, chunked: boolean) => (chunked ? offset + elementTime : elementTime);

/** The element's time for a global time, at least 0. */
export const elementTimeOf = (globalTime: number, offset: number, chunked: boolean) => Math.max(0, chunked ? globalTime - offset : globalTime);

/** The element is moved only when it is more than this far from the shared position. */
export const ELEMENT_DRIFT_SEC = 0.1;

/** The placeholder of a source without peaks: 400 bins at ±0.04. */
const PLACEHOLDER_BINS = 400;
const PLACEHOLDER_LEVEL = 0.04;

interface LayerSources {
  channelPeakLayers?: readonly ChannelPeakLayer[];
  peaks?: { duration: number; min: ArrayLike<number>; max: ArrayLike<number> } | null;
  total: number;
}

const asFloat32 = (list: ArrayLike<number>) => (list instanceof Float32Array ? list : Float32Array.from(list as ArrayLike<number>));

/** The composite's layers: the channel layers; else the mix as one layer "Mix"; else a flat "Waveform". */
export function compositeLayers({ channelPeakLayers, peaks, total }: LayerSources): ChannelPeakLayer[] {
  if (channelPeakLayers && channelPeakLayers.length > 0) return [...channelPeakLayers];
  const fallbackDuration = (own?: number) => (positive(own) ? own : positive(total) ? total : 1);
  const base = { color: mixerChannelColor(0), enabled: true, channelIndex: 0, showOnComposite: true, volume: 1 };
  if (peaks && peaks.min.length > 0 && peaks.max.length > 0) {
    return [{ ...base, label: 'Mix', min: asFloat32(peaks.min), max: asFloat32(peaks.max), duration: fallbackDuration(peaks.duration) }];
  }
  return [
    {
      ...base,
      label: 'Waveform',
      min: new Float32Array(PLACEHOLDER_BINS).fill(-PLACEHOLDER_LEVEL),
      max: new Float32Array(PLACEHOLDER_BINS).fill(PLACEHOLDER_LEVEL),
      duration: fallbackDuration(),
    },
  ];
}

export interface LocalView {
  duration: number;
  currentTime: number;
  windowStart: number;
  windowDuration: number;
  /** Added to a local time to get the global one. */
  seekOffset: number;
  selectionLocal: TimeRange | null;
}

/** A selection the menu and the re-transcribe button act on: finite ends, longer than this. */
export const MIN_SELECTION_SEC = 0.05;

// The tolerance keeps a decimal 0.05 s (1.05 − 1 is 0.0500000000000000444 in binary) at the minimum.
const longerThanMinimum = ({ start, end }: TimeRange) => end - start > MIN_SELECTION_SEC + 1e-9;

export function isValidSelection(selection: TimeRange | null | undefined): selection is TimeRange {
  return !!selection && Number.isFinite(selection.start) && Number.isFinite(selection.end) && longerThanMinimum(selection);
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

// A selection longer than the minimum that lies outside 0..limit is dropped, one
// overlapping it is clamped to it; a shorter one passes unchanged.
function selectionWithin(selection: TimeRange | null, limit: number): TimeRange | null {
  if (!selection || !longerThanMinimum(selection)) return selection;
  if (selection.end < 0.001 || selection.start > limit) return null;
  return { start: clamp(selection.start, 0, limit), end: clamp(selection.end, 0, limit) };
}

/** Ratio by which the timeline may exceed the layers before the view shows the layers' span alone. */
const LAYER_SLACK = 1.02;

export interface LocalViewInput {
  total: number;
  layers: readonly Pick<ChannelPeakLayer, 'duration'>[];
  currentTime: number;
  selection: TimeRange | null;
  chunked: boolean;
  timeOffset: number;
}

/** What the composite draws of the shared timeline. */
export function localView({ total, layers, currentTime, selection, chunked, timeOffset }: LocalViewInput): LocalView {
  const lmax = largestLayerDuration(layers);
  if (!(lmax > 0)) {
    return { duration: total > 0 ? total : 1, currentTime, windowStart: 0, windowDuration: Math.max(total, 0.01), seekOffset: 0, selectionLocal: selection };
  }
  if (chunked) {
    const shifted = selection && longerThanMinimum(selection) ? { start: selection.start - timeOffset, end: selection.end - timeOffset } : selection;
    return {
      duration: lmax,
      currentTime: clamp(currentTime - timeOffset, 0, lmax),
      windowStart: 0,
      windowDuration: Math.max(0.01, Math.min(total, lmax)),
      seekOffset: timeOffset,
      selectionLocal: selectionWithin(shifted, lmax),
    };
  }
  if (total <= lmax * LAYER_SLACK) {
    return { duration: total > 0 ? total : lmax, currentTime, windowStart: 0, windowDuration: total, seekOffset: 0, selectionLocal: selection };
  }
  return {
    duration: lmax,
    currentTime: clamp(currentTime, 0, lmax),
    windowStart: 0,
    windowDuration: Math.max(0.01, Math.min(total, lmax)),
    seekOffset: 0,
    selectionLocal: selectionWithin(selection, lmax),
  };
}

export interface Tick {
  sec: number;
  leftPct: number;
}

/** The tick step for a timeline of this length. */
export function tickStep(total: number): number {
  if (total <= 10) return 1;
  if (total <= 30) return 5;
  if (total <= 90) return 10;
  if (total <= 300) return 30;
  if (total <= 900) return 60;
  return 300;
}

/** The ticks over 0..T (T at least 0.01). */
export function ticks(totalSeconds: number): Tick[] {
  const total = Math.max(0.01, Number.isFinite(totalSeconds) ? totalSeconds : 0);
  const step = tickStep(total);
  const list: Tick[] = [];
  for (let i = 0; i * step <= total + 1e-6; i++) {
    const sec = i * step;
    list.push({ sec, leftPct: clamp((sec / total) * 100, 0, 100) });
  }
  return list;
}

const two = (value: number) => String(value).padStart(2, '0');

/** "1:05" below an hour, "1:02:05" from one. */
export function tickLabel(seconds: number): string {
  const whole = Math.floor(Math.max(0, seconds));
  const h = Math.floor(whole / 3600);
  const m = Math.floor(whole / 60) % 60;
  const s = whole % 60;
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${Math.floor(whole / 60)}:${two(s)}`;
}

/** The mini overview's box of the transcript's zoom window, in percent of T; null when it covers (nearly) all of it. */
export function zoomBox(zoom: WaveformWindow, total: number): { leftPct: number; widthPct: number } | null {
  if (!(total > 0) || zoom.durationSec >= total - 0.02) return null;
  return { leftPct: clamp((zoom.startSec / total) * 100, 0, 100), widthPct: clamp((zoom.durationSec / total) * 100, 2, 100) };
}

/** Where a click at `x` of `width` pixels on the mini overview seeks. */
export const overviewSeekTime = (x: number, width: number, total: number) => clamp(width > 0 ? x / width : 0, 0, 1) * total;

/** The selection menu's corner for a pointer at x, y in a window of this size. */
export function menuPlacement(x: number, y: number, windowWidth: number, windowHeight: number): { left: number; top: number } {
  return { left: Math.max(8, Math.min(x, windowWidth - 308)), top: Math.max(8, Math.min(y + 4, windowHeight - 8)) };
}

export type SelectionMenuAction =
  | { kind: 'retranscribe' }
  | { kind: 'play-from-start' }
  | { kind: 'zoom' }
  | { kind: 'selected-channel'; delta: number }
  | { kind: 'enabled-channels'; delta: number };

export type SelectionMenuEntry = { kind: 'item'; label: string; action: SelectionMenuAction } | { kind: 'separator' } | { kind: 'heading'; label: string };

export interface MenuAbilities {
  canRetranscribe: boolean;
  selectionValid: boolean;
  selectedChannelLabel?: string | null;
  canAdjustSelectedChannel: boolean;
  canAdjustEnabledChannels: boolean;
}

const selectedChannelVolume = (abilities: MenuAbilities) => !!abilities.selectedChannelLabel && abilities.canAdjustSelectedChannel;

/** Whether the menu has anything to offer: re-transcription, a valid selection or a volume action. */
export function menuHasActions(abilities: MenuAbilities): boolean {
  return abilities.canRetranscribe || abilities.selectionValid || selectedChannelVolume(abilities) || abilities.canAdjustEnabledChannels;
}

/** The selection menu's entries, in order. */
export function selectionMenuEntries(abilities: MenuAbilities): SelectionMenuEntry[] {
  const entries: SelectionMenuEntry[] = [];
  if (abilities.canRetranscribe) entries.push({ kind: 'item', label: 'Re-transcribe selected', action: { kind: 'retranscribe' } });
  entries.push({ kind: 'item', label: 'Play from start', action: { kind: 'play-from-start' } });
  entries.push({ kind: 'item', label: 'Zoom to this', action: { kind: 'zoom' } });
  const selected = selectedChannelVolume(abilities);
  if (selected || abilities.canAdjustEnabledChannels) {
    entries.push({ kind: 'separator' }, { kind: 'heading', label: 'Volume +/-10%' });
    if (selected) {
      entries.push(
        { kind: 'item', label: `${abilities.selectedChannelLabel} +10%`, action: { kind: 'selected-channel', delta: 0.1 } },
        { kind: 'item', label: `${abilities.selectedChannelLabel} -10%`, action: { kind: 'selected-channel', delta: -0.1 } },
      );
    }
    if (abilities.canAdjustEnabledChannels) {
      entries.push(
        { kind: 'item', label: 'All enabled +10%', action: { kind: 'enabled-channels', delta: 0.1 } },
        { kind: 'item', label: 'All enabled -10%', action: { kind: 'enabled-channels', delta: -0.1 } },
      );
    }
  }
  return entries;
}

// "YYYY-MM-DD HH:MM:SS" (or "T" between, seconds optional, a fraction allowed):
// JavaScriptCore does not read this form, so it is taken apart here, as local time.
const LOCAL_FORM = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,3}))?)?$/;

/**
 * The instant a recording-start answer names, or null. The explicit form is
 * local time and must name a real calendar moment; any other text is what
 * the platform's date reader makes of it (an ISO text with a zone, chiefly).
 */
export function parseRecordingStart(text: string): Date | null {
  const trimmed = text.trim();
  const parts = LOCAL_FORM.exec(trimmed);
  if (parts) {
    const [year, month, day, hour, minute, second = 0] = parts.slice(1, 7).map((part) => (part === undefined ? 0 : Number(part)));
    const millis = parts[7] ? Number(parts[7].padEnd(3, '0')) : 0;
    const date = new Date(year, month - 1, day, hour, minute, second, millis);
    const exact =
      date.getFullYear() === year && date.getMonth() === month - 1 && date.getDate() === day && date.getHours() === hour && date.getMinutes() === minute && date.getSeconds() === second;
    return exact ? date : null;
  }
  if (!/^\d{4}-\d{2}-\d{2}T/.test(trimmed)) return null;
  const date = new Date(trimmed);
  return Number.isNaN(date.getTime()) ? null : date;
}

export type PromptOutcome = { kind: 'keep' } | { kind: 'set'; value: string | null } | { kind: 'invalid' };

/** What an answer to the recording-start prompt does: Cancel keeps, blank clears, a date sets its ISO text. */
export function recordingStartAnswer(answer: string | null): PromptOutcome {
  if (answer === null) return { kind: 'keep' };
  if (answer.trim() === '') return { kind: 'set', value: null };
  const date = parseRecordingStart(answer);
  return date ? { kind: 'set', value: date.toISOString() } : { kind: 'invalid' };
}

/** The start as milliseconds since the epoch, or null when absent or unreadable. */
export function recordingStartMs(start: string | null | undefined): number | null {
  if (!start) return null;
  const parsed = parseRecordingStart(start);
  const ms = parsed ? parsed.getTime() : Date.parse(start);
  return Number.isFinite(ms) ? ms : null;
}

/** The prompt's pre-filled text: the start as local "YYYY-MM-DD HH:MM:SS", blank without one. */
export function recordingStartPromptText(start: string | null | undefined): string {
  const ms = recordingStartMs(start);
  if (ms === null) return start ?? '';
  const at = new Date(ms);
  return `${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())} ${two(at.getHours())}:${two(at.getMinutes())}:${two(at.getSeconds())}`;
}

// ---- Live level ----

export const METER_FFT_SIZE = 1024;
export const METER_SMOOTHING = 0.78;
const METER_GAIN = 7.5;
const METER_DECAY = 0.82;

/** The level of one frame of time-domain samples: rms × 7.5 held within 0..1. */
export function meterLevel(samples: ArrayLike<number>): number {
  if (samples.length === 0) return 0;
  let sum = 0;
  for (let i = 0; i < samples.length; i++) sum += samples[i] * samples[i];
  return clamp(Math.sqrt(sum / samples.length) * METER_GAIN, 0, 1);
}

/** The shown level: a rise at once, a fall eased (0.82 of the old, 0.18 of the new). */
export const smoothedLevel = (previous: number, next: number, frames = 1) => (next >= previous ? next : next + (previous - next) * METER_DECAY ** Math.max(0, frames));

/** How near its end a chunk's position is told to every reader at once, not at the readers' pace. */
export const CHUNK_END_NOTICE_SEC = 0.3;

/**
 * How often the position is read while no playhead needs it every frame: the
 * store's readers (the word highlight, the readout) take it ten times a
 * second, and read at twice that they trail the element by half their step at most.
 */
export const POSITION_READ_MS = 50;

/**
 * How long to wait before the next reading of a playing element: a frame
 * when the finest playhead moves a pixel sooner than a reading at
 * POSITION_READ_MS would show it, or when a chunk's end is that near; else
 * POSITION_READ_MS, on a timer, which leaves the page without a frame to draw
 * when nothing on it moved. Null for a frame, else milliseconds.
 */
export function nextPositionRead(secondsPerPixel: number, rate: number, secondsToChunkEnd: number | null): number | null {
  const speed = rate > 0 ? rate : 1;
  if (secondsToChunkEnd !== null && secondsToChunkEnd / speed < CHUNK_END_NOTICE_SEC + POSITION_READ_MS / 1000) return null;
  return (secondsPerPixel / speed) * 1000 < POSITION_READ_MS ? null : POSITION_READ_MS;
}
