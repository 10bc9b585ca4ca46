// Small pure helpers the steps share: audio format from a path, speaker
// segments and their text for a language model, and the loudness arithmetic
// of the channel analysis.

import { z } from 'zod';
import { type SpeakerSegment, SpeakerSegmentSchema } from '../transcript';
import type { AudioLocation, WordJson } from './stepContract';

export const HumanReadableTranscriptSchema = z.object({
  segments: z.array(SpeakerSegmentSchema),
  renderedText: z.string(),
  speakerList: z.array(z.string()),
  totalDuration: z.number(),
  totalWords: z.number().int(),
});
export type HumanReadableTranscript = z.infer<typeof HumanReadableTranscriptSchema>;

/** The guard added to the divisor of `normalizeRelativeRms`. */
export const RMS_NORM_EPS = 1e-6;

/** The container named by the last path component's extension (either slash); "mp3" for anything else. */
export function inferAudioFormatFromPath(path: string): AudioLocation['format'] {
  const name = path.split(/[/\\]/).pop() ?? '';
  const dot = name.lastIndexOf('.');
  const extension = dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
  return extension === 'wav' || extension === 'm4a' || extension === 'trm' ? extension : 'mp3';
}

/** Consecutive words of an equal speaker (a missing one included) as one segment each. */
export function groupWordsBySpeaker(words: readonly WordJson[]): SpeakerSegment[] {
  const segments: SpeakerSegment[] = [];
  let runSpeaker: string | undefined;
  let run: WordJson[] = [];
  const close = () => {
    if (run.length === 0) return;
    segments.push({
      // The schema's speaker is text; a run without one carries the empty text.
      speaker: runSpeaker ?? '',
      start: run[0].start,
      end: run[run.length - 1].end,
      text: run.map((word) => word.word).join(' '),
      wordCount: run.length,
    });
  };
  for (const word of words) {
    if (run.length > 0 && word.speaker !== runSpeaker) {
      close();
      run = [];
    }
    runSpeaker = word.speaker;
    run.push(word);
  }
  close();
  return segments;
}

/** One "[startMs:endMs] speaker: text" line per segment. */
export function renderTranscriptForLLM(segments: readonly SpeakerSegment[]): string {
  return segments
    .map((segment) => `[${Math.round(segment.start * 1000)}:${Math.round(segment.end * 1000)}] ${segment.speaker}: ${segment.text}`)
    .join('\n');
}

/** Each value relative to the loudest; all zeros stay zeros. */
export function normalizeRelativeRms(values: readonly number[]): number[] {
  if (values.length === 0) return [];
  // A loop, not Math.max(...values): loudness series can outgrow the argument limit.
  const divisor = values.reduce((largest, value) => (value > largest ? value : largest), 0) + RMS_NORM_EPS;
  return values.map((value) => value / divisor);
}

/** The index of the largest finite value and its lead over the runner-up (a missing one counts as 0). */
export function argmaxWithGap(values: readonly number[]): { winner: number; margin: number } | null {
  let winner = -1;
  let best = -Infinity;
  let second = -Infinity;
  values.forEach((value, index) => {
    if (!Number.isFinite(value)) return;
    if (value > best) {
      second = best;
      best = value;
      winner = index;
    } else if (value > second) {
      second = value;
    }
  });
  if (winner < 0) return null;
  return { winner, margin: best - (second === -Infinity ? 0 : second) };
}
