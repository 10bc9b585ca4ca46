import { useState } from 'react';
import type { ChannelConfigEntry } from '../../playback';
import { BOOST_DEFAULT_PERCENT, boostPercentFromInput, heldBoostPercent } from '../document/channelOps';
import type { BoostModel } from './useChannelOperations';

export interface ChannelBoostBoxProps {
  channels: readonly Pick<ChannelConfigEntry, 'index' | 'label'>[];
  boost: Pick<BoostModel, 'busy' | 'error' | 'run'>;
}

/** "Re-transcribe quiet channel": a channel, a boost in percent and the button that replaces that channel's words. */
export function ChannelBoostBox({ channels, boost }: ChannelBoostBoxProps) {
  const [channel, setChannel] = useState(channels[0]?.index ?? 0);
  const [percentText, setPercentText] = useState(String(BOOST_DEFAULT_PERCENT));
  const percent = boostPercentFromInput(percentText);
  return (
    <section data-testid="channel-boost-box" className="flex flex-col gap-2 rounded border border-line p-3 text-sm text-ink">
      <h3 className="font-semibold">Re-transcribe quiet channel</h3>
      <p className="text-ink-muted">When a channel is too quiet, boost volume and re-run WhisperX on that track; transcript for that channel is replaced.</p>
      <div className="flex items-center gap-2">
        <label className="flex items-center gap-1">
          <span>Channel</span>
          <select className="rounded border border-line bg-surface-raised px-1" value={channel} onChange={(event) => setChannel(Number(event.target.value))}>
            {channels.map((entry) => (
              <option key={entry.index} value={entry.index}>
                {entry.label}
              </option>
            ))}
          </select>
        </label>
        <label className="flex items-center gap-1" title="100% = no change. 100–1000% = louder.">
          <span>Volume</span>
          <input
            type="text"
            inputMode="numeric"
            className="w-16 rounded border border-line bg-surface-raised px-1"
            value={percentText}
            onChange={(event) => setPercentText(event.target.value.replace(/[^0-9]/g, ''))}
            onBlur={() => setPercentText(String(heldBoostPercent(percent)))}
          />
          <span>%</span>
        </label>
        <button
          type="button"
          className="rounded bg-blue-600 px-2 py-0.5 text-white disabled:opacity-50"
          disabled={boost.busy || channels.length === 0}
          onClick={() => void boost.run(channel, percent)}
        >
          {boost.busy ? 'Transcribing…' : 'Boost & re-transcribe'}
        </button>
      </div>
      {boost.error && (
        <p role="alert" className="text-red-400">
          {boost.error}
        </p>
      )}
    </section>
  );
}
