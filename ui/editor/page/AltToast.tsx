// The toast that offers a re-transcribed range's wording.

import { type AltTranscription, altToastText } from './proofreaderModel';

export interface AltToastProps {
  alt: AltTranscription;
  onUse(alt: AltTranscription): void;
  onView(alt: AltTranscription): void;
  onDismiss(alt: AltTranscription): void;
}

export function AltToast({ alt, onUse, onView, onDismiss }: AltToastProps) {
  const { text, range } = altToastText(alt);
  return (
    <div role="status" className="fixed bottom-4 right-4 z-(--layer-toast) w-96 rounded-lg border border-line bg-surface p-3 text-sm shadow-xl" data-testid="alt-toast">
      <div className="flex items-start gap-2">
        <strong>New transcription ready</strong>
        <button type="button" aria-label="Dismiss" className="ml-auto text-ink-muted" onClick={() => onDismiss(alt)}>
          ×
        </button>
      </div>
      <p className="mt-1">{text}</p>
      <p className="mt-1 text-xs text-ink-muted">{range}</p>
      <div className="mt-2 flex gap-2">
        <button type="button" className="rounded bg-link px-2 py-1 text-white" onClick={() => onUse(alt)}>
          Use this wording
        </button>
        <button type="button" className="rounded border border-line px-2 py-1" onClick={() => onView(alt)}>
          View below
        </button>
      </div>
    </div>
  );
}
