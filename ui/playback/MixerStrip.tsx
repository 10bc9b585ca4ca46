import { type KeyboardEvent, useRef } from 'react';
import { type ChannelConfigEntry, channelWithVolume, toggledChannel } from './channelConfig';
import { mixerChannelColor } from './controlBarRules';
import { FADER_TICKS, faderCommit, faderValue, gainOf, MAX_GAIN, type VolumeCommit } from './stickyBarRules';

export interface MixerStripProps {
  config: readonly ChannelConfigEntry[];
  onChange(list: ChannelConfigEntry[]): void;
  onCommit?(commit: VolumeCommit): void;
  /** Saved levels (0..1) by channel number at the playhead, or null. */
  savedLevels: readonly number[] | null;
}

const FADER_HEIGHT = 72;
const ENDING_KEYS = new Set(['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Enter']);

/**
 * One vertical fader (gain 0..2) and one on/off button per channel. An
 * adjustment runs from the first press, touch, focus or change to the
 * release; only one that moved the gain is reported.
 */
export function MixerStrip({ config, onChange, onCommit, savedLevels }: MixerStripProps) {
  // The gain each channel had when its adjustment began.
  const starts = useRef(new Map<number, number>());
  const latest = useRef(config);
  latest.current = config;

  const begin = (entry: ChannelConfigEntry) => {
    if (!starts.current.has(entry.index)) starts.current.set(entry.index, gainOf(entry));
  };
  const end = (index: number, finalText: string) => {
    const from = starts.current.get(index);
    if (from === undefined) return;
    starts.current.delete(index);
    const commit = faderCommit(index, from, Number(finalText));
    if (commit) onCommit?.(commit);
  };

  return (
    <div data-testid="mixer-strip" className="flex flex-col gap-1">
      <div className="flex gap-2">
        {config.map((entry) => {
          const gain = gainOf(entry);
          const color = mixerChannelColor(entry.index);
          const level = savedLevels?.[entry.index];
          const hasLevel = typeof level === 'number' && Number.isFinite(level);
          return (
            // Of a fixed size and contained: the saved level moving inside lays out the fader alone.
            <div key={entry.index} className="relative w-6" style={{ height: FADER_HEIGHT, contain: 'strict' }} data-testid="mixer-fader" data-channel={entry.index}>
              <span
                aria-hidden="true"
                data-testid="fader-fill"
                className="pointer-events-none absolute inset-x-1 bottom-0 rounded-sm"
                style={{ height: `${(gain / MAX_GAIN) * 100}%`, background: `linear-gradient(to top, ${color}dd, ${color}55)` }}
              />
              {FADER_TICKS.map((tick) => (
                <span
                  key={tick}
                  aria-hidden="true"
                  className={`pointer-events-none absolute left-0 h-px ${tick === 1 ? 'w-full bg-slate-300' : 'w-2 bg-slate-500'}`}
                  style={{ bottom: `${(tick / MAX_GAIN) * 100}%` }}
                />
              ))}
              {hasLevel && (
                <span
                  data-testid="saved-level"
                  title="Relative level from saved channel volume analysis at this time"
                  className="absolute bottom-0 right-0 w-0.5 bg-sky-400"
                  style={{ height: `${Math.min(100, Math.max(2, level * 100))}%` }}
                />
              )}
              <input
                type="range"
                min={0}
                max={MAX_GAIN}
                step={0.01}
                value={gain}
                aria-label={`Volume for ${entry.label}`}
                aria-orientation="vertical"
                title={`${entry.label} (${Math.round(gain * 100)}%)`}
                className="absolute inset-0 m-0 h-full w-full cursor-pointer opacity-0"
                // Vertical with the low end at the bottom, so up raises the gain.
                style={{ writingMode: 'vertical-lr', direction: 'rtl' }}
                onPointerDown={() => begin(entry)}
                onTouchStart={() => begin(entry)}
                onFocus={() => begin(entry)}
                onChange={(event) => {
                  begin(entry);
                  onChange(channelWithVolume(latest.current, entry.index, faderValue(event.currentTarget.value)));
                }}
                onPointerUp={(event) => end(entry.index, event.currentTarget.value)}
                onMouseUp={(event) => end(entry.index, event.currentTarget.value)}
                onTouchEnd={(event) => end(entry.index, event.currentTarget.value)}
                onKeyUp={(event: KeyboardEvent<HTMLInputElement>) => {
                  if (ENDING_KEYS.has(event.key)) end(entry.index, event.currentTarget.value);
                }}
              />
            </div>
          );
        })}
      </div>
      <div className="flex flex-col gap-0.5">
        {config.map((entry) => (
          <button
            key={entry.index}
            type="button"
            aria-pressed={entry.enabled}
            title={`${entry.label} (Ch ${entry.index + 1})`}
            className={`rounded-sm px-1 text-left text-[10px] ${entry.enabled ? 'text-slate-100' : 'text-slate-500 line-through'}`}
            style={{ borderLeft: `3px solid ${mixerChannelColor(entry.index)}` }}
            onClick={() => onChange(toggledChannel(latest.current, entry.index))}
          >
            {entry.label} Ch {entry.index + 1}
          </button>
        ))}
      </div>
    </div>
  );
}
