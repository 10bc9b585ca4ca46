// The proofreader's command palette: a searchable list of the page's actions,
// opened with Cmd/Ctrl+K. Entries and filter in commandPalette.ts.

import { useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { failureText } from '../../core/failureText';
import { useAudioSync } from '../../playback';
import type { ActionDescriptor } from '../actions';
import { type CommandEntry, filterEntries, type PaletteActions, paletteEntries } from './commandPalette';

export interface CommandPaletteProps extends PaletteActions {
  open: boolean;
  onClose(): void;
  /** The operations table whose palette rows it lists. */
  table?: readonly ActionDescriptor[];
}

export const PALETTE_PLACEHOLDER = 'Type a command… (e.g. checkpoint, Q&A)';
export const PALETTE_EMPTY = 'No commands match.';
export const PALETTE_TIP = 'Tip: J/K/L for jumps, ⌘⇧L / Ctrl+Shift+L for laser pointer, Cmd/Ctrl+K for this palette.';

export function CommandPalette({ open, ...props }: CommandPaletteProps) {
  return open ? <OpenPalette {...props} /> : null;
}

// Mounted on each opening, so the query, the highlight and the error start afresh.
function OpenPalette({ onClose, table, ...actions }: Omit<CommandPaletteProps, 'open'>) {
  const playback = useAudioSync();
  const [query, setQuery] = useState('');
  const [highlight, setHighlight] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);

  // Rebuilt on each render, so `t` is the position the list was built at.
  const shown = filterEntries(paletteEntries(actions, playback, table), query);

  const latest = useRef({ shown, highlight, onClose });
  latest.current = { shown, highlight, onClose };
  const running = useRef(false);

  const run = async (entry: CommandEntry | undefined) => {
    if (!entry || entry.disabled || running.current) return;
    running.current = true;
    setError(null);
    try {
      await entry.run();
      latest.current.onClose();
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      running.current = false;
    }
  };
  const runRef = useRef(run);
  runRef.current = run;

  useEffect(() => {
    const timer = setTimeout(() => input.current?.focus(), 0);
    return () => clearTimeout(timer);
  }, []);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const { shown: list, highlight: at, onClose: close } = latest.current;
      const command = event.metaKey || event.ctrlKey;
      if (event.key === 'Escape' || (command && event.key.toLowerCase() === 'k')) {
        event.preventDefault();
        close();
      } else if (event.key === 'ArrowDown') {
        event.preventDefault();
        setHighlight(Math.max(0, Math.min(list.length - 1, at + 1)));
      } else if (event.key === 'ArrowUp') {
        event.preventDefault();
        setHighlight(Math.max(0, at - 1));
      } else if (event.key === 'Enter') {
        event.preventDefault();
        void runRef.current(list[at]);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  return createPortal(
    <div
      className="fixed inset-0 z-(--layer-dialog) flex items-start justify-center bg-black/50 pt-[15vh]"
      data-testid="command-palette-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div role="dialog" aria-label="Command palette" className="w-[560px] max-w-[95vw] overflow-hidden rounded-lg border border-line-strong bg-surface text-ink shadow-2xl">
        <div className="flex items-center gap-2 border-b border-line px-3 py-2">
          <input
            ref={input}
            value={query}
            onChange={(event) => {
              setQuery(event.target.value);
              setHighlight(0);
            }}
            placeholder={PALETTE_PLACEHOLDER}
            aria-label="Command"
            className="min-w-0 flex-1 bg-transparent py-1 text-sm outline-none"
          />
          <kbd className="rounded border border-line px-1.5 text-xs text-ink-muted">Esc</kbd>
        </div>
        {error !== null && (
          <p role="alert" className="border-b border-line px-3 py-2 text-xs text-red-400">
            {error}
          </p>
        )}
        <ul role="listbox" aria-label="Commands" className="max-h-[50vh] overflow-y-auto py-1">
          {shown.length === 0 && <li className="px-3 py-2 text-sm text-ink-muted">{PALETTE_EMPTY}</li>}
          {shown.map((entry, index) => (
            <li
              key={entry.id}
              role="option"
              aria-selected={index === highlight}
              aria-disabled={entry.disabled}
              data-command-id={entry.id}
              onMouseEnter={() => setHighlight(index)}
              onClick={() => void run(entry)}
              className={`flex cursor-pointer items-center justify-between px-3 py-1.5 text-sm ${index === highlight ? 'bg-surface-raised' : ''} ${entry.disabled ? 'cursor-default opacity-50' : ''}`}
            >
              <span>{entry.label}</span>
              <span className="text-xs text-ink-muted">Enter</span>
            </li>
          ))}
        </ul>
        <p className="border-t border-line px-3 py-2 text-xs text-ink-muted">{PALETTE_TIP}</p>
      </div>
    </div>,
    document.body,
  );
}
