// The keys of a focused segment, as decisions over the key and the editor
// state, so the rules read (and are tested) apart from the view.

import type { EditorState } from 'prosemirror-state';
import { caretOffset, segmentText } from './segmentModel';

/** The attribute every segment's editor element carries. */
export const SEGMENT_EDITOR_ATTRIBUTE = 'data-segment-namespace';

/** Whether the target is a segment's editor or lies inside one. */
export const inSegmentEditor = (target: EventTarget | null) => target instanceof Element && target.closest(`[${SEGMENT_EDITOR_ATTRIBUTE}]`) !== null;

/** Two Spaces within this many milliseconds toggle playback. */
export const DOUBLE_SPACE_MS = 380;

export interface SegmentKey {
  key: string;
  shiftKey?: boolean;
  altKey?: boolean;
  ctrlKey?: boolean;
  metaKey?: boolean;
  /** Auto-repeat of a held key. */
  repeat?: boolean;
}

/** What a key does in a segment; none leaves it to the editor. */
export type SegmentKeyAction = 'swallow' | 'split' | 'previous-segment' | 'next-segment' | 'toggle-playback' | 'leave';

const hasModifier = (event: SegmentKey) => Boolean(event.shiftKey || event.altKey || event.ctrlKey || event.metaKey);

const collapsedAt = (state: EditorState, offset: number) => state.selection.empty && caretOffset(state) === offset;
const atStart = (state: EditorState) => collapsedAt(state, 0);
const atEnd = (state: EditorState) => collapsedAt(state, segmentText(state).length);

/**
 * The action of a key other than Space (see `DoubleSpace`). Backspace and
 * Delete are swallowed only at a collapsed caret on the segment's edge, so
 * segments never join by keys while a selection can still be deleted.
 */
export function segmentKeyAction(event: SegmentKey, state: EditorState): SegmentKeyAction | null {
  if (event.ctrlKey || event.metaKey || event.altKey) return null;
  switch (event.key) {
    case 'Backspace':
      return atStart(state) ? 'swallow' : null;
    case 'Delete':
      return atEnd(state) ? 'swallow' : null;
    case 'Enter':
      // Shift+Enter neither splits nor breaks the line.
      return event.shiftKey ? 'swallow' : 'split';
    case 'ArrowUp':
      return !event.shiftKey && atStart(state) ? 'previous-segment' : null;
    case 'ArrowDown':
      return !event.shiftKey && atEnd(state) ? 'next-segment' : null;
    case 'Escape':
      // Out of the text, so the page's keys act again; the edit commits as on any blur.
      return 'leave';
    default:
      return null;
  }
}

/**
 * Counts Spaces: the second plain, unrepeated Space within 380 ms of the first
 * toggles playback (and is not typed); any other key starts the count again.
 */
export class DoubleSpace {
  private firstAt: number | null = null;

  /** Whether this key is the second Space; `now` in milliseconds. */
  press(event: SegmentKey, now: number): boolean {
    if (event.key !== ' ' || hasModifier(event) || event.repeat) {
      this.firstAt = null;
      return false;
    }
    if (this.firstAt !== null && now - this.firstAt <= DOUBLE_SPACE_MS) {
      this.firstAt = null;
      return true;
    }
    this.firstAt = now;
    return false;
  }

  reset(): void {
    this.firstAt = null;
  }
}
