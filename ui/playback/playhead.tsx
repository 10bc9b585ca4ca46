// The playhead of a drawn waveform as an element of its own, moved by a
// transform. The playback clock changes every frame; re-rendering a view or
// redrawing its canvas for that would repaint the whole strip each frame,
// where moving one composited line costs the compositor alone.

import { forwardRef, useEffect, useLayoutEffect } from 'react';
import type { ReadableStore } from '../core/pageStore';

/**
 * What the clock's source is asked by the playheads that follow it: each
 * says how many seconds of playback one device pixel of its line stands for,
 * and the source reads the position no more often than the finest of them
 * can show. A frame asked for only to find every line on its pixel still
 * costs the web view a full update of the page.
 */
export interface PlayheadPace {
  /** Asks for the position at this resolution; the returned function withdraws the ask. */
  pace(secondsPerPixel: number): () => void;
}

/** The asks of the playheads following one source; the finest is what the source reads at. */
export function createPlayheadPace(): PlayheadPace & { finest(): number } {
  const asks = new Map<object, number>();
  return {
    pace(secondsPerPixel) {
      const ask = {};
      if (secondsPerPixel > 0) asks.set(ask, secondsPerPixel);
      return () => asks.delete(ask);
    },
    finest() {
      let finest = Number.POSITIVE_INFINITY;
      for (const secondsPerPixel of asks.values()) if (secondsPerPixel < finest) finest = secondsPerPixel;
      return finest;
    },
  };
}

/** A time read outside rendering, with the news that it may have changed. */
export type PlayheadClock = ReadableStore<number> & Partial<PlayheadPace>;

/** A clock of a store's record, as the time a view shows, paced by the store when it takes asks. */
export function clockOf<T>(store: ReadableStore<T> & Partial<PlayheadPace>, time: (record: T) => number): PlayheadClock {
  return { subscribe: (listener) => store.subscribe(listener), get: () => time(store.get()), pace: store.pace };
}

// The device pixels across `widthPx` CSS pixels; 0 without a width.
const devicePixels = (widthPx: number | undefined) => (widthPx !== undefined && widthPx > 0 ? widthPx * (globalThis.devicePixelRatio || 1) : 0);

/** The seconds of a timeline of `seconds` that one device pixel stands for when drawn `widthPx` CSS pixels wide; none while it is not drawn. */
export function secondsPerPixel(seconds: number, widthPx: number | undefined): number | undefined {
  const pixels = devicePixels(widthPx);
  return seconds > 0 && pixels > 0 ? seconds / pixels : undefined;
}

/**
 * Calls `place` with the clock's time whenever it changes (with `time` when
 * there is no clock), and again whenever `place` changes; the view itself
 * does not re-render for it. `resolution` (seconds per device pixel of the
 * line) is the pace the view asks of the clock's source.
 */
export function useClockPlacement(clock: PlayheadClock | undefined, time: number | undefined, place: (time: number) => void, resolution?: number): void {
  useLayoutEffect(() => {
    if (!clock) {
      place(time ?? 0);
      return;
    }
    let last = Number.NaN;
    const follow = () => {
      const now = clock.get();
      if (Object.is(now, last)) return;
      last = now;
      place(now);
    };
    follow();
    return clock.subscribe(follow);
  }, [clock, time, place]);
  useEffect(() => (clock?.pace && resolution !== undefined ? clock.pace(resolution) : undefined), [clock, resolution]);
}

const placed = new WeakMap<HTMLElement, string>();

/**
 * Puts a playhead layer's line at `fraction` of its width, or hides it (null).
 * The layer spans its parent, so a percentage of its own width is one of the
 * parent's. Given the width in CSS pixels, the line moves by whole device
 * pixels: over an hour's waveform it stays on one pixel for seconds, and a
 * frame that leaves it there changes nothing on the page.
 */
export function placePlayhead(layer: HTMLElement | null, fraction: number | null, widthPx?: number): void {
  if (!layer) return;
  const shown = fraction !== null && Number.isFinite(fraction);
  let place = 'hidden';
  if (shown) {
    const pixels = devicePixels(widthPx);
    const snapped = pixels > 0 ? Math.round(fraction * pixels) / pixels : fraction;
    place = `translate3d(${(snapped * 100).toFixed(4)}%, 0, 0)`;
  }
  if (placed.get(layer) === place) return;
  placed.set(layer, place);
  layer.style.visibility = shown ? 'visible' : 'hidden';
  if (shown) layer.style.transform = place;
}

export interface PlayheadLineProps {
  /** The line's colour and width in CSS pixels. */
  color: string;
  width: number;
  /** A wider soft line under it. */
  glow?: { color: string; width: number };
  /** A short bar across its top. */
  cap?: { color: string; width: number; height: number };
  testId?: string;
}

/**
 * The playhead's layer: as large as its positioned parent and moved whole by
 * `placePlayhead`, so the move never lays out or repaints what is under it.
 * The parent clips a line placed off it.
 */
export const PlayheadLine = forwardRef<HTMLDivElement, PlayheadLineProps>(function PlayheadLine({ color, width, glow, cap, testId }, ref) {
  const bar = (barWidth: number, background: string, height?: number) => ({
    left: -barWidth / 2,
    width: barWidth,
    background,
    ...(height === undefined ? { top: 0, bottom: 0 } : { top: 0, height }),
  });
  return (
    <div aria-hidden="true" className="pointer-events-none absolute inset-0 overflow-hidden">
      <div ref={ref} data-testid={testId} className="absolute inset-0" style={{ willChange: 'transform', visibility: 'hidden' }}>
        {glow && <span className="absolute" style={bar(glow.width, glow.color)} />}
        <span className="absolute" style={bar(width, color)} />
        {cap && <span className="absolute" style={bar(cap.width, cap.color, cap.height)} />}
      </div>
    </div>
  );
});
