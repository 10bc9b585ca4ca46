import { Activity, Bug, Copy, Trash2 } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { transportKind } from './bridge';
import { orbetGetSyncDiagnostics } from './desktopCommands';
import { LOG_LIMIT, sourceLabel } from './logCapture';
import { useLogs } from './LogProvider';

const LEVEL_COLOURS: Record<string, string> = {
  log: 'text-green-400',
  info: 'text-sky-400',
  warn: 'text-amber-400',
  error: 'text-red-400',
  debug: 'text-slate-400',
};

const COPIED_MS = 2000;

/** Whether a key-down is Cmd or Ctrl with "D", the panel's toggle. */
export function isDebugConsoleToggle(event: Pick<KeyboardEvent, 'key' | 'metaKey' | 'ctrlKey'>): boolean {
  return (event.metaKey || event.ctrlKey) && event.key.toLowerCase() === 'd';
}

async function logSyncDiagnostics(): Promise<void> {
  try {
    const diagnostics = await orbetGetSyncDiagnostics();
    console.log('[kiv:fe] orbet_get_sync_diagnostics\n' + JSON.stringify(diagnostics, null, 2));
  } catch (error) {
    console.error('[kiv:fe] orbet_get_sync_diagnostics failed', error);
  }
}

/** The floating debug button and, when open, the log panel along the bottom edge. */
export function DebugConsole() {
  const { logs, exportLastNLogs, clearLogs } = useLogs();
  const [open, setOpen] = useState(false);
  const [diagnosing, setDiagnosing] = useState(false);
  const [copied, setCopied] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => {
    // Also inside text fields: the browser's own Cmd+D (bookmark) is never wanted here.
    const onKeyDown = (event: KeyboardEvent) => {
      if (!isDebugConsoleToggle(event)) return;
      event.preventDefault();
      setOpen((wasOpen) => !wasOpen);
    };
    document.addEventListener('keydown', onKeyDown);
    return () => document.removeEventListener('keydown', onKeyDown);
  }, []);

  useEffect(() => () => clearTimeout(copiedTimer.current), []);

  const runDiagnostics = async () => {
    if (transportKind() !== 'webkit') {
      console.warn('[kiv:fe] Orbet sync diagnostics: only available in the desktop app');
      return;
    }
    setDiagnosing(true);
    try {
      await logSyncDiagnostics();
    } finally {
      setDiagnosing(false);
    }
  };

  const copyGist = async () => {
    try {
      await navigator.clipboard.writeText(exportLastNLogs(LOG_LIMIT));
    } catch {
      return; // A refused clipboard is not worth a message.
    }
    setCopied(true);
    clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };

  if (!open) {
    return (
      <button
        type="button"
        title="Debug Console"
        aria-label="Debug Console"
        onClick={() => setOpen(true)}
        className="fixed right-4 bottom-4 z-(--layer-console) flex size-10 items-center justify-center rounded-full border border-white/10 bg-surface/90 text-ink-muted shadow-lg hover:text-white"
      >
        <Bug aria-hidden className="size-5" />
      </button>
    );
  }

  const button = 'flex items-center gap-1 rounded px-2 py-1 text-ink-muted hover:bg-white/10 hover:text-white disabled:opacity-50';
  return (
    <section
      aria-label="Debug Console"
      className="fixed inset-x-0 bottom-0 z-(--layer-console) max-h-96 overflow-auto border-t border-gray-700 bg-black/90 font-mono text-xs text-ink-muted"
    >
      <header className="sticky top-0 flex items-center justify-between gap-2 bg-black/95 px-3 py-2">
        <h2 className="font-semibold">Debug Console</h2>
        <div className="flex items-center gap-1">
          <button
            type="button"
            className={button}
            disabled={diagnosing}
            title="Log the Orbet sync and cost diagnostics from the local database"
            onClick={() => void runDiagnostics()}
          >
            <Activity aria-hidden className="size-3.5" />
            {diagnosing ? '…' : 'Orbet diagnostics'}
          </button>
          <button type="button" className={button} title="Copy last 500 log lines for a Gist" onClick={() => void copyGist()}>
            <Copy aria-hidden className="size-3.5" />
            {copied ? 'Copied' : 'Copy debug gist'}
          </button>
          <button type="button" className={button} title="Clear in-memory logs" onClick={clearLogs}>
            <Trash2 aria-hidden className="size-3.5" />
            Clear
          </button>
          <button type="button" className={button} aria-label="Close debug console" onClick={() => setOpen(false)}>
            ✕
          </button>
        </div>
      </header>
      <ol className="space-y-0.5 px-3 pb-2" data-testid="debug-console-lines">
        {logs
          .map((entry, index) => ({ entry, index }))
          .reverse()
          .map(({ entry, index }) => (
            <li key={index} className="break-words whitespace-pre-wrap">
              <span className="text-gray-500">
                [{entry.timestamp.toLocaleTimeString()}] [{sourceLabel(entry.message)}] [{entry.level}]
              </span>{' '}
              <span className={LEVEL_COLOURS[entry.level] ?? LEVEL_COLOURS.log}>{entry.message}</span>
            </li>
          ))}
      </ol>
    </section>
  );
}
