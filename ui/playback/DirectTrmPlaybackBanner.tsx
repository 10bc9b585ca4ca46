import { Info, X } from 'lucide-react';
import { useState } from 'react';
import { describeAudioFileType, isTrmPath } from '../transcript';

/** A dismissible notice that a ".trm" recording plays as it is; nothing for any other path. */
export function DirectTrmPlaybackBanner({ filepath }: { filepath: string | null | undefined }) {
  const [dismissed, setDismissed] = useState(false);
  if (dismissed || !isTrmPath(filepath)) return null;
  return (
    <section
      data-testid="direct-trm-playback-banner"
      aria-label="Direct TRM Playback Enabled"
      className="relative rounded-lg border border-emerald-500/40 bg-emerald-500/10 p-4 text-sm text-ink"
    >
      <button
        type="button"
        title="Dismiss"
        aria-label="Dismiss"
        onClick={() => setDismissed(true)}
        className="absolute right-2 top-2 rounded p-1 text-ink-muted hover:bg-surface-raised"
      >
        <X size={14} aria-hidden="true" />
      </button>
      <div className="flex items-center gap-2">
        <Info size={16} aria-hidden="true" className="text-emerald-400" />
        <div>
          <h3 className="font-semibold">Direct TRM Playback Enabled</h3>
          <p className="text-xs text-ink-muted">No conversion needed for listening</p>
        </div>
      </div>
      <p className="mt-2">{describeAudioFileType(filepath)}</p>
      <ul className="mt-2 list-disc space-y-0.5 pl-5 text-xs text-ink-muted">
        <li>For playback: TRM files play directly as AAC audio (no conversion delay)</li>
        <li>For transcription: Auto-converts to MP3 when sending to Replicate/Whisper APIs</li>
        <li>Multi-channel: All 4 channels available for mixing and playback</li>
      </ul>
    </section>
  );
}
