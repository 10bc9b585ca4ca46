// The proofreader page's rules as plain functions: the record's review
// fields read and written, alternatives, range operations on the words, the
// artifact check, the save status line and the tools panel's tabs.

import type { Transcript } from '../../core/commandTypes';
import { failureText } from '../../core/failureText';
import {
  type ChannelFiles,
  type ChannelVolumeEntry,
  type OvertalkRegion,
  readChannelFiles,
  readChannelVolumeData,
  readOvertalkRegions,
  readReviewNotes,
  readStoredAlternatives,
} from '../../core/records';
import { PROCESSING_FAILED } from '../../recipes';
import { type EditorWord, isTrmPath } from '../../transcript';

export const POLL_MS = 2000;
export const NOTES_SAVE_DELAY_MS = 800;
export const SEEK_PRE_ROLL_SEC = 0.2;
export const RESUME_PRE_ROLL_SEC = 0.35;
export const ALT_TOAST_MS = 8000;
export const ALT_TOAST_CHARS = 120;

export const LOADING_TEXT = 'Loading transcript…';
export const NOT_FOUND_TEXT = 'Transcript not found';
export const LOAD_FAILED_TEXT = 'Failed to load transcript';
export const AUDIO_MISSING_TEXT = 'Could not load audio for playback. Try Rebuild TRM audio, restore files, or open a .kiv package.';
export const AUDIO_UNRESOLVED_TEXT =
  'Could not resolve playable audio. Restore the media at its saved path, re-import with library copy, or use a .kiv package.';

/** Whether the status ends the processing (and the polling). */
export const isFinalStatus = (status: string | null | undefined) => {
  const upper = (status ?? '').toUpperCase();
  return upper === 'COMPLETED' || upper === 'ERROR';
};

/** Why the record's run failed, when its status is "ERROR": the stored reason, else the run's own fall-back. */
export function runFailureText(record: Pick<Transcript, 'status' | 'errorMessage'>): string | null {
  if ((record.status ?? '').toUpperCase() !== 'ERROR') return null;
  const reason = record.errorMessage ? failureText(record.errorMessage).trim() : '';
  return reason || PROCESSING_FAILED;
}

/** "<prefix><milliseconds>_" and five base-36 characters of a random fraction. */
export function randomId(prefix: string, now = Date.now()): string {
  const suffix = Math.random().toString(36).slice(2, 7).padEnd(5, '0');
  return `${prefix}${now}_${suffix}`;
}

// ---- Review notes ----

/** The session notes of the record's review notes, when text. */
export function readSessionNotes(record: Partial<Transcript> & { notes_json?: unknown }): string {
  return readReviewNotes(record.notesJson ?? record.notes_json).proofreaderSummary ?? '';
}

export const sessionNotesJson = (notes: string) => JSON.stringify({ proofreaderSummary: notes });

// ---- The recipe's review data ----

type ReviewDataRecord = Partial<Pick<Transcript, 'channelVolumeData' | 'overtalkRegions'>> & {
  channel_volume_data?: unknown;
  overtalk_regions?: unknown;
};

/** The saved channel volume analysis of the record, or null. */
export const recordVolumeSeries = (record: ReviewDataRecord): ChannelVolumeEntry[] | null =>
  readChannelVolumeData(record.channelVolumeData ?? record.channel_volume_data);

/** The record's potential overtalk, as the volume analysis found it. */
export const recordOvertalkRegions = (record: ReviewDataRecord): OvertalkRegion[] => readOvertalkRegions(record.overtalkRegions ?? record.overtalk_regions);

// ---- Alternatives ----

export interface TimeSpan {
  start: number;
  end: number;
}

export interface AltTranscription {
  kind: 'alt-transcription';
  id: string;
  createdAt: string;
  source: 'mix' | 'channel';
  range: TimeSpan;
  channelIndex: number | null;
  words: EditorWord[];
}

/** The alternative wordings of the record's selection history; other entries are left out. */
export function readAlternatives(text: string | null | undefined): AltTranscription[] {
  // The history holds what the selection menu saved; only its kind is checked.
  return readStoredAlternatives(text) as unknown as AltTranscription[];
}

/** Bounds in order, at least `minimum` apart, the start floored at 0. */
export function normalizeRange(a: number, b: number, minimum = 0.1): TimeSpan {
  const first = Number.isFinite(a) ? a : 0;
  const second = Number.isFinite(b) ? b : first;
  const start = Math.max(0, Math.min(first, second));
  return { start, end: Math.max(first, second, start + minimum) };
}

/** A word overlaps a range when its end (its start without an end) is after the start and its start before the end. */
export function overlapsRange(word: EditorWord, range: TimeSpan): boolean {
  const end = Number.isFinite(word.end) ? word.end : word.start;
  return end > range.start && word.start < range.end;
}

/**
 * The words with the alternative's in place of those it re-transcribed: for
 * a channel's alternative only that channel's words in the range give way,
 * the other speakers' words stay.
 */
export function acceptAlternative<W extends EditorWord>(words: readonly W[], alt: AltTranscription): W[] {
  const replaced = (word: W) => overlapsRange(word, alt.range) && (alt.source !== 'channel' || word.channel === alt.channelIndex);
  return [...words.filter((word) => !replaced(word)), ...(alt.words as W[])].sort((a, b) => a.start - b.start);
}

export function altToastText(alt: AltTranscription): { text: string; range: string } {
  const joined = alt.words.map((word) => word.word).join(' ');
  return {
    text: joined === '' ? '(no words recognised)' : joined.slice(0, ALT_TOAST_CHARS),
    range: `${alt.range.start.toFixed(1)}s – ${alt.range.end.toFixed(1)}s`,
  };
}

// ---- Range operations ----

export function confirmRange<W extends EditorWord>(words: readonly W[], range: TimeSpan, now = new Date()): W[] {
  const at = now.toISOString();
  return words.map((word) => (overlapsRange(word, range) ? { ...word, confirmed: true, confirmedAt: at, confirmedAs: 'manual' } : word));
}

export function removeProofRange<W extends EditorWord>(words: readonly W[], range: TimeSpan): W[] {
  return words.map((word) => {
    if (!overlapsRange(word, range) || !word.confirmed) return word;
    const { confirmedAt: _at, confirmedAs: _as, ...rest } = word;
    return { ...rest, confirmed: false } as W;
  });
}

// ---- Record and audio ----

/** The channel files the page plays: the record's when usable, else a `.trm` file URL as the mix. */
export function pageChannelFiles(record: Pick<Transcript, 'channelFiles' | 'fileUrl'>): Pick<ChannelFiles, 'allMixPath' | 'channelPaths'> {
  const files = readChannelFiles(record.channelFiles);
  if (files && ((files.channelPaths?.length ?? 0) > 0 || files.allMixPath)) {
    return { allMixPath: files.allMixPath, channelPaths: files.channelPaths ?? [] };
  }
  if (record.fileUrl && isTrmPath(record.fileUrl)) return { allMixPath: record.fileUrl, channelPaths: [] };
  return { channelPaths: [] };
}

/** The consistency issues of a record, as the page logs them. */
export function artifactIssues(record: Transcript): string[] {
  const issues: string[] = [];
  let hasMix = false;
  let channelCount = 0;
  if (record.channelFiles) {
    const files = readChannelFiles(record.channelFiles);
    if (!files) issues.push('channelFiles JSON invalid');
    hasMix = !!files?.allMixPath;
    channelCount = files?.channelPaths?.length ?? 0;
  }
  if (!record.fileUrl && !hasMix && channelCount === 0) issues.push('no fileUrl and no channel mix / channelPaths');
  if (!record.rawJson && !record.fullText && !record.renderedText) issues.push('no transcript text (rawJson / fullText / renderedText)');
  if ((record.status ?? '').toUpperCase() === 'COMPLETED' && !record.wordCountInitial && !record.wordCountFinal) {
    issues.push('status COMPLETED but no word counts (word JSON may be missing)');
  }
  return issues;
}

export function logArtifactCheck(record: Transcript): void {
  const issues = artifactIssues(record);
  if (issues.length > 0) {
    console.warn('[kiv:fe] transcript artifact check', issues);
    return;
  }
  const files = pageChannelFiles(record);
  console.info('[kiv:fe] transcript artifact check ok', {
    hasFileUrl: !!record.fileUrl,
    hasMix: !!files.allMixPath,
    channelPaths: files.channelPaths?.length ?? 0,
  });
}

/** The largest positive finite value among the candidates, else undefined. */
export function largestDuration(...candidates: (number | null | undefined)[]): number | undefined {
  let best: number | undefined;
  for (const value of candidates) if (typeof value === 'number' && Number.isFinite(value) && value > 0 && (best === undefined || value > best)) best = value;
  return best;
}

// ---- Save status ----

export type SaveStatus = { kind: 'idle' } | { kind: 'saving' } | { kind: 'saved'; at: Date } | { kind: 'error' };

const two = (value: number) => String(value).padStart(2, '0');

export function saveStatusLine(status: SaveStatus): string | undefined {
  if (status.kind === 'saving') return 'Saving…';
  if (status.kind === 'error') return 'Save failed';
  if (status.kind === 'saved') return `Saved ${status.at.getHours()}:${two(status.at.getMinutes())}:${two(status.at.getSeconds())}`;
  return undefined;
}

// ---- Browser storage ----

export const STORAGE_KEYS = {
  listenTrail: 'kiv-proofreader-listen-trail',
  linkWaveform: 'kiv_link_waveform_visible_transcript',
  wordTimings: 'kiv-proofreader-word-timings',
  smartChannels: 'kiv-proofreader-smart-audio-chs',
  doubleSpace: 'kiv-proofreader-double-space-play-pause-edit',
} as const;

/** A stored switch: default on reads anything but "0" as on, default off only "1". */
export function readSwitch(key: string, defaultOn: boolean, storage: Pick<Storage, 'getItem'> | undefined = globalThis.localStorage): boolean {
  try {
    const value = storage?.getItem(key);
    return defaultOn ? value !== '0' : value === '1';
  } catch {
    return defaultOn;
  }
}

export function writeSwitch(key: string, on: boolean, storage: Pick<Storage, 'setItem'> | undefined = globalThis.localStorage): void {
  try {
    storage?.setItem(key, on ? '1' : '0');
  } catch {
    // A full or refused storage keeps the switch for this page only.
  }
}
