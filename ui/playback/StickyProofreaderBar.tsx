import { ChevronDown, ChevronRight } from 'lucide-react';
import { type RefObject, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { AudioChunkRow, Transcript } from '../core/commandTypes';
import { computeWaveformPeaksForChannel } from '../core/desktopCommands';
import { failureText } from '../core/failureText';
import { type ChannelFiles, type ChannelVolumeEntry, readChannelPeaks } from '../core/records';
import { shallowEqual } from '../core/pageStore';
import { type AudioSyncValue, type TimeRange, useAudioSyncSelector, useAudioSyncStore } from './audioSync';
import type { ChannelConfigEntry } from './channelConfig';
import { MixerStrip } from './MixerStrip';
import { borderBoxHeight } from './observedSize';
import { useMixChunkMap } from './mixChunks';
import { type FirstWords, MultiChannelControls } from './MultiChannelControls';
import { buildCompositeWaveformDebugSnapshot, type CompositeWaveformDebugSnapshot } from './peaksSnapshot';
import { ProofreaderControlBar } from './ProofreaderControlBar';
import {
  adjustEnabledChannels,
  adjustSelectedChannel,
  CHANNEL_FETCH_BINS,
  channelLayers,
  chunkOffset,
  hintDuration,
  isMultiChannelState,
  mergedPeaksByChannel,
  NO_BINS_ERROR,
  overviewFilePath,
  type PeakFetchRequest,
  type PeakFetchStatus,
  peakFetchKey,
  peakFetchRequests,
  type PeaksByChannel,
  savedLevelsAt,
  selectedChannel,
  stickyKeyAction,
  storedPeaksByChannel,
  type VolumeCommit,
} from './stickyBarRules';
import type { BarPeaks } from './WaveformBar';

export interface StickyProofreaderBarProps {
  audioSrc?: string;
  filename?: string;
  playbackRate?: number;
  onPlaybackRateChange?(rate: number): void;
  onAudioRef?(element: HTMLAudioElement | null): void;
  scheduledStartAt?: string | null;
  onScheduledStartChange?(start: string | null): void;
  duration?: number;
  /** Mix peaks. */
  peaks?: BarPeaks | null;
  onRetranscribeSelection?(range: TimeRange): void;
  timeOffset?: number;
  onEndedChunk?(): void;
  totalDurationSec?: number;
  onBeforePlay?(): number | undefined | null;
  listenTrailEnabled?: boolean;
  onListenTrailToggle?(): void;
  transcriptSaveStatusLine?: string;
  channelConfig: readonly ChannelConfigEntry[];
  onChannelConfigChange?(list: ChannelConfigEntry[]): void;
  channelFiles?: Pick<ChannelFiles, 'allMixPath' | 'channelPaths'> | null;
  /** The transcript's stored channel peaks (object or JSON text). */
  channelPeaks?: unknown;
  transcript?: Transcript | null;
  initialChannelConfig?: readonly Partial<ChannelConfigEntry>[] | null;
  firstWordsByChannel?: Record<string, FirstWords>;
  /** The main audio element, for the multi-channel controls. */
  audioRef: RefObject<HTMLAudioElement | null>;
  audioChunks?: readonly AudioChunkRow[] | null;
  /** Controlled when a boolean; else the panel keeps its own state, closed at first. */
  mixerExpanded?: boolean;
  onMixerExpandedChange?(open: boolean): void;
  commandPaletteOpen?: boolean;
  onChannelLevelsChange?(levels: number[], at: { globalTime: number; playing: boolean }): void;
  onChannelVolumeCommit?(commit: VolumeCommit): void;
  channelVolumeSeries?: readonly ChannelVolumeEntry[] | null;
  volumeHintDurationSec?: number;
  onCompositeWaveformDebug?(snapshot: CompositeWaveformDebugSnapshot): void;
}

const NO_HIDDEN: ReadonlySet<number> = new Set();

export const STICKY_HEIGHT_VARIABLE = '--proofreader-sticky-height';

// The same value set again would still restyle every element under the root.
function publishHeight(variable: string, height: number): void {
  const value = `${height}px`;
  const style = document.documentElement.style;
  if (style.getPropertyValue(variable) !== value) style.setProperty(variable, value);
}

interface FetchState {
  /** The transcript these belong to; another transcript starts empty. */
  owner: string | null;
  peaks: PeaksByChannel;
  statuses: Record<number, PeakFetchStatus>;
}

// Another transcript's fetches count as none; one object, so the layers built from it keep their identity.
const NO_FETCHES: FetchState = { owner: null, peaks: {}, statuses: {} };

const hasBins = (peaks: { min?: ArrayLike<number>; max?: ArrayLike<number> } | null | undefined) => !!peaks?.min?.length && !!peaks.max?.length;

/**
 * The channel peaks decoded on demand for channels without stored ones,
 * collected together. The batch depends on the requests alone, so a gain or
 * an on/off change draws the layers it has without decoding again; a batch
 * whose requests changed is abandoned.
 */
function useFetchedChannelPeaks(owner: string | null, requests: readonly PeakFetchRequest[], active: boolean) {
  const [state, setState] = useState<FetchState>({ owner, peaks: {}, statuses: {} });
  const key = active ? peakFetchKey(requests) : '[]';
  const latestRequests = useRef(requests);
  latestRequests.current = requests;

  useEffect(() => {
    const batch = active ? latestRequests.current : [];
    if (batch.length === 0) {
      setState((now) => (now.owner === owner ? { ...now, peaks: {} } : { owner, peaks: {}, statuses: {} }));
      return;
    }
    let live = true;
    Promise.allSettled(batch.map((request) => computeWaveformPeaksForChannel(request.path, request.channelIndex, CHANNEL_FETCH_BINS))).then((results) => {
      if (!live) return;
      const peaks: PeaksByChannel = {};
      const statuses: Record<number, PeakFetchStatus> = {};
      results.forEach((result, i) => {
        const { index } = batch[i];
        if (result.status === 'rejected') {
          statuses[index] = { ok: false, error: failureText(result.reason) };
        } else if (hasBins(result.value)) {
          peaks[index] = { duration: result.value.duration, min: Float32Array.from(result.value.min), max: Float32Array.from(result.value.max) };
          statuses[index] = { ok: true };
        } else {
          statuses[index] = { ok: false, error: NO_BINS_ERROR };
        }
      });
      setState((now) => ({ owner, peaks, statuses: now.owner === owner ? { ...now.statuses, ...statuses } : statuses }));
    });
    return () => {
      live = false;
    };
  }, [owner, key, active]);

  return state.owner === owner ? state : NO_FETCHES;
}

const selectTransport = ({ seek, play, pause, isPlaying }: AudioSyncValue) => ({ seek, play, pause, isPlaying });

const sameLevels = (a: readonly number[] | null, b: readonly number[] | null) =>
  a === b || (a !== null && b !== null && a.length === b.length && a.every((value, i) => Object.is(value, b[i])));

/**
 * The block at the top of the proofreader page: the control bar with the
 * channel layers of its composite, the mixer strip beside it, the "Mixer"
 * panel with the multi-channel controls, the playback keys of the window
 * and the snapshot for the peaks inspector. It publishes its height as
 * `--proofreader-sticky-height` on the document's root.
 */
export function StickyProofreaderBar(props: StickyProofreaderBarProps) {
  const {
    channelConfig: config,
    onChannelConfigChange,
    channelFiles,
    transcript = null,
    duration = 0,
    totalDurationSec,
    playbackRate = 1,
    onPlaybackRateChange,
    audioChunks = null,
    channelVolumeSeries = null,
    volumeHintDurationSec = 0,
    commandPaletteOpen = false,
    onCompositeWaveformDebug,
  } = props;
  const store = useAudioSyncStore();
  const { seek, play, pause, isPlaying } = useAudioSyncSelector(selectTransport, shallowEqual);
  const root = useRef<HTMLDivElement>(null);
  const transcriptId = transcript?.id ?? null;
  const fileName = transcript?.filename ?? props.filename ?? '';

  const multi = isMultiChannelState(channelFiles, config);
  const withChannels = multi && config.length > 0;

  // ---- Channel peaks and layers ----
  const storedSource = props.channelPeaks;
  const stored = useMemo(() => storedPeaksByChannel(readChannelPeaks(storedSource)), [storedSource]);
  const requests = useMemo(() => (withChannels ? peakFetchRequests(config, stored) : []), [withChannels, config, stored]);
  const fetched = useFetchedChannelPeaks(transcriptId, requests, withChannels);
  const merged = useMemo(() => mergedPeaksByChannel(stored, fetched.peaks), [stored, fetched.peaks]);
  const [hidden, setHidden] = useState<{ owner: string | null; set: ReadonlySet<number> }>({ owner: transcriptId, set: new Set() });
  const hiddenSet = hidden.owner === transcriptId ? hidden.set : NO_HIDDEN;
  const layers = useMemo(() => (withChannels ? channelLayers(config, merged, hiddenSet) : []), [withChannels, config, merged, hiddenSet]);
  const toggleLayer = useCallback(
    (index: number) =>
      setHidden((now) => {
        const set = new Set(now.owner === transcriptId ? now.set : []);
        if (set.has(index)) set.delete(index);
        else set.add(index);
        return { owner: transcriptId, set };
      }),
    [transcriptId],
  );

  // ---- Timeline ----
  const { mixChunks } = useMixChunkMap(audioChunks);
  // The bar follows the position only where what it shows changes: another chunk, other saved levels.
  const fallbackOffset = props.timeOffset;
  const offset = useAudioSyncSelector(useCallback((state: AudioSyncValue) => chunkOffset(mixChunks, state.currentTime, fallbackOffset), [mixChunks, fallbackOffset]));
  const hintSpan = hintDuration(volumeHintDurationSec, duration, totalDurationSec);
  const savedLevels = useAudioSyncSelector(
    useCallback((state: AudioSyncValue) => savedLevelsAt(channelVolumeSeries, state.currentTime, hintSpan), [channelVolumeSeries, hintSpan]),
    sameLevels,
  );

  // ---- Configuration changes ----
  const latest = useRef({ config, onChannelConfigChange, isPlaying, playbackRate, onPlaybackRateChange, fileName, commandPaletteOpen, duration, totalDurationSec });
  latest.current = { config, onChannelConfigChange, isPlaying, playbackRate, onPlaybackRateChange, fileName, commandPaletteOpen, duration, totalDurationSec };
  const change = useCallback((list: ChannelConfigEntry[]) => latest.current.onChannelConfigChange?.(list), []);
  const selected = multi ? selectedChannel(config) : null;

  // ---- Window keys ----
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const now = latest.current;
      const endSec = [now.duration, now.totalDurationSec].find((value): value is number => typeof value === 'number' && Number.isFinite(value) && value > 0) ?? 0;
      const action = stickyKeyAction(event, {
        focused: document.activeElement,
        commandPaletteOpen: now.commandPaletteOpen,
        currentTime: store.get().currentTime,
        endSec,
        playbackRate: now.playbackRate,
        fileName: now.fileName,
        config: now.config,
      });
      if (!action) return;
      event.preventDefault();
      switch (action.kind) {
        case 'toggle-play':
          if (now.isPlaying) pause(action.origin);
          else play(action.origin);
          break;
        case 'seek':
          seek(action.time, 'keyboard');
          break;
        case 'rate':
          now.onPlaybackRateChange?.(action.rate);
          break;
        case 'config':
          now.onChannelConfigChange?.(action.list);
          break;
        case 'none':
          break;
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [seek, play, pause, store]);

  // ---- Mixer panel ----
  const [ownExpanded, setOwnExpanded] = useState(false);
  const expanded = typeof props.mixerExpanded === 'boolean' ? props.mixerExpanded : ownExpanded;
  const setExpanded = (open: boolean) => {
    if (typeof props.mixerExpanded !== 'boolean') setOwnExpanded(open);
    props.onMixerExpandedChange?.(open);
  };
  const levelSink = useRef(props.onChannelLevelsChange);
  levelSink.current = props.onChannelLevelsChange;
  const forwardLevels = useCallback(
    (levels: number[]) => levelSink.current?.(levels, { globalTime: store.get().currentTime, playing: latest.current.isPlaying }),
    [store],
  );

  // ---- Height ----
  // The height is taken from the observer's reports, which come after layout
  // and before the paint, so the bar forces no layout of its own. The first
  // comes while the transcript holds only its first blocks: the others are
  // put in after the first paint, so the variable's first value restyles few.
  useLayoutEffect(() => {
    const element = root.current;
    if (!element) return;
    const publish = (height: number) => publishHeight(STICKY_HEIGHT_VARIABLE, height);
    if (typeof ResizeObserver !== 'function') {
      publish(element.getBoundingClientRect().height);
      return;
    }
    const observer = new ResizeObserver((entries) => {
      const entry = entries[entries.length - 1];
      if (entry) publish(borderBoxHeight(entry));
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [config.length, expanded, multi]);
  useEffect(
    () => () => {
      document.documentElement.style.removeProperty(STICKY_HEIGHT_VARIABLE);
    },
    [],
  );

  // ---- Snapshot ----
  const mixPeaks = props.peaks ?? null;
  const debugSink = useRef(onCompositeWaveformDebug);
  debugSink.current = onCompositeWaveformDebug;
  useEffect(() => {
    debugSink.current?.(
      buildCompositeWaveformDebugSnapshot({
        transcriptId,
        filename: fileName || null,
        hasMultiChannel: multi,
        channelConfig: config,
        precomputedByChannel: stored,
        fetchedChannelPeaks: fetched.peaks,
        mergedPeaksByChannel: merged,
        peakFetchByChannel: fetched.statuses,
        channelPeakLayers: layers.length > 0 ? layers : null,
        peaksMix: mixPeaks,
        channelVolumeSeries,
      }),
    );
  }, [transcriptId, fileName, multi, config, stored, fetched.peaks, fetched.statuses, merged, layers, mixPeaks, channelVolumeSeries]);

  return (
    <div
      ref={root}
      data-testid="sticky-proofreader-bar"
      className="sticky z-(--layer-bar) w-full bg-slate-900"
      style={{ top: 'var(--app-navbar-height, 0px)' }}
    >
      <div className="flex items-stretch gap-2">
        <div className="min-w-0 flex-1">
          <ProofreaderControlBar
            audioSrc={props.audioSrc}
            filename={props.filename}
            playbackRate={playbackRate}
            onPlaybackRateChange={onPlaybackRateChange}
            onAudioRef={props.onAudioRef}
            scheduledStartAt={props.scheduledStartAt}
            onScheduledStartChange={props.onScheduledStartChange}
            duration={duration}
            peaks={props.peaks}
            filePath={overviewFilePath(channelFiles, transcript)}
            channelPeakLayers={layers}
            onToggleCompositeWaveformLayer={multi && layers.length > 0 ? toggleLayer : undefined}
            timeOffset={offset}
            onEndedChunk={props.onEndedChunk}
            totalDurationSec={totalDurationSec}
            onBeforePlay={props.onBeforePlay}
            onRetranscribeSelection={props.onRetranscribeSelection}
            listenTrailEnabled={props.listenTrailEnabled}
            onListenTrailToggle={props.onListenTrailToggle}
            transcriptSaveStatusLine={props.transcriptSaveStatusLine}
            selectedChannelLabel={selected?.label ?? null}
            onAdjustSelectedChannelVolume={multi ? (delta) => change(adjustSelectedChannel(latest.current.config, delta)) : undefined}
            onAdjustEnabledChannelsVolume={multi ? (delta) => change(adjustEnabledChannels(latest.current.config, delta)) : undefined}
            persistedChannelLevels={savedLevels}
          />
        </div>
        {withChannels && (
          <div className="shrink-0 px-2 py-2">
            <MixerStrip config={config} onChange={change} onCommit={props.onChannelVolumeCommit} savedLevels={savedLevels} />
          </div>
        )}
      </div>
      {multi && (
        <>
          <button
            type="button"
            aria-expanded={expanded}
            data-testid="mixer-toggle"
            className="flex w-full items-center gap-2 border-t border-slate-700 px-3 py-1 text-left text-sm text-slate-100"
            onClick={() => setExpanded(!expanded)}
          >
            {expanded ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
            <span className="font-medium">Mixer</span>
            <span className="text-xs text-slate-400">Multi-channel mix, levels &amp; waveforms</span>
          </button>
          {/* Always mounted: closing the panel hides the controls, the channels keep playing. */}
          <div data-testid="mixer-panel" hidden={!expanded} className="overflow-y-auto px-3 pb-2" style={{ maxHeight: 'min(70vh, 520px)' }}>
            <MultiChannelControls
              transcript={transcript}
              channelFiles={channelFiles}
              audioRef={props.audioRef}
              channelConfig={config}
              onChannelConfigChange={onChannelConfigChange}
              duration={duration > 0 ? duration : totalDurationSec && totalDurationSec > 0 ? totalDurationSec : 0}
              initialChannelConfig={props.initialChannelConfig}
              channelPeaks={props.channelPeaks}
              firstWordsByChannel={props.firstWordsByChannel}
              audioChunks={audioChunks}
              onChannelLevelsChange={forwardLevels}
            />
          </div>
        </>
      )}
    </div>
  );
}
