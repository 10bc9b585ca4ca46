// The command palette's entries and filter as plain functions over the page's
// callbacks and the playback state, so the list reads (and is tested) apart
// from the box that shows it.

import type { SeekOrigin, TimeRange } from '../playback';

export interface CommandEntry {
  id: string;
  label: string;
  /** Lower-case words the filter matches besides the label. */
  keywords: readonly string[];
  disabled: boolean;
  run(): unknown;
}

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

/** The page's actions; optional ones add or enable their entry only when given. */
export interface PaletteActions {
  checkpoints: readonly { time: number }[];
  onAddCheckpoint(time: number): unknown;
  onToggleInsights(): unknown;
  onToggleDebugCompare(): unknown;
  onExpandChannelMixer(): unknown;
  onOpenTextCleanup?(): unknown;
  onCopySelectionQA(range: TimeRange): unknown;
  onConvertSelectionQA(range: TimeRange): unknown;
  onConfirmWordSelection?(range: TimeRange): unknown;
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

export const PALETTE_JUMP_SEC = 5;

/** A jump origin as minutes, ":" and seconds with one decimal, as "1:05.3". */
export function formatJumpOrigin(seconds: number): string {
  // Tenths first, so 59.97 reads 1:00.0 rather than 0:60.0.
  const tenths = Math.round(Math.max(0, seconds) * 10);
  const minutes = Math.floor(tenths / 600);
  return `${minutes}:${((tenths - minutes * 600) / 10).toFixed(1).padStart(4, '0')}`;
}

const finite = (value: number | null): value is number => typeof value === 'number' && Number.isFinite(value);

/** The range the Q&A and confirm entries use: the playback selection when it spans time. */
export const usableSelection = (selection: TimeRange | null): TimeRange | null => (selection && selection.end > selection.start ? selection : null);

/** The palette's entries in their order, with `t` the playback time as the list is built. */
export function paletteEntries(actions: PaletteActions, playback: PalettePlayback): CommandEntry[] {
  const t = playback.currentTime;
  const seek = (time: number, origin: SeekOrigin = 'palette') => (actions.onJumpToTime ? actions.onJumpToTime(time) : playback.seek(time, origin));
  const range = usableSelection(playback.selection);
  const origin = playback.jumpOriginTime;
  const noCheckpoints = actions.checkpoints.length === 0;
  const times = actions.checkpoints.map((checkpoint) => checkpoint.time).filter(Number.isFinite);

  const entries: (CommandEntry | null)[] = [
    {
      id: 'play-pause',
      label: playback.isPlaying ? 'Pause audio' : 'Play audio',
      keywords: ['play', 'pause', 'audio', 'space', 'cmd', 'ctrl', 'shortcut'],
      disabled: false,
      run: () => (playback.isPlaying ? playback.pause('palette') : playback.play('palette')),
    },
    {
      id: 'laser-pointer',
      label: actions.laserPointerOn ? 'Hide laser pointer' : 'Show laser pointer',
      keywords: ['laser', 'pointer', 'present', 'highlight', 'spot', 'demo'],
      disabled: !actions.onToggleLaserPointer,
      run: () => actions.onToggleLaserPointer?.(),
    },
    {
      id: 'toggle-word-timings',
      label: actions.wordTimingsOn ? 'Hide active-word timing debug (⌘T)' : 'Show active-word timing debug (⌘T)',
      keywords: ['word', 'timings', 'timestamp', 'json', 'start', 'end', 'transcript', 'debug', 'confidence', 'whisper'],
      disabled: !actions.onToggleWordTimings,
      run: () => actions.onToggleWordTimings?.(),
    },
    { id: 'jump-back-5', label: 'Jump back 5s', keywords: ['jump', 'back', 'rewind', 'seconds'], disabled: false, run: () => seek(Math.max(0, t - PALETTE_JUMP_SEC)) },
    { id: 'jump-forward-5', label: 'Jump forward 5s', keywords: ['jump', 'forward', 'skip', 'seconds'], disabled: false, run: () => seek(t + PALETTE_JUMP_SEC) },
    {
      id: 'checkpoint-next',
      label: 'Next checkpoint',
      keywords: ['checkpoint', 'next', 'jump'],
      disabled: noCheckpoints,
      run: () => {
        const later = times.filter((time) => time > t);
        if (later.length > 0) seek(Math.min(...later), 'checkpoint');
      },
    },
    {
      id: 'checkpoint-prev',
      label: 'Previous checkpoint',
      keywords: ['checkpoint', 'prev', 'back', 'jump'],
      disabled: noCheckpoints,
      run: () => {
        const earlier = times.filter((time) => time < t);
        if (earlier.length > 0) seek(Math.max(...earlier), 'checkpoint');
      },
    },
    { id: 'checkpoint-add', label: 'Add checkpoint at current time', keywords: ['checkpoint', 'add', 'mark'], disabled: false, run: () => actions.onAddCheckpoint(t) },
    {
      id: 'return-jump-origin',
      label: finite(origin) ? `Return to ${formatJumpOrigin(origin)} (where you came from)` : 'Return to jump origin',
      keywords: ['return', 'jump', 'origin', 'back', 'previous', 'where', 'came', 'swap'],
      disabled: !finite(origin),
      run: () => playback.returnToJumpOrigin(),
    },
    { id: 'toggle-insights', label: 'Toggle insights drawer', keywords: ['insights', 'drawer', 'review', 'toggle'], disabled: false, run: () => actions.onToggleInsights() },
    {
      id: 'toggle-debug-compare',
      label: 'Toggle debug / compare panel',
      keywords: ['debug', 'compare', 'reference', 'toggle'],
      disabled: false,
      run: () => actions.onToggleDebugCompare(),
    },
    {
      id: 'multi-channel-focus',
      label: 'Open sticky channel mixer (Advanced)',
      keywords: ['multi', 'channel', 'trm', 'controls', 'mixer', 'waveform', 'advanced'],
      disabled: false,
      run: () => actions.onExpandChannelMixer(),
    },
    actions.onOpenTextCleanup
      ? {
          id: 'open-text-cleanup',
          label: 'Open text cleanup (regex recipes)',
          keywords: ['regex', 'recipe', 'find', 'replace', 'macro', 'cleanup', 'text'],
          disabled: false,
          run: () => actions.onOpenTextCleanup?.(),
        }
      : null,
    {
      id: 'convert-selection-qa',
      label: 'Convert current selection to Q&A',
      keywords: ['q&a', 'qa', 'convert', 'selection', 'llm'],
      disabled: !range,
      run: () => range && actions.onConvertSelectionQA(range),
    },
    {
      id: 'copy-selection-qa',
      label: 'Copy selection as Q&A',
      keywords: ['q&a', 'qa', 'copy', 'selection', 'llm'],
      disabled: !range,
      run: () => range && actions.onCopySelectionQA(range),
    },
    actions.onConfirmWordSelection
      ? {
          id: 'confirm-word-selection',
          label: 'Confirm selection (mark words reviewed)',
          keywords: ['confirm', 'selection', 'reviewed', 'words', 'approve'],
          disabled: !range,
          run: async () => {
            if (!range) return;
            await actions.onConfirmWordSelection?.(range);
            playback.setSelection(null, 'palette');
          },
        }
      : null,
    actions.onUndo
      ? { id: 'undo', label: 'Undo', keywords: ['undo', 'revert', 'back', 'words', 'edit'], disabled: !actions.canUndo, run: () => actions.onUndo?.() }
      : null,
    actions.onRedo
      ? { id: 'redo', label: 'Redo', keywords: ['redo', 'again', 'words', 'edit'], disabled: !actions.canRedo, run: () => actions.onRedo?.() }
      : null,
  ];
  return entries.filter((entry): entry is CommandEntry => entry !== null);
}

/** The entries whose label and keywords, joined with spaces, contain the trimmed, lower-cased query. */
export function filterEntries(entries: readonly CommandEntry[], query: string): CommandEntry[] {
  const wanted = query.trim().toLowerCase();
  if (wanted === '') return [...entries];
  return entries.filter((entry) => [entry.label, ...entry.keywords].join(' ').toLowerCase().includes(wanted));
}

