// The selection menu's and the word inspector's rules as plain functions:
// the words of a range, the menu's place, the range header, the inspector's
// payload, its stored and default positions and the drag clamp.

import type { TimeRange } from '../../playback';
import { readStoredPosition } from '../../core/records';
import { formatMinutesSeconds } from '../../transcript';

export const MENU_WIDTH_RESERVE = 260;
export const WINDOW_MARGIN = 8;
export const MENU_POINTER_OFFSET = 4;
export const INSPECTOR_DEFAULT_SIZE = { width: 380, height: 240 };
export const DEFAULT_WINDOW_SIZE = { width: 1200, height: 800 };
export const INSPECTOR_POSITION_KEY = 'kiv-proofreader-json-inspector-pos';

export interface Size {
  width: number;
  height: number;
}

export interface Position {
  left: number;
  top: number;
}

export interface InspectorPayload<W = unknown> {
  source: 'contextMenu' | 'floating';
  timeRangeSec: TimeRange;
  wordCount: number;
  words: W[];
}

// The lower bound wins when the window is too small for the upper one.
const clamp = (value: number, low: number, high: number) => Math.max(low, Math.min(high, value));

export const isUsableRange = (range: TimeRange | null | undefined): range is TimeRange => !!range && range.end > range.start;

/** The words whose end is after the range's start and whose start is before its end. */
export function wordsInRange<W extends { start: number; end: number }>(words: readonly W[], range: TimeRange): W[] {
  return words.filter((word) => Number(word.end) > range.start && Number(word.start) < range.end);
}

/** The window's size, or the default one where none is known. */
export function windowSize(): Size {
  if (typeof window === 'undefined' || !(window.innerWidth > 0) || !(window.innerHeight > 0)) return DEFAULT_WINDOW_SIZE;
  return { width: window.innerWidth, height: window.innerHeight };
}

/** The menu's place at a pointer: inside the window with room for its width, just below the pointer. */
export function menuPosition(clientX: number, clientY: number, size: Size): Position {
  return {
    left: clamp(clientX, WINDOW_MARGIN, size.width - MENU_WIDTH_RESERVE - WINDOW_MARGIN),
    top: clamp(clientY + MENU_POINTER_OFFSET, WINDOW_MARGIN, size.height - WINDOW_MARGIN),
  };
}

/** "1:05 – 1:12". */
export const rangeHeader = (range: TimeRange) => `${formatMinutesSeconds(range.start)} – ${formatMinutesSeconds(range.end)}`;

export function inspectorPayload<W extends { start: number; end: number }>(source: InspectorPayload['source'], range: TimeRange, words: readonly W[]): InspectorPayload<W> {
  const inRange = wordsInRange(words, range);
  return { source, timeRangeSec: { start: range.start, end: range.end }, wordCount: inRange.length, words: inRange };
}

/** The payload as JSON indented by two spaces, or its plain text form when it cannot be serialised. */
export function inspectorText(payload: unknown): string {
  try {
    return JSON.stringify(payload, null, 2) ?? String(payload);
  } catch {
    return String(payload);
  }
}

/** A stored position, used only when both of its values are numbers. */
export function parseStoredPosition(text: string | null): Position | null {
  return readStoredPosition(text);
}

/** Where the inspector opens without a stored position: toward the right, a third down. */
export function defaultInspectorPosition(size: Size | null): Position {
  if (!size) return { left: 24, top: 120 };
  return { left: Math.max(16, size.width - 420), top: Math.max(80, size.height * 0.35) };
}

/** The inspector's position on opening: the stored one, else the default; storage failures give the default. */
export function readInspectorPosition(storage: Pick<Storage, 'getItem'> | null, size: Size | null): Position {
  try {
    return parseStoredPosition(storage?.getItem(INSPECTOR_POSITION_KEY) ?? null) ?? defaultInspectorPosition(size);
  } catch {
    return defaultInspectorPosition(size);
  }
}

/** Stores the position; a storage failure leaves it unsaved. */
export function storeInspectorPosition(storage: Pick<Storage, 'setItem'> | null, position: Position): void {
  try {
    storage?.setItem(INSPECTOR_POSITION_KEY, JSON.stringify(position));
  } catch {
    // Unsaved: the next opening uses the default place.
  }
}

/** A dragged position held 8 px inside the window, given the inspector's size (its default before it was measured). */
export function clampInspector(wanted: Position, inspector: Size, window: Size): Position {
  const width = inspector.width > 0 ? inspector.width : INSPECTOR_DEFAULT_SIZE.width;
  const height = inspector.height > 0 ? inspector.height : INSPECTOR_DEFAULT_SIZE.height;
  return {
    left: clamp(wanted.left, WINDOW_MARGIN, window.width - width - WINDOW_MARGIN),
    top: clamp(wanted.top, WINDOW_MARGIN, window.height - height - WINDOW_MARGIN),
  };
}
