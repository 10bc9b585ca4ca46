// The proofreader's channel rules as plain functions: the volume prompt's
// data, one step of SmartAudioChannels, the playhead's channel hint, and the
// boost and re-transcription of one channel, and the first words of each
// channel that the bar shows as its hint.

import { deleteFile, exportChannelWithGain } from '../../core/desktopCommands';
import type { ChannelConfigEntry, FirstWords, VolumeCommit } from '../../playback';
import { type ChannelVolumeEntry, transcribeAudioFile } from '../../recipes';
import type { EditorWord } from '../../transcript';
import { changedRun } from './blocks';

export const LARGE_VOLUME_CHANGE_PERCENT = 40;
export const VOLUME_HINT_MS = 7000;
export const CHANNEL_CONFIG_SAVE_DELAY_MS = 400;

/** What the volume prompt and the saved hint show for one committed change. */
export interface VolumePromptData {
  channelIndex: number;
  channelLabel: string;
  gainPercent: number;
  deltaPercent: number;
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

/** The prompt data of a stored volume commit: the channel's label (or "Channel N") and the gain as whole percent within 1..300. */
export function volumePromptData(config: readonly Pick<ChannelConfigEntry, 'index' | 'label'>[], commit: Pick<VolumeCommit, 'channelIndex' | 'toVolume' | 'deltaPercent'>): VolumePromptData {
  const label = config.find((entry) => entry.index === commit.channelIndex)?.label;
  const gain = Math.round(commit.toVolume * 100);
  return {
    channelIndex: commit.channelIndex,
    channelLabel: label || `Channel ${commit.channelIndex + 1}`,
    gainPercent: clamp(Number.isFinite(gain) ? gain : 100, 1, 300),
    deltaPercent: commit.deltaPercent,
  };
}

/** A change of 40 percent or more asks in a modal; a smaller one shows the hint. */
export const opensVolumeModal = (data: VolumePromptData) => data.deltaPercent >= LARGE_VOLUME_CHANGE_PERCENT;

// ---- SmartAudioChannels ----

export const SMART_AUDIO_OPTION_KEY = 'kiv-proofreader-smart-audio-chs';
export const SMART_AUDIO_REPORT_MS = 52;
export const SMART_AUDIO_DWELL_MS = 1800;
export const SMART_AUDIO_SPACING_MS = 4000;
export const SMART_AUDIO_WINDOW_SEC = 0.35;
export const SMART_AUDIO_MARGIN = 0.25;
export const SMART_AUDIO_LEVEL_FLOOR = 0.03;
export const PLAYHEAD_HINT_MARGIN = 0.08;
const EPSILON = 0.000001;

/** The first four levels, missing ones 0. */
export const activityLevels = (levels: readonly number[]) => [0, 1, 2, 3].map((i) => (Number.isFinite(levels[i]) ? levels[i] : 0));

/** The largest normalised level's index and its distance to the second largest; null without levels. */
export function levelWinner(levels: readonly number[]): { index: number; margin: number } | null {
  if (levels.length === 0) return null;
  const top = Math.max(...levels);
  const normalised = levels.map((level) => level / (top + EPSILON));
  let index = 0;
  normalised.forEach((value, i) => {
    if (value > normalised[index]) index = i;
  });
  const second = Math.max(0, ...normalised.filter((_, i) => i !== index));
  return { index, margin: normalised[index] - (normalised.length > 1 ? second : 0) };
}

export interface SmartAudioState {
  dwellMs: number;
  /** When words were last reassigned (ms on the caller's clock), or null. */
  lastReassignedAt: number | null;
}

export const SMART_AUDIO_START: SmartAudioState = { dwellMs: 0, lastReassignedAt: null };

export interface SmartAudioReport {
  enabled: boolean;
  playing: boolean;
  globalTime: number;
  levels: readonly number[];
  config: readonly Pick<ChannelConfigEntry, 'index' | 'enabled'>[];
  words: readonly EditorWord[];
  /** The caller's clock, in ms. */
  now: number;
}

/** One level report: the next state, and the reassigned words when any word changed. */
export function smartAudioStep(state: SmartAudioState, report: SmartAudioReport): { state: SmartAudioState; words: EditorWord[] | null } {
  const reset = { state: { ...state, dwellMs: 0 }, words: null };
  const enabledChannels = report.config.filter((entry) => entry.enabled);
  if (!report.enabled || !report.playing || enabledChannels.length !== 1) return reset;
  const channel = enabledChannels[0].index;
  const levels = activityLevels(report.levels);
  const gated = levels.map((level, i) => (report.config.some((entry) => entry.index === i && entry.enabled) ? level : 0));
  const winner = levelWinner(gated);
  if (!winner || winner.index !== channel || winner.margin < SMART_AUDIO_MARGIN || (levels[channel] ?? 0) < SMART_AUDIO_LEVEL_FLOOR) return reset;
  const dwellMs = state.dwellMs + SMART_AUDIO_REPORT_MS;
  const spaced = state.lastReassignedAt === null || report.now - state.lastReassignedAt >= SMART_AUDIO_SPACING_MS;
  if (dwellMs < SMART_AUDIO_DWELL_MS || !spaced) return { state: { ...state, dwellMs }, words: null };
  const from = report.globalTime - SMART_AUDIO_WINDOW_SEC;
  const to = report.globalTime + SMART_AUDIO_WINDOW_SEC;
  let changed = false;
  const words = report.words.map((word) => {
    const end = Number.isFinite(word.end) ? word.end : word.start;
    if (end > from && word.start < to && word.channel !== channel) {
      changed = true;
      return { ...word, channel };
    }
    return word;
  });
  return changed ? { state: { dwellMs: 0, lastReassignedAt: report.now }, words } : { state: { ...state, dwellMs: 0 }, words: null };
}

export interface PlayheadHintInput {
  time: number;
  series?: readonly ChannelVolumeEntry[] | null;
  duration?: number;
  playing: boolean;
  levels?: readonly number[] | null;
}

/** The channel the playhead is on: the stored volume series' loudest at t, else the live levels' clear winner; null when none. */
export function playheadChannelHint({ time, series, duration, playing, levels }: PlayheadHintInput): number | null {
  if (series && series.length > 0 && duration && duration > 0) {
    const bins = Math.max(1, ...series.map((entry) => entry.rms.length));
    const bin = clamp(Math.floor((time / duration) * bins), 0, bins - 1);
    const slots = Array.from({ length: Math.max(3, ...series.map((entry) => entry.ch)) + 1 }, () => 0);
    for (const entry of series) {
      const value = entry.rms[bin];
      if (entry.ch >= 0 && Number.isFinite(value)) slots[entry.ch] = value;
    }
    return levelWinner(slots)?.index ?? null;
  }
  if (!playing || !levels || levels.length === 0) return null;
  const winner = levelWinner(levels);
  return winner && winner.margin >= PLAYHEAD_HINT_MARGIN ? winner.index : null;
}

// ---- Boost and re-transcribe ----

export const NO_CHANNEL_AUDIO = 'No audio path for this channel';
export const BOOST_DEFAULT_PERCENT = 150;

/** The gain factor of a boost percent, within 0.01..10. */
export const boostGain = (percent: number) => clamp((Number.isFinite(percent) ? percent : 100) / 100, 0.01, 10);

/** The volume field's whole number; an empty field reads as 100. */
export const boostPercentFromInput = (text: string) => {
  const digits = text.replace(/[^0-9]/g, '');
  return digits === '' ? 100 : Number.parseInt(digits, 10);
};

/** The field's value once it is left: within 100..1000. */
export const heldBoostPercent = (percent: number) => clamp(Number.isFinite(percent) ? Math.round(percent) : 100, 100, 1000);

export interface BoostRequest {
  words: readonly EditorWord[];
  channelFiles: { channelPaths?: readonly string[] | null; allMixPath?: string | null } | null | undefined;
  channelIndex: number;
  percent: number;
}

/**
 * What the boost exports: the channel's own file (mono, so its channel 0),
 * else the given channel of the mix.
 */
export function boostSource(channelFiles: BoostRequest['channelFiles'], channelIndex: number): { path: string; channel: number } | null {
  const own = channelFiles?.channelPaths?.[channelIndex];
  if (own) return { path: own, channel: 0 };
  const mix = channelFiles?.allMixPath;
  return mix ? { path: mix, channel: channelIndex } : null;
}

/**
 * Exports the channel louder and transcribes the export: the new words, each
 * on the channel. The exported WAV (about 1 GB for three hours) is removed
 * once the transcription settles, whatever its outcome.
 */
export async function transcribeBoostedChannel({ channelFiles, channelIndex, percent }: Omit<BoostRequest, 'words'>): Promise<EditorWord[]> {
  const source = boostSource(channelFiles, channelIndex);
  if (!source) throw new Error(NO_CHANNEL_AUDIO);
  const wav = await exportChannelWithGain(source.path, source.channel, boostGain(percent));
  try {
    const fresh = (await transcribeAudioFile(wav)) as EditorWord[];
    return fresh.map((word) => ({ ...word, channel: channelIndex }));
  } finally {
    await deleteFile(wav).catch((error: unknown) => console.warn('Failed to remove the boosted channel export', wav, error));
  }
}

/** The words of other channels (and those without one) with the channel's new words, ordered by start. */
export function withChannelReplaced<W extends EditorWord>(words: readonly W[], channelIndex: number, fresh: readonly W[]): W[] {
  return [...words.filter((word) => word.channel !== channelIndex), ...fresh].sort((a, b) => a.start - b.start);
}

/** The whole boost: the list with the channel's words replaced by its new transcription. */
export async function boostAndRetranscribe(request: BoostRequest): Promise<EditorWord[]> {
  const fresh = await transcribeBoostedChannel(request);
  return withChannelReplaced(request.words, request.channelIndex, fresh);
}

/** Words of each channel the bar's hint shows. */
export const FIRST_WORDS = 8;

/** The first words of each channel of a list, and where the last of them stands. */
export interface FirstWordsLayout {
  readonly words: readonly EditorWord[];
  readonly byChannel: Record<string, FirstWords>;
  /** Per channel, its first words (up to FIRST_WORDS). */
  readonly lists: ReadonlyMap<number, readonly EditorWord[]>;
  /** The list index of the last word any channel shows; -1 for none. */
  readonly lastShown: number;
}

/**
 * The first FIRST_WORDS words of each channel, for the bar's channel hints.
 * Given the previous list's, a change after every word shown, that brings
 * no word to a channel still short of its words, keeps them as they were:
 * an edit in a long hearing leaves the hints without reading the list.
 */
export function followFirstWords(previous: FirstWordsLayout | null, words: readonly EditorWord[]): FirstWordsLayout {
  if (previous?.words === words) return previous;
  if (previous) {
    const { head, tail } = changedRun(previous.words, words);
    let kept = head > previous.lastShown;
    for (let i = head; kept && i < words.length - tail; i++) {
      const channel = words[i].channel;
      kept = typeof channel !== 'number' || (previous.lists.get(channel)?.length ?? 0) >= FIRST_WORDS;
    }
    if (kept) return { ...previous, words };
  }
  const lists = new Map<number, EditorWord[]>();
  let lastShown = -1;
  words.forEach((word, i) => {
    if (typeof word.channel !== 'number') return;
    let list = lists.get(word.channel);
    if (!list) lists.set(word.channel, (list = []));
    if (list.length >= FIRST_WORDS) return;
    list.push(word);
    lastShown = i;
  });
  const byChannel: Record<string, FirstWords> = {};
  for (const [channel, list] of lists) byChannel[String(channel)] = { start: list[0].start, text: list.map((word) => word.word).join(' ') };
  return { words, byChannel, lists, lastShown };
}
