// Speaker segments and the lookups that place a time or a caret in them,
// shared by the segment editor, the proofreader and the review panels.

import { z } from 'zod';
import { readSpeakerSummarySegments, readStepResults } from '../core/records';
import type { WordJson } from './word';
import { tokenSpans } from './wordTiming';

/** A run of consecutive words of one speaker. */
export const SpeakerSegmentSchema = z.object({
  speaker: z.string(),
  start: z.number(),
  end: z.number(),
  text: z.string(),
  wordCount: z.number().int(),
});
export type SpeakerSegment = z.infer<typeof SpeakerSegmentSchema>;

type SegmentSourceWord = Pick<WordJson, 'word' | 'start' | 'end' | 'speaker'>;

const SUMMARY_STEP = 'speaker-summary';

function summarySegments(stepResultsText: string | null | undefined): SpeakerSegment[] | undefined {
  for (const result of readStepResults(stepResultsText)) {
    if (result.stepId !== SUMMARY_STEP) continue;
    const segments = readSpeakerSummarySegments(result.metadata);
    if (segments) return segments as SpeakerSegment[];
  }
  return undefined;
}

/**
 * The speaker-summary step's segments from a transcript's step results, or,
 * without them, consecutive words of one label (break markers removed) as segments.
 */
export function speakerSegmentsFor(stepResultsText: string | null | undefined, words: readonly SegmentSourceWord[]): SpeakerSegment[] {
  const stored = summarySegments(stepResultsText);
  if (stored) return stored;
  const segments: SpeakerSegment[] = [];
  let run: SegmentSourceWord[] = [];
  let label = '';
  const close = () => {
    if (run.length === 0) return;
    segments.push({
      speaker: label,
      start: run[0].start,
      end: run[run.length - 1].end,
      text: run.map((word) => word.word).join(' '),
      wordCount: run.length,
    });
  };
  for (const word of words) {
    const speaker = (word.speaker ?? '').replace(/\u200B/g, '');
    if (run.length > 0 && speaker !== label) {
      close();
      run = [];
    }
    label = speaker;
    run.push(word);
  }
  close();
  return segments;
}

export const NEXT_SEGMENT_WINDOW_SEC = 10;

/** The start of the first segment after the first one that begins after t and within the window. */
export function nextSegmentStartWithin(
  segments: readonly { start: number }[],
  t: number,
  windowSec = NEXT_SEGMENT_WINDOW_SEC,
): number | undefined {
  for (let i = 1; i < segments.length; i++) {
    const start = segments[i].start;
    if (t < start && start <= t + windowSec) return start;
  }
  return undefined;
}

export interface TimedBlock {
  rowStart: number;
  rowEnd: number;
}

// Block edges come from rounded word times; a playhead on the edge belongs to the block.
const EDGE_SEC = 0.001;

/** The block holding t (edges widened by 1 ms), else the last block begun by t, else 0. */
export function blockIndexAtTime(blocks: readonly TimedBlock[], t: number): number {
  if (blocks.length === 0 || !Number.isFinite(t)) return 0;
  const holding = blocks.findIndex((block) => block.rowStart - EDGE_SEC <= t && t <= block.rowEnd + EDGE_SEC);
  if (holding >= 0) return holding;
  const begun = blocks.findLastIndex((block) => block.rowStart <= t + EDGE_SEC);
  return begun >= 0 ? begun : 0;
}

/** The token a caret offset points at; the end of a token counts as the next one, past the last as the last. */
export function wordIndexAtOffset(text: string, offset: number): number {
  const spans = tokenSpans(text);
  for (let i = 0; i < spans.length; i++) {
    if (spans[i].start <= offset && offset < spans[i].end) return i;
    if (offset === spans[i].end && i < spans.length - 1) return i + 1;
  }
  if (spans.length > 0 && offset >= spans[spans.length - 1].end) return spans.length - 1;
  return 0;
}
