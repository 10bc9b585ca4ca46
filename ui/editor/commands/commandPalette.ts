// The command palette's entries (the operations table's palette rows) and
// filter as plain functions over the page's callbacks and the playback state,
// so the list reads (and is tested) apart from the box that shows it.

import type { SeekOrigin, TimeRange } from '../../playback';
import { type ActionContext, type ActionDescriptor, type ApplyWords, type CommandEntry, paletteView, PROOFREADER_ACTIONS, type WordAnswer } from '../actions';

export { type CommandEntry, formatJumpOrigin, PALETTE_JUMP_SEC, usableSelection } from '../actions';

/** The playback state and operations the entries use. */
export interface PalettePlayback {
  currentTime: number;
  isPlaying: boolean;
  selection: TimeRange | null;
  jumpOriginTime: number | null;
  play(origin: SeekOrigin): void;
  pause(origin: SeekOrigin): void;
  seek(time: number, origin: SeekOrigin): void;
  setSelection(selection: TimeRange | null, origin: SeekOrigin): void;
  returnToJumpOrigin(): void;
}

/**
 * The page's actions; optional ones add or enable their entry only when given.
 * The word-changing ones answer their next list, which the palette hands to
 * `onApplyWords` with the entry's undo policy.
 */
export interface PaletteActions {
  checkpoints: readonly { time: number }[];
  onAddCheckpoint(time: number): unknown;
  onToggleInsights(): unknown;
  onToggleDebugCompare(): unknown;
  onExpandChannelMixer(): unknown;
  onOpenTextCleanup?(): unknown;
  onCopySelectionQA(range: TimeRange): unknown;
  onConvertSelectionQA(range: TimeRange): WordAnswer;
  onConfirmWordSelection?(range: TimeRange): WordAnswer;
  /** Takes the list a word-changing entry answered, with its undo policy. */
  onApplyWords?: ApplyWords;
  laserPointerOn: boolean;
  onToggleLaserPointer?(): unknown;
  wordTimingsOn: boolean;
  onToggleWordTimings?(): unknown;
  /** Seeks go here when given, else to the shared playback state. */
  onJumpToTime?(time: number): unknown;
  /** The word list's undo and redo; each entry is there when its operation is given, enabled while it has a step. */
  onUndo?(): unknown;
  canUndo?: boolean;
  onRedo?(): unknown;
  canRedo?: boolean;
}

/** The table's context as the palette sees it: `t` is the playback time as the list is built. */
export function paletteContext(actions: PaletteActions, playback: PalettePlayback): ActionContext {
  return {
    source: 'palette',
    press: null,
    currentTime: playback.currentTime,
    duration: 0,
    isPlaying: playback.isPlaying,
    selection: playback.selection,
    jumpOriginTime: playback.jumpOriginTime,
    words: [],
    checkpoints: actions.checkpoints,
    laserPointerOn: actions.laserPointerOn,
    wordTimingsOn: actions.wordTimingsOn,
    canUndo: !!actions.canUndo,
    canRedo: !!actions.canRedo,
    ops: {
      play: playback.play,
      pause: playback.pause,
      seek: playback.seek,
      setSelection: playback.setSelection,
      returnToJumpOrigin: playback.returnToJumpOrigin,
      jumpTo: actions.onJumpToTime,
      addCheckpoint: actions.onAddCheckpoint,
      toggleInsights: actions.onToggleInsights,
      toggleDebugCompare: actions.onToggleDebugCompare,
      expandChannelMixer: actions.onExpandChannelMixer,
      openTextCleanup: actions.onOpenTextCleanup,
      copyQa: actions.onCopySelectionQA,
      convertQa: actions.onConvertSelectionQA,
      confirmWords: actions.onConfirmWordSelection,
      toggleLaserPointer: actions.onToggleLaserPointer,
      toggleWordTimings: actions.onToggleWordTimings,
      undo: actions.onUndo,
      redo: actions.onRedo,
      applyWords: actions.onApplyWords,
    },
  };
}

/** The palette's entries in the table's order, with `t` the playback time as the list is built. */
export function paletteEntries(actions: PaletteActions, playback: PalettePlayback, table: readonly ActionDescriptor[] = PROOFREADER_ACTIONS): CommandEntry[] {
  return paletteView(table, paletteContext(actions, playback));
}

/** The entries whose label and keywords, joined with spaces, contain the trimmed, lower-cased query. */
export function filterEntries(entries: readonly CommandEntry[], query: string): CommandEntry[] {
  const wanted = query.trim().toLowerCase();
  if (wanted === '') return [...entries];
  return entries.filter((entry) => [entry.label, ...entry.keywords].join(' ').toLowerCase().includes(wanted));
}

