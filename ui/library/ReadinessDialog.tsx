import { AlertTriangle, CheckCircle2, Clock, Loader2 } from 'lucide-react';
import { Button, Dialog } from '../components';
import { readinessPercent } from './readiness';
import type { ReadinessDialogState } from './useReadinessPoll';

export interface ReadinessDialogProps {
  state: ReadinessDialogState;
  onCancel(): void;
  onRetryPeaks(): void;
  onOpenAnyway(): void;
}

/** "Preparing transcript for proofreading…": what is there, what is missing, and what was asked for. */
export function ReadinessDialog({ state: { readiness, lines, hint }, onCancel, onRetryPeaks, onOpenAnyway }: ReadinessDialogProps) {
  const percent = readinessPercent(readiness);
  const checklist = [
    ['Transcript text', readiness.hasText],
    ['Waveform peaks', readiness.hasWaveformPeaks],
    ...(readiness.isTRM ? [['Per‑channel TRM splits & peaks', readiness.hasChannelData] as const] : []),
  ] as const;
  const peaksMissing = !readiness.hasWaveformPeaks || (readiness.isTRM && !readiness.hasChannelData);
  return (
    <Dialog onClose={onCancel} closeOnBackdrop labelledBy="readiness-title">
        <div className="mb-2 flex items-center gap-2">
          <Loader2 className="shrink-0 animate-spin text-link" size={18} />
          <div className="min-w-0">
            <h2 id="readiness-title" className="font-semibold">Preparing transcript for proofreading…</h2>
            <p className="truncate text-xs text-ink-subtle" title={readiness.transcript.filename}>{readiness.transcript.filename}</p>
          </div>
        </div>
        <p className="mb-3 text-sm text-ink-muted">
          {'We are making sure the base text, waveform, and' + (readiness.isTRM ? ' per-channel TRM data ' : ' audio waveform ') + 'are ready before opening the proofreader.'}
        </p>
        <ul className="mb-3 space-y-1 text-sm">
          {checklist.map(([label, present]) => (
            <li key={label} className="flex items-center gap-2" data-present={present ? 'true' : 'false'}>
              {present ? <CheckCircle2 size={16} className="text-green-400" aria-label="present" /> : <Clock size={16} className="text-yellow-400" aria-label="missing" />}
              {label}
            </li>
          ))}
        </ul>
        <div className="mb-3">
          <div className="flex justify-between text-xs"><span>Overall readiness</span><span>{percent}%</span></div>
          <div className="h-1.5 rounded bg-surface-raised"><div className="h-1.5 rounded bg-green-500" style={{ width: `${percent}%` }} /></div>
        </div>
        {lines.length > 0 && (
          <div className="mb-3">
            <div className="text-xs text-ink-subtle">Activity (this screen)</div>
            <div className="max-h-32 overflow-y-auto rounded bg-black/40 p-1 font-mono text-[11px]" data-testid="readiness-lines">
              {lines.map((line, i) => <div key={i}>{line}</div>)}
            </div>
          </div>
        )}
        <p className="mb-4 flex items-start gap-2 text-xs text-amber-200">
          <AlertTriangle size={14} className="mt-0.5 shrink-0" />
          {hint ? `${hint} Open anyway to read/edit text.` : 'Preparing usually finishes automatically. If it stays here, use "Open anyway" — the proofreader can build waveforms on open.'}
        </p>
        <div className="flex justify-end gap-2">
          <Button onClick={onCancel}>Cancel</Button>
          {peaksMissing && <Button onClick={onRetryPeaks}>Retry peaks</Button>}
          <Button variant="primary" onClick={onOpenAnyway}>Open anyway</Button>
        </div>
    </Dialog>
  );
}
