// The word of a transcript, declared once: the stored record (`WordJson`, the
// shape a recipe writes and a package holds) and the lenient reading the
// editor works on (`EditorWord`, which carries fields it does not know). The
// narrower views a rule reads are picks of these, so a field cannot drift.

import { z } from 'zod';

export const TOKEN_ORIGINS = ['whisperx', 'llm', 'user'] as const;
export type TokenOrigin = (typeof TOKEN_ORIGINS)[number];

/** One recognised word, times in seconds on the transcript's timeline. */
export const WordJsonSchema = z.object({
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
  tokenOrigin: z.enum(TOKEN_ORIGINS).optional(),
});
export const WordJsonArraySchema = z.array(WordJsonSchema);
export type WordJson = z.infer<typeof WordJsonSchema>;

/** A timed word as the editor reads it; fields it does not know are carried along. */
export interface EditorWord extends Pick<WordJson, 'word' | 'start' | 'end' | 'speaker' | 'confidence' | 'channel' | 'confirmed'> {
  /** "whisperx", "llm" or "user"; any other value, or none, counts as unknown. */
  tokenOrigin?: string;
  [field: string]: unknown;
}

/** What a rule over time spans reads of a word. */
export type TimedWord = Pick<WordJson, 'start' | 'end'>;

/** A timed word with its text. */
export type TimedText = Pick<WordJson, 'start' | 'end' | 'word'>;
