// The four derived views of the older data model: an entity schema widened by
// a few fields, with the conversion applied once the record has validated.

import { z } from 'zod';
import { ExecutionEntitySchema, ProjectEntitySchema, SourceFileEntitySchema, TranscriptEntitySchema } from './legacyModel';

const count = z.number().int().default(0);

/** An execution with its length in whole seconds: from its two times when both are set, else its processing time. */
export const ExecutionViewSchema = ExecutionEntitySchema.extend({ durationSeconds: count }).transform((execution) => ({
  ...execution,
  durationSeconds:
    execution.startedAt && execution.completedAt
      ? Math.round((execution.completedAt.getTime() - execution.startedAt.getTime()) / 1000)
      : (execution.processingTime ?? 0),
}));

/** A project with its counts, a missing one being 0. */
export const ProjectViewSchema = ProjectEntitySchema.extend({ sourceFileCount: count, transcriptCount: count });

/** A source file with its version count and its duration as "2m 6s". */
export const SourceFileViewSchema = SourceFileEntitySchema.extend({
  transcriptVersionCount: count,
  prettyDuration: z.string().optional(),
}).transform((file) => ({ ...file, prettyDuration: prettyDuration(file.duration) }));

/** A transcript with the number of its gospel words (0 unless they are a list). */
export const TranscriptViewSchema = TranscriptEntitySchema.extend({
  wordCount: z.number().int(),
  werScore: z.number().optional(),
}).transform((transcript) => ({
  ...transcript,
  wordCount: Array.isArray(transcript.gospelWordsJson) ? transcript.gospelWordsJson.length : 0,
}));

/** Whole minutes, then the remaining seconds rounded: 125.6 gives "2m 6s", null "0m 0s". */
export function prettyDuration(duration: number | null): string {
  const seconds = duration ?? 0;
  const minutes = Math.floor(seconds / 60);
  return `${minutes}m ${Math.round(seconds - minutes * 60)}s`;
}

export type ExecutionView = z.infer<typeof ExecutionViewSchema>;
export type ProjectView = z.infer<typeof ProjectViewSchema>;
export type SourceFileView = z.infer<typeof SourceFileViewSchema>;
export type TranscriptView = z.infer<typeof TranscriptViewSchema>;
