// The reference comparison's rules: where a transcript's reference file lies
// by convention, what text a reference file gives, and the line difference
// from the reference to the page's text.

import { type ChangeObject, diffLines } from 'diff';
import type { Transcript } from '../../core/commandTypes';
import { readChannelFiles, readReferenceFile } from '../../core/records';

export type DifferencePart = ChangeObject<string>;

/** Longest time the line difference may take; past it there is no difference to show. */
export const DIFFERENCE_TIME_LIMIT_MS = 2000;

/** The audio path with its last extension replaced by ".debug.txt", or null without audio. */
export function conventionalReferencePath(transcript: Pick<Transcript, 'fileUrl' | 'channelFiles'> | null): string | null {
  if (!transcript) return null;
  const files = readChannelFiles(transcript.channelFiles);
  const audio = transcript.fileUrl || files?.allMixPath || files?.channelPaths?.[0];
  if (!audio) return null;
  const slash = audio.lastIndexOf('/');
  const dot = audio.lastIndexOf('.');
  return `${dot > slash + 1 ? audio.slice(0, dot) : audio}.debug.txt`;
}

/** A JSON object gives its `fullText`, else its words joined with spaces; any other text is itself. */
export function referenceTextOf(fileText: string): string {
  if (!fileText.trim().startsWith('{')) return fileText;
  const reference = readReferenceFile(fileText);
  if (!reference) return fileText;
  if (reference.fullText !== undefined) return reference.fullText;
  return reference.words
    .map(({ word, text }) => word ?? text ?? '')
    .filter((word) => word !== '')
    .join(' ');
}

/**
 * The line difference (each line with its line break one token, compared
 * exactly), computed without blocking the page and given up after the limit:
 * `done` receives the parts in order, or null when it ran out of time.
 */
export function lineDifference(reference: string, app: string, done: (parts: DifferencePart[] | null) => void, timeLimitMs = DIFFERENCE_TIME_LIMIT_MS): void {
  diffLines(reference, app, { timeout: timeLimitMs, callback: (parts) => done(parts ?? null) });
}
