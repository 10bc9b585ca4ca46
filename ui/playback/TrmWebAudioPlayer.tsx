import { Loader2, Pause, Play, RotateCcw, RotateCw, Volume2, VolumeX } from 'lucide-react';
import { type MouseEvent, useCallback, useEffect, useRef, useState } from 'react';
import { formatMinutesSeconds } from '../editor';
import { filePathToUrl } from './audioUrl';
import { type PlayerChannel, channelGain, fetchAndDecode } from './webAudioPlayback';

export const TRM_SKIP_SEC = 10;

export interface TrmWebAudioPlayerProps {
  /** The four-channel recording. */
  filePath: string;
  /** The page's position, seconds. */
  currentTime: number;
  onTimeUpdate(seconds: number): void;
}

// The graph of one start: the source, its splitter and one gain per channel.
interface Playing {
  source: AudioBufferSourceNode;
  splitter: ChannelSplitterNode;
  gains: GainNode[];
}

/** Decodes the whole recording once and plays it through a splitter with a gain per channel. */
export function TrmWebAudioPlayer({ filePath, currentTime, onTimeUpdate }: TrmWebAudioPlayerProps) {
  const [context, setContext] = useState<AudioContext | null>(null);
  const [buffer, setBuffer] = useState<AudioBuffer | null>(null);
  const [channels, setChannels] = useState<PlayerChannel[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [isPlaying, setIsPlaying] = useState(false);
  const playing = useRef<Playing | null>(null);
  const offset = useRef(0);
  const startedAt = useRef(0);
  const frame = useRef(0);
  const channelsRef = useRef(channels);
  channelsRef.current = channels;
  const report = useRef(onTimeUpdate);
  report.current = onTimeUpdate;
  const duration = buffer?.duration ?? 0;

  useEffect(() => {
    let graph: AudioContext;
    try {
      graph = new AudioContext();
    } catch (reason) {
      console.error('Failed to initialize AudioContext:', reason);
      setError('Failed to initialize audio system');
      setLoading(false);
      return;
    }
    setContext(graph);
    return () => {
      void graph.close().catch(() => {});
    };
  }, []);

  useEffect(() => {
    if (!context) return;
    let current = true;
    setLoading(true);
    (async () => {
      const decoded = await fetchAndDecode(context, await filePathToUrl(filePath));
      if (!current) return;
      setBuffer(decoded);
      setChannels(
        Array.from({ length: decoded.numberOfChannels }, (_, index) => ({ index, label: `Channel ${index + 1}`, enabled: true, volume: 1 })),
      );
      console.info('TRM audio loaded:', { duration: decoded.duration, channels: decoded.numberOfChannels, sampleRate: decoded.sampleRate });
    })()
      .catch((reason: unknown) => {
        console.error('Failed to load TRM audio:', reason);
        if (current) setError('Failed to load audio file');
      })
      .finally(() => current && setLoading(false));
    return () => {
      current = false;
    };
  }, [context, filePath]);

  const position = useCallback(() => (context ? context.currentTime - startedAt.current + offset.current : offset.current), [context]);

  const stopGraph = useCallback(() => {
    const graph = playing.current;
    if (!graph) return;
    playing.current = null;
    graph.source.onended = null;
    try {
      graph.source.stop();
    } catch {
      // Never started, or already stopped.
    }
    graph.source.disconnect();
    graph.splitter.disconnect();
    graph.gains.forEach((gain) => gain.disconnect());
  }, []);

  const startGraph = useCallback(async () => {
    if (!context || !buffer) return;
    await context.resume();
    stopGraph();
    const source = context.createBufferSource();
    source.buffer = buffer;
    const splitter = context.createChannelSplitter(buffer.numberOfChannels);
    source.connect(splitter);
    const gains = Array.from({ length: buffer.numberOfChannels }, (_, i) => {
      const gain = context.createGain();
      gain.gain.value = channelGain(channelsRef.current[i]);
      splitter.connect(gain, i);
      gain.connect(context.destination);
      return gain;
    });
    source.start(0, offset.current);
    startedAt.current = context.currentTime;
    playing.current = { source, splitter, gains };
    setIsPlaying(true);
  }, [context, buffer, stopGraph]);

  const pause = useCallback(() => {
    if (playing.current) offset.current = position();
    stopGraph();
    setIsPlaying(false);
  }, [position, stopGraph]);

  // The position on every frame while playing; at the end back to 0.
  useEffect(() => {
    if (!isPlaying) return;
    const tick = () => {
      const now = position();
      if (now >= duration) {
        stopGraph();
        offset.current = 0;
        setIsPlaying(false);
        report.current(0);
        return;
      }
      report.current(now);
      frame.current = requestAnimationFrame(tick);
    };
    frame.current = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame.current);
  }, [isPlaying, duration, position, stopGraph]);

  useEffect(() => stopGraph, [stopGraph]);

  useEffect(() => {
    playing.current?.gains.forEach((gain, i) => (gain.gain.value = channelGain(channels[i])));
  }, [channels]);

  const seekTo = (time: number) => {
    const target = Math.min(Math.max(time, 0), duration);
    offset.current = target;
    report.current(target);
    if (!playing.current || !context) return;
    // The frame loop reads the new offset against a fresh start until the restart lands.
    startedAt.current = context.currentTime;
    void startGraph();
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
            onClick={() => (isPlaying ? pause() : void startGraph())}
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
