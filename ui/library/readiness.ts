// Whether a transcript can open in the editor, and what the readiness dialog
// says and asks for while it waits: pure functions of the record, its cached
// mix peaks and the time waited, so the dialog's hook only runs them.

import type { EnqueueWaveformPeaksResult, Transcript, WaveformPeaksDto } from '../core/commandTypes';
import { readChannelFiles, readChannelPeaks } from '../core/records';
import { isTrmTranscript } from '../transcript';
import { pickWaveformSourcePath } from '../playback';

export interface TranscriptReadiness {
  transcript: Transcript;
  hasText: boolean;
  hasWaveformPeaks: boolean;
  hasChannelData: boolean;
  isTRM: boolean;
  ready: boolean;
  allowOpenDespiteError: boolean;
}

/** The channel paths of the record's channel files: none without channel files, null when they cannot be read. */
export function channelPathsOf(t: Pick<Transcript, 'channelFiles'>): string[] | null {
  if (t.channelFiles === null || t.channelFiles === undefined) return [];
  const files = readChannelFiles(t.channelFiles);
  return files ? (files.channelPaths ?? []) : null;
}

// Every channel path has its peaks: the peaks object has a key per channel.
function channelDataPresent(t: Transcript): boolean {
  const paths = channelPathsOf(t);
  if (!paths || paths.length === 0) return false;
  const peaks = readChannelPeaks(t.channelPeaksJson);
  return peaks !== null && Object.keys(peaks).length >= paths.length;
}

const failedRun = (transcript: Transcript) => (transcript.status ?? '').toUpperCase() === 'ERROR';

/** Whether the record has its text, mix peaks and (four-channel recordings) channel peaks. */
export function readinessOf(transcript: Transcript, peaks: WaveformPeaksDto | null): TranscriptReadiness {
  const hasText = !!(transcript.rawJson || transcript.fullText || transcript.renderedText);
  const isTRM = isTrmTranscript(transcript);
  const hasChannelData = isTRM ? channelDataPresent(transcript) : true;
  const hasWaveformPeaks = !!peaks && Array.isArray(peaks.min) && peaks.min.length > 0;
  const isError = failedRun(transcript);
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

/**
 * Whether opening goes to the editor at once: a ready record, or one whose run
 * failed, text or not. Nothing is on its way for a failed run, so waiting for
 * it would never end; the editor shows why it failed.
 */
export function opensAtOnce(r: TranscriptReadiness): boolean {
  return r.ready || failedRun(r.transcript);
}

/** The checklist share of the readiness dialog, in percent. */
export function readinessPercent(r: TranscriptReadiness): number {
  const items = [r.hasText, r.hasWaveformPeaks, ...(r.isTRM ? [r.hasChannelData] : [])];
  return Math.min(100, Math.round((100 * items.filter(Boolean).length) / items.length));
}

/** What the dialog compares between polls to tell that something changed. */
export function readinessSignature(r: TranscriptReadiness): string {
  const t = r.transcript;
  return [r.hasText, r.hasWaveformPeaks, r.hasChannelData, r.isTRM, t.status, (t.channelFiles ?? '').length, (t.stepResults ?? '').length].join('|');
}

/** After this long without readiness the dialog says what may be unavailable. */
export const SLOW_HINT_AFTER_MS = 60_000;
/** The mix-peak answers that asking again cannot change. */
const NOT_RETRIED = ['avi video files are not supported', 'not supported for waveform', 'no readable audio file on disk for waveform peaks'];

/** Peak work the dialog asks of the native side, with the line it adds when it asks. */
export type PeakRequest =
  | { kind: 'mix'; transcriptId: string; filePath: string; line: string }
  | { kind: 'channels'; transcriptId: string; channelPaths: string[]; line: string };

/** What one opening of the dialog has done so far. */
export interface ReadinessMarks {
  mixRequested: boolean;
  channelsRequested: boolean;
  hintShown: boolean;
  signature: string;
}

export const FRESH_MARKS: ReadinessMarks = { mixRequested: false, channelsRequested: false, hintShown: false, signature: '' };

export interface ReadinessInput {
  record: Transcript;
  peaks: WaveformPeaksDto | null;
  /** Time since the dialog opened (or "Retry peaks" was pressed). */
  elapsedMs: number;
  marks: ReadinessMarks;
  /** The time of day the lines carry. */
  time: string;
  /** The first check, when the dialog opens, rather than a poll. */
  opening?: boolean;
}

export interface ReadinessStep {
  readiness: TranscriptReadiness;
  /** The dialog's first line, on opening only. */
  openingLine: string | null;
  requests: PeakRequest[];
  /** The slow hint, when it is due now. */
  hint: string | null;
  /** The line that tells what changed since the last poll, added after the requests. */
  statusLine: string | null;
  /** Console warnings (channel files that cannot be read). */
  warnings: string[];
  marks: ReadinessMarks;
}

function peakRequests(r: TranscriptReadiness, marks: ReadinessMarks, time: string) {
  const record = r.transcript;
  const requests: PeakRequest[] = [];
  const warnings: string[] = [];
  let { mixRequested, channelsRequested } = marks;
  if (r.hasText && !r.hasWaveformPeaks && !mixRequested) {
    const filePath = pickWaveformSourcePath(record);
    if (filePath) {
      mixRequested = true;
      requests.push({ kind: 'mix', transcriptId: record.id, filePath, line: `[${time}] Requesting waveform peak computation…` });
    }
  }
  if (r.hasText && r.isTRM && !r.hasChannelData && !channelsRequested) {
    const channelPaths = channelPathsOf(record);
    if (!channelPaths) warnings.push('[TranscriptsList] computeAndSaveAllChannelPeaks scheduling failed');
    if (channelPaths && channelPaths.length > 0) {
      channelsRequested = true;
      const line = `[${time}] Computing per-channel TRM waveform peaks (${channelPaths.length} paths)…`;
      requests.push({ kind: 'channels', transcriptId: record.id, channelPaths, line });
    }
  }
  return { requests, warnings, mixRequested, channelsRequested };
}

function slowHint(r: TranscriptReadiness): string {
  return [
    r.hasText && !r.hasWaveformPeaks ? 'Waveform peaks may be unavailable for this file format.' : '',
    r.isTRM && !r.hasChannelData ? 'Per-channel TRM peaks may be unavailable for this file format.' : '',
  ].filter(Boolean).join(' ');
}

function statusLine(r: TranscriptReadiness, time: string): string {
  const parts = [
    r.hasText ? 'transcript text ready' : 'waiting for transcript text',
    r.hasWaveformPeaks ? 'waveform peaks ready' : 'waveform peaks pending',
    ...(r.isTRM ? [r.hasChannelData ? 'TRM channel data ready' : 'TRM channel peaks / split paths pending'] : []),
    `job status: ${r.transcript.status}`,
  ];
  return `[${time}] ${parts.join(' · ')}`;
}

/** One check of the dialog: the readiness, the lines to add, the peaks to ask for and the hint. */
export function readinessStep({ record, peaks, elapsedMs, marks, time, opening = false }: ReadinessInput): ReadinessStep {
  const readiness = readinessOf(record, peaks);
  const ready = opening ? opensAtOnce(readiness) : readiness.ready;
  if (ready) return { readiness, openingLine: null, requests: [], hint: null, statusLine: null, warnings: [], marks };
  const { requests, warnings, mixRequested, channelsRequested } = peakRequests(readiness, marks, time);
  const signature = readinessSignature(readiness);
  let hint: string | null = null;
  if (!opening && !marks.hintShown && elapsedMs > SLOW_HINT_AFTER_MS) hint = slowHint(readiness) || null;
  const waitingFor = readiness.isTRM ? 'text, waveform, and TRM per-channel data' : 'text and waveform';
  return {
    readiness,
    openingLine: opening ? `[${time}] “${record.filename}”: waiting for ${waitingFor}…` : null,
    requests,
    hint,
    statusLine: !opening && signature !== marks.signature ? statusLine(readiness, time) : null,
    warnings,
    marks: { mixRequested, channelsRequested, hintShown: marks.hintShown || hint !== null, signature },
  };
}

/** What a mix-peak answer adds to the dialog, and whether the next poll may ask again. */
export function mixPeakAnswer(reply: EnqueueWaveformPeaksResult, time: string): { line: string | null; askAgain: boolean } {
  if (reply.alreadyHasPeaks) return { line: `[${time}] Waveform peaks already cached (${reply.bins ?? '?'} bins).`, askAgain: false };
  if (reply.scheduled) return { line: null, askAgain: false };
  const message = reply.error || 'unknown';
  return {
    line: `[${time}] Mix waveform peaks: ${message.slice(0, 200)} — open proofreader anyway or fix channel audio paths.`,
    askAgain: !NOT_RETRIED.some((text) => message.toLowerCase().includes(text)),
  };
}
