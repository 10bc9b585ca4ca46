import { Pause, Play, SkipBack, SkipForward } from 'lucide-react';
import { type MouseEvent, type PointerEvent, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { isEditableTarget } from '../core/keyboard';
import { formatClockOrOffset, formatTimecode } from '../transcript';
import { shallowEqual } from '../core/pageStore';
import { type AudioSyncValue, CONTROL_BAR_SCROLL_SOURCE, type TimeRange, useAudioSyncSelector, useAudioSyncStore } from './audioSync';
import { CompositeChannelWaveform } from './CompositeChannelWaveform';
import {
  CHUNK_END_NOTICE_SEC,
  compositeLayers,
  ELEMENT_DRIFT_SEC,
  elementTimeOf,
  globalTimeOf,
  isChunkedMode,
  isValidSelection,
  localView,
  menuHasActions,
  menuPlacement,
  mixerChannelColor,
  nextPlaybackRate,
  nextPositionRead,
  overviewSeekTime,
  playShortcutHint,
  recordingStartAnswer,
  recordingStartMs,
  recordingStartPromptText,
  type SelectionMenuAction,
  selectionMenuEntries,
  STRIP_BACKGROUND,
  tickLabel,
  ticks,
  totalDuration,
  zoomBox,
} from './controlBarRules';
import { useLiveLevel } from './levelMeter';
import { borderBoxWidth } from './observedSize';
import { clockOf, placePlayhead, secondsPerPixel, useClockPlacement } from './playhead';
import { type BarPeaks, WaveformBar } from './WaveformBar';
import type { ChannelPeakLayer } from './waveformSource';

export interface ProofreaderControlBarProps {
  /** Playable URL of the main source; without it no audio element exists. */
  audioSrc?: string;
  filename?: string;
  playbackRate?: number;
  onPlaybackRateChange?(rate: number): void;
  /** Hands the audio element (or null when it goes) to the owner. */
  onAudioRef?(element: HTMLAudioElement | null): void;
  /** Recording start (ISO text) for the wall-clock readouts. */
  scheduledStartAt?: string | null;
  onScheduledStartChange?(start: string | null): void;
  duration?: number;
  /** Goes to the mini overview. */
  durationHint?: number;
  /** Mix peaks. */
  peaks?: BarPeaks | null;
  /** Local path of the audio, for the mini overview. */
  filePath?: string;
  channelPeakLayers?: readonly ChannelPeakLayer[];
  onToggleCompositeWaveformLayer?(channelIndex: number): void;
  /** Chunked playback: the element plays one chunk starting here on the global timeline. */
  timeOffset?: number;
  onEndedChunk?(): void;
  totalDurationSec?: number;
  /** Asked before each play the button starts; a finite answer is sought first. */
  onBeforePlay?(): number | undefined | null;
  onRetranscribeSelection?(range: TimeRange): void;
  listenTrailEnabled?: boolean;
  onListenTrailToggle?(): void;
  transcriptSaveStatusLine?: string;
  selectedChannelLabel?: string | null;
  onAdjustSelectedChannelVolume?(delta: number): void;
  onAdjustEnabledChannelsVolume?(delta: number): void;
  /** Per-channel levels at the playhead from the saved volume analysis. */
  persistedChannelLevels?: readonly number[] | null;
}

const STRIP_HEIGHT = 96;
const COMPOSITE_HEIGHT = 88;
const OVERVIEW_HEIGHT = 20;
const SKIP_SEC = 10;

interface MenuState {
  left: number;
  top: number;
  range: TimeRange;
}

const shortLabel = (label: string) => (label.length > 10 ? `${label.slice(0, 9)}…` : label);

/**
 * What the bar renders from the shared state: all but the position, which
 * changes every frame while playing and reaches the bar's views through
 * clocks, and the scroll pulse. A seek shows as a new seek record.
 */
function barState({ currentTime: _position, transcriptScrollPulse: _pulse, lastSeekMeta, ...rest }: AudioSyncValue) {
  return { ...rest, seekId: lastSeekMeta.id };
}

/**
 * Whether the element's position is no reading at all: a chunk that has
 * played to its end stands at its length until the next chunk's source
 * arrives, while the offset may already be the next chunk's, and read
 * together they would put the position a chunk too far. The end itself is
 * reported as the chunk ends.
 */
const endedChunk = (element: HTMLMediaElement, chunked: boolean) => chunked && element.ended;

/**
 * Whether a refused play() was only overtaken: a pause, or a new source (the
 * next chunk), interrupts a pending play with an AbortError, and the shared
 * state, not this refusal, then says whether the element plays on.
 */
const superseded = (error: unknown) => error instanceof DOMException && error.name === 'AbortError';

/**
 * The proofreader's transport and waveform bar. It owns the main audio
 * element and keeps it and the shared playback state in step both ways, with
 * the readouts, the live level, the composite of the channels with its ticks,
 * the mini overview of the transcript's zoom window and the selection menu.
 */
export function ProofreaderControlBar(props: ProofreaderControlBarProps) {
  const {
    audioSrc,
    filename,
    playbackRate = 1,
    onPlaybackRateChange,
    onAudioRef,
    scheduledStartAt = null,
    onScheduledStartChange,
    peaks = null,
    channelPeakLayers,
    onToggleCompositeWaveformLayer,
    timeOffset = 0,
    onEndedChunk,
    totalDurationSec,
    onRetranscribeSelection,
  } = props;
  const store = useAudioSyncStore();
  const sync = useAudioSyncSelector(barState, shallowEqual);
  const { isPlaying, selection, waveformZoom, jumpOriginTime, seekId } = sync;
  const position = () => store.get().currentTime;
  const [element, setElement] = useState<HTMLAudioElement | null>(null);
  const stripRef = useRef<HTMLDivElement>(null);
  const press = useRef({ down: false, moved: false });
  const awaitingPlay = useRef(false);
  // What the bar last asked of the element. The element reports each play and
  // pause as an event that comes later; by then a newer request may have
  // turned it round, and an event that only echoes an older request must not
  // undo that newer one in the shared state.
  const asked = useRef<'play' | 'pause' | null>(null);
  const [menu, setMenu] = useState<MenuState | null>(null);

  const total = totalDuration({
    totalDurationSec,
    sharedDuration: sync.duration,
    duration: props.duration,
    peaksDuration: peaks?.duration,
    layers: channelPeakLayers,
  });
  const chunked = isChunkedMode(timeOffset, !!onEndedChunk, totalDurationSec);
  const offset = chunked ? timeOffset : 0;
  const layers = useMemo(() => compositeLayers({ channelPeakLayers, peaks, total }), [channelPeakLayers, peaks, total]);
  const view = localView({ total, layers, currentTime: 0, selection, chunked, timeOffset: offset });
  // The composite's playhead in its local view, and the overview's on the whole timeline, each frame.
  const compositeClock = useMemo(
    () => clockOf(store.frames, (state) => localView({ total, layers, currentTime: state.currentTime, selection: null, chunked, timeOffset: offset }).currentTime),
    [store, total, layers, chunked, offset],
  );
  const overviewClock = useMemo(() => clockOf(store.frames, (state) => state.currentTime), [store]);
  const selectionValid = isValidSelection(selection);
  const startMs = recordingStartMs(scheduledStartAt);
  const wall = (t: number) => (startMs !== null ? formatClockOrOffset(t, startMs) : formatTimecode(t));

  // The latest of everything the element's listeners read, so they are attached once per element.
  const latest = useRef({ sync, chunked, offset, totalDurationSec, onEndedChunk });
  latest.current = { sync, chunked, offset, totalDurationSec, onEndedChunk };

  const attachElement = useCallback(
    (node: HTMLAudioElement | null) => {
      setElement(node);
      onAudioRef?.(node);
    },
    [onAudioRef],
  );

  // ---- Duration ----
  const sharedKnown = sync.duration > 0;
  useEffect(() => {
    if (typeof totalDurationSec === 'number' && totalDurationSec > 0) sync.registerDuration(totalDurationSec);
    else if (total > 0 && !sharedKnown) sync.registerDuration(total);
  }, [totalDurationSec, total, sharedKnown, sync.registerDuration]);

  // ---- Element → shared state ----
  useEffect(() => {
    if (!element) return;
    const global = () => globalTimeOf(element.currentTime, latest.current.offset, latest.current.chunked);
    const stale = () => endedChunk(element, latest.current.chunked);
    const onMetadata = () => {
      const { totalDurationSec: whole, sync: now } = latest.current;
      if (typeof whole === 'number' && whole > 0) return;
      if (Number.isFinite(element.duration) && element.duration > 0) now.registerDuration(element.duration);
    };
    const onTime = () => {
      if (!stale()) latest.current.sync.setTimeExternal(global(), 'controlbar');
    };
    // The element's own state at the event decides, not the event's kind: the
    // element is where the bar last asked it to be (nothing to report), or
    // something else played or paused it (a save, the end, a failed source),
    // which the shared state then follows.
    const onPlayState = () => {
      const playing = !element.paused;
      if (asked.current === (playing ? 'play' : 'pause')) return;
      asked.current = null;
      latest.current.sync.setPlaying(playing, 'controlbar');
    };
    const onEnded = () => {
      const { onEndedChunk: ended, sync: now } = latest.current;
      if (!ended) return now.setPlaying(false, 'controlbar');
      // An element no longer at its end when the event is handled was moved
      // since (the host went on to the next chunk by the position and seeked
      // it): that end is no chunk's to follow.
      if (!element.ended) return;
      now.setTimeExternal(global(), 'controlbar');
      ended();
    };
    element.addEventListener('loadedmetadata', onMetadata);
    element.addEventListener('timeupdate', onTime);
    element.addEventListener('play', onPlayState);
    element.addEventListener('pause', onPlayState);
    element.addEventListener('ended', onEnded);
    return () => {
      element.removeEventListener('loadedmetadata', onMetadata);
      element.removeEventListener('timeupdate', onTime);
      element.removeEventListener('play', onPlayState);
      element.removeEventListener('pause', onPlayState);
      element.removeEventListener('ended', onEnded);
    };
  }, [element]);

  // The position while playing, smoother than the element's time updates:
  // read every frame while a playhead moves a pixel a frame, else at the
  // store readers' pace; the rest of the page hears of it a few times a second.
  useEffect(() => {
    if (!element || !isPlaying) return;
    let frame = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const step = () => {
      frame = 0;
      timer = undefined;
      const { sync: now, offset: at, chunked: inChunks } = latest.current;
      const position = element.currentTime;
      const toEnd = inChunks && Number.isFinite(element.duration) ? element.duration - position : null;
      if (!element.paused && !endedChunk(element, inChunks)) {
        const time = globalTimeOf(position, at, inChunks);
        // Near a chunk's end every frame is told at once: the host moves to the
        // next chunk by the position, and told a frame late it would move only
        // after the element ended, whose end then moved it a chunk further.
        if (toEnd !== null && toEnd < CHUNK_END_NOTICE_SEC) now.setTimeExternal(time, 'controlbar-rAF');
        else now.setFrameTimeExternal(time, 'controlbar-rAF');
      }
      const wait = nextPositionRead(store.frames.finestPace(), element.playbackRate, toEnd);
      if (wait === null) frame = requestAnimationFrame(step);
      else timer = setTimeout(step, wait);
    };
    frame = requestAnimationFrame(step);
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [element, isPlaying, store]);

  // ---- Shared state → element ----
  // Only a seek, or another chunk, moves the position away from the element:
  // between them the position is the element's own, mirrored.
  useEffect(() => {
    if (!element) return;
    const target = elementTimeOf(store.get().currentTime, offset, chunked);
    if (Math.abs(element.currentTime - target) > ELEMENT_DRIFT_SEC) element.currentTime = target;
  }, [element, store, seekId, offset, chunked]);

  useEffect(() => {
    if (!element) return;
    if (isPlaying && element.paused && !awaitingPlay.current) {
      asked.current = 'play';
      element.play().catch((error: unknown) => {
        if (superseded(error) || asked.current !== 'play' || !element.paused) return;
        console.warn('[kiv:fe] audio.play() failed, reverting to paused UI');
        asked.current = null;
        latest.current.sync.pause('controlbar');
      });
    } else if (!isPlaying && !element.paused) {
      asked.current = 'pause';
      element.pause();
    }
    // A new source (the next chunk) leaves the element paused; the shared state says whether it plays on.
  }, [element, isPlaying, audioSrc]);

  useEffect(() => {
    if (element && Math.abs(element.playbackRate - playbackRate) > 0.001) element.playbackRate = playbackRate;
  }, [element, playbackRate]);

  // ---- Actions ----
  const togglePlay = async () => {
    if (!element) return;
    if (isPlaying) {
      sync.pause('controlbar');
      return;
    }
    const resumeAt = props.onBeforePlay?.();
    if (typeof resumeAt === 'number' && Number.isFinite(resumeAt)) sync.seek(resumeAt, 'controlbar-resume');
    awaitingPlay.current = true;
    asked.current = 'play';
    sync.play('controlbar');
    try {
      await element.play();
    } catch (error) {
      if (!superseded(error) && asked.current === 'play' && element.paused) {
        console.warn('[kiv:fe] control bar play failed');
        asked.current = null;
        sync.pause('controlbar');
      }
    } finally {
      awaitingPlay.current = false;
    }
  };

  const skip = (delta: number) => sync.seek(Math.min(total, Math.max(0, position() + delta)), 'controlbar');

  const editStart = () => {
    if (!onScheduledStartChange) return;
    const outcome = recordingStartAnswer(window.prompt('Enter recording start time (YYYY-MM-DD HH:MM:SS):', recordingStartPromptText(scheduledStartAt)));
    if (outcome.kind === 'set') onScheduledStartChange(outcome.value);
    else if (outcome.kind === 'invalid') window.alert('Invalid date format. Use YYYY-MM-DD HH:MM:SS');
  };

  // A text field keeps the keys away from playback; a seek from the strip hands them back to it.
  const takeFocus = () => {
    const focused = document.activeElement;
    if (focused instanceof HTMLElement && isEditableTarget(focused)) focused.blur();
    stripRef.current?.focus({ preventScroll: true });
  };

  const seekFromStrip = (localTime: number) => {
    takeFocus();
    const target = localTime + view.seekOffset;
    sync.seek(target, 'controlbar');
    sync.requestTranscriptScrollToTime(target, CONTROL_BAR_SCROLL_SOURCE);
  };

  const abilities = {
    canRetranscribe: !!onRetranscribeSelection,
    selectionValid,
    selectedChannelLabel: props.selectedChannelLabel,
    canAdjustSelectedChannel: !!props.onAdjustSelectedChannelVolume,
    canAdjustEnabledChannels: !!props.onAdjustEnabledChannelsVolume,
  };

  const openMenu = (x: number, y: number) => {
    const now = latest.current.sync;
    const range = now.selection;
    if (!isValidSelection(range) || !menuHasActions({ ...abilities, selectionValid: true })) return;
    setMenu({ ...menuPlacement(x, y, window.innerWidth, window.innerHeight), range });
  };

  const runMenuAction = (action: SelectionMenuAction, range: TimeRange) => {
    setMenu(null);
    switch (action.kind) {
      case 'retranscribe':
        onRetranscribeSelection?.(range);
        break;
      case 'play-from-start':
        sync.seek(range.start, 'controlbar-selection-menu');
        sync.play('controlbar-selection-menu');
        break;
      case 'zoom': {
        const start = latest.current.sync.selection?.start ?? range.start;
        sync.seek(start, 'controlbar-selection-seek');
        sync.requestTranscriptScrollToTime(start, CONTROL_BAR_SCROLL_SOURCE);
        break;
      }
      case 'selected-channel':
        props.onAdjustSelectedChannelVolume?.(action.delta);
        break;
      case 'enabled-channels':
        props.onAdjustEnabledChannelsVolume?.(action.delta);
        break;
    }
  };

  const onStripPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    press.current = { down: true, moved: false };
  };
  const onStripPointerMove = () => {
    if (press.current.down) press.current.moved = true;
  };
  const onStripPointerUp = (event: PointerEvent<HTMLDivElement>) => {
    const { down, moved } = press.current;
    press.current = { down: false, moved: false };
    if (down && moved && event.button === 0) openMenu(event.clientX, event.clientY);
  };
  const onStripContextMenu = (event: MouseEvent<HTMLDivElement>) => {
    if (!isValidSelection(latest.current.sync.selection)) return;
    event.preventDefault();
    openMenu(event.clientX, event.clientY);
  };

  const showStrip = !!audioSrc || layers.length > 0 || !!peaks || total > 0;
  const togglableLayers = (channelPeakLayers ?? []).filter((layer) => layer.enabled && Number.isFinite(layer.channelIndex));
  const percentOf = (t: number) => (total > 0 ? Math.min(100, Math.max(0, (t / total) * 100)) : 0);
  const overviewCaret = useRef<HTMLSpanElement>(null);
  // Given the overview's width, the caret moves by whole device pixels: over
  // hours of recording it stands still for seconds instead of moving every frame.
  const [caretWidth, setCaretWidth] = useState<number | undefined>(undefined);
  const showsOverview = !!audioSrc && total > 0;
  useEffect(() => {
    const caret = overviewCaret.current;
    if (!showsOverview || !caret || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver((entries) => {
      const entry = entries[entries.length - 1];
      if (entry) setCaretWidth(borderBoxWidth(entry));
    });
    observer.observe(caret);
    return () => observer.disconnect();
  }, [showsOverview]);
  const placeCaret = useCallback(
    (time: number) => placePlayhead(overviewCaret.current, total > 0 ? Math.min(1, Math.max(0, time / total)) : 0, caretWidth),
    [total, caretWidth],
  );
  useClockPlacement(overviewClock, undefined, placeCaret, showsOverview ? secondsPerPixel(total, caretWidth) : undefined);
  const box = zoomBox(waveformZoom, total);
  const levels = (props.persistedChannelLevels ?? []).slice(0, 8);
  const playLabel = `${isPlaying ? 'Pause' : 'Play'} (${playShortcutHint()})`;

  return (
    <div data-testid="proofreader-control-bar" className="flex flex-col gap-1 bg-slate-900 px-3 py-2 text-slate-100">
      {audioSrc && <audio ref={attachElement} src={audioSrc} crossOrigin="anonymous" preload="metadata" className="hidden" data-testid="main-audio" />}
      <div className="flex flex-wrap items-center gap-2 text-sm">
        <div className="flex min-w-0 flex-col">
          <div className="flex items-center gap-2">
            <span className="truncate font-medium" data-testid="control-bar-title">
              {filename || 'No file'}
            </span>
            {props.transcriptSaveStatusLine && (
              <span className="text-xs text-slate-400" title="Transcript save status">
                {props.transcriptSaveStatusLine}
              </span>
            )}
          </div>
          {levels.length >= 2 && (
            <div className="flex h-3 items-end gap-px" title="Per-channel level from saved volume analysis (approximate at playhead)" data-testid="persisted-levels">
              {levels.map((value, i) => (
                <span
                  key={i}
                  className="w-1 rounded-sm"
                  style={{ height: `${Math.min(1, Math.max(0, value)) * 100}%`, minHeight: value > 0.03 ? 2 : 0, background: mixerChannelColor(i) }}
                />
              ))}
            </div>
          )}
        </div>
        <button type="button" title="Skip back 10s (Left Arrow)" aria-label="Skip back" onClick={() => skip(-SKIP_SEC)}>
          <SkipBack size={16} />
        </button>
        <button type="button" title={playLabel} aria-label={isPlaying ? 'Pause' : 'Play'} onClick={() => void togglePlay()} data-testid="play-button">
          {isPlaying ? <Pause size={18} /> : <Play size={18} />}
        </button>
        <button type="button" title="Skip forward 10s (Right Arrow)" aria-label="Skip forward" onClick={() => skip(SKIP_SEC)}>
          <SkipForward size={16} />
        </button>
        <TimeReadout total={total} startMs={startMs} title={onScheduledStartChange ? 'File position / wall clock when set · double-click to set recording start' : undefined} onDoubleClick={editStart} />
        {jumpOriginTime !== null && Number.isFinite(jumpOriginTime) && (
          <button
            type="button"
            className="rounded bg-slate-700 px-1 text-xs"
            title={`Return to ${formatTimecode(jumpOriginTime)} (⌘/Ctrl+Shift+J). Right-click to dismiss.`}
            onClick={() => sync.returnToJumpOrigin()}
            onContextMenu={(event) => {
              event.preventDefault();
              sync.clearJumpOrigin();
            }}
          >
            ↩ {formatTimecode(jumpOriginTime)}
          </button>
        )}
        <button type="button" title="Cycle playback speed" data-testid="speed-button" onClick={() => onPlaybackRateChange?.(nextPlaybackRate(playbackRate))}>
          {playbackRate}×
        </button>
        <button
          type="button"
          title="Green “heard” trail while listening (⌘P / Ctrl+P)"
          aria-pressed={!!props.listenTrailEnabled}
          className={props.listenTrailEnabled ? 'text-green-400' : 'text-slate-400'}
          onClick={() => props.onListenTrailToggle?.()}
        >
          Trail
        </button>
        {selectionValid && onRetranscribeSelection && (
          <button
            type="button"
            title="Re-transcribe current selection (respects enabled channels when deciding what to replace)"
            onClick={() => onRetranscribeSelection(selection)}
          >
            Re-transcribe selection
          </button>
        )}
        {startMs !== null && (
          <span
            className="text-xs text-slate-400"
            data-testid="recording-span"
            title={onScheduledStartChange ? 'Session · wall span of recording · double-click to edit start' : undefined}
            onDoubleClick={editStart}
          >
            {new Date(startMs).toLocaleDateString(undefined, { day: 'numeric', month: 'short', year: 'numeric' })} · {wall(0)}–{wall(total)}
          </span>
        )}
      </div>

      {showStrip && (
        <div
          ref={stripRef}
          tabIndex={-1}
          data-testid="control-bar-strip"
          className="relative outline-none"
          style={{ height: STRIP_HEIGHT }}
          title="Click to seek · Space toggles play/pause · Ctrl/Cmd + scroll to zoom · Shift + scroll to pan"
          onPointerDown={onStripPointerDown}
          onPointerMove={onStripPointerMove}
          onPointerUp={onStripPointerUp}
          onContextMenu={onStripContextMenu}
        >
          <CompositeChannelWaveform
            channels={layers}
            clock={compositeClock}
            duration={view.duration}
            height={COMPOSITE_HEIGHT}
            bgColor={STRIP_BACKGROUND}
            displayAmplitudeBoost={3.25}
            windowStartSec={view.windowStart}
            windowDurationSec={view.windowDuration}
            selection={view.selectionLocal}
            onSeek={seekFromStrip}
            onSelectionChange={(range) =>
              sync.setSelection(range ? { start: range.start + view.seekOffset, end: range.end + view.seekOffset } : null, 'waveform')
            }
            markerTime={jumpOriginTime !== null ? jumpOriginTime - view.seekOffset : null}
          />
          {/* After the composite, so it is drawn over it. */}
          <LiveLevel element={element} sourceKey={audioSrc} />
          {onToggleCompositeWaveformLayer && togglableLayers.length > 1 && (
            <div
              className="absolute right-1 top-1 flex gap-1 text-[10px]"
              title="Show or hide each channel on the composite waveform (playback unchanged)"
              onPointerDown={(event) => event.stopPropagation()}
              onPointerUp={(event) => event.stopPropagation()}
            >
              <span className="text-slate-400">Layers</span>
              {togglableLayers.map((layer) => {
                const shown = layer.showOnComposite !== false;
                return (
                  <button
                    key={layer.channelIndex}
                    type="button"
                    className="rounded border px-1"
                    style={shown ? { borderColor: layer.color, background: `${layer.color}26` } : { borderColor: '#4b5563', color: '#9ca3af' }}
                    title={`${shown ? 'Hide' : 'Show'} ${layer.label} on waveform`}
                    onClick={(event) => {
                      event.stopPropagation();
                      onToggleCompositeWaveformLayer(layer.channelIndex);
                    }}
                  >
                    {shortLabel(layer.label)}
                  </button>
                );
              })}
            </div>
          )}
          <div className="pointer-events-none absolute inset-x-0 bottom-0 h-3" data-testid="ticks">
            {ticks(total).map((tick) => (
              <span key={tick.sec} className="absolute bottom-0 text-[9px] text-slate-400" style={{ left: `${tick.leftPct}%` }}>
                <span className="absolute bottom-2 h-1 w-px bg-slate-500" />
                {tickLabel(tick.sec)}
              </span>
            ))}
          </div>
        </div>
      )}

      {showsOverview && (
        <div className="relative" data-testid="mini-overview" title="Sky box = transcript-visible zoom window · ^ = audio playhead · drag to move window">
          {/* The caret's layer spans the overview and is moved whole, as a playhead is. */}
          <span ref={overviewCaret} className="pointer-events-none absolute inset-x-0 -top-3 h-3" style={{ willChange: 'transform', visibility: 'hidden' }}>
            <span className="absolute left-0 text-[10px] text-slate-300">^</span>
          </span>
          {jumpOriginTime !== null && Number.isFinite(jumpOriginTime) && (
            <span className="absolute -top-3 text-[10px] text-amber-300" style={{ left: `${percentOf(jumpOriginTime)}%` }} title="Jump origin (where you came from)">
              ↩
            </span>
          )}
          <WaveformBar
            clock={overviewClock}
            precomputed={peaks ?? undefined}
            requirePrecomputed
            durationHint={props.durationHint ?? total}
            filePath={props.filePath}
            height={OVERVIEW_HEIGHT}
            waveColor="#64748b"
            bgColor={STRIP_BACKGROUND}
            showFormatBadge={false}
            markerTime={jumpOriginTime}
          />
          <div
            className="absolute inset-0 cursor-pointer"
            title="Click to seek audio to this position"
            data-testid="mini-overview-click"
            onClick={(event) => {
              const rect = event.currentTarget.getBoundingClientRect();
              takeFocus();
              const target = overviewSeekTime(event.clientX - rect.left, rect.width, total);
              sync.seek(target, 'controlbar-mini-overview');
              sync.requestTranscriptScrollToTime(target, CONTROL_BAR_SCROLL_SOURCE);
            }}
          >
            {box && (
              <span
                data-testid="zoom-box"
                className="pointer-events-none absolute inset-y-0 border border-sky-400 bg-sky-400/20"
                style={{ left: `${box.leftPct}%`, width: `${box.widthPct}%` }}
              />
            )}
          </div>
        </div>
      )}
      {/* Until the audio and its length are known the overview's row stands empty:
          the bar keeps its height, and the page under it is not restyled for a new one. */}
      {showStrip && !showsOverview && <div aria-hidden="true" data-testid="mini-overview-room" style={{ height: OVERVIEW_HEIGHT }} />}

      {menu && <SelectionMenu menu={menu} entries={selectionMenuEntries(abilities)} onAction={runMenuAction} onClose={() => setMenu(null)} />}
    </div>
  );
}

/**
 * The live output level. It changes with nearly every frame while playing,
 * so it renders alone, and its bar is scaled rather than resized: the
 * gradient spans the bar as it did at that width, and nothing is laid out again.
 * The bar is a layer of its own, so a new scale repaints nothing under it.
 */
function LiveLevel({ element, sourceKey }: { element: HTMLAudioElement | null; sourceKey: string | undefined }) {
  const level = useLiveLevel(element, sourceKey);
  return (
    <div className="absolute left-1 top-1 flex items-center gap-1 text-[10px] text-slate-300" data-testid="live-level" data-level={level.toFixed(3)}>
      <span className="h-1.5 w-10 overflow-hidden rounded bg-slate-700">
        <span
          className="block h-full origin-left bg-gradient-to-r from-green-500 via-yellow-400 to-red-500"
          style={{ transform: `scaleX(${(Math.max(4, level * 100) / 100).toFixed(4)})`, willChange: 'transform' }}
        />
      </span>
      lvl
    </div>
  );
}

/**
 * The position and length readout, with the wall clock once the recording
 * start is known. It re-renders when its text changes, about ten times a
 * second while playing, not with every frame's position. Its box is as wide
 * as its text in the monospaced digits (a character to spare, for a glyph of
 * another font) and contained: a new text is laid out
 * inside it, where a text change free to resize it would lay out the page
 * around it, which on a long hearing costs the web view more than the rest
 * of playing together.
 */
function TimeReadout({ total, startMs, title, onDoubleClick }: { total: number; startMs: number | null; title?: string; onDoubleClick(): void }) {
  const text = useAudioSyncSelector(useCallback((state: AudioSyncValue) => readoutText(state.currentTime, total, startMs), [total, startMs]));
  return (
    <span
      className="inline-block h-4 whitespace-nowrap font-mono text-xs tabular-nums"
      style={{ width: `${text.length + 1}ch`, contain: 'strict' }}
      data-testid="time-readout"
      title={title}
      onDoubleClick={onDoubleClick}
    >
      {text}
    </span>
  );
}

function readoutText(time: number, total: number, startMs: number | null): string {
  const wall = (t: number) => (startMs !== null ? formatClockOrOffset(t, startMs) : formatTimecode(t));
  return `${formatTimecode(time)}/${formatTimecode(total)}${startMs !== null ? ` · ${wall(time)} → ${wall(total)}` : ''}`;
}

interface SelectionMenuProps {
  menu: MenuState;
  entries: ReturnType<typeof selectionMenuEntries>;
  onAction(action: SelectionMenuAction, range: TimeRange): void;
  onClose(): void;
}

// Drawn at window level, above everything; a press outside or Escape closes it.
function SelectionMenu({ menu, entries, onAction, onClose }: SelectionMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onPress = (event: globalThis.PointerEvent) => {
      if (ref.current && event.target instanceof Node && ref.current.contains(event.target)) return;
      onClose();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    document.addEventListener('pointerdown', onPress, true);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('pointerdown', onPress, true);
      document.removeEventListener('keydown', onKey);
    };
  }, [onClose]);

  return createPortal(
    <div
      ref={ref}
      role="menu"
      data-testid="selection-menu"
      className="fixed z-(--layer-menu) w-[300px] rounded border border-slate-600 bg-slate-800 py-1 text-sm text-slate-100 shadow-lg"
      style={{ left: menu.left, top: menu.top }}
    >
      <div className="px-3 py-1 font-mono text-xs text-slate-400">
        {formatTimecode(menu.range.start)} - {formatTimecode(menu.range.end)}
      </div>
      {entries.map((entry, i) =>
        entry.kind === 'separator' ? (
          <hr key={i} className="my-1 border-slate-600" />
        ) : entry.kind === 'heading' ? (
          <div key={i} className="px-3 py-1 text-xs text-slate-400">
            {entry.label}
          </div>
        ) : (
          <button key={i} type="button" role="menuitem" className="block w-full px-3 py-1 text-left hover:bg-slate-700" onClick={() => onAction(entry.action, menu.range)}>
            {entry.label}
          </button>
        ),
      )}
    </div>,
    document.body,
  );
}
