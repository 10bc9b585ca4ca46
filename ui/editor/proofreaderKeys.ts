// The proofreader page's own keys as decisions over the press and the
// playback state: transport, seeking, word stepping, the palette shortcut and
// the laser pointer's keys, the word list's undo and redo. The components only
// apply what these return.
//
// One owner per key: every press the page acts on has its default prevented
// (the component does it for any non-null answer), and the sticky bar's
// window listener skips presses whose default is prevented, so a key the page
// knows is never acted on twice.

import { controlOwnsKey, isEditableFocusOrTarget } from '../core/keyboard';
import type { KeyPress } from '../playback';
import type { TimedWord } from '../transcript';
import { inSegmentEditor } from './keys';

/** Arrow seek steps in seconds; Shift wins over Alt. */
export const ARROW_STEP_SEC = 2;
export const ARROW_SHIFT_STEP_SEC = 5;
export const ARROW_ALT_STEP_SEC = 0.5;
/** "j" seeks back this far. */
export const J_BACK_SEC = 1;
/** The word step's fall-back when no word holds the playhead. */
export const WORD_STEP_FALLBACK_SEC = 5;

/** A key press as the page's rules read it: the sticky bar's fields, without its handled mark. */
export type HotkeyPress = Omit<KeyPress, 'defaultPrevented'>;

export interface HotkeyContext {
  words: readonly TimedWord[];
  currentTime: number;
  /** The playback duration; 0 or missing leaves the upper clamp open. */
  duration: number;
  jumpOriginTime: number | null;
}

export type HotkeyAction =
  | { kind: 'toggle-play' }
  | { kind: 'play' }
  | { kind: 'pause' }
  | { kind: 'seek'; time: number; origin: 'hotkeys' | 'hotkeys-word-step' }
  | { kind: 'toggle-listen-trail' }
  | { kind: 'toggle-word-timings' }
  | { kind: 'return-to-jump-origin' }
  /** Prevent the default and do nothing more: an arrow without words. */
  | { kind: 'none' };

export interface HotkeyDecision {
  /** Escape clears the playback selection and lets the press go on to others. */
  clearSelection: boolean;
  /** What the press does; null leaves it (and its default) to others. */
  action: HotkeyAction | null;
}

const clamp = (value: number, low: number, high: number) => Math.max(low, Math.min(high, value));
const upperOf = (duration: number) => (duration > 0 && Number.isFinite(duration) ? duration : Number.MAX_SAFE_INTEGER);
const clampToTimeline = (time: number, duration: number) => clamp(time, 0, upperOf(duration));
const isCommand = (press: Pick<HotkeyPress, 'metaKey' | 'ctrlKey'>) => press.metaKey || press.ctrlKey;

/** Where a word step goes from `t`: the previous or next word's start, or 5 s off when no word holds `t` or none is left. */
export function wordStepTarget(words: readonly TimedWord[], t: number, duration: number, backwards: boolean): number {
  const fallback = clampToTimeline(backwards ? t - WORD_STEP_FALLBACK_SEC : t + WORD_STEP_FALLBACK_SEC, duration);
  const at = words.findIndex((word) => word.start <= t && t < word.end);
  if (at < 0) return fallback;
  const next = backwards ? at - 1 : at + 1;
  if (next < 0 || next >= words.length) return fallback;
  return clampToTimeline(words[next].start, duration);
}

/** The word Up and Down move from: the last whose start is at or before `t`, else the first. */
function currentWordIndex(words: readonly TimedWord[], t: number): number {
  let index = 0;
  words.forEach((word, i) => {
    if (word.start <= t) index = i;
  });
  return index;
}

function wordStepDirection(press: HotkeyPress): 'back' | 'forward' | null {
  const angle = press.key === '<' || press.key === '>' || (press.shiftKey && (press.code === 'Comma' || press.code === 'Period'));
  if (!angle) return null;
  return press.key === '<' || (press.shiftKey && press.code === 'Comma' && press.key !== '>') ? 'back' : 'forward';
}

/** The decision for one key press on the document, rules in order; `editable` is whether the focus or the target takes text. */
export function proofreaderKeyDecision(press: HotkeyPress, context: HotkeyContext, editable: boolean): HotkeyDecision {
  const clearSelection = press.key === 'Escape';
  const decide = (action: HotkeyAction | null): HotkeyDecision => ({ clearSelection, action });
  // A slider, a select or a group of buttons moves by its own arrows; the seeks are for the rest of the page.
  if (controlOwnsKey(press)) return decide(null);
  const command = isCommand(press);
  const { currentTime: t, duration } = context;

  if (command && !press.repeat) {
    if (press.code === 'Space') return decide({ kind: 'toggle-play' });
    if (press.code === 'KeyP') return decide({ kind: 'toggle-listen-trail' });
    if (press.code === 'KeyT' && !press.shiftKey) return decide({ kind: 'toggle-word-timings' });
    if (press.code === 'KeyJ' && press.shiftKey) {
      const origin = context.jumpOriginTime;
      return decide(typeof origin === 'number' && Number.isFinite(origin) ? { kind: 'return-to-jump-origin' } : null);
    }
  }

  const direction = wordStepDirection(press);
  if (direction && !command && !press.altKey && !press.repeat) {
    if (editable) return decide(null);
    return decide({ kind: 'seek', time: wordStepTarget(context.words, t, duration, direction === 'back'), origin: 'hotkeys-word-step' });
  }

  if (press.code === 'ArrowLeft' || press.code === 'ArrowRight') {
    if (editable && !command) return decide(null);
    const step = press.shiftKey ? ARROW_SHIFT_STEP_SEC : press.altKey ? ARROW_ALT_STEP_SEC : ARROW_STEP_SEC;
    return decide({ kind: 'seek', time: clampToTimeline(press.code === 'ArrowLeft' ? t - step : t + step, duration), origin: 'hotkeys' });
  }

  if (!editable && !command && !press.altKey && !press.repeat) {
    const letter = press.key.toLowerCase();
    if (letter === 'j') return decide({ kind: 'seek', time: clampToTimeline(t - J_BACK_SEC, duration), origin: 'hotkeys' });
    if (letter === 'k') return decide({ kind: 'pause' });
    if (letter === 'l') return decide({ kind: 'play' });
  }

  if (press.code === 'ArrowUp' || press.code === 'ArrowDown') {
    if (editable && !command) return decide(null);
    const { words } = context;
    if (words.length === 0) return decide({ kind: 'none' });
    const at = currentWordIndex(words, t);
    const next = press.code === 'ArrowUp' ? Math.max(0, at - 1) : Math.min(words.length - 1, at + 1);
    return decide({ kind: 'seek', time: clampToTimeline(words[next].start, duration), origin: 'hotkeys' });
  }

  if (!editable && press.key === 'Home') return decide({ kind: 'seek', time: 0, origin: 'hotkeys' });
  if (!editable && press.key === 'End') {
    return decide(duration > 0 && Number.isFinite(duration) ? { kind: 'seek', time: duration, origin: 'hotkeys' } : { kind: 'none' });
  }
  return decide(null);
}

/** Whether the focused element or the press's target takes typed text. */
export const pressIsEditable = (press: Pick<HotkeyPress, 'target'>) => isEditableFocusOrTarget(press.target);

// The palette shortcut leaves every text field alone, the palette's own
// query field included: the palette's own listener closes it from there.
// The transcript's segments are the exception: the proofreader works in them
// most of the time, and the palette is one of their tools.
function typesText(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement) || inSegmentEditor(target)) return false;
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target.isContentEditable || (target.getAttribute('contenteditable') ?? 'false') !== 'false';
}

/** Whether a window key press is the page's palette shortcut, Cmd/Ctrl+K outside text fields (a segment's editor is none). */
export function isPaletteShortcut(press: Pick<HotkeyPress, 'key' | 'metaKey' | 'ctrlKey' | 'target'>): boolean {
  if (typesText(press.target)) return false;
  return isCommand(press) && press.key.toLowerCase() === 'k';
}

/** A key press as the word list's undo and redo read it: whether a handler before them took it counts. */
export type HistoryPress = Pick<KeyPress, 'key' | 'metaKey' | 'ctrlKey' | 'altKey' | 'shiftKey' | 'target' | 'defaultPrevented'>;

/**
 * What a document key press does to the word list's history: Cmd/Ctrl+Z
 * undoes, Cmd/Ctrl+Shift+Z and Cmd/Ctrl+Y redo. A text field keeps its own
 * undo; in a segment the segment's own history goes first, and it takes (and
 * prevents) the press while it has a step of its own, typed changes not yet
 * committed included, so the list steps only once the segment has none.
 */
export function listHistoryKey(press: HistoryPress): 'undo' | 'redo' | null {
  if (press.defaultPrevented || !isCommand(press) || press.altKey || typesText(press.target)) return null;
  const letter = press.key.toLowerCase();
  if (letter === 'z') return press.shiftKey ? 'redo' : 'undo';
  if (letter === 'y' && !press.shiftKey) return 'redo';
  return null;
}

/** What a window key press does to the laser pointer, in every target. */
export function laserKeyAction(press: Pick<HotkeyPress, 'key' | 'metaKey' | 'ctrlKey' | 'shiftKey'>, on: boolean): 'off' | 'toggle' | null {
  if (press.key === 'Escape' && on) return 'off';
  if (isCommand(press) && press.shiftKey && press.key.toLowerCase() === 'l') return 'toggle';
  return null;
}
