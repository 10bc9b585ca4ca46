// The proofreader page's own keys as decisions over the press and the
// playback state: transport, seeking, word stepping and the word list's undo
// and redo as the operations table (actions.ts) binds them, read here as plain
// answers; the palette shortcut and the laser pointer's keys, which live on the
// window.
//
// One owner per key: every press the page acts on has its default prevented
// (the document's listener does it for every press the table takes), and the
// sticky bar's window listener skips presses whose default is prevented, so a
// key the page knows is never acted on twice.

import { isEditableFocusOrTarget } from '../../core/keyboard';
import type { KeyPress } from '../../playback';
import type { TimedWord } from '../../transcript';
import { type ActionContext, type ActionDescriptor, type ActionOperations, type ActionPress, PROOFREADER_ACTIONS, resolveKey, runResolved, typesText } from '../actions';

export { ARROW_ALT_STEP_SEC, ARROW_SHIFT_STEP_SEC, ARROW_STEP_SEC, J_BACK_SEC, WORD_STEP_FALLBACK_SEC, wordStepTarget } from '../actions';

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

const isCommand = (press: Pick<HotkeyPress, 'metaKey' | 'ctrlKey'>) => press.metaKey || press.ctrlKey;

// Runs what the table's keys would do against operations that only note it.
function recordPress(table: readonly ActionDescriptor[], press: ActionPress, state: Omit<ActionContext, 'press' | 'source' | 'ops'>, editable: boolean, extra: Partial<ActionOperations> = {}) {
  let recorded: HotkeyAction | null = null;
  let clearSelection = false;
  const note = (action: HotkeyAction) => () => {
    recorded = action;
  };
  const ops: ActionOperations = {
    play: note({ kind: 'play' }),
    pause: note({ kind: 'pause' }),
    seek: (time, origin) => {
      recorded = { kind: 'seek', time, origin: origin === 'hotkeys-word-step' ? origin : 'hotkeys' };
    },
    setSelection: () => {
      clearSelection = true;
    },
    returnToJumpOrigin: note({ kind: 'return-to-jump-origin' }),
    toggleListenTrail: note({ kind: 'toggle-listen-trail' }),
    toggleWordTimings: note({ kind: 'toggle-word-timings' }),
    ...extra,
  };
  const resolved = resolveKey(table, press, { ...state, ops }, editable);
  runResolved(resolved);
  return { resolved, recorded: recorded as HotkeyAction | null, clearSelection };
}

const KEY_STATE = { isPlaying: false, selection: null, checkpoints: [], laserPointerOn: false, wordTimingsOn: false, canUndo: true, canRedo: true } as const;

/** The decision for one key press on the document, by the operations table; `editable` is whether the focus or the target takes text. */
export function proofreaderKeyDecision(press: HotkeyPress, context: HotkeyContext, editable: boolean, table: readonly ActionDescriptor[] = PROOFREADER_ACTIONS): HotkeyDecision {
  // The list's history is decided apart (`listHistoryKey`), before these rules.
  const rules = table.filter((action) => action.id !== 'undo' && action.id !== 'redo');
  const { resolved, recorded, clearSelection } = recordPress(rules, press, { ...KEY_STATE, ...context }, editable);
  if (!resolved.taken) return { clearSelection, action: null };
  const action: HotkeyAction = resolved.acting?.id === 'play-pause' ? { kind: 'toggle-play' } : (recorded ?? { kind: 'none' });
  return { clearSelection, action };
}

/** Whether the focused element or the press's target takes typed text. */
export const pressIsEditable = (press: Pick<HotkeyPress, 'target'>) => isEditableFocusOrTarget(press.target);

// The palette shortcut leaves every text field alone, the palette's own
// query field included: the palette's own listener closes it from there.
// The transcript's segments are the exception (`typesText`).

/** Whether a window key press is the page's palette shortcut, Cmd/Ctrl+K outside text fields (a segment's editor is none). */
export function isPaletteShortcut(press: Pick<HotkeyPress, 'key' | 'metaKey' | 'ctrlKey' | 'target'>): boolean {
  if (typesText(press.target)) return false;
  return isCommand(press) && press.key.toLowerCase() === 'k';
}

/** A key press as the word list's undo and redo read it: whether a handler before them took it counts. */
export type HistoryPress = Pick<KeyPress, 'key' | 'metaKey' | 'ctrlKey' | 'altKey' | 'shiftKey' | 'target' | 'defaultPrevented'>;

// Copied field by field: a keyboard event's fields are getters a spread leaves out.
const historyPress = (press: HistoryPress): ActionPress => ({
  key: press.key,
  code: '',
  repeat: false,
  metaKey: press.metaKey,
  ctrlKey: press.ctrlKey,
  altKey: press.altKey,
  shiftKey: press.shiftKey,
  target: press.target,
  defaultPrevented: press.defaultPrevented,
});

/**
 * What a document key press does to the word list's history, by the
 * operations table: Cmd/Ctrl+Z undoes, Cmd/Ctrl+Shift+Z and Cmd/Ctrl+Y redo.
 * A text field keeps its own undo; in a segment the segment's own history
 * goes first, and it takes (and prevents) the press while it has a step of
 * its own, typed changes not yet committed included, so the list steps only
 * once the segment has none.
 */
export function listHistoryKey(press: HistoryPress): 'undo' | 'redo' | null {
  const history = PROOFREADER_ACTIONS.filter((action) => action.id === 'undo' || action.id === 'redo');
  const { resolved } = recordPress(history, historyPress(press), { ...KEY_STATE, words: [], currentTime: 0, duration: 0, jumpOriginTime: null }, isEditableFocusOrTarget(press.target), {
    undo: () => {},
    redo: () => {},
  });
  const id = resolved.acting?.id;
  return id === 'undo' || id === 'redo' ? id : null;
}

/** What a window key press does to the laser pointer, in every target. */
export function laserKeyAction(press: Pick<HotkeyPress, 'key' | 'metaKey' | 'ctrlKey' | 'shiftKey'>, on: boolean): 'off' | 'toggle' | null {
  if (press.key === 'Escape' && on) return 'off';
  if (isCommand(press) && press.shiftKey && press.key.toLowerCase() === 'l') return 'toggle';
  return null;
}
