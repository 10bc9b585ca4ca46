import { Clock, X } from 'lucide-react';
import { useState } from 'react';
import { type DetectedRecordingTime, formatDetectedTime, startMatchesDetected } from '../transcript';

export interface RecordingTimeBannerProps {
  parsedTime: DetectedRecordingTime;
  /** The stored start, ISO text, or none. */
  currentStartTime: string | null | undefined;
  /** Receives the detected time as ISO 8601 UTC text. */
  onAccept(isoTime: string): void;
  onDismiss(): void;
}

/** Offers the time found in the file name as the recording's start, unless the stored start already is it. */
export function RecordingTimeBanner({ parsedTime, currentStartTime, onAccept, onDismiss }: RecordingTimeBannerProps) {
  const [closed, setClosed] = useState(false);
  if (closed || !parsedTime.detected) return null;
  if (startMatchesDetected(currentStartTime, parsedTime.timestamp)) return null;
  const dismiss = () => {
    setClosed(true);
    onDismiss();
  };
  return (
    <section
      data-testid="recording-time-banner"
      aria-label="Recording Time Detected"
      className="relative rounded-lg border border-blue-500/40 bg-blue-500/10 p-4 text-sm text-ink"
    >
      <button type="button" title="Dismiss" aria-label="Dismiss" onClick={dismiss} className="absolute right-2 top-2 rounded p-1 text-ink-muted hover:bg-surface-raised">
        <X size={14} aria-hidden="true" />
      </button>
      <div className="flex items-center gap-2">
        <Clock size={16} aria-hidden="true" className="text-blue-400" />
        <div>
          <h3 className="font-semibold">Recording Time Detected</h3>
          <p className="text-xs text-ink-muted">Found timestamp in filename</p>
        </div>
      </div>
      <p className="mt-3">
        Detected from filename: <strong data-testid="recording-time-detected">{formatDetectedTime(parsedTime.timestamp)}</strong>
      </p>
      <p className="mt-1 text-xs text-ink-muted">
        Pattern: <code>{parsedTime.rawMatch}</code>
      </p>
      <p className="mt-2 text-xs text-ink-muted">
        This will set the recording start time, allowing you to see exact wall-clock times instead of just audio offsets throughout
        the proofreader.
      </p>
      <div className="mt-3 flex gap-2">
        <button
          type="button"
          className="rounded bg-blue-600 px-3 py-1 font-medium text-white hover:bg-blue-500"
          onClick={() => {
            setClosed(true);
            onAccept(parsedTime.timestamp.toISOString());
          }}
        >
          Set Start Time
        </button>
        <button type="button" className="rounded border border-line px-3 py-1 hover:bg-surface-raised" onClick={dismiss}>
          Not Now
        </button>
      </div>
    </section>
  );
}
