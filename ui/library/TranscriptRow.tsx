import { Loader2, MoreHorizontal } from 'lucide-react';
import { useRef } from 'react';
import { Button, SourceFormatBadge } from '../components';
import type { Transcript } from '../core/commandTypes';
import { failureText } from '../core/failureText';
import { computePipelineProgress, isTerminalStatus, pipelineRunSummary } from '../recipes';
import { aiUsageCell, sourceAudioPath, storedTime, wordsCell } from './libraryModel';
import { RowMenu } from './RowMenu';
import type { RowActions } from './useRowActions';

export interface TranscriptRowProps {
  t: Transcript;
  debug: boolean;
  activityLog: readonly string[];
  preparing: boolean;
  menuOpen: boolean;
  onOpen(t: Transcript): void;
  onToggleMenu(id: string): void;
  onCloseMenu(): void;
  actions: RowActions;
}

function StatusBadge({ t }: { t: Transcript }) {
  const progress = isTerminalStatus(t.status) ? null : computePipelineProgress(t);
  const text = t.status === 'COMPLETED' ? 'Ready' : t.status === 'ERROR' ? 'Error' : progress ? progress.phaseTitle : t.status;
  const colour = t.status === 'COMPLETED' ? 'bg-green-500/20 text-success' : t.status === 'ERROR' ? 'bg-red-500/20 text-danger' : 'bg-yellow-500/20 text-warning';
  return (
    <span data-testid="status-badge" title={progress ? `Phase ${progress.phaseLetter} of 3 · ${progress.phaseTitle}` : undefined}
      className={`inline-flex max-w-full items-center gap-1 rounded-full px-2 py-0.5 text-xs font-medium ${colour}`}>
      {progress && <Loader2 size={12} className="shrink-0 animate-spin" aria-hidden="true" />}
      <span className="truncate">{text}</span>
    </span>
  );
}

const createdText = (t: Transcript) => {
  const at = storedTime(t.createdAt);
  return Number.isNaN(at) ? t.createdAt : new Date(at).toLocaleString();
};

/**
 * The table's columns with fixed roles: the name takes what the others leave,
 * and they keep their widths whatever the rows hold, so at the smallest window
 * every action stays in view and no column moves when rows change.
 */
export const LIBRARY_COLUMNS: ReadonlyArray<{ label: string; width: string; title?: string }> = [
  { label: 'Filename', width: '' },
  { label: 'Source audio', width: 'w-28' },
  { label: 'Created', width: 'w-28' },
  { label: 'Status', width: 'w-36' },
  { label: 'Words', width: 'w-14' },
  { label: 'AI (USD / tok)', width: 'w-20', title: 'Tracked ASR/LLM usage (when reported by steps)' },
  { label: 'Actions', width: 'w-32' },
];

/** Horizontal and vertical padding of every cell. */
export const CELL = 'px-2 py-2 align-middle';

function DebugRow({ t, log }: { t: Transcript; log: readonly string[] }) {
  const progress = computePipelineProgress(t);
  if (!progress) return null;
  return (
    <tr data-testid="pipeline-debug-row" className="border-b border-line-subtle bg-surface-sunken">
      <td colSpan={LIBRARY_COLUMNS.length} className="px-2 py-2 text-xs">
        <div className="text-ink-subtle">Pipeline debug</div>
        <div className="flex justify-between gap-2"><span className="min-w-0 truncate">{progress.headline}</span><span>{progress.percent}%</span></div>
        <div className="my-1 h-1 rounded bg-surface-raised">
          <div className="h-1 rounded bg-blue-500 transition-[width] duration-500" style={{ width: `${progress.percent}%` }} />
        </div>
        {progress.encodeLine && <div className="text-amber-300">{progress.encodeLine}</div>}
        {progress.trmLine && <div className="text-cyan-300">{progress.trmLine}</div>}
        {progress.chunkLine && <div className="text-ink-subtle">{progress.chunkLine}</div>}
        {log.length > 0 && (
          <div aria-label="Pipeline activity log" className="mt-1 max-h-32 overflow-y-auto rounded bg-black/40 p-1 font-mono text-[11px]">
            {log.map((line, i) => <div key={i}>{line}</div>)}
          </div>
        )}
      </td>
    </tr>
  );
}

/** One transcript of the table, with its debug row while debugging a run in progress. */
export function TranscriptRow({ t, debug, activityLog, preparing, menuOpen, onOpen, onToggleMenu, onCloseMenu, actions }: TranscriptRowProps) {
  const more = useRef<HTMLButtonElement>(null);
  const summary = pipelineRunSummary(t);
  // A failed record says why, so a missing or unreadable recording is not a mystery;
  // a service's JSON answer stored with it shows as the reason it carries.
  const failure = t.status === 'ERROR' && t.errorMessage ? failureText(t.errorMessage) : null;
  const usage = aiUsageCell(t as Transcript & Record<string, unknown>);
  return (
    <>
      <tr data-testid="transcript-row" data-id={t.id} className="border-b border-line-subtle">
        <td className={CELL}>
          <button type="button" title={t.filename} className="block max-w-full truncate text-left font-medium hover:underline" onClick={() => onOpen(t)}>
            {t.filename}
          </button>
          {summary && <div data-testid="run-summary" className="truncate text-xs text-ink-subtle" title={summary}>{summary}</div>}
          {failure && <div data-testid="row-error" className="truncate text-xs text-danger" title={failure}>{failure}</div>}
        </td>
        <td className={CELL}><SourceFormatBadge filepath={sourceAudioPath(t)} size="sm" /></td>
        <td className={`${CELL} text-xs text-ink-subtle`}>{createdText(t)}</td>
        <td className={CELL}><StatusBadge t={t} /></td>
        <td className={`${CELL} tabular-nums`} data-testid="words-cell">{wordsCell(t)}</td>
        <td className={`${CELL} truncate tabular-nums`} title="Tracked ASR/LLM usage (when reported by steps)">{usage}</td>
        <td className={CELL}>
          <div className="flex items-center gap-1">
            <Button size="sm" disabled={preparing} onClick={() => onOpen(t)}>{preparing ? 'Preparing…' : 'Open'}</Button>
            <Button ref={more} variant="ghost" size="sm" aria-label="More" aria-haspopup="menu" aria-expanded={menuOpen} onClick={() => onToggleMenu(t.id)}>
              <MoreHorizontal size={16} />
            </Button>
          </div>
          <RowMenu t={t} open={menuOpen} onClose={onCloseMenu} anchor={more} actions={actions} />
        </td>
      </tr>
      {debug && <DebugRow t={t} log={activityLog} />}
    </>
  );
}
