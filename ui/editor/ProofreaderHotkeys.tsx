// The proofreader page's keyboard layer: transport, seeking, word stepping and
// the word list's undo and redo on the document, and the palette shortcut on
// the window. The rules live in proofreaderKeys.ts; here they are applied to
// the shared playback state and the page's word list.

import { useEffect, useRef } from 'react';
import { useAudioSyncStore } from '../playback';
import type { TimedWord } from '../transcript';
import { isPaletteShortcut, listHistoryKey, pressIsEditable, proofreaderKeyDecision } from './proofreaderKeys';

export interface ProofreaderHotkeysProps {
  /** The page's word list. */
  words: readonly TimedWord[];
  onToggleListenTrail(): void;
  onToggleWordTimings(): void;
  /** The word list's undo and redo; without them the keys are left to others. */
  onUndo?(): void;
  onRedo?(): void;
}

/**
 * One key-down listener on the document (bubble phase), so it runs before the
 * sticky bar's window listener; every press it acts on has its default
 * prevented, which the bar reads as "handled". Renders nothing.
 */
export function ProofreaderHotkeys({ words, onToggleListenTrail, onToggleWordTimings, onUndo, onRedo }: ProofreaderHotkeysProps) {
  const store = useAudioSyncStore();

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const history = listHistoryKey(event);
      const step = history === 'undo' ? onUndo : history === 'redo' ? onRedo : undefined;
      if (step) {
        event.preventDefault();
        step();
        return;
      }
      const sync = store.get();
      const decision = proofreaderKeyDecision(
        event,
        { words, currentTime: sync.currentTime, duration: sync.duration, jumpOriginTime: sync.jumpOriginTime },
        pressIsEditable(event),
      );
      if (decision.clearSelection) sync.setSelection(null, 'hotkeys-escape');
      const { action } = decision;
      if (!action) return;
      event.preventDefault();
      switch (action.kind) {
        case 'toggle-play':
          if (sync.isPlaying) sync.pause('hotkeys');
          else sync.play('hotkeys');
          break;
        case 'play':
          sync.play('hotkeys');
          break;
        case 'pause':
          sync.pause('hotkeys');
          break;
        case 'seek':
          sync.seek(action.time, action.origin);
          break;
        case 'toggle-listen-trail':
          onToggleListenTrail();
          break;
        case 'toggle-word-timings':
          onToggleWordTimings();
          break;
        case 'return-to-jump-origin':
          sync.returnToJumpOrigin();
          break;
        case 'none':
          break;
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [store, words, onToggleListenTrail, onToggleWordTimings, onUndo, onRedo]);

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
