// The sticky proofreader bar's rules as plain functions: the multi-channel
// state, the overview's file, the chunk offset, which channel peaks to fetch
// and how stored and fetched ones merge into layers, the level hints from the
// saved volume analysis, the volume actions, the fader commit and the window
// keys. The component only wires them up.

import type { AudioChunkRow, Transcript } from '../core/commandTypes';
import { isEditableTarget } from '../core/keyboard';
import type { ChannelFiles, ChannelPeaks, ChannelVolumeEntry } from '../core/records';
import { isTrmPath, withoutFileScheme } from '../transcript';
import { type ChannelConfigEntry, heldGain, toggledChannel } from './channelConfig';
import { mixerChannelColor } from './controlBarRules';
import type { ChannelPeakLayer, Float32Peaks } from './waveformSource';

/** Bins asked for when a channel's peaks are decoded on demand. */
export const CHANNEL_FETCH_BINS = 1500;
/** The status error of a decode that answered without bins. */
export const NO_BINS_ERROR = 'decode returned no bins';

export const MIN_GAIN = 0;
export const MAX_GAIN = 2;
export const FADER_TICKS = [0, 0.5, 1, 1.5, 2] as const;

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));
const finiteOr = (value: unknown, fallback: number) => (typeof value === 'number' && Number.isFinite(value) ? value : fallback);

// ---- Levels ----

/** Every value divided by (the largest, at least 0) + 1e-6; empty stays empty. */
export function normalizeLevels(levels: readonly number[]): number[] {
  if (levels.length === 0) return [];
  const largest = Math.max(0, ...levels);
  return levels.map((value) => value / (largest + 1e-6));
}

export interface LevelWinner {
  index: number;
  /** Largest minus second largest (0 standing in for a missing second). */
  margin: number;
}

/** The index of the largest value (the first of equals) and its margin; null when empty or the largest is not finite. */
export function levelWinner(levels: readonly number[]): LevelWinner | null {
  if (levels.length === 0) return null;
  let index = 0;
  for (let i = 1; i < levels.length; i++) if (levels[i] > levels[index]) index = i;
  const largest = levels[index];
  if (!Number.isFinite(largest)) return null;
  let second: number | null = null;
  levels.forEach((value, i) => {
    if (i !== index && (second === null || value > second)) second = value;
  });
  return { index, margin: largest - (second ?? 0) };
}

/** The raw level of each channel number at `time`, from the series' bins; null where the rule has none. */
export function levelsAt(series: readonly ChannelVolumeEntry[] | null | undefined, time: number, duration: number): number[] | null {
  if (!series || series.length === 0 || !(duration > 0) || !Number.isFinite(time)) return null;
  const n = Math.max(1, ...series.map((entry) => entry.rms.length));
  const bin = clamp(Math.floor((time / duration) * n), 0, n - 1);
  const size = Math.max(3, ...series.map((entry) => entry.ch)) + 1;
  const levels = new Array<number>(size).fill(0);
  for (const entry of series) {
    if (!Number.isInteger(entry.ch) || entry.ch < 0 || entry.ch >= size) continue;
    levels[entry.ch] = finiteOr(entry.rms[bin], 0);
  }
  return levels;
}

/** The loudest channel number at `time` of the saved analysis, or null. */
export function dominantChannelAt(series: readonly ChannelVolumeEntry[] | null | undefined, time: number, duration: number): number | null {
  const levels = levelsAt(series, time, duration);
  return levels ? (levelWinner(normalizeLevels(levels))?.index ?? null) : null;
}

/** The duration the level hints span: the hint's own, else the record's, else the whole timeline's; 0 without one. */
export function hintDuration(volumeHintDurationSec: number, duration: number, totalDurationSec: number | undefined): number {
  for (const candidate of [volumeHintDurationSec, duration, totalDurationSec]) {
    if (typeof candidate === 'number' && Number.isFinite(candidate) && candidate > 0) return candidate;
  }
  return 0;
}

/** The normalised saved levels by channel number at `time`, or null. */
export function savedLevelsAt(series: readonly ChannelVolumeEntry[] | null | undefined, time: number, duration: number): number[] | null {
  const levels = levelsAt(series, time, duration);
  return levels ? normalizeLevels(levels) : null;
}

// ---- Sources ----

const OTHER_SCHEMES = /^(https?:\/\/|blob:|asset:\/\/|kiv:\/\/)/i;

/** The local path a source names: trimmed, one "file://" removed; nothing for web, blob, asset and page URLs or blank text. */
export function localPathFromSource(source: string | null | undefined): string | undefined {
  const trimmed = (source ?? '').trim();
  if (trimmed === '' || OTHER_SCHEMES.test(trimmed)) return undefined;
  return withoutFileScheme(trimmed);
}

type BarChannelFiles = Pick<ChannelFiles, 'allMixPath' | 'channelPaths'> | null | undefined;

/** Channel files with a channel path, a four-channel mix, or at least two configured channels. */
export function isMultiChannelState(channelFiles: BarChannelFiles, config: readonly ChannelConfigEntry[]): boolean {
  const paths = channelFiles?.channelPaths ?? [];
  return paths.length > 0 || isTrmPath(channelFiles?.allMixPath) || config.length >= 2;
}

/** The file of the mini overview: the mix, else the first channel, else the record's file, else its source. */
export function overviewFilePath(channelFiles: BarChannelFiles, transcript: Pick<Transcript, 'fileUrl' | 'sourceFilePath'> | null | undefined): string | undefined {
  return (
    localPathFromSource(channelFiles?.allMixPath) ??
    localPathFromSource(channelFiles?.channelPaths?.[0]) ??
    localPathFromSource(transcript?.fileUrl) ??
    localPathFromSource(transcript?.sourceFilePath)
  );
}

/** Where on the global timeline the element's chunk starts: the start of the mix chunk at `time`; `fallback` without chunks. */
export function chunkOffset(mixChunks: readonly Pick<AudioChunkRow, 'globalStartSec' | 'globalEndSec'>[], time: number, fallback: number | undefined): number | undefined {
  if (mixChunks.length === 0) return fallback;
  const first = mixChunks[0];
  const last = mixChunks[mixChunks.length - 1];
  if (time < first.globalStartSec) return first.globalStartSec;
  if (time >= last.globalEndSec) return last.globalStartSec;
  return (mixChunks.find((chunk) => chunk.globalStartSec <= time && time < chunk.globalEndSec) ?? last).globalStartSec;
}

// ---- Channel peaks ----

export type PeaksByChannel = Record<number, Float32Peaks>;

export type PeakFetchStatus = { ok: true } | { ok: false; error: string };

/** One on-demand decode: the channel it is for, the file, and the channel index the decoder is asked for. */
export interface PeakFetchRequest {
  index: number;
  path: string;
  channelIndex: number;
}

/**
 * The channel index a decode of the entry's file asks for: its own on the
 * four-channel recording all entries share, 0 on a channel file of its own
 * (the split writes them mono, so index 0 is all they hold).
 */
export const decodeChannelIndex = (entry: Pick<ChannelConfigEntry, 'index' | 'path'>) => (isTrmPath(entry.path) ? entry.index : 0);

/** The stored channel peaks as typed arrays by index; entries without bins are left out. */
export function storedPeaksByChannel(stored: ChannelPeaks | null | undefined): PeaksByChannel {
  const byIndex: PeaksByChannel = {};
  for (const [key, peaks] of Object.entries(stored ?? {})) {
    const index = Number(key);
    if (!Number.isInteger(index) || peaks.min.length === 0) continue;
    byIndex[index] = { duration: finiteOr(peaks.duration, 0), min: Float32Array.from(peaks.min), max: Float32Array.from(peaks.max) };
  }
  return byIndex;
}

const hasBins = (peaks: { min: ArrayLike<number> } | undefined) => !!peaks && peaks.min.length > 0;

/** The configured channels with a path and no stored bins, each once, in configuration order. */
export function peakFetchRequests(config: readonly ChannelConfigEntry[], stored: PeaksByChannel): PeakFetchRequest[] {
  const requests: PeakFetchRequest[] = [];
  for (const entry of config) {
    if (entry.path.trim() === '' || hasBins(stored[entry.index]) || requests.some((request) => request.index === entry.index)) continue;
    requests.push({ index: entry.index, path: entry.path, channelIndex: decodeChannelIndex(entry) });
  }
  return requests;
}

/**
 * What a batch of fetches depends on. A gain or an on/off flag is not part
 * of it: each fetch is a full native decode that cannot be cancelled, and a
 * fader drag must redraw the layers it has, not decode again.
 */
export const peakFetchKey = (requests: readonly PeakFetchRequest[]) => JSON.stringify(requests.map(({ index, path, channelIndex }) => [index, path, channelIndex]));

/** Stored peaks, then fetched ones for indices without stored bins. */
export function mergedPeaksByChannel(stored: PeaksByChannel, fetched: PeaksByChannel): PeaksByChannel {
  const merged: PeaksByChannel = { ...stored };
  for (const [key, peaks] of Object.entries(fetched)) {
    const index = Number(key);
    if (!hasBins(stored[index])) merged[index] = peaks;
  }
  return merged;
}

/** One layer per configured channel with merged peaks, in configuration order. */
export function channelLayers(config: readonly ChannelConfigEntry[], merged: PeaksByChannel, hidden: ReadonlySet<number>): ChannelPeakLayer[] {
  return config.flatMap((entry) => {
    const peaks = merged[entry.index];
    if (!peaks) return [];
    return [
      {
        min: peaks.min,
        max: peaks.max,
        duration: peaks.duration,
        color: mixerChannelColor(entry.index),
        enabled: entry.enabled,
        label: entry.label,
        channelIndex: entry.index,
        showOnComposite: !hidden.has(entry.index),
        volume: gainOf(entry),
      },
    ];
  });
}

// ---- Gains ----

/** A channel's gain held within 0..2; 1 when missing or not finite. */
export const gainOf = (entry: Pick<ChannelConfigEntry, 'volume'>) => clamp(finiteOr(entry.volume, 1), MIN_GAIN, MAX_GAIN);

/** The channel the selection menu's volume action speaks of: the first enabled, else the first. */
export const selectedChannel = (config: readonly ChannelConfigEntry[]) => config.find((entry) => entry.enabled) ?? config[0] ?? null;

const withDelta = (entry: ChannelConfigEntry, delta: number) => ({ ...entry, volume: clamp(finiteOr(entry.volume, 1) + delta, MIN_GAIN, MAX_GAIN) });

/** The list with `delta` added to the selected channel's gain. */
export function adjustSelectedChannel(config: readonly ChannelConfigEntry[], delta: number): ChannelConfigEntry[] {
  const selected = selectedChannel(config);
  return config.map((entry) => (entry === selected ? withDelta(entry, delta) : entry));
}

/** The list with `delta` added to the gain of every enabled channel. */
export const adjustEnabledChannels = (config: readonly ChannelConfigEntry[], delta: number) => config.map((entry) => (entry.enabled ? withDelta(entry, delta) : entry));

export interface VolumeCommit {
  channelIndex: number;
  fromVolume: number;
  toVolume: number;
  /** The change in percentage points of gain (gain 1 is 100 %). */
  deltaPercent: number;
}

/** What the end of a fader adjustment reports: nothing unless the gain moved by at least 0.1 percentage points. */
export function faderCommit(channelIndex: number, fromVolume: number, finalVolume: number): VolumeCommit | null {
  const toVolume = Number.isFinite(finalVolume) ? finalVolume : fromVolume;
  const deltaPercent = (toVolume - fromVolume) * 100;
  // The tolerance keeps a decimal 0.001 step (binary 0.000999…) at the threshold.
  if (Math.abs(deltaPercent) < 0.1 - 1e-9) return null;
  return { channelIndex, fromVolume, toVolume, deltaPercent: Number(deltaPercent.toFixed(3)) };
}

/** A fader's value from its input: held within 0..2, 1 when not a number. */
export const faderValue = (text: string) => heldGain(Number(text));

// ---- Window keys ----

export type KeyAction =
  | { kind: 'toggle-play'; origin: 'keyboard' | 'space' }
  | { kind: 'seek'; time: number }
  | { kind: 'rate'; rate: number }
  | { kind: 'config'; list: ChannelConfigEntry[] }
  /** Prevent the default and do nothing else: a key for a channel that does not exist. */
  | { kind: 'none' };

export interface KeyPress {
  key: string;
  code: string;
  repeat: boolean;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  target: EventTarget | null;
  defaultPrevented: boolean;
}

export interface KeyContext {
  focused: Element | null;
  commandPaletteOpen: boolean;
  currentTime: number;
  /** The timeline's end for J and L: the record's duration, else the whole timeline's; 0 leaves only the floor. */
  endSec: number;
  playbackRate: number;
  fileName: string;
  config: readonly ChannelConfigEntry[];
}

const SPACE_IGNORED_TAGS = new Set(['INPUT', 'SELECT', 'BUTTON', 'TEXTAREA']);
const JUMP_SEC = 5;
const NUDGE_SEC = 2;
const RATE_STEP = 0.1;
const MIN_RATE = 0.5;
const MAX_RATE = 3;

// Space alone belongs to the focused control or text; it toggles play only on the page itself.
function spaceBelongsToFocus(focused: Element | null): boolean {
  if (!focused) return false;
  if (focused.getAttribute('data-proofreader-plain-transcript') === 'true') return true;
  return SPACE_IGNORED_TAGS.has(focused.tagName) || isEditableTarget(focused);
}

const rateStep = (rate: number, delta: number) => clamp(Math.round((rate + delta) * 100) / 100, MIN_RATE, MAX_RATE);
const DIGIT_CODE = /^Digit([1-4])$/;

/**
 * What the bar does with a key press on the window, in the order of its
 * table; null leaves the event alone, anything else prevents its default.
 * A press a document-level handler already acted on (default prevented) is
 * left alone, so one press never acts twice.
 */
export function stickyKeyAction(press: KeyPress, context: KeyContext): KeyAction | null {
  if (press.defaultPrevented) return null;
  const command = press.metaKey || press.ctrlKey;
  const space = press.key === ' ';
  if (space && !press.repeat && command) return { kind: 'toggle-play', origin: 'keyboard' };
  if (space && !press.repeat && !press.altKey) {
    if (context.commandPaletteOpen || spaceBelongsToFocus(context.focused)) return null;
    return { kind: 'toggle-play', origin: 'space' };
  }
  if (isEditableTarget(context.focused) || isEditableTarget(press.target)) return null;
  const letter = press.key.toLowerCase();
  if (command && letter === 'k') return null;
  if (press.repeat) return null;

  if (!command && !press.altKey && (letter === 'j' || letter === 'k' || letter === 'l')) {
    if (letter === 'k') return { kind: 'toggle-play', origin: 'keyboard' };
    const target = context.currentTime + (letter === 'j' ? -JUMP_SEC : JUMP_SEC);
    return { kind: 'seek', time: context.endSec > 0 ? clamp(target, 0, context.endSec) : Math.max(0, target) };
  }

  if (command) {
    if (press.key === '/') return { kind: 'seek', time: Math.max(0, context.currentTime + (press.shiftKey ? NUDGE_SEC : -NUDGE_SEC)) };
    if (press.key === '?') return { kind: 'seek', time: Math.max(0, context.currentTime + NUDGE_SEC) };
    if (press.key === 'ArrowUp' || press.key === 'ArrowDown') return { kind: 'rate', rate: rateStep(context.playbackRate, press.key === 'ArrowUp' ? RATE_STEP : -RATE_STEP) };
    if (letter === 'm' && press.shiftKey && isTrmPath(context.fileName)) {
      const first = selectedChannel(context.config);
      return first ? { kind: 'config', list: toggledChannel(context.config, first.index) } : { kind: 'none' };
    }
    return null;
  }

  const digit = DIGIT_CODE.exec(press.code);
  if ((press.altKey || press.shiftKey) && digit) {
    const index = Number(digit[1]) - 1;
    if (!context.config.some((entry) => entry.index === index)) return { kind: 'none' };
    if (press.altKey) return { kind: 'config', list: context.config.map((entry) => ({ ...entry, enabled: entry.index === index })) };
    return { kind: 'config', list: toggledChannel(context.config, index) };
  }
  return null;
}
