// The page's declarations of the transcript document that packages and
// `.kiv.json` data files carry. Documents are read by the native rules; these
// schemas state the page's view of the shape and are applied to no data.

import { z } from 'zod';

/** The peaks of one audio file: `bins` min/max pairs over `duration` seconds. */
export const WaveformPeaksSidecarSchema = z.object({
  bins: z.number(),
  duration: z.number(),
  min: z.array(z.number()),
  max: z.array(z.number()),
});
export type WaveformPeaksSidecar = z.infer<typeof WaveformPeaksSidecarSchema>;

/** Peaks by channel key ("0", "1", ...). */
export const ChannelPeaksSidecarSchema = z.record(z.string(), WaveformPeaksSidecarSchema);
export type ChannelPeaksSidecar = z.infer<typeof ChannelPeaksSidecarSchema>;

// One recognised word and one recorded step result, as the document holds them.
const documentWordSchema = z.object({
  start: z.number().min(0),
  end: z.number().min(0),
  word: z.string(),
  speaker: z.string().optional(),
  confidence: z.number().min(0).max(1).optional(),
  punctuation: z.string().optional(),
  isFiller: z.boolean().optional(),
  isCorrected: z.boolean().optional(),
  verified: z.boolean().optional(),
  confirmed: z.boolean().optional(),
  confirmedAt: z.string().optional(),
  confirmedAs: z.enum(['auto', 'manual', 'edited']).optional(),
  channel: z.number().int().min(0).optional(),
  tokenOrigin: z.enum(['whisperx', 'llm', 'user']).optional(),
});

const documentStepResultSchema = z.object({
  stepId: z.string(),
  stepName: z.string(),
  success: z.boolean(),
  executionTime: z.number(),
  inputType: z.string().optional(),
  outputType: z.string().optional(),
  error: z.string().optional(),
  metadata: z.record(z.string(), z.unknown()).optional(),
});

const textKeyedObject = z.record(z.string(), z.unknown());

/**
 * The whole transcript document. Stricter than the native reader where the
 * page expects more (a version from 1, `audioPath`, `words` and
 * `paragraphs` required); optional keys may be absent but never null.
 * `audioChunks` is not declared and so is dropped from parsed data.
 */
export const KivTranscriptDocumentSchema = z.object({
  version: z.number().int().min(1).default(1),
  audioPath: z.string(),
  subtitlePath: z.string().optional(),
  words: z.array(documentWordSchema),
  paragraphs: z.array(
    z.object({ speaker: z.string(), start: z.number(), end: z.number(), text: z.string().optional() }),
  ),
  caseMetadata: textKeyedObject.optional(),
  scheduledStartAt: z.string().optional(),
  duration: z.number().optional(),
  selectionHistory: z.array(z.unknown()).optional(),
  checkpoints: z.array(z.unknown()).optional(),
  stepResults: z.array(documentStepResultSchema).optional(),
  status: z.string().optional(),
  reviewerStatus: z.string().optional(),
  progressPercent: z.number().optional(),
  channelFiles: textKeyedObject.optional(),
  activityAnalysis: textKeyedObject.optional(),
  waveformPeaks: WaveformPeaksSidecarSchema.optional(),
  channelPeaks: ChannelPeaksSidecarSchema.optional(),
  recipeId: z.string().optional(),
  updatedAt: z.string().optional(),
});
export type KivTranscriptDocument = z.infer<typeof KivTranscriptDocumentSchema>;
