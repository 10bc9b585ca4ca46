// Where things go on the transcript surface, as plain functions over
// numbers: the room the bars above take, the scroll's easing, the gutter
// markers' heights and the waveform window of the blocks in view.

import type { TimedWord } from '../../transcript';

/** Scrolling to the playhead: its length, and where the target's top lands below the reserve. */
export const SCROLL_MS = 520;
export const SCROLL_LANDING_PX = 10;
/** Scroll moves shorter than this are not made. */
export const SCROLL_SKIP_PX = 3;
/** A gutter marker moves only by at least this much. */
export const MARKER_MOVE_PX = 0.5;
/** The waveform window is sent again only when it moves by at least this much. */
export const WAVEFORM_LINK_SEC = 0.3;
/** The band of blocks in view ends this far above the window's bottom. */
export const VIEWPORT_BOTTOM_RESERVE_PX = 28;

/**
 * The room above the text that the navigation bar and the sticky player
 * take, plus 12 px: at least 48 px, at most 58 % of the window; 120 px
 * without a window.
 */
export function topReserve(navbarPx: number, stickyPx: number, windowHeight: number | null): number {
  if (windowHeight === null) return 120;
  const reserve = Math.max(48, Math.round(navbarPx + stickyPx + 12));
  return Math.min(reserve, Math.round(windowHeight * 0.58));
}

function styleNumber(style: CSSStyleDeclaration, name: string, fallback: number): number {
  const value = Number.parseFloat(style.getPropertyValue(name));
  return Number.isFinite(value) ? value : fallback;
}

/** The top reserve from the style properties the frame and the sticky bar set on the document root. */
export function readTopReserve(): number {
  if (typeof document === 'undefined' || typeof window === 'undefined') return 120;
  // Both are set inline on the root (the stylesheet's default navigation bar
  // height is the fallback below): reading the inline style forces no style pass,
  // which a computed style would on every scroll to the playhead.
  const style = document.documentElement.style;
  return topReserve(styleNumber(style, '--app-navbar-height', 64), styleNumber(style, '--proofreader-sticky-height', 0), window.innerHeight);
}

/** Cubic ease-in-out over 0..1. */
export function easeInOutCubic(x: number): number {
  const p = Math.min(1, Math.max(0, x));
  return p < 0.5 ? 4 * p * p * p : 1 - (-2 * p + 2) ** 3 / 2;
}

type MarkerWord = TimedWord;

/** A block as the gutter measures it, in pixels from the top of the surface. */
export interface MarkerBlock {
  rowStart: number;
  rowEnd: number;
  words: readonly MarkerWord[];
  top: number;
  height: number;
  /** The block's text area. */
  textTop: number;
  textHeight: number;
  /** The vertical centre of the word marked for this time, when one is shown. */
  markedWordCentre: number | null;
}

const usable = (word: MarkerWord) => Number.isFinite(word.start) && Number.isFinite(word.end) && word.end >= word.start;

/**
 * The height of a gutter marker for time t in its block: the marked word's
 * centre; else the word's place in the text area (its index plus the elapsed
 * fraction, over the word count); else the time's fraction of the block;
 * else the block's middle.
 */
export function markerTop(t: number, block: MarkerBlock): number {
  if (block.markedWordCentre !== null) return block.markedWordCentre;
  const middle = block.top + block.height / 2;
  if (!Number.isFinite(t)) return middle;
  const words = block.words;
  if (words.length > 0 && words.every(usable) && block.textHeight > 0) {
    const at = (fraction: number) => block.textTop + (fraction / words.length) * block.textHeight;
    if (t < words[0].start) return block.textTop;
    for (let i = 0; i < words.length; i++) {
      const word = words[i];
      if (t < word.end || i === words.length - 1) {
        if (t >= word.start) return at(i + Math.min(1, word.end > word.start ? (t - word.start) / (word.end - word.start) : 1));
        // In the gap before this word: the previous word's end and this one's start meet at the same height.
        return at(i);
      }
    }
  }
  const length = block.rowEnd - block.rowStart;
  if (length > 0) return block.top + Math.min(1, Math.max(0, (t - block.rowStart) / length)) * block.height;
  return middle;
}

/** A block in view: its time range and its place in the window. */
export interface VisibleBlock {
  rowStart: number;
  rowEnd: number;
  top: number;
  bottom: number;
}

export interface WaveformWindowValue {
  startSec: number;
  durationSec: number;
}

/** The waveform window of the blocks overlapping the band from `bandTop` to `bandBottom`; none without one. */
export function waveformWindowFor(blocks: readonly VisibleBlock[], bandTop: number, bandBottom: number): WaveformWindowValue | null {
  let smallest = Infinity;
  let largest = -Infinity;
  for (const block of blocks) {
    if (block.bottom <= bandTop || block.top >= bandBottom) continue;
    if (Number.isFinite(block.rowStart)) smallest = Math.min(smallest, block.rowStart);
    if (Number.isFinite(block.rowEnd)) largest = Math.max(largest, block.rowEnd);
  }
  if (!Number.isFinite(smallest) || !Number.isFinite(largest)) return null;
  return { startSec: Math.max(0, smallest), durationSec: Math.max(0.01, largest - smallest) };
}

/** Whether a window is worth sending after `last`: it moved by 0.3 s or more in start or length. */
export function waveformWindowMoved(last: WaveformWindowValue | null, next: WaveformWindowValue): boolean {
  if (!last) return true;
  // The tolerance lets a move of 0.3 s in decimal count despite binary rounding (5.3 − 5 < 0.3).
  const limit = WAVEFORM_LINK_SEC - 1e-9;
  return Math.abs(next.startSec - last.startSec) >= limit || Math.abs(next.durationSec - last.durationSec) >= limit;
}

/** How far above and below the window the gutter's buttons stand made. */
export const GUTTER_SHOWN_MARGIN_PX = 2400;

/** The first index of the ascending `tops` at or below `y`; `tops.length` when none is. */
function firstAtOrBelow(tops: readonly number[], y: number): number {
  let low = 0;
  let high = tops.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (tops[middle] < y) low = middle + 1;
    else high = middle;
  }
  return low;
}

/** The run `from`..`to` of the blocks whose tops (ascending) lie within `margin` of the view from `viewTop` to `viewBottom`. */
export function blocksNearView(tops: readonly number[], viewTop: number, viewBottom: number, margin: number): { from: number; to: number } {
  const from = firstAtOrBelow(tops, viewTop - margin);
  return { from, to: Math.max(from, firstAtOrBelow(tops, viewBottom + margin)) };
}

/**
 * The run of blocks the gutter makes buttons for as the view moves: the one
 * it has while that still holds every block within half the margin of the
 * view, else the blocks within the whole margin, so that a scroll makes
 * buttons only every half margin or so.
 */
export function followView(shown: { from: number; to: number }, tops: readonly number[], viewTop: number, viewBottom: number, margin: number): { from: number; to: number } {
  const needed = blocksNearView(tops, viewTop, viewBottom, margin / 2);
  if (shown.from <= needed.from && needed.to <= shown.to && shown.to <= tops.length) return shown;
  return blocksNearView(tops, viewTop, viewBottom, margin);
}
