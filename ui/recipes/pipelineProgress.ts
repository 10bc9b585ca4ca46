// Which of three phases a transcript's recipe run is in, an estimated
// percentage and a few detail lines, derived from the record alone. The
// percentage comes from the run's own steps and chunks: a background job of
// the same transcript (the import's probe reaches 100 at once) says nothing
// about the run. Pure: no state, no commands, no throws; malformed JSON
// counts as absent data.

import type { Transcript } from '../core/commandTypes';
import { parseJsonText, readAudioPrepMetadata, readChannelFiles, readChunkProgress, readStepResults, type StepResult } from '../core/records';
import { isTrmPath } from '../transcript';

export type PipelinePhase = 'audio_cleaning' | 'text_convention' | 'polish';

export const PIPELINE_PHASES: Record<PipelinePhase, { letter: string; title: string }> = {
  audio_cleaning: { letter: 'A', title: 'Audio cleaning' },
  text_convention: { letter: 'B', title: 'Text convention' },
  polish: { letter: 'C', title: 'Polish' },
};

export interface PipelineProgress {
  phase: PipelinePhase;
  phaseLetter: string;
  phaseTitle: string;
  /** 0 to 100. */
  percent: number;
  headline: string;
  trmLine: string | null;
  chunkLine: string | null;
  encodeLine: string | null;
}

/** The fields of a `Transcript` read here; values of the wrong type are skipped. */
export type PipelineRecord = Partial<
  Pick<Transcript, 'status' | 'stepResults' | 'chunkProgress' | 'channelFiles' | 'fileUrl' | 'filename' | 'duration' | 'totalAiCostUsd'>
> & { total_ai_cost_usd?: number | null };

export const STANDARD_STEP_SEQUENCE: readonly string[] = [
  'multi-trm-channel-chunker',
  'chunk-manifest-to-channel-split-adapter',
  'channel-volume-analysis',
  'channel-split-to-audio-location-adapter',
  'audio-activity-scanner',
  'activity-to-audio-location-adapter',
  'whisperx-transcription-chunked',
  'speaker-summary',
  'channel-based-speaker-assignment',
  'save-transcript',
];

export const FULL_CONTEXT_STEP_SEQUENCE: readonly string[] = [
  'multi-trm-channel-chunker',
  'chunk-manifest-to-channel-split-adapter',
  'channel-split-to-audio-location-full',
  'audio-activity-scanner',
  'activity-to-audio-location-full',
  'whisperx-transcription-chunked',
  'speaker-summary',
  'save-transcript',
];

export const CHUNKED_STEP_SEQUENCE: readonly string[] = [
  'multi-trm-channel-chunker',
  'chunk-manifest-to-channel-split-adapter',
  'channel-split-to-audio-location-adapter',
  'whisperx-transcription-chunked',
  'save-transcript',
];

const POLISH_STATUSES = new Set(['speaker-summary', 'channel-based-speaker-assignment', 'save-transcript', 'LLM_PROCESSING']);
const TEXT_CONVENTION_STATUSES = new Set(['whisperx-transcription-chunked', 'whisperx-transcription', 'TRANSCRIBED']);
const STANDARD_MARKERS = ['channel-volume-analysis', 'channel-based-speaker-assignment', 'activity-to-audio-location-adapter'];
const FULL_CONTEXT_MARKERS = ['channel-split-to-audio-location-full', 'activity-to-audio-location-full'];
const CHUNKED_TRANSCRIPTION = 'whisperx-transcription-chunked';

export const PIPELINE_STEP_LABELS: Readonly<Record<string, string>> = {
  'multi-trm-channel-chunker': 'Splitting TRM / sources into channels and timed segments',
  'chunk-manifest-to-channel-split-adapter': 'Building per-channel audio from chunk manifest',
  'channel-volume-analysis': 'Analyzing per-channel volume & overtalk',
  'channel-split-to-audio-location-adapter': 'Preparing combined mix for transcription',
  'channel-split-to-audio-location-full': 'Preparing combined mix (full context)',
  'audio-activity-scanner': 'Scanning recording activity & silence',
  'activity-to-audio-location-adapter': 'Routing audio after activity scan',
  'activity-to-audio-location-full': 'Routing audio after activity scan',
  'whisperx-transcription-chunked': 'Transcribing with WhisperX (chunked)',
  'whisperx-transcription': 'Transcribing with WhisperX',
  'speaker-summary': 'Summarizing speakers',
  'channel-based-speaker-assignment': 'Assigning speakers from channel activity',
  'save-transcript': 'Saving transcript',
  'trm-4ch-split': 'Splitting TRM into 4 channels + mix',
  'TRM-4CH-SPLIT': 'Splitting TRM into 4 channels + mix',
  'audio-to-mp3': 'Converting audio to MP3',
  'AUDIO-TO-MP3': 'Normalizing audio (MP3)',
  CONVERTING_AUDIO: 'Converting source audio',
  TRANSCRIBED: 'Transcription stage',
  LLM_PROCESSING: 'LLM post-processing',
  PROCESSING: 'Queued / starting…',
};

/** The user text of a step identifier or status: its label, or itself with blanks for hyphens. */
export function pipelineStepLabel(key: string): string {
  return Object.prototype.hasOwnProperty.call(PIPELINE_STEP_LABELS, key) ? PIPELINE_STEP_LABELS[key] : key.replaceAll('-', ' ');
}

export function isTerminalStatus(status: string): boolean {
  const upper = status.trim().toUpperCase();
  return upper === 'COMPLETED' || upper === 'ERROR';
}

export function pipelinePhaseForStatus(status: string): PipelinePhase {
  const inSet = (set: Set<string>) => set.has(status) || set.has(status.toUpperCase());
  if (inSet(POLISH_STATUSES)) return 'polish';
  if (inSet(TEXT_CONVENTION_STATUSES)) return 'text_convention';
  return 'audio_cleaning';
}

const isNumber = (value: unknown): value is number => typeof value === 'number' && !Number.isNaN(value);
const textOf = (value: unknown): string => (typeof value === 'string' ? value : '');

/** Rounded to the nearest integer (halves up) and kept within 0..100. */
function clampPercent(value: number): number {
  return Math.min(100, Math.max(0, Math.round(value)));
}

function selectStepSequence(status: string, finished: Set<string>): readonly string[] {
  if (STANDARD_STEP_SEQUENCE.includes(status)) return STANDARD_STEP_SEQUENCE;
  if (FULL_CONTEXT_STEP_SEQUENCE.includes(status)) return FULL_CONTEXT_STEP_SEQUENCE;
  const seen = new Set([...finished, status]);
  if (STANDARD_MARKERS.some((step) => seen.has(step))) return STANDARD_STEP_SEQUENCE;
  if (FULL_CONTEXT_MARKERS.some((step) => seen.has(step))) return FULL_CONTEXT_STEP_SEQUENCE;
  return CHUNKED_STEP_SEQUENCE;
}

interface ChunkCounts {
  total: number;
  done: number;
  failed: number;
  running: number;
}

function countChunks(chunkProgress: unknown): ChunkCounts {
  const entries = readChunkProgress(chunkProgress);
  const counts: ChunkCounts = { total: entries.length, done: 0, failed: 0, running: 0 };
  for (const entry of entries) {
    const status = textOf(entry.status).toUpperCase();
    if (status === 'COMPLETED') counts.done += 1;
    else if (status === 'FAILED') counts.failed += 1;
    else if (status === 'RUNNING') counts.running += 1;
  }
  return counts;
}

function progressFraction(status: string, sequence: readonly string[], succeeded: number, chunks: ChunkCounts): number {
  const n = sequence.length;
  const pos = sequence.indexOf(status);
  if ((status === CHUNKED_TRANSCRIPTION || status === 'whisperx-transcription') && chunks.total > 0) {
    return (sequence.indexOf(CHUNKED_TRANSCRIPTION) + chunks.done / chunks.total) / n;
  }
  if (pos < 0) return Math.min(0.97, (succeeded + 0.08) / n);
  if (pos === succeeded) return (succeeded + 0.12) / n;
  if (pos > succeeded) return (pos + 0.12) / n;
  return succeeded / n;
}

function headline(status: string, inSequence: boolean, succeeded: number, results: StepResult[]): string {
  if (inSequence) return pipelineStepLabel(status);
  if (status.toUpperCase() === 'PROCESSING' && succeeded === 0) return 'Queued — starting ingestion…';
  if (status !== '') return status;
  const lastSuccess = results.filter((result) => result.success === true).at(-1);
  return lastSuccess === undefined ? 'Starting pipeline…' : `Last finished: ${pipelineStepLabel(textOf(lastSuccess.stepId))}`;
}

function chunkLine({ total, done, failed, running }: ChunkCounts): string | null {
  if (total === 0) return null;
  let line = `Transcription chunks: ${done}/${total} done`;
  if (running > 0) line += ` (${running} in flight)`;
  if (failed > 0) line += ` · ${failed} failed`;
  return line;
}

function encodeLine(status: string, results: StepResult[]): string | null {
  const upper = status.toUpperCase();
  if (upper !== 'AUDIO-TO-MP3' && upper !== 'CONVERTING_AUDIO') return null;
  const metadata = readAudioPrepMetadata(results.find((result) => result.stepId === 'audio-to-mp3')?.metadata);
  const stage = textOf(metadata.prepStage);
  const prep = isNumber(metadata.prepProgressPercent) ? clampPercent(metadata.prepProgressPercent) : null;
  const last = metadata.prepLogTail?.at(-1)?.replace(/^\[[^\]]*\]\s*/, '');
  if (stage === '' && prep === null) return 'Encoding / normalizing audio (often one MP3 per channel + a mix for WhisperX)';
  const parts = ['Preparing audio'];
  if (stage !== '') parts.push(stage);
  if (prep !== null) parts.push(`${prep}%`);
  if (last) parts.push(last);
  return parts.join(' · ');
}

const extension = (path: string) => path.slice(path.lastIndexOf('.') + 1).toLowerCase();

/** What is known of the four-channel `.trm` split, or null. */
export function describeTrmChannels(record: PipelineRecord): string | null {
  const isTrm = (value: unknown) => typeof value === 'string' && isTrmPath(value);
  const name = isTrm(record.fileUrl) ? record.fileUrl : isTrm(record.filename) ? record.filename : null;
  const hasChannelFiles = typeof record.channelFiles === 'string';
  if (!name && !hasChannelFiles) return null;

  // Text that is not JSON at all is a split still being written; JSON of another shape reads as no files.
  if (hasChannelFiles && parseJsonText(record.channelFiles) === undefined) return name ? 'TRM detected — preparing channel split…' : null;
  const files = (hasChannelFiles ? readChannelFiles(record.channelFiles) : null) ?? {};

  const paths = files.channelPaths ?? null;
  const count = paths ? paths.length : isNumber(files.channelCount) ? files.channelCount : 0;
  if (count <= 0) return name ? 'TRM detected — splitting 4 channels into per-track audio + mix (then MP3 where needed)' : null;

  const mp3 = paths?.filter((p) => extension(p) === 'mp3').length ?? 0;
  const wav = paths?.filter((p) => extension(p) === 'wav').length ?? 0;
  const split = files.channelWavPaths?.length ?? 0;
  const parts: string[] = [];
  if (mp3 > 0) parts.push(`${mp3}× MP3`);
  if (wav > 0) parts.push(`${wav}× WAV`);
  if (split > 0) parts.push(`${split} split WAV`);
  const described = parts.length > 0 ? parts.join(' · ') : `${count} ${count === 1 ? 'channel file' : 'channel files'}`;
  const mix = files.allMixPath ? ' + stereo mix for transcription' : ' + combined mix for transcription';
  return `TRM: ${described}${mix}`;
}

/** The phase, percentage and detail lines of a transcript in progress; null once its status is terminal. */
export function computePipelineProgress(record: PipelineRecord): PipelineProgress | null {
  const status = textOf(record.status).trim();
  if (isTerminalStatus(status)) return null;
  const phase = pipelinePhaseForStatus(status);

  const results = readStepResults(record.stepResults);
  const finished = new Set(results.map((result) => result.stepId).filter((id): id is string => typeof id === 'string' && id !== ''));
  const sequence = selectStepSequence(status, finished);
  const succeeded = results.filter((result) => result.success === true).length;
  const chunks = countChunks(record.chunkProgress);

  const percent = clampPercent(progressFraction(status, sequence, succeeded, chunks) * 100);

  return {
    phase,
    phaseLetter: PIPELINE_PHASES[phase].letter,
    phaseTitle: PIPELINE_PHASES[phase].title,
    percent,
    headline: headline(status, sequence.includes(status), succeeded, results),
    trmLine: describeTrmChannels(record),
    chunkLine: chunkLine(chunks),
    encodeLine: encodeLine(status, results),
  };
}

/** A key that changes whenever the activity line of a record may change. */
export function pipelineChangeKey(record: PipelineRecord): string {
  const stored = textOf(record.status);
  const trimmed = stored.trim();
  const length = (value: unknown) => (typeof value === 'string' ? value.length : 0);
  return [
    isTerminalStatus(trimmed) ? '' : pipelinePhaseForStatus(trimmed),
    stored,
    length(record.stepResults),
    length(record.chunkProgress),
    length(record.channelFiles),
  ].join('|');
}

/** One line on a run: audio length, step wall time and cloud cost; null when none is known. */
export function pipelineRunSummary(record: PipelineRecord): string | null {
  const parts: string[] = [];
  if (isNumber(record.duration) && record.duration > 0) {
    const minutes = Math.floor(record.duration / 60);
    const seconds = Math.floor(record.duration % 60);
    parts.push(`audio ${minutes}:${String(seconds).padStart(2, '0')}`);
  }
  const wallMs = readStepResults(record.stepResults)
    .map((result) => result.executionTime)
    .filter(isNumber)
    .reduce((sum, ms) => sum + ms, 0);
  if (wallMs > 500) parts.push(`steps ${(wallMs / 1000).toFixed(1)}s wall`);
  const cost = record.totalAiCostUsd ?? record.total_ai_cost_usd;
  if (isNumber(cost) && cost > 0) parts.push(`AI $${cost.toFixed(3)}`);
  return parts.length > 0 ? parts.join(' · ') : null;
}
