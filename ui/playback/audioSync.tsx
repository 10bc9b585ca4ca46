// The playback state one recording's views share: position, play state,
// selection, the waveform window, scroll requests and the jump origin. Each
// change carries a SeekOrigin so a view can tell its own changes from the
// others'. The state lives in a store per provider, so a view that selects a
// coarse part of it sleeps through the per-frame position updates. A playing
// element's position moves every frame, yet only the playheads need it that
// often: they follow the store's `frames`, while its own subscribers hear of
// such a move about ten times a second, what text following playback needs.

import { createContext, type ReactNode, useContext, useState } from 'react';
import { createPageStore, type PageStore, type ReadableStore, useStore } from '../core/pageStore';
import { createPlayheadPace, type PlayheadPace } from './playhead';

/** The view that made a change; views compare it to skip the echoes of their own actions. */
export type SeekOrigin =
  | 'controlbar'
  | 'controlbar-rAF'
  | 'controlbar-resume'
  | 'controlbar-selection-seek'
  | 'controlbar-mini-overview'
  | 'controlbar-selection-menu'
  | 'waveform'
  | 'keyboard'
  | 'space'
  | 'multichannel'
  | 'audio'
  | 'preview-init'
  | 'preview'
  | 'preview-end'
  | 'preview-scrub'
  | 'jump-origin-return'
  | 'text'
  | 'text-gutter'
  | 'text-block-anchor'
  | 'transcript-viewport'
  | 'hotkeys'
  | 'hotkeys-word-step'
  | 'hotkeys-escape'
  | 'palette'
  | 'checkpoint'
  | 'insights-drawer'
  | 'drawer'
  | 'double-space-segment'
  | 'suggested-split';

export const DEFAULT_WINDOW_SEC = 22;
export const MIN_WINDOW_SEC = 2;
/** A seek at least this long remembers where playback was, for `returnToJumpOrigin`. */
export const JUMP_ORIGIN_MIN_SEC = 0.35;
export const DEFAULT_LINK_PAUSE_MS = 1100;
export const JUMP_ORIGIN_RETURN: SeekOrigin = 'jump-origin-return';
/** The scroll source of pulses the transcript follows (the control bar's and the jump return's). */
export const CONTROL_BAR_SCROLL_SOURCE = 'simple-proofreader-control-bar';

/** How far before a word or segment a jump from the text lands. */
export const TEXT_JUMP_LEAD_SEC = 0.2;
/** How far before the point where the editor paused to save playback resumes. */
export const RESUME_LEAD_SEC = 0.35;
/** How far behind the playhead words still count as heard. */
export const HEARD_LAG_SEC = 1;
/** The longest the store's subscribers go without hearing of a position that moved frame by frame: ten times a second is what text following playback needs. */
export const FRAME_NOTICE_MS = 100;

export interface TimeRange {
  start: number;
  end: number;
}

export interface WaveformWindow {
  startSec: number;
  durationSec: number;
}

export interface TranscriptScrollPulse {
  timeSec: number;
  /** The request's clock time in milliseconds, so a repeated request for one time is still new. */
  id: number;
  scrollSource: string;
}

export interface SeekMeta {
  timeSec: number;
  origin: SeekOrigin | null;
  /** Raised by one per seek. */
  id: number;
}

export interface AudioSyncState {
  currentTime: number;
  duration: number;
  isPlaying: boolean;
  selection: TimeRange | null;
  waveformZoom: WaveformWindow;
  transcriptScrollPulse: TranscriptScrollPulse | null;
  lastSeekMeta: SeekMeta;
  jumpOriginTime: number | null;
}

export interface AudioSyncOperations {
  setSelection(selection: TimeRange | null, origin: SeekOrigin): void;
  seek(time: number, origin: SeekOrigin): void;
  play(origin: SeekOrigin): void;
  pause(origin: SeekOrigin): void;
  setPlaying(playing: boolean, origin: SeekOrigin): void;
  /** Mirrors a playing element's position: no clamp, no jump origin, no seek record. */
  setTimeExternal(time: number, origin: SeekOrigin): void;
  /**
   * Mirrors the position as `setTimeExternal` does, at the mirror's pace (as
   * often as a frame): the record and `frames` take it at once, the store's
   * subscribers within FRAME_NOTICE_MS.
   */
  setFrameTimeExternal(time: number, origin: SeekOrigin): void;
  registerDuration(seconds: number): void;
  /** Whether the most recent change carried this origin. */
  isEventFrom(origin: SeekOrigin): boolean;
  setWaveformZoom(window: WaveformWindow | ((previous: WaveformWindow) => WaveformWindow), origin: SeekOrigin): void;
  pauseTranscriptWaveformLink(milliseconds?: number): void;
  isTranscriptWaveformLinkPaused(): boolean;
  requestTranscriptScrollToTime(time: number, source: string): void;
  returnToJumpOrigin(): void;
  clearJumpOrigin(): void;
}

export type AudioSyncValue = AudioSyncState & AudioSyncOperations;

const OUTSIDE_PROVIDER = 'useAudioSync must be used within an AudioSyncProvider';

/** The waveform window held within a recording of `duration` seconds. */
export function clampWindow({ startSec, durationSec }: WaveformWindow, duration: number): WaveformWindow {
  if (!(duration > 0)) return { startSec: 0, durationSec: DEFAULT_WINDOW_SEC };
  const length = Math.max(MIN_WINDOW_SEC, Math.min(durationSec, duration));
  const latestStart = Math.max(0, duration - length);
  return { startSec: Math.min(Math.max(startSec, 0), latestStart), durationSec: length };
}

function initialState(): AudioSyncState {
  return {
    currentTime: 0,
    duration: 0,
    isPlaying: false,
    selection: null,
    waveformZoom: { startSec: 0, durationSec: DEFAULT_WINDOW_SEC },
    transcriptScrollPulse: null,
    lastSeekMeta: { timeSec: 0, origin: null, id: 0 },
    jumpOriginTime: null,
  };
}

/** One provider's store: its subscribers are told of every change but the frames' moves, which `frames` tells. */
export interface AudioSyncStore extends PageStore<AudioSyncValue> {
  /**
   * The same record, told of every change, each frame's position included:
   * for the playheads moved by a transform, which say through `pace` how
   * finely they show it. `finestPace` is the finest they asked for (seconds
   * per device pixel; infinite when none did): the element's mirror reads the
   * position every frame only when some line moves a pixel within a frame.
   */
  readonly frames: ReadableStore<AudioSyncValue> & PlayheadPace & { finestPace(): number };
}

/**
 * One provider's store. The operations read the store and the plain fields
 * below directly, so every one of them keeps its identity for the store's life.
 */
export function createAudioSyncStore(): AudioSyncStore {
  let lastOrigin: SeekOrigin | null = null;
  let linkPausedUntil = 0;
  let durationRegistered = false;

  // The record lives in `frames` (made below, with the operations); `heard` are the store's own subscribers.
  const heard = new Set<() => void>();
  let toldAt = Number.NEGATIVE_INFINITY;
  let pending: ReturnType<typeof setTimeout> | null = null;
  const tell = () => {
    if (pending !== null) clearTimeout(pending);
    pending = null;
    toldAt = Date.now();
    for (const listener of [...heard]) listener();
  };
  // A frame's move is told with the first frame past the notice; the last of a run, by the timer.
  const tellFrame = () => {
    const wait = toldAt + FRAME_NOTICE_MS - Date.now();
    if (wait <= 0) tell();
    else pending ??= setTimeout(tell, wait);
  };

  const update = (patch: Partial<AudioSyncState>) => {
    frames.replace({ ...frames.get(), ...patch });
    tell();
  };
  const state = () => frames.get();

  const operations: AudioSyncOperations = {
    setSelection(selection, origin) {
      lastOrigin = origin;
      update({ selection });
    },
    seek(time, origin) {
      lastOrigin = origin;
      const { currentTime, jumpOriginTime, lastSeekMeta } = state();
      const target = Math.max(0, time);
      // The tolerance lets a move of 0.35 s in decimal count despite binary rounding (10.35 − 10 < 0.35).
      const jumped = origin !== JUMP_ORIGIN_RETURN && Math.abs(target - currentTime) >= JUMP_ORIGIN_MIN_SEC - 1e-9;
      update({
        currentTime: target,
        jumpOriginTime: jumped ? currentTime : jumpOriginTime,
        lastSeekMeta: { timeSec: target, origin, id: lastSeekMeta.id + 1 },
      });
    },
    play(origin) {
      lastOrigin = origin;
      update({ isPlaying: true });
    },
    pause(origin) {
      lastOrigin = origin;
      update({ isPlaying: false });
    },
    setPlaying(playing, origin) {
      lastOrigin = origin;
      update({ isPlaying: playing });
    },
    setTimeExternal(time, origin) {
      lastOrigin = origin;
      // The element's clock is mirrored every frame; a frame in which it stood still tells no one anything.
      if (!Object.is(state().currentTime, time)) update({ currentTime: time });
    },
    setFrameTimeExternal(time, origin) {
      lastOrigin = origin;
      if (Object.is(state().currentTime, time)) return;
      frames.replace({ ...frames.get(), currentTime: time });
      tellFrame();
    },
    registerDuration(seconds) {
      if (!(seconds > 0)) return;
      const first = !durationRegistered;
      durationRegistered = true;
      update({
        duration: seconds,
        waveformZoom: first ? { startSec: 0, durationSec: seconds } : clampWindow(state().waveformZoom, seconds),
      });
    },
    isEventFrom: (origin) => lastOrigin === origin,
    setWaveformZoom(window, origin) {
      lastOrigin = origin;
      const { waveformZoom, duration } = state();
      const wanted = typeof window === 'function' ? window(waveformZoom) : window;
      update({ waveformZoom: clampWindow(wanted, duration) });
    },
    pauseTranscriptWaveformLink(milliseconds = DEFAULT_LINK_PAUSE_MS) {
      linkPausedUntil = Math.max(linkPausedUntil, Date.now() + milliseconds);
    },
    isTranscriptWaveformLinkPaused: () => Date.now() < linkPausedUntil,
    requestTranscriptScrollToTime(time, source) {
      update({ transcriptScrollPulse: { timeSec: time, id: Date.now(), scrollSource: source } });
    },
    returnToJumpOrigin() {
      const { currentTime, jumpOriginTime, lastSeekMeta } = state();
      if (jumpOriginTime === null || !Number.isFinite(jumpOriginTime)) return;
      lastOrigin = JUMP_ORIGIN_RETURN;
      const target = Math.max(0, jumpOriginTime);
      update({
        jumpOriginTime: currentTime,
        currentTime: target,
        lastSeekMeta: { timeSec: target, origin: JUMP_ORIGIN_RETURN, id: lastSeekMeta.id + 1 },
        transcriptScrollPulse: { timeSec: target, id: Date.now(), scrollSource: CONTROL_BAR_SCROLL_SOURCE },
      });
    },
    clearJumpOrigin() {
      update({ jumpOriginTime: null });
    },
  };

  const frames = createPageStore<AudioSyncValue>(() => ({ ...initialState(), ...operations }));
  const pace = createPlayheadPace();
  return {
    subscribe(listener) {
      // A wrapper per subscription, so subscribing one function twice counts twice.
      const entry = () => listener();
      heard.add(entry);
      return () => heard.delete(entry);
    },
    get: frames.get,
    replace(record) {
      frames.replace(record);
      tell();
    },
    reset() {
      frames.reset();
      tell();
    },
    frames: { subscribe: frames.subscribe, get: frames.get, pace: pace.pace, finestPace: pace.finest },
  };
}

const AudioSyncContext = createContext<AudioSyncStore | null>(null);

/** Holds one recording's shared playback state for the views below it; every provider is independent. */
export function AudioSyncProvider({ children }: { children: ReactNode }) {
  const [store] = useState(createAudioSyncStore);
  return <AudioSyncContext.Provider value={store}>{children}</AudioSyncContext.Provider>;
}

/** The nearest provider's store, for reading the latest state outside rendering. */
export function useAudioSyncStore(): AudioSyncStore {
  const store = useContext(AudioSyncContext);
  if (!store) throw new Error(OUTSIDE_PROVIDER);
  return store;
}

const whole = (value: AudioSyncValue) => value;

/** The whole shared state and its operations; re-renders on every change, the position's included. */
export function useAudioSync(): AudioSyncValue {
  return useStore(useAudioSyncStore(), whole);
}

/**
 * The part of the shared state that `select` picks; the view re-renders only
 * when that part changes by `equal` (identity unless given), so a reader of
 * the play state or the window is not woken by every frame's position.
 */
export function useAudioSyncSelector<S>(select: (value: AudioSyncValue) => S, equal?: (a: S, b: S) => boolean): S {
  return useStore(useAudioSyncStore(), select, equal);
}
