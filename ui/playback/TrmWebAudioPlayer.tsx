import { Loader2, Pause, Play, RotateCcw, RotateCw, Volume2, VolumeX } from 'lucide-react';
import { type MouseEvent, useCallback, useEffect, useRef, useState } from 'react';
import { formatMinutesSeconds } from '../transcript';
import type { JsonValue } from '../core/commandTypes';
import { ffprobeAudio } from '../core/desktopCommands';
import { filePathToUrl, localPathOf } from './audioUrl';
import { mainElementGraph, type MainElementGraph } from './mainElementGraph';
import { probedChannelCount } from './MultiChannelControls';
import { type PlayerChannel, channelGain, mediaErrorText, releaseElement } from './webAudioPlayback';

export const TRM_SKIP_SEC = 10;

export interface TrmWebAudioPlayerProps {
  /** The four-channel recording. */
  filePath: string;
  /** The page's position, seconds. */
  currentTime: number;
  onTimeUpdate(seconds: number): void;
}

/** The channel count taken when the probe names none or fails. */
export const TRM_DEFAULT_CHANNELS = 4;

// The recording's element on its graph, routed through a splitter with a gain per channel.
interface Stream {
  element: HTMLAudioElement;
  graph: MainElementGraph;
  gains: GainNode[];
}

interface Probed {
  channels: number;
  /** Seconds, when the probe gives them. */
  duration: number | null;
  sampleRate: number | null;
}

const positiveNumber = (value: unknown): number | null => {
  const number = typeof value === 'string' ? Number(value) : value;
  return typeof number === 'number' && Number.isFinite(number) && number > 0 ? number : null;
};

/** What the probe of the recording tells the player: its channel count (4 when it names none), duration and sample rate. */
export function trmProbeFacts(probe: JsonValue): Probed {
  const record = probe && typeof probe === 'object' && !Array.isArray(probe) ? probe : {};
  const format = record.format && typeof record.format === 'object' && !Array.isArray(record.format) ? record.format : {};
  const streams = Array.isArray(record.streams) ? record.streams : [];
  const audio = streams.find((stream) => !!stream && typeof stream === 'object' && !Array.isArray(stream) && stream.codec_type === 'audio');
  const sampleRate = audio && typeof audio === 'object' && !Array.isArray(audio) ? positiveNumber(audio.sample_rate) : null;
  return { channels: probedChannelCount(probe) ?? TRM_DEFAULT_CHANNELS, duration: positiveNumber(format.duration), sampleRate };
}

/**
 * Streams the recording through one media element, whose graph splits it
 * into its channels with a gain each. The channel count comes from the
 * probe of the file's header, never from decoding it.
 */
export function TrmWebAudioPlayer({ filePath, currentTime, onTimeUpdate }: TrmWebAudioPlayerProps) {
  const [stream, setStream] = useState<Stream | null>(null);
  const [duration, setDuration] = useState(0);
  const [channels, setChannels] = useState<PlayerChannel[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [isPlaying, setIsPlaying] = useState(false);
  const offset = useRef(0);
  const frame = useRef(0);
  const channelsRef = useRef(channels);
  channelsRef.current = channels;
  const report = useRef(onTimeUpdate);
  report.current = onTimeUpdate;

  useEffect(() => {
    let current = true;
    const element = new Audio();
    element.crossOrigin = 'anonymous';
    element.preload = 'auto';
    let graph: MainElementGraph;
    try {
      graph = mainElementGraph(element);
    } catch (reason) {
      console.error('Failed to initialize AudioContext:', reason);
      setError('Failed to initialize audio system');
      setLoading(false);
      return;
    }
    setLoading(true);
    const failed = (reason: unknown) => {
      if (!current) return;
      console.error('Failed to load TRM audio:', reason);
      setError(`Failed to load audio file: ${reason instanceof Error ? reason.message : String(reason)}`);
      setLoading(false);
    };
    let release = () => {};
    (async () => {
      const probing = ffprobeAudio(localPathOf(filePath)).then(trmProbeFacts, (reason: unknown) => {
        console.warn(`Could not probe TRM for channel count, using ${TRM_DEFAULT_CHANNELS}:`, reason);
        return { channels: TRM_DEFAULT_CHANNELS, duration: null, sampleRate: null } satisfies Probed;
      });
      const [url, probed] = await Promise.all([filePathToUrl(filePath), probing]);
      if (!current) return;
      const count = probed.channels;
      const splitter = graph.context.createChannelSplitter(count);
      const gains = Array.from({ length: count }, () => graph.context.createGain());
      release = graph.route(
        (source, output) => {
          source.connect(splitter);
          gains.forEach((gain, i) => {
            splitter.connect(gain, i);
            gain.connect(output);
          });
        },
        () => {
          splitter.disconnect();
          gains.forEach((gain) => gain.disconnect());
        },
      );
      element.addEventListener('loadedmetadata', () => {
        if (!current) return;
        const seconds = Number.isFinite(element.duration) && element.duration > 0 ? element.duration : (probed.duration ?? 0);
        setDuration(seconds);
        setChannels(Array.from({ length: count }, (_, index) => ({ index, label: `Channel ${index + 1}`, enabled: true, volume: 1 })));
        setLoading(false);
        console.info('TRM audio loaded:', { duration: seconds, channels: count, sampleRate: probed.sampleRate ?? graph.context.sampleRate });
      });
      element.addEventListener('error', () => failed(new Error(mediaErrorText(element))));
      element.src = url;
      setStream({ element, graph, gains });
    })().catch(failed);
    return () => {
      current = false;
      release();
      releaseElement(element);
      // The element goes with the player, so its graph may close: nothing else can hear through it.
      void graph.context.close().catch(() => {});
      setStream(null);
    };
  }, [filePath]);

  const element = stream?.element ?? null;

  const play = useCallback(async () => {
    if (!stream) return;
    try {
      await stream.graph.resume();
      stream.element.currentTime = offset.current;
      await stream.element.play();
      setIsPlaying(true);
    } catch (reason) {
      console.error('TRM play failed:', reason);
    }
  }, [stream]);

  const pause = useCallback(() => {
    if (!element) return;
    element.pause();
    offset.current = element.currentTime;
    setIsPlaying(false);
  }, [element]);

  // The position on every frame while playing; at the end back to 0.
  useEffect(() => {
    if (!isPlaying || !element) return;
    const tick = () => {
      report.current(element.currentTime);
      frame.current = requestAnimationFrame(tick);
    };
    const ended = () => {
      offset.current = 0;
      element.currentTime = 0;
      setIsPlaying(false);
      report.current(0);
    };
    element.addEventListener('ended', ended);
    frame.current = requestAnimationFrame(tick);
    return () => {
      element.removeEventListener('ended', ended);
      cancelAnimationFrame(frame.current);
    };
  }, [isPlaying, element]);

  useEffect(() => {
    stream?.gains.forEach((gain, i) => (gain.gain.value = channelGain(channels[i])));
  }, [stream, channels]);

  const seekTo = (time: number) => {
    const target = Math.min(Math.max(time, 0), duration);
    offset.current = target;
    if (element) element.currentTime = target;
    report.current(target);
  };
  const now = isPlaying ? currentTime : offset.current;

  const setChannel = (index: number, change: Partial<PlayerChannel>) =>
    setChannels((list) => list.map((channel) => (channel.index === index ? { ...channel, ...change } : channel)));
  const setAll = (enabled: boolean) => setChannels((list) => list.map((channel) => ({ ...channel, enabled })));

  if (error) return <p className="rounded border border-red-500/40 bg-red-500/10 p-3 text-sm text-red-300">{error}</p>;
  if (!loading && channels.length === 0) return <p className="p-3 text-sm text-ink-muted">Loading channel information...</p>;

  const progressClick = (event: MouseEvent<HTMLDivElement>) => {
    const rect = event.currentTarget.getBoundingClientRect();
    if (rect.width > 0) seekTo(((event.clientX - rect.left) / rect.width) * duration);
  };
  const enabledCount = channels.filter((channel) => channel.enabled).length;

  return (
    <section data-testid="trm-player" className="space-y-3 text-sm text-ink">
      <div className="space-y-2 rounded-lg border border-line bg-surface p-4">
        <div className="flex items-center gap-2">
          <button type="button" title="Back 10s" aria-label="Back 10s" disabled={loading} onClick={() => seekTo(now - TRM_SKIP_SEC)} className="rounded p-2 hover:bg-surface-raised disabled:opacity-50">
            <RotateCcw size={16} aria-hidden="true" />
          </button>
          <button
            type="button"
            aria-label={isPlaying ? 'Pause' : 'Play'}
            disabled={loading}
            onClick={() => (isPlaying ? pause() : void play())}
            className="rounded-full bg-blue-600 p-3 text-white disabled:opacity-50"
          >
            {loading ? <Loader2 size={16} className="animate-spin" aria-hidden="true" /> : isPlaying ? <Pause size={16} aria-hidden="true" /> : <Play size={16} aria-hidden="true" />}
          </button>
          <button type="button" title="Forward 10s" aria-label="Forward 10s" disabled={loading} onClick={() => seekTo(now + TRM_SKIP_SEC)} className="rounded p-2 hover:bg-surface-raised disabled:opacity-50">
            <RotateCw size={16} aria-hidden="true" />
          </button>
          <span className="font-mono" data-testid="trm-position">
            {formatMinutesSeconds(now)} / {formatMinutesSeconds(duration)}
          </span>
          <span className="ml-auto text-xs text-ink-muted" data-testid="trm-channel-count">
            {enabledCount}/{channels.length} channels
          </span>
        </div>
        <div data-testid="trm-progress" className="h-2 w-full cursor-pointer rounded bg-surface-raised" onClick={progressClick}>
          <div className="h-full rounded bg-blue-500" style={{ width: `${duration > 0 ? Math.min(100, (now / duration) * 100) : 0}%` }} />
        </div>
      </div>

      <div className="space-y-2 rounded-lg border border-line bg-surface p-4">
        <div className="flex items-center gap-2">
          <h3 className="font-semibold">Multi-Channel Mixer</h3>
          <button type="button" title="Mute all channels" className="ml-auto rounded border border-line px-2 py-0.5 text-xs" onClick={() => setAll(false)}>
            Mute all
          </button>
          <button type="button" title="Unmute all channels" className="rounded border border-line px-2 py-0.5 text-xs" onClick={() => setAll(true)}>
            Unmute all
          </button>
        </div>
        {channels.map((channel) => (
          <div key={channel.index} data-testid="trm-channel" className="flex items-center gap-2">
            <button
              type="button"
              title={channel.enabled ? 'Mute channel' : 'Unmute channel'}
              aria-label={`${channel.enabled ? 'Mute' : 'Unmute'} ${channel.label}`}
              aria-pressed={channel.enabled}
              className="rounded p-1 hover:bg-surface-raised"
              onClick={() => setChannel(channel.index, { enabled: !channel.enabled })}
            >
              {channel.enabled ? <Volume2 size={14} aria-hidden="true" /> : <VolumeX size={14} aria-hidden="true" />}
            </button>
            <span className="w-24">{channel.label}</span>
            <button type="button" aria-label={`${channel.label} volume 0`} className="rounded px-1 text-xs" onClick={() => setChannel(channel.index, { volume: 0 })}>
              0
            </button>
            <input
              type="range"
              min={0}
              max={1}
              step={0.01}
              aria-label={`${channel.label} volume`}
              value={channel.volume}
              disabled={!channel.enabled}
              onChange={(event) => setChannel(channel.index, { volume: Number(event.target.value) })}
              className="flex-1"
            />
            <button type="button" aria-label={`${channel.label} volume 1`} className="rounded px-1 text-xs" onClick={() => setChannel(channel.index, { volume: 1 })}>
              1
            </button>
            <span className="w-10 text-right font-mono text-xs">{Math.round(channel.volume * 100)}%</span>
          </div>
        ))}
      </div>
    </section>
  );
}
