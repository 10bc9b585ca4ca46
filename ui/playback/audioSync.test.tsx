import { act, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useFakeClock } from '../testing';
import {
  AudioSyncProvider,
  type AudioSyncOperations,
  createAudioSyncStore,
  FRAME_NOTICE_MS,
  type AudioSyncState,
  type AudioSyncValue,
  useAudioSync,
  useAudioSyncSelector,
  useAudioSyncStore,
} from './audioSync';

afterEach(() => {
  vi.useRealTimers();
});

// Renders one provider with a probe and hands back the latest shared value.
function mountProvider() {
  let latest: AudioSyncValue | undefined;
  function Probe() {
    latest = useAudioSync();
    return null;
  }
  render(
    <AudioSyncProvider>
      <Probe />
    </AudioSyncProvider>,
  );
  const sync = () => latest!;
  const run = (...steps: Step[]) => {
    for (const step of steps) act(() => step(sync()));
  };
  return { sync, run };
}

type Step = (sync: AudioSyncValue) => void;

const seek = (time: number, origin: Parameters<AudioSyncOperations['seek']>[1] = 'text'): Step => (s) => s.seek(time, origin);
const back: Step = (s) => s.returnToJumpOrigin();
const register = (seconds: number): Step => (s) => s.registerDuration(seconds);
const zoom = (startSec: number, durationSec: number): Step => (s) => s.setWaveformZoom({ startSec, durationSec }, 'transcript-viewport');

describe('the shared playback state', () => {
  it('starts at the initial values', () => {
    const { sync } = mountProvider();
    const { currentTime, duration, isPlaying, selection, waveformZoom, transcriptScrollPulse, lastSeekMeta, jumpOriginTime } = sync();
    expect({ currentTime, duration, isPlaying, selection, waveformZoom, transcriptScrollPulse, lastSeekMeta, jumpOriginTime }).toEqual({
      currentTime: 0,
      duration: 0,
      isPlaying: false,
      selection: null,
      waveformZoom: { startSec: 0, durationSec: 22 },
      transcriptScrollPulse: null,
      lastSeekMeta: { timeSec: 0, origin: null, id: 0 },
      jumpOriginTime: null,
    });
  });

  it.each<[string, Step[], Partial<AudioSyncState>]>([
    ['a jump of 10 s remembers where playback was', [seek(10)], { currentTime: 10, jumpOriginTime: 0 }],
    ['a move of 0.2 s keeps the earlier origin', [seek(10), seek(10.2)], { currentTime: 10.2, jumpOriginTime: 0 }],
    ['a move of exactly 0.35 s counts as a jump', [seek(10), seek(10.35)], { jumpOriginTime: 10 }],
    ['the return goes to the origin and remembers where it left',
      [seek(10), seek(10.2), back],
      { currentTime: 0, jumpOriginTime: 10.2, lastSeekMeta: { timeSec: 0, origin: 'jump-origin-return', id: 3 } }],
    ['a second return goes back again', [seek(10), seek(10.2), back, back], { currentTime: 10.2, jumpOriginTime: 0 }],
    ['a return without an origin does nothing', [back], { currentTime: 0, jumpOriginTime: null, transcriptScrollPulse: null }],
    ['a cleared origin gives nothing to return to', [seek(10), (s) => s.clearJumpOrigin(), back], { currentTime: 10, jumpOriginTime: null }],
    ['a negative seek lands on 0 and is still a seek',
      [seek(3), seek(-5, 'hotkeys')],
      { currentTime: 0, lastSeekMeta: { timeSec: 0, origin: 'hotkeys', id: 2 } }],
    ['the mirrored position is taken as it comes, and is not a seek',
      [seek(4), (s) => s.setTimeExternal(-2, 'controlbar-rAF')],
      { currentTime: -2, jumpOriginTime: 0, lastSeekMeta: { timeSec: 4, origin: 'text', id: 1 } }],
    ['a duration of 0 changes nothing', [register(0)], { duration: 0, waveformZoom: { startSec: 0, durationSec: 22 } }],
    ['the first duration shows the whole recording', [register(0), register(120)], { duration: 120, waveformZoom: { startSec: 0, durationSec: 120 } }],
    ['a window past the end moves back inside', [register(120), zoom(110, 30)], { waveformZoom: { startSec: 90, durationSec: 30 } }],
    ['a window shorter than 2 s grows to 2 s', [register(120), zoom(10, 1)], { waveformZoom: { startSec: 10, durationSec: 2 } }],
    ['a window before the start begins at 0', [register(120), zoom(-5, 10)], { waveformZoom: { startSec: 0, durationSec: 10 } }],
    ['a window longer than the recording is the recording', [register(120), zoom(30, 500)], { waveformZoom: { startSec: 0, durationSec: 120 } }],
    ['without a duration every window is 0 and 22 s', [zoom(50, 8)], { waveformZoom: { startSec: 0, durationSec: 22 } }],
    ['a later duration clamps the window instead of resetting it',
      [register(120), zoom(100, 20), register(60)],
      { duration: 60, waveformZoom: { startSec: 40, durationSec: 20 } }],
    ['a window may be given as a change of the previous one',
      [register(120), zoom(10, 20), (s) => s.setWaveformZoom((w) => ({ ...w, startSec: w.startSec + 5 }), 'waveform')],
      { waveformZoom: { startSec: 15, durationSec: 20 } }],
    ['play, pause and setPlaying set the play state', [(s) => s.play('space')], { isPlaying: true }],
    ['pause after play stops', [(s) => s.play('space'), (s) => s.pause('keyboard')], { isPlaying: false }],
    ['setPlaying sets either way', [(s) => s.setPlaying(true, 'preview'), (s) => s.setPlaying(false, 'preview-end')], { isPlaying: false }],
    ['a selection is set and cleared',
      [(s) => s.setSelection({ start: 2, end: 5 }, 'waveform')],
      { selection: { start: 2, end: 5 } }],
    ['a cleared selection is null', [(s) => s.setSelection({ start: 2, end: 5 }, 'waveform'), (s) => s.setSelection(null, 'hotkeys-escape')], { selection: null }],
  ])('%s', (_label, steps, expected) => {
    const { sync, run } = mountProvider();
    run(...steps);
    expect(sync()).toMatchObject(expected);
  });

  it('tells which view made the most recent change, at once', () => {
    const { sync } = mountProvider();
    const seen: boolean[] = [];
    act(() => {
      sync().seek(10, 'text');
      // Before any render: the origin bookkeeping does not wait for React.
      seen.push(sync().isEventFrom('text'));
      sync().setTimeExternal(10.1, 'controlbar-rAF');
      seen.push(sync().isEventFrom('text'), sync().isEventFrom('controlbar-rAF'));
      sync().returnToJumpOrigin();
      seen.push(sync().isEventFrom('jump-origin-return'));
      // A duration carries no origin.
      sync().registerDuration(30);
      seen.push(sync().isEventFrom('jump-origin-return'));
    });
    expect(seen).toEqual([true, false, true, true, true]);
  });

  it('asks the transcript to scroll with the clock time as the id, and the return asks for the control bar', () => {
    useFakeClock(new Date('2026-03-02T09:00:00Z'));
    const start = Date.now();
    const { sync, run } = mountProvider();
    run((s) => s.requestTranscriptScrollToTime(12, 'palette-scroll'));
    expect(sync().transcriptScrollPulse).toEqual({ timeSec: 12, id: start, scrollSource: 'palette-scroll' });
    vi.setSystemTime(start + 40);
    run((s) => s.requestTranscriptScrollToTime(12, 'palette-scroll'));
    expect(sync().transcriptScrollPulse?.id).toBe(start + 40);
    vi.setSystemTime(start + 90);
    run(seek(30), back);
    expect(sync().transcriptScrollPulse).toEqual({ timeSec: 0, id: start + 90, scrollSource: 'simple-proofreader-control-bar' });
  });

  it('pauses the transcript-waveform link until the later of two ends', () => {
    useFakeClock();
    const start = Date.now();
    const { sync } = mountProvider();
    const pausedAt = (offset: number) => {
      vi.setSystemTime(start + offset);
      return sync().isTranscriptWaveformLinkPaused();
    };
    expect(pausedAt(0)).toBe(false);
    sync().pauseTranscriptWaveformLink();
    sync().pauseTranscriptWaveformLink(500);
    expect([pausedAt(499), pausedAt(1099), pausedAt(1100)]).toEqual([true, true, false]);
    sync().pauseTranscriptWaveformLink(2000);
    expect([pausedAt(3099), pausedAt(3100)]).toEqual([true, false]);
  });

  it('keeps every operation for the provider\'s life', () => {
    const { sync, run } = mountProvider();
    const first = sync();
    run(seek(10), register(60), zoom(5, 10), (s) => s.play('space'), back, (s) => s.setSelection({ start: 1, end: 2 }, 'text'));
    const later = sync();
    expect(later).not.toBe(first);
    const operations = Object.keys(first).filter((key) => typeof first[key as keyof AudioSyncValue] === 'function');
    expect(operations).toHaveLength(15);
    for (const name of operations) expect([name, later[name as keyof AudioSyncValue]]).toEqual([name, first[name as keyof AudioSyncValue]]);
  });

  it('gives each provider a state of its own', () => {
    const seen: Record<string, AudioSyncValue> = {};
    function Probe({ name }: { name: string }) {
      seen[name] = useAudioSync();
      return null;
    }
    render(
      <>
        <AudioSyncProvider>
          <Probe name="page" />
        </AudioSyncProvider>
        <AudioSyncProvider>
          <Probe name="preview" />
        </AudioSyncProvider>
      </>,
    );
    act(() => seen.page.seek(42, 'text'));
    act(() => seen.preview.play('preview'));
    expect([seen.page.currentTime, seen.page.isPlaying]).toEqual([42, false]);
    expect([seen.preview.currentTime, seen.preview.isPlaying]).toEqual([0, true]);
  });

  it.each([
    ['useAudioSync', () => useAudioSync()],
    ['useAudioSyncSelector', () => useAudioSyncSelector((s) => s.isPlaying)],
  ])('%s outside a provider throws', (_name, read) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    function Reader() {
      read();
      return null;
    }
    expect(() => render(<Reader />)).toThrow('useAudioSync must be used within an AudioSyncProvider');
  });
});

describe('reading a part of the state', () => {
  it('wakes a reader of the play state only when it changes, not for 60 moves of the position', () => {
    const renders = { coarse: 0, whole: 0 };
    let sync: AudioSyncValue | undefined;
    function PlayState() {
      renders.coarse += 1;
      return <span data-testid="playing">{String(useAudioSyncSelector((s) => s.isPlaying))}</span>;
    }
    function Everything() {
      renders.whole += 1;
      sync = useAudioSync();
      return null;
    }
    const view = render(
      <AudioSyncProvider>
        <PlayState />
        <Everything />
      </AudioSyncProvider>,
    );
    for (let frame = 1; frame <= 60; frame++) act(() => sync!.setTimeExternal(frame / 60, 'controlbar-rAF'));
    expect(renders).toEqual({ coarse: 1, whole: 61 });
    // Frames in which the element's clock stood still (a stall, a slow clock) are no change at all.
    for (let frame = 1; frame <= 10; frame++) act(() => sync!.setTimeExternal(1, 'controlbar-rAF'));
    expect(renders.whole).toBe(61);
    expect(sync!.isEventFrom('controlbar-rAF')).toBe(true);
    act(() => sync!.play('controlbar'));
    expect(renders.coarse).toBe(2);
    expect(view.getByTestId('playing').textContent).toBe('true');
  });

  it('wakes a reader of a built object only when its fields change, given an equality', () => {
    let renders = 0;
    let sync: AudioSyncValue | undefined;
    function Driver() {
      sync = useAudioSync();
      return null;
    }
    function WindowReader() {
      renders += 1;
      useAudioSyncSelector(
        (s) => ({ startSec: s.waveformZoom.startSec, playing: s.isPlaying }),
        (a, b) => a.startSec === b.startSec && a.playing === b.playing,
      );
      return null;
    }
    render(
      <AudioSyncProvider>
        <Driver />
        <WindowReader />
      </AudioSyncProvider>,
    );
    act(() => sync!.registerDuration(100));
    for (const time of [3, 9, 27]) act(() => sync!.seek(time, 'text'));
    expect(renders).toBe(1);
    act(() => sync!.setWaveformZoom({ startSec: 40, durationSec: 10 }, 'transcript-viewport'));
    expect(renders).toBe(2);
  });
});

describe('the position of each frame', () => {
  // A store with a count of what its subscribers and its frames' subscribers heard, and the times they read.
  function countedStore() {
    useFakeClock();
    const store = createAudioSyncStore();
    const heard: number[] = [];
    const framed: number[] = [];
    store.subscribe(() => heard.push(store.get().currentTime));
    store.frames.subscribe(() => framed.push(store.frames.get().currentTime));
    const frame = (time: number) => store.get().setFrameTimeExternal(time, 'controlbar-rAF');
    return { store, heard, framed, frame };
  }
  const sixtyHz = 1000 / 60;

  it('reaches the frames at once and the subscribers within the notice, the last move of a run included', () => {
    const { store, heard, framed, frame } = countedStore();
    for (let i = 1; i <= 12; i++) {
      frame(i / 60);
      vi.advanceTimersByTime(sixtyHz);
    }
    expect(framed).toHaveLength(12);
    expect(store.get().currentTime).toBe(12 / 60);
    // The first frame is told at once, then one about every notice: 12 frames of 16.7 ms span 200 ms.
    expect(heard.length).toBeGreaterThanOrEqual(Math.floor((12 * sixtyHz) / FRAME_NOTICE_MS));
    expect(heard.length).toBeLessThanOrEqual(Math.ceil((12 * sixtyHz) / FRAME_NOTICE_MS) + 1);
    expect(heard.every((time, i) => i === 0 || time > heard[i - 1])).toBe(true);
    vi.advanceTimersByTime(FRAME_NOTICE_MS);
    expect(heard.at(-1)).toBe(12 / 60);
    const told = heard.length;
    vi.advanceTimersByTime(FRAME_NOTICE_MS * 3);
    expect(heard).toHaveLength(told);
    // A frame in which the element's clock stood still is no change at all.
    frame(12 / 60);
    expect([heard.length, framed.length]).toEqual([told, 12]);
  });

  it.each<[string, (sync: AudioSyncValue) => void, number]>([
    ['a pause', (s) => s.pause('controlbar'), 2],
    ['a seek', (s) => s.seek(30, 'text'), 30],
    ['a mirrored time update', (s) => s.setTimeExternal(2.5, 'controlbar'), 2.5],
  ])('is told at once with %s, and not again by the timer', (_name, change, time) => {
    const { store, heard, frame } = countedStore();
    frame(1);
    frame(2);
    expect(heard).toEqual([1]);
    change(store.get());
    expect(heard).toEqual([1, time]);
    vi.advanceTimersByTime(FRAME_NOTICE_MS * 2);
    expect(heard).toEqual([1, time]);
  });

  it('wakes a reader of the position once a notice while the playheads take every frame', () => {
    useFakeClock();
    let renders = 0;
    let store: ReturnType<typeof createAudioSyncStore> | undefined;
    function Capture() {
      store = useAudioSyncStore();
      return null;
    }
    function Position() {
      renders += 1;
      return <span data-testid="position">{useAudioSyncSelector((s) => s.currentTime).toFixed(3)}</span>;
    }
    const view = render(
      <AudioSyncProvider>
        <Capture />
        <Position />
      </AudioSyncProvider>,
    );
    let placed = 0;
    store!.frames.subscribe(() => (placed += 1));
    for (let i = 1; i <= 60; i++) {
      act(() => {
        store!.get().setFrameTimeExternal(i / 60, 'controlbar-rAF');
        vi.advanceTimersByTime(sixtyHz);
      });
    }
    act(() => vi.advanceTimersByTime(FRAME_NOTICE_MS));
    expect(placed).toBe(60);
    // A second of frames: one render a notice, give or take the first and the last.
    expect(renders - 1).toBeGreaterThanOrEqual(Math.floor(1000 / FRAME_NOTICE_MS) - 1);
    expect(renders - 1).toBeLessThanOrEqual(Math.ceil(1000 / FRAME_NOTICE_MS) + 2);
    expect(view.getByTestId('position').textContent).toBe('1.000');
  });
});
