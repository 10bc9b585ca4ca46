// WhisperX transcription of a long recording chunk by chunk, a few chunks at
// a time, the words of every chunk shifted onto one timeline. Each chunk's
// progress is published as it changes; a chunk that fails leaves a gap in the
// words, but a run in which no chunk came back fails, rather than being stored
// as a completed transcript without words.

import type { JsonValue } from '../../core/commandTypes';
import {
  deleteFile,
  ffprobeAudio,
  getUserSettings,
  segmentAudioFile,
  updateTranscriptChunkProgress,
  uploadFileToReplicate,
} from '../../core/desktopCommands';
import { failureText } from '../../core/failureText';
import { randomUuid } from '../ids';
import {
  createStepOutput,
  KIV_EMIT_METADATA_KEY,
  type EmitMetadata,
  type RecipeStep,
  type StepDataType,
  type StepInput,
  type StepOutput,
  type WordJson,
} from '../stepContract';
import { type AiUsageEvent, isPlainObject } from '../usage';
import { usageTraceLog } from '../usageTrace';
import { mapWithLimit } from '../workerPool';
import { CHUNK_SECONDS } from './channelChunker';
import { chunkEndSec, finiteNumber, probeDurationSec, STEP_COLORS, stepLog, trimmedOrUndefined } from './stepSupport';
import { asrUsageRow, channelIndexOf, createPredictionWithRetry, pollPredictionToEnd, requireReplicateToken, sortedByStart, whisperxSegmentsToWords } from './whisperxService';
import { WHISPERX_COST_PER_AUDIO_MINUTE, WhisperXTranscriptionStep } from './whisperxTranscription';

export const DEFAULT_SEGMENT_SECONDS = 600;
export const DEFAULT_CHUNK_CONCURRENCY = 2;
export const CHUNK_POLL_MS = 2500;

export type ChunkStatus = 'PENDING' | 'RUNNING' | 'COMPLETED' | 'FAILED';

/** One chunk of a transcript's chunk progress. */
export interface ChunkProgressEntry {
  chunkIndex: number;
  startSec: number;
  endSec: number;
  status: ChunkStatus;
  artifactPath: string;
  wordCount: number;
  error: string | null;
}

export interface WhisperXChunkedOptions {
  segmentSeconds?: number;
  concurrency?: number;
}

const log = stepLog('[whisperx-chunked]');

const textList = (value: unknown): string[] | undefined =>
  Array.isArray(value) && value.length > 0 && value.every((item) => typeof item === 'string') ? (value as string[]) : undefined;

/** The location's `metadata.transcriptId` when it is a text, else the run's `executionId` when it is one, else "unknown". */
function transcriptIdOf(input: StepInput): string {
  const metadata = isPlainObject(input.data) && isPlainObject(input.data.metadata) ? input.data.metadata : undefined;
  if (typeof metadata?.transcriptId === 'string') return metadata.transcriptId;
  return typeof input.executionId === 'string' ? input.executionId : 'unknown';
}

export class WhisperXTranscriptionChunkedStep implements RecipeStep {
  id = 'whisperx-transcription-chunked';
  name = 'WhisperX Transcription (Chunked)';
  inputType: StepDataType = 'AudioLocation';
  outputType: StepDataType = 'WordJsonArray';
  dependsOn?: string[];
  costEstimate = WHISPERX_COST_PER_AUDIO_MINUTE;
  ui = { label: 'Chunk+Transcribe', colorClass: STEP_COLORS.transcription };

  private readonly segmentSeconds: number;
  private readonly concurrency: number;

  constructor(options: WhisperXChunkedOptions = {}) {
    this.segmentSeconds = options.segmentSeconds ?? DEFAULT_SEGMENT_SECONDS;
    this.concurrency = Math.max(1, Math.floor(options.concurrency ?? DEFAULT_CHUNK_CONCURRENCY) || 1);
  }

  async run(input: StepInput): Promise<StepOutput<WordJson[]>> {
    const startedAt = Date.now();
    const base = { stepId: this.id, executionId: input.executionId };
    const location = isPlainObject(input.data) ? input.data : {};
    const channelIndex = channelIndexOf(location);
    const transcriptId = transcriptIdOf(input);
    let segmentSeconds = this.segmentSeconds;

    const settings = await getUserSettings().catch(() => null);
    if (settings?.enableChunking === false) return new WhisperXTranscriptionStep().run(input);
    if (finiteNumber(settings?.segmentSeconds) && settings.segmentSeconds !== 0) segmentSeconds = settings.segmentSeconds;

    let entries: ChunkProgressEntry[];
    let totalSec: number;
    try {
      const preCut = textList(input.metadata?.mixChunkPaths);
      let files: string[];
      if (preCut) {
        // The chunker cut them: their length is its length, whatever the options say.
        files = preCut;
        segmentSeconds = CHUNK_SECONDS;
        const total = input.metadata?.totalDurationSec;
        totalSec = finiteNumber(total) && total !== 0 ? total : files.length * CHUNK_SECONDS;
      } else {
        const filePath = typeof location.filePath === 'string' ? location.filePath : '';
        totalSec = probeDurationSec((await ffprobeAudio(filePath)) as JsonValue);
        const cut = await segmentAudioFile(filePath, segmentSeconds, trimmedOrUndefined(input.executionId));
        files = Array.isArray(cut?.files) ? cut.files : [];
      }
      const length = segmentSeconds;
      entries = files.map((artifactPath, chunkIndex) => ({
        chunkIndex,
        startSec: chunkIndex * length,
        endSec: chunkEndSec(chunkIndex, length, Math.ceil(totalSec)),
        status: 'PENDING',
        artifactPath,
        wordCount: 0,
        error: null,
      }));
    } catch (error) {
      return createStepOutput([], { ...base, processingTime: Date.now() - startedAt, error: failureText(error) });
    }

    const words: WordJson[] = [];
    const rows: AiUsageEvent[] = [];
    const publish = progressPublisher(input, entries);
    await mapWithLimit(entries, this.concurrency, async (entry) => {
      entry.status = 'RUNNING';
      publish();
      try {
        const chunkWords = await this.transcribeChunk(entry, { input, transcriptId, channelIndex, rows });
        words.push(...chunkWords);
        entry.status = 'COMPLETED';
        entry.wordCount = chunkWords.length;
        publish();
        await deleteFile(entry.artifactPath).catch(() => {});
      } catch (error) {
        entry.status = 'FAILED';
        entry.error = failureText(error);
        publish();
      }
    });

    sortedByStart(words);
    this.traceFinish(rows, entries.length, transcriptId);
    const metadata: Record<string, unknown> = { durationSec: totalSec, segmentSeconds, chunkCount: entries.length };
    if (rows.length > 0) metadata.aiUsage = rows;
    const error =
      entries.length > 0 && entries.every((entry) => entry.status === 'FAILED')
        ? `All ${entries.length} chunks failed: ${entries[0].error ?? ''}`
        : undefined;
    return createStepOutput(words, { ...base, processingTime: Date.now() - startedAt, metadata, error });
  }

  /** Upload, create, poll and fetch one chunk; records the provisional and the final usage row. */
  private async transcribeChunk(
    entry: ChunkProgressEntry,
    run: { input: StepInput; transcriptId: string; channelIndex: number | undefined; rows: AiUsageEvent[] },
  ): Promise<WordJson[]> {
    const audioUrl = await uploadFileToReplicate(entry.artifactPath);
    const settings = await getUserSettings();
    requireReplicateToken(settings);
    const created = await createPredictionWithRetry(audioUrl, settings, log);
    const row = {
      id: randomUuid(),
      transcriptId: run.transcriptId,
      executionId: run.input.executionId || null,
      stepId: this.id,
      created,
      audioSecondsBilled: Math.max(0, entry.endSec - entry.startSec),
      costPerAudioMinute: WHISPERX_COST_PER_AUDIO_MINUTE,
      chunkIndex: entry.chunkIndex,
    };
    run.rows.push(asrUsageRow(row));
    const final = await pollPredictionToEnd(created, CHUNK_POLL_MS);
    run.rows.push(asrUsageRow({ ...row, final }));
    return whisperxSegmentsToWords(final.output, { offset: entry.startSec, channelIndex: run.channelIndex, missingEndAt: 'offset' });
  }

  private traceFinish(rows: readonly AiUsageEvent[], chunkCount: number, transcriptId: string): void {
    const context = { transcriptId, stepId: this.id };
    if (rows.length === 0) {
      usageTraceLog('whisperx_chunked', 'chunked ASR finished — no aiUsage rows recorded', { chunkCount }, context);
      return;
    }
    const priced = rows.filter((row) => typeof row.costUsd === 'number' && row.costUsd > 0).length;
    usageTraceLog(
      'whisperx_chunked',
      `chunked ASR finished — ${rows.length} usage row(s), ${priced} with costUsd > 0`,
      {
        chunkCount,
        rows: rows.map((row) => ({ chunk: row.stepOrder, costUsd: row.costUsd, predictionId: row.metadata?.predictionId })),
      },
      context,
    );
  }
}

/**
 * Publishes a snapshot of all entries: as a metadata event when the run has an
 * emit function, else by storing it, each store once the one before is done,
 * so an older snapshot never lands last; nothing without an execution id.
 */
function progressPublisher(input: StepInput, entries: readonly ChunkProgressEntry[]): () => void {
  const executionId = input.executionId;
  const emit = input.metadata?.[KIV_EMIT_METADATA_KEY];
  let stored: Promise<unknown> = Promise.resolve();
  return () => {
    if (!executionId) return;
    const snapshot = entries.map((entry) => ({ ...entry }));
    if (typeof emit === 'function') {
      try {
        (emit as EmitMetadata)({ kind: 'transcript.chunkProgress', value: snapshot });
      } catch {
        // Deliberately ignored: progress is bookkeeping.
      }
      return;
    }
    const text = JSON.stringify(snapshot);
    stored = stored.then(() => updateTranscriptChunkProgress(executionId, text)).catch(() => {});
  };
}
