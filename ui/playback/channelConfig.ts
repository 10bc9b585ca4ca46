// The channel list of the multi-channel controls as plain rules: building it
// from the channel files or the graph, applying the transcript's stored
// configuration, the parent's overlay, the controls' edits, and what each
// entry means for the audio.

import { readChannelSettings } from '../core/records';

/** One channel as the proofreader page stores it on the transcript; keys in this order. */
export interface ChannelConfigEntry {
  index: number;
  /** "Channel N" until renamed; any other non-empty label is the speaker's name. */
  label: string;
  /** The channel's file, or the four-channel recording in single-file mode. */
  path: string;
  enabled: boolean;
  /** Gain 0..2; 1 leaves the level unchanged. */
  volume: number;
}

export const defaultChannelLabel = (index: number) => `Channel ${index + 1}`;

const entry = (index: number, path: string): ChannelConfigEntry => ({ index, label: defaultChannelLabel(index), path, enabled: true, volume: 1 });

/** Equal: same length, and each position agrees in index, path, label, enabled and volume. */
export function sameChannelList(a: readonly ChannelConfigEntry[], b: readonly ChannelConfigEntry[]): boolean {
  return (
    a.length === b.length &&
    a.every((x, i) => x.index === b[i].index && x.path === b[i].path && x.label === b[i].label && x.enabled === b[i].enabled && x.volume === b[i].volume)
  );
}

/** Each entry takes the stored entry of its index's label (when non-empty), enabled and volume (when present); never its path. */
export function applyStoredConfig(list: readonly ChannelConfigEntry[], stored: readonly Partial<ChannelConfigEntry>[] | null | undefined): ChannelConfigEntry[] {
  if (!stored || stored.length === 0) return [...list];
  return list.map((current) => {
    const saved = stored.find((candidate) => candidate?.index === current.index);
    if (!saved) return current;
    return {
      ...current,
      label: typeof saved.label === 'string' && saved.label !== '' ? saved.label : current.label,
      enabled: typeof saved.enabled === 'boolean' ? saved.enabled : current.enabled,
      volume: typeof saved.volume === 'number' ? saved.volume : current.volume,
    };
  });
}

/** Per-file mode: one entry per channel file, in order, with the stored configuration applied. */
export const perFileEntries = (paths: readonly string[], stored?: readonly Partial<ChannelConfigEntry>[] | null) =>
  applyStoredConfig(paths.map((path, index) => entry(index, path)), stored);

/** Single-file mode: one entry per output of the graph's splitter, all on the recording. */
export const singleFileEntries = (channelCount: number, recording: string, stored?: readonly Partial<ChannelConfigEntry>[] | null) =>
  applyStoredConfig(Array.from({ length: channelCount }, (_, index) => entry(index, recording)), stored);

/** What shows and acts: the parent's list overlaid by index when it is non-empty and as long as the internal list. */
export function effectiveChannelList(internal: readonly ChannelConfigEntry[], fromParent: readonly ChannelConfigEntry[] | null | undefined): ChannelConfigEntry[] {
  if (!fromParent || fromParent.length === 0 || fromParent.length !== internal.length) return [...internal];
  return internal.map((current) => {
    const overlay = fromParent.find((candidate) => candidate.index === current.index);
    return overlay ? { ...current, ...overlay } : current;
  });
}

/** A channel player's volume: the gain held within 0..1 (an element cannot amplify), 1 when not finite. */
export const playerVolume = (volume: number) => (Number.isFinite(volume) ? Math.min(1, Math.max(0, volume)) : 1);

/** A single-file output's gain: the volume when enabled, else 0. */
export const outputGain = (channel: ChannelConfigEntry) => (channel.enabled ? channel.volume : 0);

/** The slider's value held within 0..2. */
export const heldGain = (value: number) => (Number.isFinite(value) ? Math.min(2, Math.max(0, value)) : 1);

export const toggledChannel = (list: readonly ChannelConfigEntry[], index: number) =>
  list.map((channel) => (channel.index === index ? { ...channel, enabled: !channel.enabled } : channel));

export const channelWithVolume = (list: readonly ChannelConfigEntry[], index: number, value: number) =>
  list.map((channel) => (channel.index === index ? { ...channel, volume: heldGain(value) } : channel));

/** The label becomes the trimmed text; blank text keeps the old one. */
export const renamedChannel = (list: readonly ChannelConfigEntry[], index: number, text: string) =>
  list.map((channel) => (channel.index === index && text.trim() !== '' ? { ...channel, label: text.trim() } : channel));

export const allChannels = (list: readonly ChannelConfigEntry[], enabled: boolean) => list.map((channel) => ({ ...channel, enabled }));

/** The volume as shown: whole percent and "%". */
export const volumePercent = (volume: number) => `${Math.round(volume * 100)}%`;

/** The file name: after the last "/", then after the last "\". */
export function fileNameOf(path: string): string {
  const afterSlash = path.slice(path.lastIndexOf('/') + 1);
  return afterSlash.slice(afterSlash.lastIndexOf('\\') + 1);
}

/** A first-words start as minutes:seconds, "3:07". */
export function firstWordsTime(seconds: number): string {
  const whole = Math.floor(Math.max(0, Number.isFinite(seconds) ? seconds : 0));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

/** A live channel level from 256 analyser bytes: rms of (byte − 128) / 128, × 4, capped at 1. */
export function channelLevel(bytes: ArrayLike<number>): number {
  if (bytes.length === 0) return 0;
  let sum = 0;
  for (let i = 0; i < bytes.length; i++) {
    const value = (bytes[i] - 128) / 128;
    sum += value * value;
  }
  return Math.min(1, Math.sqrt(sum / bytes.length) * 4);
}

/** Levels are reported this often while the main element plays; once paused, zeros once. */
export const LEVEL_REPORT_MS = 52;
/** How soon after the element appears its first levels (zeros, when it is paused) are reported. */
export const PAUSED_LEVEL_REPORT_MS = 180;

/** Reads a stored channel configuration (JSON text or list); anything unreadable is no configuration. */
export function readStoredChannelConfig(source: unknown): Partial<ChannelConfigEntry>[] | null {
  // The other keys are the page's own writing and are checked where they are used.
  return readChannelSettings(source) as Partial<ChannelConfigEntry>[] | null;
}
