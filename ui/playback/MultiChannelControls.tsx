import { Eye, EyeOff, Layers, Pencil, Volume2, VolumeX } from 'lucide-react';
import { type RefObject, useEffect, useMemo, useRef, useState } from 'react';
import type { AudioChunkRow, JsonValue, Transcript } from '../core/commandTypes';
import { ffprobeAudio } from '../core/desktopCommands';
import { type ChannelFiles, readChannelPeaks, readPathList } from '../core/records';
import { isTrmPath } from '../transcript';
import { type AudioSyncValue, useAudioSyncSelector, useAudioSyncStore } from './audioSync';
import { filePathToUrl, localPathOf } from './audioUrl';
import {
  allChannels,
  applyStoredConfig,
  type ChannelConfigEntry,
  channelLevel,
  channelWithVolume,
  effectiveChannelList,
  fileNameOf,
  firstWordsTime,
  LEVEL_REPORT_MS,
  outputGain,
  PAUSED_LEVEL_REPORT_MS,
  perFileEntries,
  playerVolume,
  renamedChannel,
  sameChannelList,
  singleFileEntries,
  toggledChannel,
  volumePercent,
} from './channelConfig';
import { ChannelWaveformRow } from './ChannelWaveformRow';
import { mixerChannelColor } from './controlBarRules';
import { mainElementGraph } from './mainElementGraph';
import { useMixChunkMap } from './mixChunks';
import { getPlayableAudioUrl } from './playableAudio';
import type { Float32Peaks } from './waveformSource';

export interface FirstWords {
  start: number;
  text: string;
}

export interface MultiChannelControlsProps {
  transcript?: Transcript | null;
  channelFiles: Pick<ChannelFiles, 'allMixPath' | 'channelPaths'> | null | undefined;
  /** The page's main audio element, owned by the control bar. */
  audioRef: RefObject<HTMLAudioElement | null>;
  onChannelConfigChange?(list: ChannelConfigEntry[]): void;
  duration?: number;
  /** The transcript's stored list, applied when the list is built. */
  initialChannelConfig?: readonly Partial<ChannelConfigEntry>[] | null;
  /** The transcript's channel peaks JSON. */
  channelPeaks?: unknown;
  firstWordsByChannel?: Record<string, FirstWords>;
  /** The list as the parent holds it; while non-empty, changes live there, not here. */
  channelConfig?: readonly ChannelConfigEntry[] | null;
  audioChunks?: readonly AudioChunkRow[] | null;
  /** Four live levels, channels 0 to 3, each 0..1. */
  onChannelLevelsChange?(levels: number[]): void;
}

const DEFAULT_CHANNEL_COUNT = 4;
const ANALYSER_FFT_SIZE = 256;
const ANALYSER_SMOOTHING = 0.55;
// How far a channel player may drift from its position, whole file or chunk, before it is put back.
const CHANNEL_DRIFT_SEC = 0.15;
// The shortest time between two moves of one playing channel player, and
// how long one still buffering after a move is left to catch up.
const CHANNEL_RESYNC_INTERVAL_MS = 1000;
const CHANNEL_CATCH_UP_MS = 3000;
const LEVEL_CHANNELS = 4;

// When each playing channel player was last put back on its position.
const lastResync = new WeakMap<HTMLMediaElement, number>();

/**
 * Puts a channel player on `time` when it is more than the tolerance off.
 * A move costs a playing player a seek, which under load can take longer
 * than the tolerance itself: one moved less than a second ago, or still
 * buffering up to three seconds after its last move, is left to catch up, or
 * moves would follow each other faster than it can play and it would fall
 * silent. One that stalled on its own is moved at once, and a paused player
 * always follows.
 */
export function resyncChannelPlayer(player: HTMLMediaElement, time: number): void {
  if (Math.abs(player.currentTime - time) <= CHANNEL_DRIFT_SEC) return;
  if (!player.paused) {
    const now = performance.now();
    const since = now - (lastResync.get(player) ?? -Infinity);
    if (since < CHANNEL_RESYNC_INTERVAL_MS) return;
    if (player.readyState < HTMLMediaElement.HAVE_FUTURE_DATA && since < CHANNEL_CATCH_UP_MS) return;
    lastResync.set(player, now);
  }
  player.currentTime = time;
}

interface SingleFileGraph {
  element: HTMLMediaElement;
  mixPath: string;
  channelCount: number;
  gains: GainNode[];
  analysers: AnalyserNode[];
  release(): void;
}

const three = (value: number) => (Number.isFinite(value) ? Number(value.toFixed(3)) : value);

/** The channel count of the probe's first audio stream; none when the probe names none. */
export function probedChannelCount(probe: JsonValue): number | null {
  const streams = probe && typeof probe === 'object' && !Array.isArray(probe) && Array.isArray(probe.streams) ? probe.streams : [];
  for (const stream of streams) {
    if (!stream || typeof stream !== 'object' || Array.isArray(stream) || stream.codec_type !== 'audio') continue;
    const channels = stream.channels;
    return typeof channels === 'number' && Number.isInteger(channels) && channels > 0 ? channels : null;
  }
  return null;
}

const selectSeek = (sync: AudioSyncValue) => sync.seek;

/**
 * The channels of a court recording, each switchable, with a gain of 0..2, a
 * name of its own, a small waveform and its first words. Per-file mode plays
 * each channel file in its own player in step with the main element;
 * single-file mode routes the main element through a splitter with one gain
 * per channel, on the element's one shared graph.
 */
export function MultiChannelControls(props: MultiChannelControlsProps) {
  const { transcript = null, channelFiles, audioRef, onChannelConfigChange, duration = 0, channelConfig = null, audioChunks = null, firstWordsByChannel = {} } = props;
  const store = useAudioSyncStore();
  const seek = useAudioSyncSelector(selectSeek);
  const [internal, setInternal] = useState<ChannelConfigEntry[]>([]);
  const [singleFile, setSingleFile] = useState(false);
  const [expanded, setExpanded] = useState(true);
  const [editing, setEditing] = useState<{ index: number; text: string } | null>(null);
  const [main, setMain] = useState<HTMLAudioElement | null>(null);
  const [playersVersion, setPlayersVersion] = useState(0);
  const players = useRef(new Map<number, HTMLAudioElement>());
  const loadedChunks = useRef(new Map<number, number>());
  const graph = useRef<SingleFileGraph | null>(null);

  const channelPaths = channelFiles?.channelPaths ?? [];
  const pathsKey = JSON.stringify(channelPaths);
  const allMixPath = channelFiles?.allMixPath ?? '';
  const trmMix = !!allMixPath && isTrmPath(allMixPath);
  const storedKey = JSON.stringify(props.initialChannelConfig ?? null);
  const effective = useMemo(() => effectiveChannelList(internal, channelConfig), [internal, channelConfig]);
  const chunkMap = useMixChunkMap(audioChunks);
  const chunked = chunkMap.mixChunks.length > 0;

  const latest = useRef({ props, effective, internal, singleFile, chunkMap, chunked });
  latest.current = { props, effective, internal, singleFile, chunkMap, chunked };

  // The element is the control bar's; it may come after this component.
  useEffect(() => {
    if (audioRef.current !== main) setMain(audioRef.current);
  });

  const logState = (reason: string) => {
    const { effective: list, singleFile: single } = latest.current;
    const element = audioRef.current;
    // As JSON text: the window's console writes an object argument as "[object Object]".
    const state = {
      reason,
      useSingleFileMode: single,
      main: element
        ? { paused: element.paused, muted: element.muted, volume: element.volume, currentTime: three(element.currentTime), readyState: element.readyState, src: element.currentSrc || element.src }
        : null,
      channelCount: list.length,
      enabledCount: list.filter((channel) => channel.enabled).length,
      channels: list.map((channel) => {
        const player = players.current.get(channel.index);
        return {
          index: channel.index,
          enabled: channel.enabled,
          volume: three(channel.volume),
          elementPaused: player ? player.paused : null,
          elementMuted: player ? player.muted : null,
          elementVolume: player ? player.volume : null,
          elementCurrentTime: player ? three(player.currentTime) : null,
        };
      }),
    };
    console.info('[MultiChannel] audio-state ' + JSON.stringify(state));
  };

  // ---- The list from the channel files ----
  useEffect(() => {
    const stored = latest.current.props.initialChannelConfig;
    const paths = readPathList(pathsKey);
    if (paths.length > 0) {
      setSingleFile(false);
      const built = perFileEntries(paths, stored);
      if (!sameChannelList(built, latest.current.internal)) {
        setInternal(built);
        latest.current.props.onChannelConfigChange?.(built);
      }
      return;
    }
    if (trmMix) {
      setSingleFile(true);
      // The graph, once attached to the element, stays; its entries take the new stored configuration.
      const attached = graph.current;
      if (attached && attached.mixPath === allMixPath) {
        const entries = singleFileEntries(attached.channelCount, allMixPath, stored);
        if (!sameChannelList(entries, latest.current.internal)) setInternal(entries);
      } else {
        setInternal([]);
      }
    }
  }, [pathsKey, allMixPath, trmMix, storedKey]);

  // The stored configuration also applies to a list built before it arrived (not reported).
  useEffect(() => {
    const stored = latest.current.props.initialChannelConfig;
    setInternal((current) => {
      if (current.length === 0) return current;
      const applied = applyStoredConfig(current, stored);
      return sameChannelList(applied, current) ? current : applied;
    });
  }, [storedKey]);

  // ---- Per-file players ----
  // Made again for another list or another transcript, not for the same
  // record read again: each player is a media pipeline that loads its file anew.
  const transcriptId = transcript?.id ?? null;
  useEffect(() => {
    if (singleFile || internal.length === 0) return;
    let current = true;
    const made = new Map<number, HTMLAudioElement>();
    (async () => {
      for (const channel of internal) {
        try {
          const url = await filePathToUrl(channel.path);
          if (!current) return;
          const player = new Audio();
          player.crossOrigin = 'anonymous';
          player.preload = 'metadata';
          player.src = url;
          player.volume = playerVolume(channel.volume);
          made.set(channel.index, player);
        } catch (error) {
          console.error(`Failed to load channel ${channel.index}:`, error);
        }
      }
      if (!current) return;
      players.current = made;
      loadedChunks.current = new Map();
      setPlayersVersion((version) => version + 1);
    })();
    return () => {
      current = false;
      for (const player of made.values()) {
        player.pause();
        player.removeAttribute('src');
        player.load();
      }
      if (players.current === made) players.current = new Map();
    };
  }, [internal, singleFile, transcriptId]);

  // ---- Single-file graph ----
  useEffect(() => {
    if (!singleFile || !trmMix || !main) return;
    if (graph.current && graph.current.element === main && graph.current.mixPath === allMixPath) return;
    let current = true;
    let built: SingleFileGraph | null = null;
    (async () => {
      try {
        const now = latest.current.props.transcript;
        const url = now ? await getPlayableAudioUrl(now) : await filePathToUrl(allMixPath);
        if (!current || !url) return;
        const shared = mainElementGraph(main);
        let channelCount = DEFAULT_CHANNEL_COUNT;
        try {
          // The probe reads the count from the file's header; decoding the
          // whole recording for it would hold gigabytes for an hour's hearing.
          channelCount = probedChannelCount(await ffprobeAudio(localPathOf(allMixPath))) ?? DEFAULT_CHANNEL_COUNT;
        } catch (error) {
          console.warn('Could not decode TRM for channel count, using 4:', error);
        }
        if (!current) return;
        const gains: GainNode[] = [];
        const analysers: AnalyserNode[] = [];
        const splitter = shared.context.createChannelSplitter(channelCount);
        const release = shared.route(
          (source, output) => {
            source.connect(splitter);
            for (let i = 0; i < channelCount; i++) {
              const gain = shared.context.createGain();
              const analyser = shared.context.createAnalyser();
              analyser.fftSize = ANALYSER_FFT_SIZE;
              analyser.smoothingTimeConstant = ANALYSER_SMOOTHING;
              try {
                splitter.connect(gain, i);
                gain.connect(analyser);
                analyser.connect(output);
                gains[i] = gain;
                analysers[i] = analyser;
              } catch {
                console.warn(`[MultiChannel] splitter connect failed at output ${i}`);
              }
            }
          },
          () => {
            splitter.disconnect();
            for (const node of [...gains, ...analysers]) node?.disconnect();
          },
        );
        built = { element: main, mixPath: allMixPath, channelCount, gains, analysers, release };
        graph.current = built;
        const entries = singleFileEntries(channelCount, allMixPath, latest.current.props.initialChannelConfig);
        setInternal(entries);
        latest.current.props.onChannelConfigChange?.(entries);
        applyToGraph(built, effectiveChannelList(entries, latest.current.props.channelConfig));
        console.info('Single TRM file audio setup complete with', channelCount, 'channels');
      } catch (error) {
        console.error('Failed to setup single-file TRM audio:', error);
      }
    })();
    return () => {
      current = false;
      if (built && graph.current === built) {
        built.release();
        graph.current = null;
      }
    };
  }, [singleFile, trmMix, allMixPath, main, transcriptId]);

  // ---- The list applied to the audio ----
  const effectiveKey = JSON.stringify(effective);
  useEffect(() => {
    const list = latest.current.effective;
    if (singleFile) {
      if (graph.current) applyToGraph(graph.current, list);
      return;
    }
    const element = audioRef.current;
    for (const channel of list) {
      const player = players.current.get(channel.index);
      if (!player) continue;
      player.volume = playerVolume(channel.volume);
      if (!channel.enabled) {
        player.pause();
      } else if (element && !element.paused && player.paused) {
        if (!latest.current.chunked) player.currentTime = element.currentTime;
        player.play().catch((error: unknown) => console.warn('Channel play failed:', error));
      }
    }
  }, [effectiveKey, singleFile, playersVersion, audioRef]);

  // ---- Following the main element ----
  useEffect(() => {
    if (!main) return;
    const onPlay = () => {
      logState('main-play-event');
      const attached = graph.current;
      if (attached) mainElementGraph(attached.element).resume().catch(() => console.warn('[MultiChannel] TRM context resume failed'));
      for (const channel of latest.current.effective) {
        const player = players.current.get(channel.index);
        if (!player || !channel.enabled) continue;
        if (!latest.current.chunked) player.currentTime = main.currentTime;
        player.play().catch((error: unknown) => console.warn('Channel play failed:', error));
      }
    };
    const onPause = () => {
      logState('main-pause-event');
      for (const player of players.current.values()) player.pause();
    };
    const onSeeked = () => {
      if (latest.current.chunked) return;
      for (const player of players.current.values()) player.currentTime = main.currentTime;
    };
    // A channel player that falls out of step with the main element (a
    // stalled decoder stops its clock while it still reads as playing) is
    // put back on the main element's position.
    const onTime = () => {
      if (latest.current.chunked || main.paused) return;
      for (const channel of latest.current.effective) {
        const player = players.current.get(channel.index);
        if (!player || !channel.enabled || player.paused || player.seeking) continue;
        resyncChannelPlayer(player, main.currentTime);
      }
    };
    main.addEventListener('play', onPlay);
    main.addEventListener('pause', onPause);
    main.addEventListener('seeked', onSeeked);
    main.addEventListener('timeupdate', onTime);
    return () => {
      main.removeEventListener('play', onPlay);
      main.removeEventListener('pause', onPause);
      main.removeEventListener('seeked', onSeeked);
      main.removeEventListener('timeupdate', onTime);
    };
  }, [main]);

  // ---- Chunked recordings: each channel player on its chunk under the shared position ----
  // Followed from the store, not by rendering: the position changes every frame while playing.
  useEffect(() => {
    if (!chunked) return;
    let last = Number.NaN;
    const follow = () => {
      const { currentTime } = store.get();
      if (players.current.size === 0 || Object.is(currentTime, last)) return;
      last = currentTime;
      for (const channel of latest.current.effective) {
        if (!channel.enabled) continue;
        const player = players.current.get(channel.index);
        const at = chunkMap.getChunkAt(currentTime, channel.index);
        if (!player || !at) continue;
        if (at.chunkIndex !== loadedChunks.current.get(channel.index)) {
          loadedChunks.current.set(channel.index, at.chunkIndex);
          filePathToUrl(at.chunk.filePath)
            .then((url) => {
              if (url === player.src) return;
              player.src = url;
              player.currentTime = at.localTime;
              if (audioRef.current && !audioRef.current.paused) return player.play();
            })
            .catch(() => {});
        } else {
          resyncChannelPlayer(player, at.localTime);
        }
      }
    };
    follow();
    return store.subscribe(follow);
  }, [store, chunked, chunkMap, playersVersion, audioRef]);

  // ---- Live levels ----
  // Read on a timer, not each frame: a frame asked for only to read the
  // analysers makes the web view update the whole page. Paused, the levels
  // are reported silent once and the reading waits for the next play.
  const reportsLevels = !!props.onChannelLevelsChange;
  useEffect(() => {
    if (!reportsLevels || !main) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const bytes = new Uint8Array(ANALYSER_FFT_SIZE);
    const step = () => {
      timer = undefined;
      const report = latest.current.props.onChannelLevelsChange;
      if (main.paused) {
        report?.(new Array<number>(LEVEL_CHANNELS).fill(0));
        return;
      }
      timer = setTimeout(step, LEVEL_REPORT_MS);
      if (!report) return;
      const analysers = graph.current?.analysers ?? [];
      report(
        Array.from({ length: LEVEL_CHANNELS }, (_, i) => {
          const analyser = analysers[i];
          if (!analyser) return 0;
          analyser.getByteTimeDomainData(bytes);
          return channelLevel(bytes);
        }),
      );
    };
    const wake = () => {
      if (timer === undefined) timer = setTimeout(step, LEVEL_REPORT_MS);
    };
    // A pause that lands between two readings is reported at once, not a reading later.
    const rest = () => {
      clearTimeout(timer);
      step();
    };
    timer = setTimeout(step, PAUSED_LEVEL_REPORT_MS);
    main.addEventListener('play', wake);
    main.addEventListener('pause', rest);
    return () => {
      main.removeEventListener('play', wake);
      main.removeEventListener('pause', rest);
      clearTimeout(timer);
    };
  }, [reportsLevels, main]);

  // ---- Controls ----
  const change = (next: ChannelConfigEntry[], reason?: string) => {
    onChannelConfigChange?.(next);
    if (!channelConfig || channelConfig.length === 0) setInternal(next);
    // The list the log reads is the one about to be applied.
    latest.current.effective = next;
    if (reason) logState(reason);
  };

  const peaksByChannel = useMemo(() => {
    const stored = readChannelPeaks(props.channelPeaks);
    const byChannel = new Map<number, Float32Peaks>();
    for (const [key, peaks] of Object.entries(stored ?? {})) {
      if (peaks.min.length === 0) continue;
      byChannel.set(Number(key), { duration: peaks.duration ?? 0, min: Float32Array.from(peaks.min), max: Float32Array.from(peaks.max) });
    }
    return byChannel;
  }, [props.channelPeaks]);

  if (channelPaths.length === 0 && !trmMix) return null;

  const firstWordsOf = (index: number) => firstWordsByChannel[String(index)] as FirstWords | undefined;
  const withFirstWords = effective.filter((channel) => firstWordsOf(channel.index));
  const commitRename = () => {
    if (!editing) return;
    change(renamedChannel(effective, editing.index, editing.text));
    setEditing(null);
  };

  return (
    <section data-testid="multi-channel-controls" data-mode={singleFile ? 'single-file' : 'per-file'} className="rounded border border-slate-700 bg-slate-900 p-2 text-sm text-slate-100">
      <button type="button" className="flex w-full items-center gap-2" onClick={() => setExpanded((open) => !open)}>
        <Layers size={16} />
        <span className="font-medium">Multi-Channel Audio</span>
        <span className="text-slate-400">
          ({effective.length} channels{singleFile ? ' - TRM' : ''})
        </span>
        <span className="ml-auto text-xs text-slate-400">{expanded ? 'Hide' : 'Show'}</span>
      </button>
      {expanded && (
        <div className="mt-2 flex flex-col gap-2">
          {Object.keys(firstWordsByChannel).length > 0 && (
            <div className="rounded border border-slate-700 p-2">
              <div className="mb-1 text-xs text-slate-400">First words (jump to start per channel)</div>
              <div className="flex flex-wrap gap-1">
                {withFirstWords.map((channel) => {
                  const words = firstWordsOf(channel.index)!;
                  return (
                    <button
                      key={channel.index}
                      type="button"
                      className="rounded bg-slate-800 px-2 py-0.5 text-xs"
                      title={`${channel.label}: "${words.text}" at ${firstWordsTime(words.start)}`}
                      onClick={() => seek(words.start, 'multichannel')}
                    >
                      {channel.label} "{words.text}" {firstWordsTime(words.start)}
                    </button>
                  );
                })}
              </div>
            </div>
          )}
          <div className="flex gap-2">
            <button type="button" title="Turn off all channels (transcript words from these channels will be hidden)" onClick={() => change(allChannels(effective, false), 'disable-all-channels')}>
              Turn off all channels
            </button>
            <button type="button" title="Turn on all channels" onClick={() => change(allChannels(effective, true), 'enable-all-channels')}>
              Turn on all
            </button>
          </div>
          {effective.map((channel) => {
            const words = firstWordsOf(channel.index);
            const color = mixerChannelColor(channel.index);
            return (
              <div key={channel.index} className="rounded border border-slate-700 p-2" data-testid="channel-card" data-channel={channel.index}>
                <div className="flex items-center gap-2">
                  <button
                    type="button"
                    className={`flex h-6 w-6 items-center justify-center rounded ${channel.enabled ? 'bg-blue-600' : 'bg-slate-600'}`}
                    title={channel.enabled ? 'Disable channel' : 'Enable channel'}
                    aria-pressed={channel.enabled}
                    onClick={() => change(toggledChannel(effective, channel.index), `toggle-channel-${channel.index}`)}
                  >
                    {channel.enabled ? <Eye size={14} /> : <EyeOff size={14} />}
                  </button>
                  <div className="min-w-0 flex-1">
                    {editing?.index === channel.index ? (
                      <input
                        autoFocus
                        className="w-full rounded bg-slate-800 px-1"
                        value={editing.text}
                        aria-label="Channel name"
                        onChange={(event) => setEditing({ index: channel.index, text: event.target.value })}
                        onBlur={commitRename}
                        onKeyDown={(event) => {
                          if (event.key === 'Enter') commitRename();
                          else if (event.key === 'Escape') setEditing(null);
                        }}
                      />
                    ) : (
                      <button type="button" className="group flex items-center gap-1 font-medium" onClick={() => setEditing({ index: channel.index, text: channel.label })}>
                        {channel.label}
                        <span className="hidden group-hover:inline" title="Rename (speaker name)">
                          <Pencil size={12} />
                        </span>
                      </button>
                    )}
                    <div className="truncate text-xs text-slate-500">{fileNameOf(channel.path)}</div>
                  </div>
                </div>
                {words && (
                  <div className="mt-1 text-xs">
                    <span className="text-slate-400">First words (channel split)</span>{' '}
                    <span title={words.text}>"{words.text}"</span>{' '}
                    <button type="button" title="Jump to first words" onClick={() => seek(words.start, 'multichannel')}>
                      at {firstWordsTime(words.start)}
                    </button>
                  </div>
                )}
                <div className="mt-1 flex items-center gap-2">
                  {channel.volume === 0 ? <VolumeX size={14} /> : <Volume2 size={14} />}
                  <input
                    type="range"
                    min={0}
                    max={2}
                    step={0.01}
                    value={channel.volume}
                    disabled={!channel.enabled}
                    aria-label={`Volume of ${channel.label}`}
                    onChange={(event) => change(channelWithVolume(effective, channel.index, Number(event.target.value)), `set-volume-${channel.index}`)}
                  />
                  <span className="w-12 text-right text-xs tabular-nums" data-testid="channel-volume">
                    {volumePercent(channel.volume)}
                  </span>
                </div>
                {channel.path && (
                  <ChannelWaveformRow
                    channelIndex={singleFile ? channel.index : 0}
                    label={channel.label}
                    filePath={channel.path}
                    duration={duration}
                    enabled={channel.enabled}
                    height={40}
                    waveColor={color}
                    precomputed={peaksByChannel.get(channel.index) ?? null}
                  />
                )}
              </div>
            );
          })}
        </div>
      )}
    </section>
  );
}

function applyToGraph(attached: SingleFileGraph, list: readonly ChannelConfigEntry[]) {
  attached.gains.forEach((gain, i) => {
    if (!gain) return;
    const channel = list.find((entry) => entry.index === i);
    gain.gain.value = channel ? outputGain(channel) : 1;
  });
}
