// The two offers of a re-transcription after a channel's volume changed in
// the mixer: a modal prompt for a large change and a card for a saved one.
// The page decides when each shows and hands in the figures.

import { Button, Dialog } from '../../components';

export interface VolumeChangePromptProps {
  open: boolean;
  channelLabel?: string;
  gainPercent?: number;
  deltaPercent?: number;
  onJustListening(): void;
  onRetranscribe(): void;
}

export interface VolumeSavedHintProps {
  open: boolean;
  channelLabel?: string;
  gainPercent?: number;
  onDismiss(): void;
  onRetranscribe(): void;
}

const whole = (value: number) => String(Math.round(Number.isFinite(value) ? value : 0) || 0);

export const volumeChangeLine = (label: string, deltaPercent: number, gainPercent: number) => `${label} changed by ${whole(deltaPercent)}%. Current gain is ${whole(gainPercent)}%.`;
export const volumeSavedTitle = (label: string) => `Volume saved for ${label}`;
export const volumeSavedLine = (gainPercent: number) => `You can retranscribe this bit with ${whole(gainPercent)}% gain.`;

export function VolumeChangePrompt({ open, channelLabel = 'Channel', gainPercent = 100, deltaPercent = 0, onJustListening, onRetranscribe }: VolumeChangePromptProps) {
  return (
    <Dialog open={open} onClose={onJustListening} labelledBy="volume-change-title">
      <h2 id="volume-change-title" className="text-base font-semibold">
        Volume changed a lot
      </h2>
      <p className="mt-2 text-sm">{volumeChangeLine(channelLabel, deltaPercent, gainPercent)}</p>
      <p className="mt-1 text-sm text-ink-muted">Want to re-transcribe this bit with the updated channel volume?</p>
      <div className="mt-4 flex justify-end gap-2">
        <Button onClick={onJustListening}>Just listening</Button>
        <Button variant="primary" onClick={onRetranscribe}>
          Retranscribe
        </Button>
      </div>
    </Dialog>
  );
}

export function VolumeSavedHint({ open, channelLabel = 'Channel', gainPercent = 100, onDismiss, onRetranscribe }: VolumeSavedHintProps) {
  if (!open) return null;
  return (
    <div
      role="status"
      data-testid="volume-saved-hint"
      className="fixed right-4 z-(--layer-toast) w-[300px] rounded-lg border border-line-strong bg-surface p-3 text-ink shadow-xl"
      style={{ top: 'calc(var(--app-navbar-height, 0px) + var(--proofreader-sticky-height, 0px) + 8px)' }}
    >
      <p className="text-sm font-medium">{volumeSavedTitle(channelLabel)}</p>
      <p className="mt-1 text-xs text-ink-muted">{volumeSavedLine(gainPercent)}</p>
      <div className="mt-3 flex justify-end gap-2">
        <Button size="sm" onClick={onDismiss}>
          Just listening
        </Button>
        <Button size="sm" variant="primary" onClick={onRetranscribe}>
          Retranscribe
        </Button>
      </div>
    </div>
  );
}
