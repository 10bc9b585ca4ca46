import { ChevronDown, ChevronUp, Loader2, Pause, Play } from 'lucide-react';
import { type MouseEvent, useCallback, useEffect, useRef, useState } from 'react';
import type { ChannelPeaks } from '../core/records';
import { formatMinutesSeconds } from '../editor';
import { filePathToUrl } from './audioUrl';
import { TrackWaveformRow } from './TrackWaveformRow';
import { type ChannelFilesConfig, type PlayerChannel, channelGain, fetchAndDecode } from './webAudioPlayback';

/** How long a seek during playback waits before starting again from the new place. */
export const RESTART_AFTER_SEEK_MS = 50;

export interface ChannelFilesPlayerProps {
  channelPaths: readonly string[];
  /** The page's configuration for this visit; none at first. */
  config: ChannelFilesConfig | null;
  currentTime: number;
  onTimeUpdate(seconds: number): void;
  /** The record's duration, until the first decoded file gives one. */
  duration?: number | null;
  channelPeaks: ChannelPeaks | null;
  onConfigChange(config: ChannelFilesConfig): void;
}

/** The channels a player starts with: the page's configuration, else one "Ch n" per path, on at full volume. */
export function initialChannels(config: ChannelFilesConfig | null, channelPaths: readonly string[]): PlayerChannel[] {
  if (config && config.channels.length > 0) return config.channels;
  return channelPaths.map((_, index) => ({ index, label: `Ch ${index + 1}`, enabled: true, volume: 1 }));
}

interface Voice {
  source: AudioBufferSourceNode;
  gain: GainNode;
  channel: number;
}

/** Plays every channel file together through the audio graph, a gain per channel, a waveform row each. */
export function ChannelFilesPlayer({ channelPaths, config, currentTime, onTimeUpdate, duration, channelPeaks, onConfigChange }: ChannelFilesPlayerProps) {
  const channels = initialChannels(config, channelPaths);
  const [context, setContext] = useState<AudioContext | null>(null);
  const [buffers, setBuffers] = useState<Map<string, AudioBuffer>>(() => new Map());
  const [decodedDuration, setDecodedDuration] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [isPlaying, setIsPlaying] = useState(false);
  const [listOpen, setListOpen] = useState(channelPaths.length > 1);
  const voices = useRef<Voice[]>([]);
  const offset = useRef(0);
  const startedAt = useRef(0);
  const restart = useRef<number | undefined>(undefined);
  const report = useRef(onTimeUpdate);
  report.current = onTimeUpdate;
  const channelsRef = useRef(channels);
  channelsRef.current = channels;
  const total = decodedDuration ?? (duration && duration > 0 ? duration : 0);
  const pathsKey = JSON.stringify(channelPaths);

  useEffect(() => {
    let graph: AudioContext;
    try {
      graph = new AudioContext();
    } catch (reason) {
      console.error('Audio context init error:', reason);
      setError('Failed to initialize audio context');
      return;
    }
    setContext(graph);
    return () => {
      void graph.close().catch(() => {});
    };
  }, []);

  // One file after another, so only one whole file is in flight at a time.
  useEffect(() => {
    if (!context) return;
    let current = true;
    const paths: string[] = JSON.parse(pathsKey);
    (async () => {
      const loaded = new Map<string, AudioBuffer>();
      for (const path of paths) {
        try {
          const decoded = await fetchAndDecode(context, await filePathToUrl(path));
          if (!current) return;
          loaded.set(path, decoded);
          if (loaded.size === 1) setDecodedDuration(decoded.duration);
          setBuffers(new Map(loaded));
        } catch (reason) {
          console.warn('Failed to load channel audio: ' + path, reason);
        }
      }
    })().catch((reason: unknown) => {
      console.error('Failed to load audio buffers:', reason);
      if (current) setError('Failed to load audio');
    });
    return () => {
      current = false;
    };
  }, [context, pathsKey]);

  const position = useCallback(() => (context ? context.currentTime - startedAt.current + offset.current : offset.current), [context]);

  const stopVoices = useCallback(() => {
    for (const voice of voices.current) {
      try {
        voice.source.stop();
      } catch {
        // Already stopped.
      }
      voice.source.disconnect();
      voice.gain.disconnect();
    }
    voices.current = [];
  }, []);

  const play = useCallback(async () => {
    if (!context) return;
    try {
      await context.resume();
      stopVoices();
      const at = context.currentTime;
      startedAt.current = at;
      const paths: string[] = JSON.parse(pathsKey);
      voices.current = channelsRef.current.flatMap((channel) => {
        const buffer = buffers.get(paths[channel.index]);
        if (!buffer) return [];
        const source = context.createBufferSource();
        source.buffer = buffer;
        const gain = context.createGain();
        gain.gain.value = channelGain(channel);
        source.connect(gain);
        gain.connect(context.destination);
        source.start(at, Math.min(offset.current, buffer.duration));
        return [{ source, gain, channel: channel.index }];
      });
      setIsPlaying(true);
    } catch (reason) {
      console.error('Play failed:', reason);
      setError('Playback failed');
    }
  }, [context, buffers, pathsKey, stopVoices]);

  const pause = useCallback(() => {
    offset.current = position();
    stopVoices();
    setIsPlaying(false);
  }, [position, stopVoices]);

  // Runs on past the end until paused, as the position of the last file decides nothing.
  useEffect(() => {
    if (!isPlaying) return;
    let frame = 0;
    const tick = () => {
      report.current(position());
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [isPlaying, position]);

  useEffect(
    () => () => {
      window.clearTimeout(restart.current);
      stopVoices();
    },
    [stopVoices],
  );

  useEffect(() => {
    for (const voice of voices.current) voice.gain.gain.value = channelGain(channels.find((channel) => channel.index === voice.channel));
  });

  const seekTo = (time: number) => {
    report.current(time);
    offset.current = time;
    const wasPlaying = isPlaying;
    stopVoices();
    if (!wasPlaying) return;
    setIsPlaying(false);
    window.clearTimeout(restart.current);
    restart.current = window.setTimeout(() => void play(), RESTART_AFTER_SEEK_MS);
  };

  const change = (next: PlayerChannel[]) => onConfigChange({ channels: next });
  const setChannel = (index: number, patch: Partial<PlayerChannel>) =>
    change(channels.map((channel) => (channel.index === index ? { ...channel, ...patch } : channel)));
  const progressClick = (event: MouseEvent<HTMLDivElement>) => {
    const rect = event.currentTarget.getBoundingClientRect();
    if (rect.width > 0) seekTo(((event.clientX - rect.left) / rect.width) * total);
  };
  const enabledCount = channels.filter((channel) => channel.enabled).length;
  const now = isPlaying ? currentTime : offset.current;

  return (
    <section data-testid="channel-files-player" data-decoded={buffers.size} className="space-y-3 rounded-lg border border-line bg-surface p-4 text-sm text-ink">
      <div className="flex items-center gap-3">
        <button
          type="button"
          aria-label={isPlaying ? 'Pause' : 'Play'}
          disabled={!context}
          onClick={() => (isPlaying ? pause() : void play())}
          className="rounded-full bg-blue-600 p-3 text-white disabled:opacity-50"
        >
          {!context ? <Loader2 size={16} className="animate-spin" aria-hidden="true" /> : isPlaying ? <Pause size={16} aria-hidden="true" /> : <Play size={16} aria-hidden="true" />}
        </button>
        <div data-testid="channel-files-progress" className="h-2 flex-1 cursor-pointer rounded bg-surface-raised" onClick={progressClick}>
          <div className="h-full rounded bg-blue-500" style={{ width: `${total > 0 ? Math.min(100, (now / total) * 100) : 0}%` }} />
        </div>
        <span className="font-mono" data-testid="channel-files-position">
          {formatMinutesSeconds(now)} / {formatMinutesSeconds(total)}
        </span>
        {channels.length > 1 && (
          <button type="button" aria-expanded={listOpen} className="flex items-center gap-1 rounded border border-line px-2 py-0.5 text-xs" onClick={() => setListOpen(!listOpen)}>
            {enabledCount}/{channels.length} channels
            {listOpen ? <ChevronUp size={12} aria-hidden="true" /> : <ChevronDown size={12} aria-hidden="true" />}
          </button>
        )}
      </div>
      {error && <p className="text-red-400">{error}</p>}
      {listOpen && (
        <div className="space-y-2" data-testid="track-volumes">
          <div className="flex items-center gap-2">
            <h3 className="font-semibold">Track volumes</h3>
            <button type="button" title="Turn off all channels" className="ml-auto rounded border border-line px-2 py-0.5 text-xs" onClick={() => change(channels.map((c) => ({ ...c, enabled: false })))}>
              Mute all
            </button>
            <button type="button" title="Turn on all channels" className="rounded border border-line px-2 py-0.5 text-xs" onClick={() => change(channels.map((c) => ({ ...c, enabled: true })))}>
              Unmute all
            </button>
          </div>
          {channels.map((channel) => (
            <div key={channel.index} data-testid="channel-files-channel" className="space-y-1">
              <div className="flex items-center gap-2">
                <label className="flex w-24 items-center gap-1">
                  <input type="checkbox" checked={channel.enabled} onChange={(event) => setChannel(channel.index, { enabled: event.target.checked })} />
                  {channel.label}
                </label>
                <input
                  type="range"
                  min={0}
                  max={1}
                  step={0.05}
                  aria-label={`${channel.label} volume`}
                  value={channel.volume}
                  onChange={(event) => setChannel(channel.index, { volume: Number(event.target.value) })}
                  className="flex-1"
                />
                <span className="w-10 text-right font-mono text-xs">{Math.round(channel.volume * 100)}%</span>
              </div>
              {total > 0 && (
                <TrackWaveformRow
                  label={channel.label}
                  peaks={channelPeaks?.[String(channel.index)]}
                  duration={total}
                  position={now}
                  enabled={channel.enabled}
                  onSeek={seekTo}
                />
              )}
            </div>
          ))}
        </div>
      )}
    </section>
  );
}
