// The proofreader's notices around its views: a failed run's reason above
// its words, the audio that cannot be played with its repair, the progress
// of a transcription still running, and the recording time read from the
// file name, offered once per page.

import { useMemo, useState } from 'react';
import { Link } from 'react-router';
import type { Transcript } from '../../core/commandTypes';
import { readLastStepResult } from '../../core/records';
import { RecordingTimeBanner } from '../../playback';
import { detectRecordingTimeFromFileName } from '../../transcript';

/** The step the record ran last, by name, else by id. */
export function lastStepName(record: Transcript): string | null {
  const last = readLastStepResult(record.stepResults);
  return last?.stepName || last?.stepId || null;
}

export function RunErrorBanner({ text }: { text: string }) {
  return (
    <div role="alert" className="m-2 rounded border border-danger/60 bg-red-950/40 p-3 text-sm" data-testid="proofreader-run-error">
      <h2 className="font-semibold">Error</h2>
      <p>{text}</p>
      <Link to="/transcripts" className="mt-2 inline-block text-link hover:underline">
        Back to Transcripts
      </Link>
    </div>
  );
}

export function AudioUnavailableBanner({ message, onRetry }: { message: string; onRetry(): void }) {
  return (
    <div role="alert" className="m-2 rounded border border-amber-600 bg-amber-950/40 p-3 text-sm">
      <h2 className="font-semibold">Audio unavailable</h2>
      <p>{message}</p>
      <button type="button" className="mt-2 rounded border border-line px-2 py-1" onClick={onRetry}>
        Rebuild TRM / retry audio
      </button>
      <p className="mt-2 text-xs text-ink-muted">Tip: export or share a self-contained .kiv package so paths and media stay together.</p>
    </div>
  );
}

export function ProgressStrip({ record }: { record: Transcript }) {
  const step = lastStepName(record);
  const progress = Math.min(100, Math.max(0, Math.round(Number(record.progressPercent) || 0)));
  return (
    <div className="sticky top-0 z-(--layer-bar) border-b border-line bg-surface px-4 py-2 text-sm" data-testid="proofreader-progress">
      <div className="flex items-center gap-3">
        <span>{step ? `Current step: ${step}` : 'Transcription in progress…'}</span>
        <span className="ml-auto tabular-nums">{progress}%</span>
      </div>
      <div className="mt-1 h-1.5 rounded bg-surface-raised">
        <div className="h-1.5 rounded bg-link" style={{ width: `${progress}%` }} />
      </div>
    </div>
  );
}

export function ProcessingNote({ record }: { record: Transcript }) {
  const step = lastStepName(record);
  return (
    <p className="mb-3 text-sm text-ink-muted">
      Processing… transcript updates continuously. Waveforms may take a moment; if unavailable, you can still edit text.
      {step && ` [${step}]`}
    </p>
  );
}

/** The recording time found in the file name, until it is taken or dismissed. */
export function RecordingTimeNotice({ filename, currentStartTime, onAccept }: { filename: string | null | undefined; currentStartTime: string | null; onAccept(iso: string): void }) {
  const detected = useMemo(() => detectRecordingTimeFromFileName(filename ?? ''), [filename]);
  const [closed, setClosed] = useState(false);
  if (!detected.detected || closed) return null;
  return (
    <RecordingTimeBanner
      parsedTime={detected}
      currentStartTime={currentStartTime}
      onAccept={(iso) => {
        setClosed(true);
        onAccept(iso);
      }}
      onDismiss={() => setClosed(true)}
    />
  );
}
