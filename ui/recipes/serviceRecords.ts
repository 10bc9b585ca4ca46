// Shapes of the transcription service's WhisperX output, and the declared
// records of the correction, conversion and review stages. Declared only:
// nothing in the pipeline validates against them.

import { z } from 'zod';
import { AUDIO_FORMATS } from './stepContract';
import { HumanReadableTranscriptSchema } from './stepHelpers';

// ---- WhisperX as the inference service returns it ----

export const WhisperXWordSchema = z.object({
  end: z.number(),
  word: z.string(),
  score: z.number().min(0).max(1),
  start: z.number(),
  speaker: z.string(),
});
export const WhisperXWordArraySchema = z.array(WhisperXWordSchema);
export type WhisperXWord = z.infer<typeof WhisperXWordSchema>;

export const WhisperXSegmentSchema = z.object({
  end: z.number(),
  text: z.string(),
  start: z.number(),
  words: WhisperXWordArraySchema,
  speaker: z.string(),
});
export type WhisperXSegment = z.infer<typeof WhisperXSegmentSchema>;

export const WhisperXOutputSchema = z.object({
  segments: z.array(WhisperXSegmentSchema),
  detected_language: z.string(),
});
export type WhisperXOutput = z.infer<typeof WhisperXOutputSchema>;

export const WhisperXResponseSchema = z.object({
  completed_at: z.iso.datetime({ offset: true }),
  created_at: z.iso.datetime({ offset: true }),
  error: z.string().nullable(),
  id: z.string(),
  input: z.object({
    debug: z.boolean(),
    language: z.string(),
    vad_onset: z.number(),
    audio_file: z.url(),
    batch_size: z.number().int(),
    vad_offset: z.number(),
    diarization: z.boolean(),
    temperature: z.number(),
    align_output: z.boolean(),
    initial_prompt: z.string(),
    huggingface_access_token: z.string(),
    language_detection_min_prob: z.number(),
    language_detection_max_tries: z.number().int(),
  }),
  metrics: z.object({ predict_time: z.number(), total_time: z.number() }),
  output: WhisperXOutputSchema.nullable(),
  started_at: z.iso.datetime({ offset: true }),
  source: z.string(),
  status: z.enum(['succeeded', 'failed', 'canceled', 'processing']),
  urls: z.object({ get: z.string(), cancel: z.string(), web: z.string() }),
  model: z.string(),
  version: z.string(),
});
export type WhisperXResponse = z.infer<typeof WhisperXResponseSchema>;

// ---- Correction, conversion and review records ----

export const GrammarSegmentSchema = z.object({
  id: z.string(),
  speaker: z.string(),
  start: z.number(),
  end: z.number(),
  originalText: z.string(),
  wordIndices: z.array(z.number()),
  wordCount: z.number(),
});

export const GrammarCorrectionSchema = z.object({
  segmentId: z.string(),
  originalText: z.string(),
  correctedText: z.string(),
  corrections: z.array(
    z.object({
      type: z.enum(['spelling', 'grammar', 'punctuation', 'capitalization']),
      original: z.string(),
      corrected: z.string(),
      position: z.number().int().optional(),
    }),
  ),
});

export const GrammarCorrectionRequestSchema = z.object({
  segments: z.array(GrammarSegmentSchema),
  model: z.string(),
  temperature: z.number().default(0.1),
  maxTokens: z.number().default(4000),
  contextPrompt: z.string().optional(),
});

const ConfidenceSchema = z.enum(['LOW', 'MEDIUM', 'HIGH']);

export const GrammarCorrectionResponseSchema = z.object({
  corrections: z.array(GrammarCorrectionSchema),
  confidence: ConfidenceSchema,
  totalCorrections: z.number(),
  rawOutput: z.string(),
});

export const EntityCorrectionSchema = z.object({
  type: z.enum(['person', 'place', 'organization', 'legal_term', 'case_reference']),
  original: z.string(),
  corrected: z.string(),
  confidence: z.number(),
  occurrences: z.number(),
});

export const SpeakerCorrectionSchema = z.object({
  startMs: z.number(),
  endMs: z.number().optional(),
  oldLabel: z.string(),
  newLabel: z.string(),
});

export const SpeakerCorrectionRequestSchema = z.object({
  transcript: HumanReadableTranscriptSchema,
  contextPrompt: z.string().optional(),
  model: z.string(),
  temperature: z.number().default(0.2),
  maxTokens: z.number().default(3000),
});

export const SpeakerCorrectionResponseSchema = z.object({
  corrections: z.array(SpeakerCorrectionSchema),
  confidence: ConfidenceSchema,
  rawOutput: z.string(),
});

export const SpellingSuggestionSchema = z.object({
  original: z.string(),
  corrected: z.string(),
  reason: z.string().optional(),
  wordIndex: z.number().int().optional(),
});

export const TrmToMp3ConfigSchema = z.object({
  quality: z.number().int().min(0).max(9).default(2),
  bitrate: z.string().optional(),
  overwrite: z.boolean().default(true),
});

export const AudioBlobSchema = z.object({
  id: z.string(),
  data: z.instanceof(Uint8Array),
  format: z.enum(AUDIO_FORMATS),
  channels: z.number().int().min(1).max(8),
  sampleRate: z.number().int().min(8000).max(192000),
  duration: z.number().positive(),
  fileSize: z.number().int().positive(),
  checksum: z.string(),
  metadata: z.record(z.string(), z.unknown()).optional(),
  createdAt: z.coerce.date().default(() => new Date()),
});

export const DualTrackDataSchema = z.object({
  wordLevelData: WhisperXWordArraySchema,
  renderedTranscript: z.string(),
  metadata: z.object({
    totalWords: z.number(),
    totalDuration: z.number(),
    speakerCount: z.number(),
    lastModifiedBy: z.string().optional(),
    wordLevelModified: z.boolean().default(false),
    renderedModified: z.boolean().default(false),
  }),
});
