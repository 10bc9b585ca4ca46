// The pure parts of the transcript library: filtering, sorting and counting
// the list, the row cells, the timing event of a finished job and the
// pipeline activity lines of the debug rows.

import type { JobSnapshot, TimingEvent, Transcript } from '../core/commandTypes';
import { readChannelFiles } from '../core/records';
import { computePipelineProgress, isTerminalStatus, pipelineChangeKey, type PipelineRecord } from '../recipes';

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

/** The header's counters; each row counts once, so done, working and errors add up to the total. */
export function libraryCounts(list: readonly Pick<Transcript, 'status'>[]) {
  const done = list.filter((t) => t.status === 'COMPLETED').length;
  const errors = list.filter((t) => t.status === 'ERROR').length;
  return { total: list.length, done, working: list.length - done - errors, errors };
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

/**
 * The path the "Source audio" column shows, or null: the recording the user
 * imported when the record names it, since the file that plays may be a mix
 * made from it (a split four-channel recording plays its MP3 mix).
 */
export function sourceAudioPath(
  t: Pick<Transcript, 'fileUrl' | 'channelFiles'> & Partial<Pick<Transcript, 'sourceFilePath'>>,
): string | null {
  if (t.sourceFilePath?.trim()) return t.sourceFilePath;
  if (t.fileUrl) return t.fileUrl;
  // Unreadable channel files show no badge.
  const files = readChannelFiles(t.channelFiles);
  return files?.allMixPath || files?.channelPaths?.[0] || null;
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

/** Local time of day with two-digit hours, minutes and seconds, as the library's lines show it. */
export const clockText = (at: Date = new Date()) =>
  at.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: false });

type ActivityRecord = PipelineRecord & Pick<Transcript, 'id' | 'filename'>;

/** The debug row's activity line of a run in progress, or null once it has ended. */
export function formatPipelineActivityLine(t: ActivityRecord, time: string): string | null {
  const progress = computePipelineProgress(t);
  if (!progress) return null;
  const parts = [`[${progress.phaseLetter} · ${progress.phaseTitle}]`, progress.headline];
  for (const line of [progress.encodeLine, progress.chunkLine, progress.trmLine]) if (line) parts.push(line);
  return `[${time}] ${t.filename}: ${parts.join(' · ')}`;
}

export type ActivityLogs = Readonly<Record<string, readonly string[]>>;
const ACTIVITY_LINES_KEPT = 18;

/**
 * The activity logs and change keys after a load: an ended run drops its log;
 * a run whose change key moved gets its new line unless it repeats the last.
 * Unchanged inputs give back the same logs object, so nothing re-renders.
 */
export function nextActivityLogs(
  logs: ActivityLogs,
  keys: Readonly<Record<string, string>>,
  transcripts: readonly ActivityRecord[],
  time: string,
): { logs: ActivityLogs; keys: Record<string, string> } {
  let next: Record<string, readonly string[]> | null = null;
  const edit = () => (next ??= { ...logs });
  const nextKeys = { ...keys };
  for (const t of transcripts) {
    if (isTerminalStatus(t.status ?? '')) {
      if (logs[t.id]) delete edit()[t.id];
      delete nextKeys[t.id];
      continue;
    }
    const key = pipelineChangeKey(t);
    if (nextKeys[t.id] === key) continue;
    nextKeys[t.id] = key;
    const line = formatPipelineActivityLine(t, time);
    const log = logs[t.id] ?? [];
    if (line && log[log.length - 1] !== line) edit()[t.id] = [...log, line].slice(-ACTIVITY_LINES_KEPT);
  }
  return { logs: next ?? logs, keys: nextKeys };
}
