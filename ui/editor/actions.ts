// The proofreader's operations as one table. Each row says what the operation
// is called, which keys reach it, when it can run, what it does and whether the
// word list's history records it; the command palette, the page's keys, the
// selection menu and the shortcut list are views that read the rows, so an
// operation is declared once and shows the same everywhere it appears.
//
// An operation that changes the words answers the next list rather than
// storing it; the view that runs it hands that list to its one `applyWords`
// with the row's own undo policy, so the history records what the row says
// and nothing else.

import { controlOwnsKey, isEditableFocusOrTarget } from '../core/keyboard';
import type { KeyPress, SeekOrigin, TimeRange } from '../playback';
import type { EditorWord, TimedWord } from '../transcript';
import type { UndoPolicy } from './document';
import { inSegmentEditor } from './document/keys';

/** Arrow seek steps in seconds; Shift wins over Alt. */
export const ARROW_STEP_SEC = 2;
export const ARROW_SHIFT_STEP_SEC = 5;
export const ARROW_ALT_STEP_SEC = 0.5;
/** "j" seeks back this far. */
export const J_BACK_SEC = 1;
/** The word step's fall-back when no word holds the playhead. */
export const WORD_STEP_FALLBACK_SEC = 5;
export const PALETTE_JUMP_SEC = 5;

/** A word list as an operation hands it on: never changed in place. */
export type WordList = readonly EditorWord[];

/**
 * What a word-changing operation answers: the next list, or null (or no
 * value) when the list stays as it is; an operation that stores its list
 * itself answers no value, and nothing is applied.
 */
export type WordChange = WordList | null | undefined | void;
export type WordAnswer = WordChange | Promise<WordChange>;

/** Where the views hand a changed list, with the undo policy of the row that made it. */
export type ApplyWords = (next: WordList, policy: UndoPolicy) => unknown;

/** A key press as the table reads it: the sticky bar's fields, and whether a handler before took it. */
export type ActionPress = Omit<KeyPress, 'defaultPrevented'> & { defaultPrevented?: boolean };

/**
 * One key binding. A field left out matches any press; `key` is compared with
 * the produced character lower-cased, `code` with the key's code.
 */
export interface KeyBinding {
  key?: readonly string[];
  code?: readonly string[];
  /** Cmd or Ctrl held (true) or neither (false). */
  command?: boolean;
  shift?: boolean;
  alt?: boolean;
  /** Whether an auto-repeated press acts; not by default. */
  repeats?: boolean;
  /**
   * Where the focus takes text: 'acts' there too; 'leaves' it to the field;
   * 'with-command' acts there only with Cmd/Ctrl; 'segment' acts in a
   * segment's editor but leaves every other field, and leaves a press a
   * handler before it already took (the segment's own history goes first).
   */
  inText?: 'acts' | 'leaves' | 'with-command' | 'segment';
  /** The press goes on to the next rows and keeps its default: Escape clears the selection for dialogs too. */
  passes?: boolean;
  /** While the operation cannot run, the press is still its own: taken, with nothing done. */
  claims?: boolean;
}

/** What the operations read, as the view that runs them sees it at that moment. */
export interface ActionState {
  currentTime: number;
  /** The playback duration; 0 leaves the upper clamp open. */
  duration: number;
  isPlaying: boolean;
  /** The playback selection. */
  selection: TimeRange | null;
  jumpOriginTime: number | null;
  words: readonly TimedWord[];
  checkpoints: readonly { time: number }[];
  laserPointerOn: boolean;
  wordTimingsOn: boolean;
  canUndo: boolean;
  canRedo: boolean;
}

/** What the operations do; an optional one missing makes its operation absent or unavailable. */
export interface ActionOperations {
  play(origin: SeekOrigin): void;
  pause(origin: SeekOrigin): void;
  seek(time: number, origin: SeekOrigin): void;
  setSelection(selection: TimeRange | null, origin: SeekOrigin): void;
  returnToJumpOrigin(): void;
  /** Time jumps of the palette go here when given, else to `seek`. */
  jumpTo?(time: number): unknown;
  addCheckpoint?(time: number): unknown;
  toggleInsights?(): unknown;
  toggleDebugCompare?(): unknown;
  expandChannelMixer?(): unknown;
  openTextCleanup?(): unknown;
  copyQa?(range: TimeRange): unknown;
  convertQa?(range: TimeRange): WordAnswer;
  confirmWords?(range: TimeRange): WordAnswer;
  toggleLaserPointer?(): unknown;
  toggleWordTimings?(): unknown;
  toggleListenTrail?(): unknown;
  /** Moves along the word list's history; they answer no list. */
  undo?(): unknown;
  redo?(): unknown;
  /** Takes the list a word-changing operation answered. */
  applyWords?: ApplyWords;
}

export interface ActionContext extends ActionState {
  /** Which view runs the operation: seeks and plays carry its tag. */
  source: 'palette' | 'keys';
  ops: ActionOperations;
  /** The key press that runs it, for the keys. */
  press: ActionPress | null;
}

export interface ShortcutRow {
  /** The key as the shortcut list names it; rows sharing it show once, at the first. */
  keys: string;
  description: string;
}

/** A channel the selection menu offers to re-transcribe from. */
export interface ChannelOption {
  index: number;
  label: string;
}

/** What the selection menu's items read and do, for the range the menu is open at. */
export interface MenuContext {
  range: TimeRange;
  /** Where the menu is, for what opens beside it. */
  anchor: { left: number; top: number };
  /** The right-click menu or the floating Q&A menu. */
  source: 'contextMenu' | 'floating';
  /** Whether any word lies in the range. */
  hasWords: boolean;
  /** The Q&A operation running from the menu. */
  busy: 'copy' | 'convert' | null;
  listenTrailOn: boolean;
  channels: readonly ChannelOption[];
  ops: MenuOperations;
}

export interface MenuOperations {
  openSelectionPreview?(request: { range: TimeRange; anchor: { left: number; top: number } }): void;
  retranscribeMix?(range: TimeRange): void;
  retranscribeChannel?(index: number, range: TimeRange): void;
  removeProof?(range: TimeRange): WordAnswer;
  renameSpeaker?(range: TimeRange, label: string): WordAnswer;
  /** The menu's own: the word inspector for the range. */
  inspect(source: MenuContext['source'], range: TimeRange): void;
  /** The menu's own: runs a Q&A item, its list applied included, with its busy mark, closing the menus when it completes. */
  runQa(kind: 'copy' | 'convert', run: () => unknown): Promise<void>;
  copyQa(range: TimeRange): unknown;
  convertQa(range: TimeRange): WordAnswer;
  /** Takes the list a word-changing item answered. */
  applyWords?: ApplyWords;
  close(): void;
}

/** An item of the selection menu. */
export interface MenuItemSpec {
  /** The menu's sections, shown in this order with a separator after each but the last; the floating menu shows 'qa' only. */
  group: 'retranscribe' | 'proof' | 'qa';
  /** The item's text when it differs from the palette's. */
  label?: string;
  /**
   * Its position among its section's rows where that differs from the table's
   * order (the palette lists Q&A conversion first, the menu copying); a row
   * without one keeps its position in the table.
   */
  order?: number;
  present?(menu: MenuContext): boolean;
  available?(menu: MenuContext): boolean;
  /** The tooltip while it cannot run. */
  unavailableTitle?: string;
  busy?(menu: MenuContext): boolean;
  /** It runs through the menu's `runQa` of this kind: busy meanwhile, the menus closed once it is done. */
  qa?: 'copy' | 'convert';
  /** One item per variant (a channel), each with its text and value, in place of the single item. */
  variants?(menu: MenuContext): readonly { key: string; label: string; value: number }[];
  /** What the item does; a word-changing one answers its next list (see `WordAnswer`). */
  perform(menu: MenuContext, value?: number): unknown;
}

export interface ActionDescriptor {
  id: string;
  label: string | ((context: ActionContext) => string);
  /** Lower-case words the palette's filter matches besides the label. */
  keywords?: readonly string[];
  keys?: readonly KeyBinding[];
  /** Whether the operation exists at all here; absent ones show nowhere. Always, when left out. */
  present?(context: ActionContext): boolean;
  /** Whether it can run now: the palette dims it otherwise, and its keys leave the press. Always, when left out. */
  available?(context: ActionContext): boolean;
  /**
   * What the palette and the keys run; a row only the selection menu shows
   * acts through its item. A word-changing one answers its next list (see
   * `WordAnswer`), which the view applies with `undo`.
   */
  perform?(context: ActionContext): unknown;
  /**
   * What the word list's history keeps of the change: 'none' for operations
   * that leave the list alone, and a list answered by one of those is refused.
   */
  undo: UndoPolicy | 'none';
  /** Listed in the command palette. */
  palette?: boolean;
  shortcut?: ShortcutRow;
  /** An item of the selection menu, acting on the menu's range. */
  menu?: MenuItemSpec;
}

const clamp = (value: number, low: number, high: number) => Math.max(low, Math.min(high, value));
const upperOf = (duration: number) => (duration > 0 && Number.isFinite(duration) ? duration : Number.MAX_SAFE_INTEGER);
export const clampToTimeline = (time: number, duration: number) => clamp(time, 0, upperOf(duration));
const isCommand = (press: Pick<ActionPress, 'metaKey' | 'ctrlKey'>) => press.metaKey || press.ctrlKey;
const finite = (value: number | null): value is number => typeof value === 'number' && Number.isFinite(value);

/** The range the Q&A and confirm operations use: the playback selection when it spans time. */
export const usableSelection = (selection: TimeRange | null): TimeRange | null => (selection && selection.end > selection.start ? selection : null);

/** A jump origin as minutes, ":" and seconds with one decimal, as "1:05.3". */
export function formatJumpOrigin(seconds: number): string {
  // Tenths first, so 59.97 reads 1:00.0 rather than 0:60.0.
  const tenths = Math.round(Math.max(0, seconds) * 10);
  const minutes = Math.floor(tenths / 600);
  return `${minutes}:${((tenths - minutes * 600) / 10).toFixed(1).padStart(4, '0')}`;
}

/** Where a word step goes from `t`: the previous or next word's start, or 5 s off when no word holds `t` or none is left. */
export function wordStepTarget(words: readonly { start: number; end: number }[], t: number, duration: number, backwards: boolean): number {
  const fallback = clampToTimeline(backwards ? t - WORD_STEP_FALLBACK_SEC : t + WORD_STEP_FALLBACK_SEC, duration);
  const at = words.findIndex((word) => word.start <= t && t < word.end);
  if (at < 0) return fallback;
  const next = backwards ? at - 1 : at + 1;
  if (next < 0 || next >= words.length) return fallback;
  return clampToTimeline(words[next].start, duration);
}

/** The word Up and Down move from: the last whose start is at or before `t`, else the first. */
function currentWordIndex(words: readonly { start: number }[], t: number): number {
  let index = 0;
  words.forEach((word, i) => {
    if (word.start <= t) index = i;
  });
  return index;
}

const tagOf = (context: ActionContext): SeekOrigin => (context.source === 'keys' ? 'hotkeys' : 'palette');
const playOrPause = (context: ActionContext) => (context.isPlaying ? context.ops.pause(tagOf(context)) : context.ops.play(tagOf(context)));
/** The palette's jumps go to `jumpTo` when the page gives one. */
const jump = (context: ActionContext, time: number, origin: SeekOrigin = tagOf(context)) =>
  context.ops.jumpTo ? context.ops.jumpTo(time) : context.ops.seek(time, origin);
const rangeOf = (context: ActionContext) => usableSelection(context.selection);
const hasRange = (context: ActionContext) => rangeOf(context) !== null;
const checkpointTimes = (context: ActionContext) => context.checkpoints.map((checkpoint) => checkpoint.time).filter(Number.isFinite);
const hasCheckpoints = (context: ActionContext) => context.checkpoints.length > 0;

// The menu's Q&A items: disabled without words in the range and while their own run goes on.
const qaItem = (kind: 'copy' | 'convert', label: string): MenuItemSpec => ({
  group: 'qa',
  label,
  order: kind === 'copy' ? 1 : 2,
  available: (menu) => menu.hasWords && menu.busy !== kind,
  busy: (menu) => menu.busy === kind,
  qa: kind,
  perform: (menu) => (kind === 'copy' ? menu.ops.copyQa(menu.range) : menu.ops.convertQa(menu.range)),
});

/** The label of a channel the menu re-transcribes from. */
export const channelOptionLabel = (option: ChannelOption) => option.label || `Channel ${option.index + 1}`;

export const SPEAKER_PROMPT = 'New speaker label for selected words (e.g. CH-1234):';
export const LISTEN_TRAIL_OFF_TIP = 'Turn on listen trail (ear icon) first';

const JKL: ShortcutRow = { keys: 'J/K/L', description: 'Back 1s / Pause / Play' };
const plainLetter = (letter: string): KeyBinding => ({ key: [letter], command: false, alt: false, inText: 'leaves' });

/**
 * The proofreader's operations. The palette lists its rows in this order, the
 * keys try their bindings in this order (the first one that matches and can
 * run takes the press), and the shortcut list and the selection menu show
 * their rows in this order.
 */
export const PROOFREADER_ACTIONS: readonly ActionDescriptor[] = [
  {
    id: 'play-pause',
    label: (context) => (context.isPlaying ? 'Pause audio' : 'Play audio'),
    keywords: ['play', 'pause', 'audio', 'space', 'cmd', 'ctrl', 'shortcut'],
    keys: [{ code: ['Space'], command: true, inText: 'acts' }],
    perform: playOrPause,
    undo: 'none',
    palette: true,
    shortcut: { keys: 'Space', description: 'Play/Pause' },
  },
  {
    id: 'laser-pointer',
    label: (context) => (context.laserPointerOn ? 'Hide laser pointer' : 'Show laser pointer'),
    keywords: ['laser', 'pointer', 'present', 'highlight', 'spot', 'demo'],
    available: (context) => !!context.ops.toggleLaserPointer,
    perform: (context) => context.ops.toggleLaserPointer?.(),
    undo: 'none',
    palette: true,
  },
  {
    id: 'toggle-word-timings',
    label: (context) => (context.wordTimingsOn ? 'Hide active-word timing debug (⌘T)' : 'Show active-word timing debug (⌘T)'),
    keywords: ['word', 'timings', 'timestamp', 'json', 'start', 'end', 'transcript', 'debug', 'confidence', 'whisper'],
    keys: [{ code: ['KeyT'], command: true, shift: false, inText: 'acts' }],
    available: (context) => !!context.ops.toggleWordTimings,
    perform: (context) => context.ops.toggleWordTimings?.(),
    undo: 'none',
    palette: true,
  },
  {
    id: 'jump-back-5',
    label: 'Jump back 5s',
    keywords: ['jump', 'back', 'rewind', 'seconds'],
    perform: (context) => jump(context, Math.max(0, context.currentTime - PALETTE_JUMP_SEC)),
    undo: 'none',
    palette: true,
  },
  {
    id: 'jump-forward-5',
    label: 'Jump forward 5s',
    keywords: ['jump', 'forward', 'skip', 'seconds'],
    perform: (context) => jump(context, context.currentTime + PALETTE_JUMP_SEC),
    undo: 'none',
    palette: true,
  },
  {
    id: 'checkpoint-next',
    label: 'Next checkpoint',
    keywords: ['checkpoint', 'next', 'jump'],
    available: hasCheckpoints,
    perform: (context) => {
      const later = checkpointTimes(context).filter((time) => time > context.currentTime);
      if (later.length > 0) jump(context, Math.min(...later), 'checkpoint');
    },
    undo: 'none',
    palette: true,
  },
  {
    id: 'checkpoint-prev',
    label: 'Previous checkpoint',
    keywords: ['checkpoint', 'prev', 'back', 'jump'],
    available: hasCheckpoints,
    perform: (context) => {
      const earlier = checkpointTimes(context).filter((time) => time < context.currentTime);
      if (earlier.length > 0) jump(context, Math.max(...earlier), 'checkpoint');
    },
    undo: 'none',
    palette: true,
  },
  {
    id: 'checkpoint-add',
    label: 'Add checkpoint at current time',
    keywords: ['checkpoint', 'add', 'mark'],
    perform: (context) => context.ops.addCheckpoint?.(context.currentTime),
    undo: 'none',
    palette: true,
  },
  {
    id: 'return-jump-origin',
    label: (context) => (finite(context.jumpOriginTime) ? `Return to ${formatJumpOrigin(context.jumpOriginTime)} (where you came from)` : 'Return to jump origin'),
    keywords: ['return', 'jump', 'origin', 'back', 'previous', 'where', 'came', 'swap'],
    keys: [{ code: ['KeyJ'], command: true, shift: true, inText: 'acts' }],
    available: (context) => finite(context.jumpOriginTime),
    perform: (context) => context.ops.returnToJumpOrigin(),
    undo: 'none',
    palette: true,
  },
  {
    id: 'toggle-insights',
    label: 'Toggle insights drawer',
    keywords: ['insights', 'drawer', 'review', 'toggle'],
    perform: (context) => context.ops.toggleInsights?.(),
    undo: 'none',
    palette: true,
  },
  {
    id: 'toggle-debug-compare',
    label: 'Toggle debug / compare panel',
    keywords: ['debug', 'compare', 'reference', 'toggle'],
    perform: (context) => context.ops.toggleDebugCompare?.(),
    undo: 'none',
    palette: true,
  },
  {
    id: 'multi-channel-focus',
    label: 'Open sticky channel mixer (Advanced)',
    keywords: ['multi', 'channel', 'trm', 'controls', 'mixer', 'waveform', 'advanced'],
    perform: (context) => context.ops.expandChannelMixer?.(),
    undo: 'none',
    palette: true,
  },
  {
    id: 'open-text-cleanup',
    label: 'Open text cleanup (regex recipes)',
    keywords: ['regex', 'recipe', 'find', 'replace', 'macro', 'cleanup', 'text'],
    present: (context) => !!context.ops.openTextCleanup,
    perform: (context) => context.ops.openTextCleanup?.(),
    undo: 'none',
    palette: true,
  },
  {
    id: 'selection-preview',
    label: 'Play selection (preview)',
    undo: 'none',
    menu: {
      group: 'retranscribe',
      present: (menu) => !!menu.ops.openSelectionPreview,
      perform: (menu) => {
        menu.ops.close();
        menu.ops.openSelectionPreview?.({ range: menu.range, anchor: menu.anchor });
      },
    },
  },
  {
    id: 'retranscribe-mix',
    label: 'Retranscribe (mix)',
    // It offers an alternative; the list changes only once one is accepted.
    undo: 'none',
    menu: {
      group: 'retranscribe',
      present: (menu) => !!menu.ops.retranscribeMix,
      perform: (menu) => {
        menu.ops.close();
        menu.ops.retranscribeMix?.(menu.range);
      },
    },
  },
  {
    id: 'retranscribe-channel',
    label: 'Retranscribe a channel',
    // It offers an alternative; the list changes only once one is accepted.
    undo: 'none',
    menu: {
      group: 'retranscribe',
      present: (menu) => !!menu.ops.retranscribeChannel,
      variants: (menu) => menu.channels.map((option) => ({ key: String(option.index), label: `Retranscribe · ${channelOptionLabel(option)}`, value: option.index })),
      perform: (menu, index) => {
        menu.ops.close();
        if (index !== undefined) menu.ops.retranscribeChannel?.(index, menu.range);
      },
    },
  },
  {
    id: 'remove-proof',
    label: 'Remove proof (clear green) for selection',
    // The cleared marks go out with the next save, as a listen-trail mark does.
    undo: 'skip',
    menu: {
      group: 'proof',
      present: (menu) => !!menu.ops.removeProof,
      available: (menu) => menu.listenTrailOn,
      unavailableTitle: LISTEN_TRAIL_OFF_TIP,
      perform: (menu) => {
        menu.ops.close();
        return menu.ops.removeProof?.(menu.range);
      },
    },
  },
  {
    id: 'rename-speaker',
    label: 'Change speaker for selection…',
    undo: 'record',
    menu: {
      group: 'proof',
      present: (menu) => !!menu.ops.renameSpeaker,
      // A cancelled or blank answer leaves the menu open.
      perform: (menu) => {
        const label = window.prompt(SPEAKER_PROMPT, '')?.trim() ?? '';
        if (label === '') return null;
        menu.ops.close();
        return menu.ops.renameSpeaker?.(menu.range, label);
      },
    },
  },
  {
    id: 'inspect-words',
    label: 'Inspect highlighted words JSON',
    undo: 'none',
    menu: { group: 'qa', order: 0, available: (menu) => menu.hasWords, perform: (menu) => menu.ops.inspect(menu.source, menu.range) },
  },
  {
    id: 'convert-selection-qa',
    label: 'Convert current selection to Q&A',
    keywords: ['q&a', 'qa', 'convert', 'selection', 'llm'],
    available: hasRange,
    perform: (context) => {
      const range = rangeOf(context);
      return range ? context.ops.convertQa?.(range) : null;
    },
    undo: 'record',
    palette: true,
    menu: qaItem('convert', 'Convert to Q&A (in-place)'),
  },
  {
    id: 'copy-selection-qa',
    label: 'Copy selection as Q&A',
    keywords: ['q&a', 'qa', 'copy', 'selection', 'llm'],
    available: hasRange,
    perform: (context) => {
      const range = rangeOf(context);
      return range && context.ops.copyQa?.(range);
    },
    undo: 'none',
    palette: true,
    menu: qaItem('copy', 'Copy as Q&A'),
  },
  {
    id: 'confirm-word-selection',
    label: 'Confirm selection (mark words reviewed)',
    keywords: ['confirm', 'selection', 'reviewed', 'words', 'approve'],
    present: (context) => !!context.ops.confirmWords,
    available: hasRange,
    perform: async (context): Promise<WordChange> => {
      const range = rangeOf(context);
      if (!range) return null;
      const next = await context.ops.confirmWords?.(range);
      context.ops.setSelection(null, 'palette');
      return next;
    },
    undo: 'record',
    palette: true,
  },
  {
    id: 'undo',
    label: 'Undo',
    keywords: ['undo', 'revert', 'back', 'words', 'edit'],
    keys: [{ key: ['z'], command: true, shift: false, alt: false, repeats: true, inText: 'segment', claims: true }],
    present: (context) => !!context.ops.undo,
    available: (context) => context.canUndo,
    perform: (context) => context.ops.undo?.(),
    // A step of the history itself: it moves along the record instead of adding to it.
    undo: 'skip',
    palette: true,
  },
  {
    id: 'redo',
    label: 'Redo',
    keywords: ['redo', 'again', 'words', 'edit'],
    keys: [
      { key: ['z'], command: true, shift: true, alt: false, repeats: true, inText: 'segment', claims: true },
      { key: ['y'], command: true, shift: false, alt: false, repeats: true, inText: 'segment', claims: true },
    ],
    present: (context) => !!context.ops.redo,
    available: (context) => context.canRedo,
    perform: (context) => context.ops.redo?.(),
    undo: 'skip',
    palette: true,
  },
  {
    id: 'clear-selection',
    label: 'Clear selection',
    keys: [{ key: ['escape'], repeats: true, inText: 'acts', passes: true }],
    perform: (context) => context.ops.setSelection(null, 'hotkeys-escape'),
    undo: 'none',
  },
  {
    id: 'toggle-listen-trail',
    label: 'Toggle listen trail',
    keys: [{ code: ['KeyP'], command: true, inText: 'acts' }],
    present: (context) => !!context.ops.toggleListenTrail,
    perform: (context) => context.ops.toggleListenTrail?.(),
    undo: 'none',
  },
  {
    id: 'word-step',
    label: 'Previous/Next word start',
    keys: [
      { key: ['<', '>'], command: false, alt: false, inText: 'leaves' },
      { code: ['Comma', 'Period'], shift: true, command: false, alt: false, inText: 'leaves' },
    ],
    perform: (context) => {
      const press = context.press;
      const back = !!press && (press.key === '<' || (press.shiftKey && press.code === 'Comma' && press.key !== '>'));
      context.ops.seek(wordStepTarget(context.words, context.currentTime, context.duration, back), 'hotkeys-word-step');
    },
    undo: 'none',
  },
  {
    id: 'back-1',
    label: 'Back 1s',
    keys: [plainLetter('j')],
    perform: (context) => context.ops.seek(clampToTimeline(context.currentTime - J_BACK_SEC, context.duration), 'hotkeys'),
    undo: 'none',
    shortcut: JKL,
  },
  { id: 'pause', label: 'Pause', keys: [plainLetter('k')], perform: (context) => context.ops.pause('hotkeys'), undo: 'none', shortcut: JKL },
  { id: 'play', label: 'Play', keys: [plainLetter('l')], perform: (context) => context.ops.play('hotkeys'), undo: 'none', shortcut: JKL },
  {
    id: 'seek-arrows',
    label: 'Seek',
    keys: [{ code: ['ArrowLeft', 'ArrowRight'], repeats: true, inText: 'with-command' }],
    perform: (context) => {
      const press = context.press;
      const step = press?.shiftKey ? ARROW_SHIFT_STEP_SEC : press?.altKey ? ARROW_ALT_STEP_SEC : ARROW_STEP_SEC;
      const t = context.currentTime;
      context.ops.seek(clampToTimeline(press?.code === 'ArrowLeft' ? t - step : t + step, context.duration), 'hotkeys');
    },
    undo: 'none',
    shortcut: { keys: '←/→', description: 'Seek ±2s (Shift=±5s, Alt=±0.5s)' },
  },
  {
    id: 'word-arrows',
    label: 'Previous/Next word',
    keys: [{ code: ['ArrowUp', 'ArrowDown'], repeats: true, inText: 'with-command' }],
    // Without words the press is still taken, so the page does not scroll under the listener.
    perform: (context) => {
      const { words } = context;
      if (words.length === 0) return;
      const at = currentWordIndex(words, context.currentTime);
      const next = context.press?.code === 'ArrowUp' ? Math.max(0, at - 1) : Math.min(words.length - 1, at + 1);
      context.ops.seek(clampToTimeline(words[next].start, context.duration), 'hotkeys');
    },
    undo: 'none',
    shortcut: { keys: '↑/↓', description: 'Previous/Next word' },
  },
  {
    id: 'seek-start',
    label: 'Start',
    keys: [{ key: ['home'], repeats: true, inText: 'leaves' }],
    perform: (context) => context.ops.seek(0, 'hotkeys'),
    undo: 'none',
    shortcut: { keys: 'Home/End', description: 'Start/End' },
  },
  {
    id: 'seek-end',
    label: 'End',
    keys: [{ key: ['end'], repeats: true, inText: 'leaves' }],
    perform: (context) => {
      if (context.duration > 0 && Number.isFinite(context.duration)) context.ops.seek(context.duration, 'hotkeys');
    },
    undo: 'none',
    shortcut: { keys: 'Home/End', description: 'Start/End' },
  },
];

const isPresent = (action: ActionDescriptor, context: ActionContext) => action.present?.(context) ?? true;
export const isAvailable = (action: ActionDescriptor, context: ActionContext) => isPresent(action, context) && (action.available?.(context) ?? true);
export const labelOf = (action: ActionDescriptor, context: ActionContext) => (typeof action.label === 'string' ? action.label : action.label(context));

const isThenable = (value: unknown): value is PromiseLike<unknown> => typeof (value as { then?: unknown } | null | undefined)?.then === 'function';

function applyAnswer(action: ActionDescriptor, answer: unknown, apply: ApplyWords | undefined): unknown {
  if (!Array.isArray(answer)) return answer;
  // Applied, the history would keep a change the row says it does not make; dropped, the edit would be lost.
  if (action.undo === 'none') throw new Error(`"${action.id}" answered a word list, but its row leaves the list alone`);
  if (!apply) throw new Error(`"${action.id}" answered a word list, and nothing here applies it`);
  return apply(answer as WordList, action.undo);
}

/**
 * Carries out what a row's operation answered: a word list (or a promise of
 * one, once it settles) goes to `apply` with the row's undo policy, and what
 * `apply` answers is handed back, so a view awaiting the run awaits the
 * change too; any other answer is handed back as it is. A list from a row
 * whose undo is 'none', or with no `apply` to take it, throws (or rejects).
 */
export function carryOut(action: ActionDescriptor, answer: unknown, apply: ApplyWords | undefined): unknown {
  return isThenable(answer) ? Promise.resolve(answer).then((settled) => applyAnswer(action, settled, apply)) : applyAnswer(action, answer, apply);
}

/** Runs a row the way the palette and the keys do, its list applied through the context's `applyWords`. */
export const runAction = (action: ActionDescriptor, context: ActionContext): unknown => carryOut(action, action.perform?.(context), context.ops.applyWords);

export interface CommandEntry {
  id: string;
  label: string;
  /** Lower-case words the filter matches besides the label. */
  keywords: readonly string[];
  disabled: boolean;
  run(): unknown;
}

/** The palette's entries in the table's order, each bound to the context it was built in. */
export function paletteView(table: readonly ActionDescriptor[], context: ActionContext): CommandEntry[] {
  return table
    .filter((action) => action.palette && isPresent(action, context))
    .map((action) => ({
      id: action.id,
      label: labelOf(action, context),
      keywords: action.keywords ?? [],
      disabled: !isAvailable(action, context),
      run: () => runAction(action, context),
    }));
}

/** The shortcut list's rows in the table's order, each key once. */
export function shortcutView(table: readonly ActionDescriptor[] = PROOFREADER_ACTIONS): ShortcutRow[] {
  const rows: ShortcutRow[] = [];
  for (const action of table) {
    if (action.shortcut && !rows.some((row) => row.keys === action.shortcut?.keys)) rows.push(action.shortcut);
  }
  return rows;
}

// A field that takes text, a segment's editor excepted: the proofreader works
// in the segments most of the time, and the history and the palette are among their tools.
export function typesText(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement) || inSegmentEditor(target)) return false;
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target.isContentEditable || (target.getAttribute('contenteditable') ?? 'false') !== 'false';
}

const flagMatches = (wanted: boolean | undefined, actual: boolean) => wanted === undefined || wanted === actual;

/** Whether the binding takes the press; `editable` is whether the focus or the target takes text. */
export function bindingMatches(binding: KeyBinding, press: ActionPress, editable: boolean): boolean {
  const command = isCommand(press);
  if (binding.key && !binding.key.includes(press.key.toLowerCase())) return false;
  if (binding.code && !binding.code.includes(press.code)) return false;
  if (!flagMatches(binding.command, command) || !flagMatches(binding.shift, press.shiftKey) || !flagMatches(binding.alt, press.altKey)) return false;
  if (press.repeat && !binding.repeats) return false;
  switch (binding.inText ?? 'leaves') {
    case 'acts':
      return true;
    case 'leaves':
      return !editable;
    case 'with-command':
      return !editable || command;
    case 'segment':
      return !press.defaultPrevented && !typesText(press.target);
  }
}

export interface ResolvedKey {
  context: ActionContext;
  /** The passing operations the press reaches, in order. */
  passing: ActionDescriptor[];
  /** The operation the press runs, if any. */
  acting: ActionDescriptor | null;
  /** Whether the press is taken, so its default is to be prevented. */
  taken: boolean;
}

/**
 * The press through the table's bindings in order: a passing binding's
 * operation acts and lets the press go on; the first other binding that
 * matches ends the search, acting when its operation can run. A slider, a
 * select or a group of buttons keeps the arrows and Home/End it moves by.
 */
export function resolveKey(
  table: readonly ActionDescriptor[],
  press: ActionPress,
  state: Omit<ActionContext, 'press' | 'source'>,
  editable = isEditableFocusOrTarget(press.target),
): ResolvedKey {
  const context: ActionContext = { ...state, source: 'keys', press };
  const passing: ActionDescriptor[] = [];
  const ownedByControl = controlOwnsKey(press);
  for (const action of table) {
    if (!isPresent(action, context)) continue;
    const binding = action.keys?.find((candidate) => bindingMatches(candidate, press, editable));
    if (!binding) continue;
    if (binding.passes) {
      if (isAvailable(action, context)) passing.push(action);
      continue;
    }
    if (ownedByControl) break;
    if (isAvailable(action, context)) return { context, passing, acting: action, taken: true };
    if (binding.claims) return { context, passing, acting: null, taken: true };
  }
  return { context, passing, acting: null, taken: false };
}

/** Runs the operations a resolved press reaches, in order, each list applied with its row's policy; what each run answered. */
export function runResolved(resolved: ResolvedKey): unknown[] {
  return [...resolved.passing, resolved.acting].flatMap((action) => (action ? [runAction(action, resolved.context)] : []));
}

/** Runs what the press reaches; returns whether it was taken. */
export function dispatchKey(table: readonly ActionDescriptor[], press: ActionPress, state: Omit<ActionContext, 'press' | 'source'>, editable?: boolean): boolean {
  const resolved = resolveKey(table, press, state, editable);
  runResolved(resolved);
  return resolved.taken;
}

export interface MenuItemView {
  key: string;
  group: MenuItemSpec['group'];
  label: string;
  disabled: boolean;
  title?: string;
  busy: boolean;
  run(): unknown;
}

// A section's rows by their `order`, the table's order between equals.
const ordered = (table: readonly ActionDescriptor[], group: MenuItemSpec['group']) =>
  table
    .filter((action) => action.menu?.group === group)
    .map((action, index) => ({ action, rank: action.menu?.order ?? index }))
    .sort((a, b) => a.rank - b.rank)
    .map(({ action }) => action);

const MENU_GROUPS: readonly MenuItemSpec['group'][] = ['retranscribe', 'proof', 'qa'];

/** The selection menu's sections in order, each with its items in the table's order; a section none of whose operations is there is left out. */
export function menuView(table: readonly ActionDescriptor[], menu: MenuContext, groups: readonly MenuItemSpec['group'][] = MENU_GROUPS): MenuItemView[][] {
  return groups
    .map((group) =>
      ordered(table, group).flatMap((action): MenuItemView[] => {
        const spec = action.menu;
        if (!spec || !(spec.present?.(menu) ?? true)) return [];
        const disabled = !(spec.available?.(menu) ?? true);
        const base = { group, disabled, title: disabled ? spec.unavailableTitle : undefined, busy: spec.busy?.(menu) ?? false };
        const label = spec.label ?? (typeof action.label === 'string' ? action.label : action.id);
        const run = (value?: number) => () => {
          const carry = () => carryOut(action, spec.perform(menu, value), menu.ops.applyWords);
          return spec.qa ? menu.ops.runQa(spec.qa, carry) : carry();
        };
        if (spec.variants) return spec.variants(menu).map((variant) => ({ ...base, key: `${action.id}:${variant.key}`, label: variant.label, run: run(variant.value) }));
        return [{ ...base, key: action.id, label, run: run() }];
      }),
    )
    // A section shows while any of its operations is there, even when it has no channel to offer.
    .filter((_items, index) => table.some((action) => action.menu?.group === groups[index] && (action.menu.present?.(menu) ?? true)));
}
