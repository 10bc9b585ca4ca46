// The page's declarations of the transcript document that packages and
// `.kiv.json` data files carry. Documents are read by the native rules; these
// schemas state the page's view of the shape and are applied to no data.

import { z } from 'zod';
import { WordJsonArraySchema } from '../transcript';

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

// One recorded step result, as the document holds it.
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
  words: WordJsonArraySchema,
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
