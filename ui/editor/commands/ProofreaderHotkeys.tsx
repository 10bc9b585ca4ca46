// The proofreader page's keyboard layer: transport, seeking, word stepping and
// the word list's undo and redo on the document, and the palette shortcut on
// the window. The document's presses dispatch through the key bindings of the
// operations table (actions.ts), against the shared playback state and the
// page's word list.

import { useEffect, useRef } from 'react';
import { useAudioSyncStore } from '../../playback';
import type { TimedWord } from '../../transcript';
import { type ActionDescriptor, type ApplyWords, dispatchKey, PROOFREADER_ACTIONS } from '../actions';
import { isPaletteShortcut } from './proofreaderKeys';

export interface ProofreaderHotkeysProps {
  /** The page's word list. */
  words: readonly TimedWord[];
  onToggleListenTrail(): void;
  onToggleWordTimings(): void;
  /** The word list's undo and redo; without them the keys are left to others. */
  onUndo?(): void;
  onRedo?(): void;
  /**
   * Whether the list has a step to undo or redo; a press without one is still
   * taken, and nothing is done. Yes when not given: the page's own step checks
   * again once a segment being typed in has committed.
   */
  canUndo?: boolean;
  canRedo?: boolean;
  /** Takes the list a word-changing key answered, with its row's undo policy. */
  onApplyWords?: ApplyWords;
  /** The operations table the keys dispatch through. */
  table?: readonly ActionDescriptor[];
}

/**
 * One key-down listener on the document (bubble phase), so it runs before the
 * sticky bar's window listener; every press it acts on has its default
 * prevented, which the bar reads as "handled". Renders nothing.
 */
export function ProofreaderHotkeys({
  words,
  onToggleListenTrail,
  onToggleWordTimings,
  onUndo,
  onRedo,
  canUndo = true,
  canRedo = true,
  onApplyWords,
  table = PROOFREADER_ACTIONS,
}: ProofreaderHotkeysProps) {
  const store = useAudioSyncStore();

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const sync = store.get();
      const taken = dispatchKey(table, event, {
        currentTime: sync.currentTime,
        duration: sync.duration,
        isPlaying: sync.isPlaying,
        selection: sync.selection,
        jumpOriginTime: sync.jumpOriginTime,
        words,
        checkpoints: [],
        laserPointerOn: false,
        wordTimingsOn: false,
        canUndo,
        canRedo,
        ops: {
          play: sync.play,
          pause: sync.pause,
          seek: sync.seek,
          setSelection: sync.setSelection,
          returnToJumpOrigin: sync.returnToJumpOrigin,
          toggleListenTrail: onToggleListenTrail,
          toggleWordTimings: onToggleWordTimings,
          undo: onUndo,
          redo: onRedo,
          applyWords: onApplyWords,
        },
      });
      if (taken) event.preventDefault();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [store, words, onToggleListenTrail, onToggleWordTimings, onUndo, onRedo, canUndo, canRedo, onApplyWords, table]);

  return null;
}

/** The page's Cmd/Ctrl+K on the window: toggles the palette outside text fields. */
export function usePaletteShortcut(onToggle: () => void): void {
  const latest = useRef(onToggle);
  latest.current = onToggle;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!isPaletteShortcut(event)) return;
      event.preventDefault();
      latest.current();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}
