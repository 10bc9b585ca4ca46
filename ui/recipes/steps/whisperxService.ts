// What both WhisperX steps do with the inference service: create a prediction
// (trying again on transient failures), poll it to its end and fetch it once
// more, turn its segments into words, and describe it as a usage row. The
// user's tokens are passed to the create command only, never to a log line.

import type { ReplicatePrediction, UserSettings } from '../../core/commandTypes';
import { createReplicatePrediction, getReplicatePrediction } from '../../core/desktopCommands';
import { failureText } from '../../core/failureText';
import { replicateCostFromPrediction, replicatePredictTimeSeconds } from '../pricing';
import type { WordJson } from '../stepContract';
import { type AiUsageEvent, asrIdempotencyKey, isPlainObject } from '../usage';
import { WHISPERX_MODEL_ID, whisperxModelVersion } from '../whisperxConfig';
import { finiteNumber, nonEmptyText, type StepLog, wait } from './stepSupport';

export const CREATE_ATTEMPTS = 3;
/** The wait after failed attempt a is a × this. */
export const CREATE_RETRY_STEP_MS = 2000;
export const TOKEN_MISSING = 'Replicate token not configured in settings';

const TRANSIENT_MARKERS = ['502', '503', '504', 'bad gateway', 'gateway timeout', 'temporar', 'timed out', 'econnreset', 'enotfound', 'network'];

/** The WhisperX input that the create command sends besides the audio URL, prompt and diarisation token. */
export const WHISPERX_FIXED_INPUT = {
  language: 'en',
  debug: false,
  diarization: true,
  align_output: true,
  batch_size: 2,
  temperature: 0,
  vad_onset: 0.5,
  vad_offset: 0.363,
  language_detection_min_prob: 0,
  language_detection_max_tries: 5,
} as const;

/** A failure worth another attempt: a gateway or network fault rather than a refusal. */
export function isTransientFailure(errorText: string): boolean {
  const text = errorText.toLowerCase();
  return TRANSIENT_MARKERS.some((marker) => text.includes(marker));
}

/** The user's inference token, or a failure when there is none. */
export function requireReplicateToken(settings: UserSettings | null): string {
  const token = settings?.replicateToken;
  if (!nonEmptyText(token)) throw new Error(TOKEN_MISSING);
  return token;
}

/** Up to 3 attempts; transient failures wait 2000 ms, then 4000 ms, before the next. */
export async function createPredictionWithRetry(audioUrl: string, settings: UserSettings | null, log: StepLog): Promise<ReplicatePrediction> {
  const apiToken = requireReplicateToken(settings);
  const hfToken = settings?.hfToken ?? '';
  for (let attempt = 1; ; attempt += 1) {
    try {
      return await createReplicatePrediction(audioUrl, undefined, whisperxModelVersion(), apiToken, hfToken, '');
    } catch (error) {
      const text = failureText(error);
      if (attempt >= CREATE_ATTEMPTS || !isTransientFailure(text)) throw error;
      const waitMs = attempt * CREATE_RETRY_STEP_MS;
      log.warn(`creating the prediction failed (attempt ${attempt} of ${CREATE_ATTEMPTS}), trying again in ${waitMs} ms: ${text}`);
      await wait(waitMs);
    }
  }
}

const stillRunning = (prediction: ReplicatePrediction) => prediction.status === 'starting' || prediction.status === 'processing';

/**
 * Polls the prediction, `intervalMs` before each request, while it runs; a
 * prediction that ends other than "succeeded" fails with "prediction <status>",
 * followed by the service's reason when the prediction carries one.
 * Resolves with one more fetch of the finished prediction.
 */
export async function pollPredictionToEnd(created: ReplicatePrediction, intervalMs: number): Promise<ReplicatePrediction> {
  let current = created;
  while (stillRunning(current)) {
    await wait(intervalMs);
    current = await getReplicatePrediction(created.id);
  }
  if (current.status !== 'succeeded') {
    const reason = current.error === undefined || current.error === null || current.error === '' ? '' : failureText(current.error);
    throw new Error(reason ? `prediction ${String(current.status)}: ${reason}` : `prediction ${String(current.status)}`);
  }
  return getReplicatePrediction(created.id);
}

// ---- Segments to words ----

export interface SegmentWordOptions {
  /** Seconds added to every time: the chunk's start on the timeline. */
  offset: number;
  /** The recording channel that overrides every speaker label. */
  channelIndex?: number;
  /** A segment without an end ends at its own start (one file) or at the offset (a chunk). */
  missingEndAt: 'segmentStart' | 'offset';
}

const numberOf = (value: unknown): number | undefined => {
  if (value === undefined || value === null || value === '') return undefined;
  const number = Number(value);
  return Number.isFinite(number) ? number : undefined;
};

const textOf = (value: unknown): string | undefined => (nonEmptyText(value) ? value : undefined);

function recognisedWord(start: number, end: number, word: string, speaker: string | undefined, confidence: number | undefined, channel: number | undefined): WordJson {
  return {
    start,
    end,
    word,
    ...(speaker === undefined ? {} : { speaker }),
    ...(confidence === undefined ? {} : { confidence }),
    punctuation: '',
    isFiller: false,
    isCorrected: false,
    ...(channel === undefined ? {} : { channel }),
    tokenOrigin: 'whisperx',
  };
}

/** The words of a WhisperX output's `segments` in segment order (no list counts as no segments). */
export function whisperxSegmentsToWords(output: unknown, options: SegmentWordOptions): WordJson[] {
  const { offset, channelIndex } = options;
  const segments = isPlainObject(output) && Array.isArray(output.segments) ? output.segments : [];
  const channelLabel = channelIndex === undefined ? undefined : `CHANNEL_${channelIndex}`;
  const words: WordJson[] = [];
  for (const segment of segments) {
    if (!isPlainObject(segment)) continue;
    const segmentStart = (numberOf(segment.start) ?? 0) + offset;
    const rawEnd = numberOf(segment.end);
    const segmentEnd = rawEnd !== undefined ? rawEnd + offset : options.missingEndAt === 'segmentStart' ? segmentStart : offset;
    const segmentSpeaker = textOf(segment.speaker);
    const entries = Array.isArray(segment.words) ? segment.words : [];

    if (entries.length > 0) {
      for (const entry of entries) {
        if (!isPlainObject(entry)) continue;
        const text = String(entry.word ?? entry.text ?? '').trim();
        if (text === '') continue;
        const start = numberOf(entry.start);
        const end = numberOf(entry.end);
        const confidence = finiteNumber(entry.confidence) ? entry.confidence : finiteNumber(entry.score) ? entry.score : undefined;
        words.push(
          recognisedWord(
            start === undefined ? segmentStart : start + offset,
            end === undefined ? segmentEnd : end + offset,
            text,
            channelLabel ?? textOf(entry.speaker) ?? segmentSpeaker,
            confidence,
            channelIndex,
          ),
        );
      }
      continue;
    }

    const pieces = String(segment.text ?? '').trim().split(/\s+/).filter((piece) => piece !== '');
    const share = pieces.length === 0 ? 0 : Math.max(0, segmentEnd - segmentStart) / pieces.length;
    pieces.forEach((piece, i) => {
      const start = segmentStart + i * share;
      const end = i === pieces.length - 1 ? segmentEnd : segmentStart + (i + 1) * share;
      words.push(recognisedWord(start, end, piece, channelLabel ?? segmentSpeaker, undefined, channelIndex));
    });
  }
  return words;
}

/** By `start`, words of equal start keeping their order. */
export const sortedByStart = (words: WordJson[]): WordJson[] => words.sort((a, b) => a.start - b.start);

/** The channel that `metadata.channelIndex` of the input location names, when it is a number. */
export function channelIndexOf(location: unknown): number | undefined {
  const metadata = isPlainObject(location) && isPlainObject(location.metadata) ? location.metadata : undefined;
  return finiteNumber(metadata?.channelIndex) ? metadata.channelIndex : undefined;
}

// ---- Usage rows ----

export interface AsrUsageRowInput {
  id: string;
  transcriptId: string;
  executionId: string | null;
  stepId: string;
  created: ReplicatePrediction;
  /** The finished prediction; absent for the provisional row recorded at creation. */
  final?: ReplicatePrediction;
  audioSecondsBilled: number | null;
  costPerAudioMinute: number;
  /** Set by the chunked step, whose rows carry the chunk and the stage. */
  chunkIndex?: number;
}

/** One usage row of a transcription prediction; the provisional and final rows of one prediction share id and key. */
export function asrUsageRow(input: AsrUsageRowInput): AiUsageEvent {
  const { created, final, chunkIndex } = input;
  const predictionId = created.id;
  // Provider facts of the finished prediction, else of the created one.
  const fact = (key: string): unknown => {
    const fromFinal = final?.[key];
    if (fromFinal !== undefined && fromFinal !== null) return fromFinal;
    const fromCreated = created[key];
    return fromCreated === undefined ? null : fromCreated;
  };
  const text = (key: string) => {
    const value = fact(key);
    return typeof value === 'string' ? value : null;
  };
  const metrics = fact('metrics');
  const usage = fact('usage');
  const replicate = {
    predictionId,
    requestId: text('requestId'),
    status: text('status'),
    createdAt: text('createdAt'),
    startedAt: text('startedAt'),
    completedAt: text('completedAt'),
    metrics,
    usage,
    error: fact('error'),
  };
  const costUsd = final
    ? replicateCostFromPrediction(
        { usage: final.usage, metrics: final.metrics, model: WHISPERX_MODEL_ID, audioSecondsBilled: input.audioSecondsBilled, costPerAudioMinute: input.costPerAudioMinute },
        { predictionId, transcriptId: input.transcriptId },
      )
    : null;
  const metadata: Record<string, unknown> = final
    ? { predictionId, replicate, metrics, usage, predictTimeSec: replicatePredictTimeSeconds(metrics) }
    : { predictionId, replicate };
  if (chunkIndex !== undefined) metadata.chunkIndex = chunkIndex;
  return {
    id: input.id,
    clientEventId: input.id,
    idempotencyKey: asrIdempotencyKey(input.transcriptId, input.stepId, predictionId),
    kind: 'ASR',
    provider: 'replicate',
    model: WHISPERX_MODEL_ID,
    createdAt: new Date().toISOString(),
    transcriptId: input.transcriptId,
    executionId: input.executionId,
    recipeIdSnapshot: null,
    stepIdSnapshot: input.stepId,
    stepOrder: chunkIndex ?? null,
    inputTokens: null,
    outputTokens: null,
    totalTokens: null,
    audioSecondsBilled: input.audioSecondsBilled,
    costUsd,
    externalRequestId: replicate.requestId,
    providerStatus: replicate.status,
    providerCreatedAt: replicate.createdAt,
    providerStartedAt: replicate.startedAt,
    providerCompletedAt: replicate.completedAt,
    metadata,
    sourceDevice: 'desktop',
    usageStage: chunkIndex === undefined ? null : 'audio-to-text',
  };
}
