// The contract every pipeline step obeys: the data tags, the records that
// flow between steps, the input and output envelopes, the recorded step
// result and the metadata events. The schemas declare shapes and ranges;
// the engine never validates step data against them.

import { z } from 'zod';
import { type WordJson, WordJsonArraySchema, WordJsonSchema } from '../transcript';

// ---- Data tags ----

export const STEP_DATA_TYPES = [
  'AudioLocation',
  'AudioLocationArray',
  'WordJsonArray',
  'WordJsonArrayArray',
  'ChannelSplitOutput',
  'ChannelChunkManifest',
  'ActivityAnalysisOutput',
] as const;
export const StepDataTypeSchema = z.enum(STEP_DATA_TYPES);
/** What flows between two steps; a tag followed by "Array" is a list of that data. */
export type StepDataType = z.infer<typeof StepDataTypeSchema>;

// ---- AudioLocation ----

export const AUDIO_FORMATS = ['mp3', 'm4a', 'trm', 'wav'] as const;

/** A handle to one audio file passed between steps and commands. */
export const AudioLocationSchema = z.object({
  filePath: z.string(),
  fileName: z.string(),
  // Locations made from a path alone carry 0; the schema still declares the real range.
  fileSize: z.number().int().positive(),
  format: z.enum(AUDIO_FORMATS),
  duration: z.number().positive().optional(),
  checksum: z.string().optional(),
  metadata: z.record(z.string(), z.unknown()).optional(),
  createdAt: z.coerce.date().default(() => new Date()),
});
export type AudioLocation = z.infer<typeof AudioLocationSchema>;

// ---- WordJson ----

// The word record is the transcript's own; the steps read it as part of their contract.
export { type WordJson, WordJsonArraySchema, WordJsonSchema };

/** A word with what is derived from it and its neighbour. */
export type WordJsonRuntime = WordJson & { duration: number; isSilence: boolean; isSpeakerChange: boolean };

/** The derived view of a word list: a speaker change needs a speaker on both words. */
export function toWordJsonRuntime(words: readonly WordJson[]): WordJsonRuntime[] {
  return words.map((word, index) => {
    const before = index > 0 ? words[index - 1] : undefined;
    const isSpeakerChange = Boolean(before?.speaker && word.speaker && before.speaker !== word.speaker);
    const isSilence = word.word.trim() === '' || word.word === '[silence]';
    return { ...word, duration: word.end - word.start, isSilence, isSpeakerChange };
  });
}

// ---- Channel and activity records ----

/** The channels of one multi-channel recording; element 0 of `channelPaths` is channel 1. */
export const ChannelSplitOutputSchema = z.object({
  allMixPath: z.string(),
  channelPaths: z.array(z.string()),
  probe: z.unknown().nullable(),
});
export type ChannelSplitOutput = z.infer<typeof ChannelSplitOutputSchema>;

/** The chunked channels of one or more recordings, chunks in time order. */
export const ChannelChunkManifestSchema = z.object({
  totalDurationSec: z.number(),
  mixChunkPaths: z.array(z.string()),
  channelChunkPaths: z.tuple([z.array(z.string()), z.array(z.string()), z.array(z.string()), z.array(z.string())]),
  transcriptId: z.string(),
  /** The full-length tracks the chunks were cut from. */
  allMixPath: z.string().optional(),
  channelPaths: z.array(z.string()).optional(),
});
export type ChannelChunkManifest = z.infer<typeof ChannelChunkManifestSchema>;

export const ActivityIntervalSchema = z.object({ start: z.number(), end: z.number(), avgLevel: z.number() });
export const SilencePeriodSchema = z.object({ start: z.number(), end: z.number() });

/** Speech activity of one file. */
export const ActivityAnalysisOutputSchema = z.object({
  firstSpeechStart: z.number(),
  firstSpeechText: z.string().optional(),
  recordingStartTime: z.string().optional(),
  activityIntervals: z.array(ActivityIntervalSchema),
  silencePeriods: z.array(SilencePeriodSchema),
});
export type ActivityAnalysisOutput = z.infer<typeof ActivityAnalysisOutputSchema>;

// ---- Metadata events ----

/** The key under which a step finds the emit function in its input metadata. */
export const KIV_EMIT_METADATA_KEY = '__kivEmit';

export const METADATA_EVENT_KINDS = [
  'timing.step',
  'usage.aiEvent',
  'transcript.chunkProgress',
  'transcript.words',
  'timing.milestone',
  'timing.job',
  'audio.fileUrl',
  'audio.channelFiles',
  'audio.probe',
  'audio.channelConfig',
  'audio.duration',
  'peaks.mix',
  'peaks.channels',
  'overtalk.regions',
  'telemetry.append',
] as const;
export type MetadataEventKind = (typeof METADATA_EVENT_KINDS)[number];

/** A side result of a step; sinks ignore kinds they do not know. */
export interface MetadataEvent {
  kind: MetadataEventKind | (string & {});
  value: unknown;
}

/** Where an event comes from; `transcriptId` is the run's execution id. */
export interface MetadataEventContext {
  transcriptId: string;
  stepId: string;
  executionId: string;
}

export interface MetadataSink {
  id: string;
  /** Resolves when the event is stored. */
  handle(event: MetadataEvent, context: MetadataEventContext): Promise<void>;
}

/** The function found under the emit key: hands the event to the sinks and returns at once. */
export type EmitMetadata = (event: MetadataEvent) => void;

// ---- Envelopes ----

export type StepMetadata = Record<string, unknown>;

export interface StepInput<T = unknown> {
  data: T;
  /** The run's metadata as merged so far, with the emit function under the emit key. */
  metadata?: StepMetadata;
  stepId?: string;
  executionId?: string;
  timestamp: Date;
}

export interface StepOutput<T = unknown> {
  data: T;
  /** Side results (e.g. `aiUsage`), merged into the run's metadata. */
  metadata?: StepMetadata;
  stepId?: string;
  executionId?: string;
  /** Milliseconds the step took by its own measure. */
  processingTime?: number;
  cost?: number;
  tokensUsed?: number;
  /** True exactly when `error` is empty or absent. */
  success: boolean;
  error?: string;
  processingLog?: Record<string, unknown>;
  timestamp: Date;
}

/** The recorded result of one step of a run, stored with the transcript. */
export const KivStepResultSchema = z.object({
  stepId: z.string(),
  stepName: z.string(),
  success: z.boolean(),
  executionTime: z.number(),
  inputType: z.string().optional(),
  outputType: z.string().optional(),
  error: z.string().optional(),
  metadata: z.record(z.string(), z.unknown()).optional(),
});
export type StepExecutionResult = z.infer<typeof KivStepResultSchema>;

/** A pipeline step; it holds no state between runs apart from its configuration. */
export interface RecipeStep {
  id: string;
  name: string;
  inputType: StepDataType;
  outputType: StepDataType;
  /** Parents; absent or empty means the step before it in the recipe. */
  dependsOn?: string[];
  costEstimate?: number;
  /** Absent for a step without a badge of its own. */
  ui?: { label: string; colorClass: string };
  run(input: StepInput): Promise<StepOutput>;
}

export interface StepInputOptions {
  metadata?: StepMetadata;
  stepId?: string;
  executionId?: string;
}

export function createStepInput<T>(data: T, options: StepInputOptions = {}): StepInput<T> {
  return { data, metadata: options.metadata, stepId: options.stepId, executionId: options.executionId, timestamp: new Date() };
}

export interface StepOutputOptions {
  metadata?: StepMetadata;
  stepId?: string;
  executionId?: string;
  processingTime?: number;
  cost?: number;
  tokensUsed?: number;
  error?: string;
  processingLog?: Record<string, unknown>;
}

/** The output envelope, with one console line saying how the step ended. */
export function createStepOutput<T>(data: T, options: StepOutputOptions = {}): StepOutput<T> {
  const success = !options.error;
  const timestamp = new Date();
  const prefix = `${timestamp.toISOString()}${options.stepId ? ` [${options.stepId}]` : ''}`;
  if (success) {
    const dataSummary = Array.isArray(data) ? `items=${data.length}` : undefined;
    console.log(`${prefix} Step succeeded in ${options.processingTime ?? 'N/A'}ms`, { meta: options.metadata, dataSummary, cost: options.cost });
  } else {
    console.error(`${prefix} Step failed: ${options.error}`, { meta: options.metadata });
  }
  return {
    data,
    metadata: options.metadata,
    stepId: options.stepId,
    executionId: options.executionId,
    processingTime: options.processingTime,
    cost: options.cost,
    tokensUsed: options.tokensUsed,
    success,
    error: options.error,
    processingLog: options.processingLog,
    timestamp,
  };
}
