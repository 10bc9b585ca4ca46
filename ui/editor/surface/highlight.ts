// The word states the playback state gives a segment, and the one 100-ms
// ticker that hands the playhead out to every segment of a surface. Segments
// never read the per-frame position themselves: the ticker reads it once per
// tick and calls only the segments whose words can have changed state.

import type { PageStore } from '../../core/pageStore';
import type { AudioSyncValue, TimeRange } from '../../playback';
import type { EditorWord } from '../../transcript';
import type { WordState } from '../document/segmentModel';

/** Milliseconds between two restyles of the word states. */
export const DECORATION_TICK_MS = 100;
/** How long the active word flashes after a scroll to the playhead. */
export const SEEK_FLASH_MS = 900;

/** What the states of a segment's words are computed from. */
export interface HighlightContext {
  /** The playhead, in seconds. */
  time: number;
  /** The seek flash is on. */
  flash: boolean;
  listenTrail: boolean;
  selection: TimeRange | null;
  jumpOrigin: number | null;
}

type TimedWord = Pick<EditorWord, 'start' | 'end' | 'confirmed'>;

/** The playback selection with its bounds clamped at 0, or none when it has no length. */
export function clampedSelection(selection: TimeRange | null): TimeRange | null {
  if (!selection) return null;
  const start = Math.max(0, selection.start);
  const end = Math.max(0, selection.end);
  return end - start > 0 ? { start, end } : null;
}

const holds = (word: TimedWord, t: number | null) => t !== null && word.start <= t && t < word.end;

/** Each word's state, the first that holds by priority: flash, active, jump origin, heard, selected, plain. */
export function wordStatesFor(words: readonly TimedWord[], context: HighlightContext, hasTextSelection: boolean): WordState[] {
  const selection = clampedSelection(context.selection);
  const states: WordState[] = new Array<WordState>(words.length);
  for (let i = 0; i < words.length; i++) {
    const word = words[i];
    if (!hasTextSelection && holds(word, context.time)) states[i] = context.flash ? 'flash' : 'active';
    else if (holds(word, context.jumpOrigin)) states[i] = 'jump-origin';
    else if (context.listenTrail && word.confirmed === true) states[i] = 'heard';
    else if (selection && !(word.end <= selection.start || word.start >= selection.end)) states[i] = 'selected';
    else states[i] = 'plain';
  }
  return states;
}

/** The span of time a segment's words cover: from the smallest start to the largest end. */
export interface TimeSpan {
  min: number;
  max: number;
}

export function timeSpanOf(words: readonly TimedWord[]): TimeSpan {
  let min = Infinity;
  let max = -Infinity;
  for (const word of words) {
    if (word.start < min) min = word.start;
    if (word.end > max) max = word.end;
  }
  return { min, max };
}

// What of the context a segment covering `span` can see; equal views give equal states.
function inside(t: number | null, span: TimeSpan): number | null {
  return t !== null && span.min <= t && t < span.max ? t : null;
}

function selectionKey(selection: TimeRange | null, span: TimeSpan): string {
  const clamped = clampedSelection(selection);
  if (!clamped || clamped.end <= span.min || clamped.start >= span.max) return '';
  return `${Math.max(clamped.start, span.min)}:${Math.min(clamped.end, span.max)}`;
}

/** Whether a segment over `span` can show other states under `next` than under `previous`. */
export function contextChangesSpan(previous: HighlightContext | null, next: HighlightContext, span: TimeSpan): boolean {
  if (!previous || previous.listenTrail !== next.listenTrail) return true;
  const before = inside(previous.time, span);
  const after = inside(next.time, span);
  if (before !== after) return true;
  if (after !== null && previous.flash !== next.flash) return true;
  if (inside(previous.jumpOrigin, span) !== inside(next.jumpOrigin, span)) return true;
  return selectionKey(previous.selection, span) !== selectionKey(next.selection, span);
}

const sameContext = (a: HighlightContext | null, b: HighlightContext) =>
  a !== null &&
  a.time === b.time &&
  a.flash === b.flash &&
  a.listenTrail === b.listenTrail &&
  a.jumpOrigin === b.jumpOrigin &&
  (a.selection === b.selection || (a.selection?.start === b.selection?.start && a.selection?.end === b.selection?.end));

/** A segment as the ticker sees it. */
export interface TickTarget {
  /** The time its words cover now (preview words while it is edited). */
  span(): TimeSpan;
  restyle(context: HighlightContext): void;
}

/**
 * The surface's one clock for the word states: every 100 ms it reads the
 * shared playback state and restyles the segments whose view of it changed.
 * Views that follow the playhead at that pace (gutter, card) subscribe here.
 */
export class HighlightTicker {
  private readonly targets = new Set<TickTarget>();
  private readonly listeners = new Set<() => void>();
  private last: HighlightContext | null = null;
  private timer: ReturnType<typeof setInterval> | undefined;
  private flashUntil = 0;
  private trail = true;

  constructor(private readonly store: PageStore<AudioSyncValue>) {}

  /** The context of the last tick (the current one before the first). */
  get context(): HighlightContext {
    return this.last ?? this.read();
  }

  set listenTrail(on: boolean) {
    if (on === this.trail) return;
    this.trail = on;
    this.tick();
  }

  start(): void {
    if (this.timer === undefined) this.timer = setInterval(() => this.tick(), DECORATION_TICK_MS);
  }

  stop(): void {
    clearInterval(this.timer);
    this.timer = undefined;
    clearTimeout(this.flashTimer);
  }

  /** Registers a segment; it restyles itself when it registers and when its words change. */
  register(target: TickTarget): () => void {
    this.targets.add(target);
    return () => this.targets.delete(target);
  }

  /** Called after every tick whose context changed; returns the unsubscribe function. */
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private flashTimer: ReturnType<typeof setTimeout> | undefined;

  /** Flashes the active word for `ms`, from now. */
  flash(ms = SEEK_FLASH_MS): void {
    this.flashUntil = Date.now() + ms;
    clearTimeout(this.flashTimer);
    this.flashTimer = setTimeout(() => this.tick(), ms);
    this.tick();
  }

  private read(): HighlightContext {
    const { currentTime, selection, jumpOriginTime } = this.store.get();
    return { time: currentTime, flash: Date.now() < this.flashUntil, listenTrail: this.trail, selection, jumpOrigin: jumpOriginTime };
  }

  /** Restyles now rather than at the next tick. */
  tick(): void {
    const next = this.read();
    const previous = this.last;
    if (sameContext(previous, next)) return;
    this.last = next;
    for (const target of this.targets) if (contextChangesSpan(previous, next, target.span())) target.restyle(next);
    for (const listener of this.listeners) listener();
  }
}
