// The pure parts of the transcript library: filtering, sorting and counting
// the list, the readiness of a record for the editor, the timing event of a
// finished job, and the built-in sample transcript.

import type { JobSnapshot, TimingEvent, Transcript, WaveformPeaksDto } from '../core/commandTypes';
import { isTrmTranscript } from '../import/fileTypes';

export type SortKey = 'date' | 'name' | 'status';
export type SortDirection = 'asc' | 'desc';

export const STATUS_FILTERS: ReadonlyArray<{ label: string; value: string }> = [
  { label: 'All Status', value: 'all' },
  { label: 'Completed', value: 'COMPLETED' },
  { label: 'Converting', value: 'CONVERTING_AUDIO' },
  { label: 'Transcribing', value: 'TRANSCRIBED' },
  { label: 'LLM Processing', value: 'LLM_PROCESSING' },
  { label: 'Error', value: 'ERROR' },
];

export const SORT_KEYS: ReadonlyArray<{ label: string; value: SortKey }> = [
  { label: 'Date', value: 'date' },
  { label: 'Name', value: 'name' },
  { label: 'Status', value: 'status' },
];

type Listed = Pick<Transcript, 'filename' | 'status' | 'createdAt'>;

/**
 * Milliseconds of a stored time, or NaN. Column defaults hold the database's
 * "YYYY-MM-DD HH:MM:SS" in UTC, which the window's JavaScriptCore does not parse.
 */
export function storedTime(text: string | null | undefined): number {
  if (!text) return Number.NaN;
  const sqlite = /^(\d{4}-\d{2}-\d{2}) (\d{2}:\d{2}:\d{2}(?:\.\d+)?)$/.exec(text);
  return Date.parse(sqlite ? `${sqlite[1]}T${sqlite[2]}Z` : text);
}

export function visibleTranscripts<T extends Listed>(list: readonly T[], search: string, statusFilter: string, sortKey: SortKey, direction: SortDirection): T[] {
  const needle = search.toLowerCase();
  const shown = list.filter(
    (t) => (t.filename ?? '').toLowerCase().includes(needle) && (statusFilter === 'all' || t.status === statusFilter),
  );
  const compare = (a: T, b: T): number => {
    if (sortKey === 'date') return (storedTime(a.createdAt) || 0) - (storedTime(b.createdAt) || 0);
    if (sortKey === 'name') return (a.filename ?? '').localeCompare(b.filename ?? '');
    return (a.status ?? '').localeCompare(b.status ?? '');
  };
  // Array.prototype.sort is stable, so equal keys keep the loaded order in both directions.
  return [...shown].sort((a, b) => (direction === 'asc' ? compare(a, b) : compare(b, a)));
}

export function libraryCounts(list: readonly Pick<Transcript, 'status'>[]) {
  const done = list.filter((t) => t.status === 'COMPLETED').length;
  return {
    total: list.length,
    done,
    working: list.length - done,
    errors: list.filter((t) => t.status === 'ERROR').length,
  };
}

export function wordsCell(t: Pick<Transcript, 'wordCountFinal' | 'wordCountInitial'>): string {
  if (t.wordCountFinal) return String(t.wordCountFinal);
  if (t.wordCountInitial) return String(t.wordCountInitial);
  return '--';
}

export function aiUsageCell(t: Partial<Transcript> & Record<string, unknown>): string {
  const cost = typeof t.totalAiCostUsd === 'number' ? t.totalAiCostUsd : t.total_ai_cost_usd;
  if (typeof cost === 'number' && cost > 0) return `$${cost.toFixed(4)}`;
  const input = typeof t.totalInputTokens === 'number' ? t.totalInputTokens : t.total_input_tokens;
  const output = typeof t.totalOutputTokens === 'number' ? t.totalOutputTokens : t.total_output_tokens;
  if (typeof input === 'number' || typeof output === 'number') {
    return `${typeof input === 'number' ? input : 0}↓ ${typeof output === 'number' ? output : 0}↑ tok`;
  }
  return '—';
}

/** The path the "Source audio" column shows, or null. */
export function sourceAudioPath(t: Pick<Transcript, 'fileUrl' | 'channelFiles'>): string | null {
  if (t.fileUrl) return t.fileUrl;
  if (!t.channelFiles) return null;
  try {
    const files = JSON.parse(t.channelFiles) as { allMixPath?: unknown; channelPaths?: unknown };
    if (typeof files?.allMixPath === 'string' && files.allMixPath) return files.allMixPath;
    if (Array.isArray(files?.channelPaths) && typeof files.channelPaths[0] === 'string') return files.channelPaths[0];
  } catch {
    // Unreadable channel files show no badge.
  }
  return null;
}

export interface TranscriptReadiness {
  transcript: Transcript;
  hasText: boolean;
  hasWaveformPeaks: boolean;
  hasChannelData: boolean;
  isTRM: boolean;
  ready: boolean;
  allowOpenDespiteError: boolean;
}

export function channelPathsOf(t: Pick<Transcript, 'channelFiles'>): string[] {
  const files = JSON.parse(t.channelFiles ?? '{}') as { channelPaths?: unknown };
  return Array.isArray(files?.channelPaths) ? (files.channelPaths as string[]) : [];
}

function channelDataPresent(t: Transcript): boolean {
  try {
    const paths = channelPathsOf(t);
    if (paths.length === 0) return false;
    const peaks: unknown = JSON.parse(t.channelPeaksJson ?? 'null');
    return !!peaks && typeof peaks === 'object' && Object.keys(peaks).length >= paths.length;
  } catch {
    return false;
  }
}

export function readinessOf(transcript: Transcript, peaks: WaveformPeaksDto | null): TranscriptReadiness {
  const hasText = !!(transcript.rawJson || transcript.fullText || transcript.renderedText);
  const isTRM = isTrmTranscript(transcript);
  const hasChannelData = isTRM ? channelDataPresent(transcript) : true;
  const hasWaveformPeaks = !!peaks && Array.isArray(peaks.min) && peaks.min.length > 0;
  const isError = (transcript.status ?? '').toUpperCase() === 'ERROR';
  return {
    transcript,
    hasText,
    hasWaveformPeaks,
    hasChannelData,
    isTRM,
    ready: hasText && hasWaveformPeaks && (hasChannelData || !isTRM) && !isError,
    allowOpenDespiteError: isError && hasText,
  };
}

/** The checklist share of the readiness dialog, in percent. */
export function readinessPercent(r: TranscriptReadiness): number {
  const items = [r.hasText, r.hasWaveformPeaks, ...(r.isTRM ? [r.hasChannelData] : [])];
  return Math.min(100, Math.round((100 * items.filter(Boolean).length) / items.length));
}

export function readinessSignature(r: TranscriptReadiness): string {
  const t = r.transcript;
  return [r.hasText, r.hasWaveformPeaks, r.hasChannelData, r.isTRM, t.status, (t.channelFiles ?? '').length, (t.stepResults ?? '').length].join('|');
}

const isNum = (value: unknown): value is number => typeof value === 'number' && !Number.isNaN(value);

/** The "timing.job" event for a finished job, or null while it runs. */
export function jobTimingEvent(snapshot: Partial<JobSnapshot>, now: number): TimingEvent | null {
  const status = String(snapshot.status ?? '').toLowerCase();
  if (status !== 'done' && status !== 'failed' && status !== 'cancelled') return null;
  const queuedAt = isNum(snapshot.queuedAt) ? snapshot.queuedAt : now;
  const startedAt = isNum(snapshot.startedAt) ? snapshot.startedAt : queuedAt;
  const endedAt = isNum(snapshot.endedAt) ? snapshot.endedAt : now;
  return {
    kind: 'timing.job',
    value: {
      jobId: snapshot.id || 'unknown',
      jobKind: snapshot.kind || 'unknown',
      queuedAt,
      startedAt,
      endedAt,
      durationMs: Math.max(0, endedAt - startedAt),
      success: status === 'done',
    },
  };
}

/** The stored job percentage after a snapshot: the highest seen, as an integer 0..100. */
export function nextJobPercent(stored: number | undefined, pct: unknown): number | undefined {
  if (!isNum(pct)) return stored;
  return Math.max(stored ?? 0, Math.round(Math.min(100, Math.max(0, pct))));
}

// ---- The built-in sample ----

export const BROWSER_SAMPLE_ID = '__kiv_browser_sample__';
const SAMPLE_FILE = 'proofreader-sample.mp3';
const SAMPLE_DURATION = 5;
const SAMPLE_BINS = 1500;

export const isBrowserSampleId = (id: string) => id === BROWSER_SAMPLE_ID;

export function browserSampleAudioUrl(): string {
  if (typeof window === 'undefined' || !window.location?.origin) return `/${SAMPLE_FILE}`;
  return new URL(SAMPLE_FILE, `${window.location.origin}/`).toString();
}

export function synthesizeSamplePeaks(channel: number) {
  const min: number[] = [];
  const max: number[] = [];
  for (let i = 0; i < SAMPLE_BINS; i++) {
    const t = (i / (SAMPLE_BINS - 1)) * SAMPLE_DURATION;
    const phase = 1.7 * channel;
    const v = 0.35 * Math.sin(2.4 * t + phase) + 0.22 * Math.sin(9 * t + 2 * phase) + 0.04 * (channel + 1);
    const f = Math.min(1, Math.max(0.02, Math.abs(v) + 0.06));
    min.push(-f);
    max.push(f);
  }
  return { min, max, duration: SAMPLE_DURATION };
}

export function createBrowserSampleMixPeaks(): WaveformPeaksDto {
  const channels = [0, 1, 2, 3].map(synthesizeSamplePeaks);
  const min: number[] = [];
  const max: number[] = [];
  for (let i = 0; i < SAMPLE_BINS; i++) {
    min.push(Math.min(0, ...channels.map((c) => c.min[i])));
    max.push(Math.max(0, ...channels.map((c) => c.max[i])));
  }
  return { bins: SAMPLE_BINS, duration: SAMPLE_DURATION, min, max };
}

const SAMPLE_WORDS = [
  { word: 'Browser', start: 0.1, end: 0.55, channel: 0 },
  { word: 'sample', start: 0.6, end: 1.05, channel: 0 },
  { word: 'four', start: 1.2, end: 1.5, channel: 1 },
  { word: 'channels', start: 1.55, end: 2.1, channel: 1 },
  { word: 'waveforms', start: 2.2, end: 2.85, channel: 2 },
  { word: 'overlay', start: 2.9, end: 3.5, channel: 3 },
];

export function createBrowserSampleTranscript(): Transcript {
  const url = browserSampleAudioUrl();
  const now = new Date().toISOString();
  const labels = ['Alice', 'Bob', 'Casey', 'Dana'];
  const empty = Object.fromEntries(
    ['errorMessage', 'replicateId', 'renderedText', 'formattedText', 'llmText', 'llmScrubbed', 'convStartedAt', 'llmStartedAt',
      'caseMetadata', 'matchPercent', 'compareText', 'stepResults', 'audioAnalysis', 'activityAnalysis', 'paragraphsJson',
      'caseTitle', 'scheduledStartAt', 'reviewerStatus', 'progressPercent', 'notesJson', 'selectionHistoryJson',
      'checkpointsJson', 'chunkProgress', 'channelVolumeData', 'overtalkRegions', 'usageEvents', 'totalAiCostUsd',
      'totalInputTokens', 'totalOutputTokens', 'lastAiUsageAt', 'timingEventsJson', 'totalAsrCostUsd', 'totalLlmCostUsd',
      'costByStageJson'].map((key) => [key, null]),
  );
  return {
    ...(empty as object),
    id: BROWSER_SAMPLE_ID,
    filename: SAMPLE_FILE,
    status: 'COMPLETED',
    createdAt: now,
    completedAt: now,
    duration: SAMPLE_DURATION,
    fullText: SAMPLE_WORDS.map((w) => w.word).join(' '),
    rawJson: JSON.stringify(SAMPLE_WORDS),
    fileUrl: url,
    sourceFilePath: url,
    wordCountInitial: 6,
    wordCountFinal: 6,
    channelFiles: JSON.stringify({ channelPaths: [url, url, url, url] }),
    channelConfig: JSON.stringify(labels.map((label, index) => ({ index, label, path: url, enabled: true, volume: 1 }))),
    channelPeaksJson: JSON.stringify(Object.fromEntries([0, 1, 2, 3].map((c) => [String(c), synthesizeSamplePeaks(c)]))),
  } as Transcript;
}
