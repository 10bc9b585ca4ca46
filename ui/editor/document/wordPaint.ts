// Word states painted over a segment's text with the engine's custom
// highlights (`CSS.highlights`), where it has them. The listen trail marks a
// word heard a few times a second while a recording plays; as a decoration,
// each mark cut the paragraph's text nodes anew, and the engine laid out and
// painted the whole paragraph again. A highlight changes no node: the engine
// repaints the ranges that changed and lays out nothing.

import type { EditorView } from 'prosemirror-view';
import type { WordState } from './segmentModel';

/** The states painted as highlights rather than drawn as decorations, where the engine can. */
export const PAINTED_STATES: ReadonlySet<WordState> = new Set(['heard']);

/** The highlight a painted state is registered under, styled as `::highlight(kiv-word-heard)`. */
export const highlightName = (state: WordState) => `kiv-word-${state}`;

/** A run of words in one painted state, as document positions of a segment. */
export interface PaintedRun {
  from: number;
  to: number;
  state: WordState;
}

/** Whether this engine paints highlights; without them every state is a decoration. */
export function paintsWords(): boolean {
  return typeof CSS !== 'undefined' && typeof CSS.highlights === 'object' && typeof Highlight === 'function';
}

interface PaintedRange {
  state: WordState;
  range: StaticRange;
}

// What each attached segment painted last, to take out of the highlights again.
const painted = new Map<object, PaintedRange[]>();

function highlightOf(state: WordState): Highlight {
  const name = highlightName(state);
  let highlight = CSS.highlights.get(name);
  if (!highlight) {
    highlight = new Highlight();
    CSS.highlights.set(name, highlight);
  }
  return highlight;
}

const sameRange = (a: PaintedRange, b: PaintedRange) =>
  a.state === b.state &&
  a.range.startContainer === b.range.startContainer &&
  a.range.startOffset === b.range.startOffset &&
  a.range.endContainer === b.range.endContainer &&
  a.range.endOffset === b.range.endOffset;

/**
 * Paints `runs` over the view's text for `owner`, in place of what it painted
 * before. Ranges that still cover the same nodes and offsets are left as they
 * are, so a view update that moved neither repaints nothing.
 */
export function paintRuns(owner: object, view: EditorView, runs: readonly PaintedRun[]): void {
  const next: PaintedRange[] = runs.map(({ from, to, state }) => {
    const start = view.domAtPos(from, 1);
    const end = view.domAtPos(to, -1);
    const range = new StaticRange({ startContainer: start.node, startOffset: start.offset, endContainer: end.node, endOffset: end.offset });
    return { state, range };
  });
  const previous = painted.get(owner) ?? [];
  if (previous.length === next.length && previous.every((entry, i) => sameRange(entry, next[i]))) return;
  for (const { state, range } of previous) highlightOf(state).delete(range);
  for (const { state, range } of next) highlightOf(state).add(range);
  if (next.length > 0) painted.set(owner, next);
  else painted.delete(owner);
}

/** Takes out what `owner` painted (its view is going). */
export function clearPaint(owner: object): void {
  const previous = painted.get(owner);
  if (!previous) return;
  for (const { state, range } of previous) highlightOf(state).delete(range);
  painted.delete(owner);
}
