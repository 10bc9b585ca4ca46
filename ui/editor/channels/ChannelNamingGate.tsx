import { useEffect, useState } from 'react';
import { canApplyChannelNames, type NamedChannel } from '../document/speakerOps';

// The gate covers the page below the player bar, which stays usable above it;
// where that bar leaves too little of the window, the gate starts higher and
// covers the bar's lower part, so that its buttons are always within reach.
const GATE_TOP = 'top-[min(calc(var(--app-navbar-height,64px)+var(--proofreader-sticky-height,0px)),calc(100vh-18rem))]';

export interface ChannelNamingGateProps<C extends NamedChannel> {
  open: boolean;
  channels: readonly C[];
  onApply(entries: C[]): void;
  onSkip(): void;
}

/** A modal that asks a person or role for each recorder channel before the transcript is shown. */
export function ChannelNamingGate<C extends NamedChannel>({ open, channels, onApply, onSkip }: ChannelNamingGateProps<C>) {
  const [names, setNames] = useState<string[]>(() => channels.map((channel) => channel.label));
  // Refilled whenever the host hands another channel list.
  useEffect(() => setNames(channels.map((channel) => channel.label)), [channels]);

  if (!open || channels.length === 0) return null;
  const apply = () =>
    onApply(channels.map((channel, i) => ({ ...channel, label: (names[i] ?? '').trim() || channel.label })));
  return (
    <div
      role="dialog"
      aria-modal="true"
      aria-labelledby="channel-naming-title"
      data-layer="dialog"
      className={`fixed inset-x-0 bottom-0 ${GATE_TOP} z-(--layer-dialog) flex items-start justify-center bg-black/60 p-4`}
    >
      {/* Never taller than the room it has: the fields scroll, the title and the buttons stay in view. */}
      <div className="flex max-h-full w-full max-w-lg flex-col rounded-lg border border-line bg-surface p-5 text-sm text-ink shadow-xl">
        <h2 id="channel-naming-title" className="text-lg font-semibold">
          Name each channel
        </h2>
        <p className="mt-1 text-ink-muted">
          Match each recorder track to a person or role. You can still use play/pause and the waveform in the bar above. This only
          blocks the transcript until you continue.
        </p>
        <div className="-mx-1 mt-4 min-h-0 space-y-3 overflow-y-auto px-1">
          {channels.map((channel, i) => (
            <label key={channel.index} className="block">
              <span className="mb-1 block text-xs font-medium text-ink-muted">Channel {channel.index + 1}</span>
              <input
                type="text"
                className="w-full rounded border border-line bg-surface-raised px-2 py-1"
                value={names[i] ?? ''}
                placeholder={`e.g. Prosecutor, Witness ${channel.index + 1}`}
                onChange={(event) => {
                  const next = [...names];
                  next[i] = event.target.value;
                  setNames(next);
                }}
              />
            </label>
          ))}
        </div>
        <div className="mt-5 flex shrink-0 justify-end gap-2">
          <button type="button" className="rounded border border-line px-3 py-1 hover:bg-surface-raised" onClick={onSkip}>
            Skip for now
          </button>
          <button
            type="button"
            className="rounded bg-blue-600 px-3 py-1 font-medium text-white disabled:opacity-50"
            disabled={!canApplyChannelNames(channels.map((_, i) => names[i] ?? ''))}
            onClick={apply}
          >
            Continue proofreading
          </button>
        </div>
      </div>
    </div>
  );
}
