import { ChevronDown, ChevronUp, Loader2, Pause, Play } from 'lucide-react';
import { type MouseEvent, useCallback, useEffect, useRef, useState } from 'react';
import type { ChannelPeaks } from '../core/records';
import { formatMinutesSeconds } from '../transcript';
import { filePathToUrl } from './audioUrl';
import { resyncChannelPlayer } from './MultiChannelControls';
import { TrackWaveformRow } from './TrackWaveformRow';
import { type ChannelFilesConfig, type PlayerChannel, channelGain, mediaErrorText, releaseElement, streamingElement } from './webAudioPlayback';

export interface ChannelFilesPlayerProps {
  channelPaths: readonly string[];
  /** The page's configuration for this visit; none at first. */
  config: ChannelFilesConfig | null;
  currentTime: number;
  onTimeUpdate(seconds: number): void;
  /** The record's duration, until the first channel file's metadata gives one. */
  duration?: number | null;
  channelPeaks: ChannelPeaks | null;
  onConfigChange(config: ChannelFilesConfig): void;
}

/** The channels a player starts with: the page's configuration, else one "Ch n" per path, on at full volume. */
export function initialChannels(config: ChannelFilesConfig | null, channelPaths: readonly string[]): PlayerChannel[] {
  if (config && config.channels.length > 0) return config.channels;
  return channelPaths.map((_, index) => ({ index, label: `Ch ${index + 1}`, enabled: true, volume: 1 }));
}

// One channel file streaming into the graph through its own gain.
interface Voice {
  element: HTMLAudioElement;
  gain: GainNode;
  /** The channel's index: the place of its path in the list. */
  index: number;
}

// The voice whose position is the player's: the first whose file has not failed.
const clockOf = (voices: readonly Voice[]) => voices.find((voice) => !voice.element.error) ?? null;

/**
 * Plays every channel file together, each streamed by its own media element
 * into the audio graph through a gain per channel, with a waveform row each
 * drawn from the stored channel peaks. The first channel that plays is the
 * clock; the others are kept on its position.
 */
export function ChannelFilesPlayer({ channelPaths, config, currentTime, onTimeUpdate, duration, channelPeaks, onConfigChange }: ChannelFilesPlayerProps) {
  const channels = initialChannels(config, channelPaths);
  const [context, setContext] = useState<AudioContext | null>(null);
  const [voices, setVoices] = useState<Voice[]>([]);
  const [loaded, setLoaded] = useState(0);
  const [mediaDuration, setMediaDuration] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [isPlaying, setIsPlaying] = useState(false);
  const [listOpen, setListOpen] = useState(channelPaths.length > 1);
  const voicesRef = useRef<Voice[]>([]);
  const playingRef = useRef(false);
  playingRef.current = isPlaying;
  const offset = useRef(0);
  const report = useRef(onTimeUpdate);
  report.current = onTimeUpdate;
  const channelsRef = useRef(channels);
  channelsRef.current = channels;
  const total = mediaDuration ?? (duration && duration > 0 ? duration : 0);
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

  // One element per channel file, one after another; each reads its file
  // from the local file server as it plays, so no file is ever held whole.
  useEffect(() => {
    if (!context) return;
    let current = true;
    const paths: string[] = JSON.parse(pathsKey);
    const made: Voice[] = [];
    const ready = new Set<number>();
    (async () => {
      for (const [index, path] of paths.entries()) {
        let url: string;
        try {
          url = await filePathToUrl(path);
        } catch (reason) {
          console.warn('Failed to load channel audio: ' + path, reason);
          continue;
        }
        if (!current) return;
        const element = streamingElement(url);
        const gain = context.createGain();
        gain.gain.value = channelGain(channelsRef.current.find((channel) => channel.index === index));
        context.createMediaElementSource(element).connect(gain);
        gain.connect(context.destination);
        element.addEventListener('loadedmetadata', () => {
          if (!current) return;
          ready.add(index);
          setLoaded(ready.size);
          if (Number.isFinite(element.duration) && element.duration > 0) setMediaDuration((known) => known ?? element.duration);
        });
        element.addEventListener('error', () => {
          if (current) console.warn('Failed to load channel audio: ' + path, mediaErrorText(element));
        });
        element.currentTime = offset.current;
        if (playingRef.current) element.play().catch((reason: unknown) => console.warn('Channel play failed:', reason));
        made.push({ element, gain, index });
        voicesRef.current = [...made];
        setVoices(voicesRef.current);
      }
    })().catch((reason: unknown) => {
      console.error('Failed to load audio buffers:', reason);
      if (current) setError('Failed to load audio');
    });
    return () => {
      current = false;
      for (const voice of made) {
        releaseElement(voice.element);
        voice.gain.disconnect();
      }
      voicesRef.current = [];
    };
  }, [context, pathsKey]);

  const play = useCallback(async () => {
    if (!context) return;
    try {
      await context.resume();
      const list = voicesRef.current;
      for (const voice of list) voice.element.currentTime = offset.current;
      setIsPlaying(true);
      const started = await Promise.allSettled(list.map((voice) => voice.element.play()));
      const refused = started.flatMap((outcome) => (outcome.status === 'rejected' ? [outcome.reason as unknown] : []));
      refused.forEach((reason) => console.warn('Channel play failed:', reason));
      if (list.length > 0 && refused.length === list.length) throw refused[0];
    } catch (reason) {
      console.error('Play failed:', reason);
      setError('Playback failed');
      setIsPlaying(false);
    }
  }, [context]);

  const pause = useCallback(() => {
    const clock = clockOf(voicesRef.current);
    if (clock) offset.current = clock.element.currentTime;
    for (const voice of voicesRef.current) voice.element.pause();
    setIsPlaying(false);
  }, []);

  // The clock's position on every frame while playing, the other channels
  // kept on it; at the clock's end playback stops there.
  useEffect(() => {
    if (!isPlaying) return;
    let frame = 0;
    const tick = () => {
      const clock = clockOf(voicesRef.current);
      if (clock) {
        offset.current = clock.element.currentTime;
        for (const voice of voicesRef.current) {
          const { element } = voice;
          if (voice !== clock && !element.paused && !element.seeking) resyncChannelPlayer(element, offset.current);
        }
      }
      report.current(offset.current);
      if (clock?.element.ended) {
        pause();
        return;
      }
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [isPlaying, pause]);

  useEffect(() => {
    for (const voice of voices) voice.gain.gain.value = channelGain(channels.find((channel) => channel.index === voice.index));
  });

  // Every element moves; a playing one goes on playing from there.
  const seekTo = (time: number) => {
    const target = Math.max(0, time);
    report.current(target);
    offset.current = target;
    for (const voice of voicesRef.current) voice.element.currentTime = target;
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
    <section data-testid="channel-files-player" data-loaded={loaded} className="space-y-3 rounded-lg border border-line bg-surface p-4 text-sm text-ink">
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
