import { act, fireEvent, render, screen } from '@testing-library/react';
import { Profiler } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PageStore } from '../core/pageStore';
import { AudioSyncProvider, type AudioSyncValue, useAudioSyncStore } from './audioSync';
import { ProofreaderControlBar, type ProofreaderControlBarProps } from './ProofreaderControlBar';
import type { ChannelPeakLayer } from './waveformSource';
import { allPaint, fakeResizeObserver, recordCanvases } from './waveformTestCanvas';

let store: PageStore<AudioSyncValue>;

function StoreProbe() {
  store = useAudioSyncStore();
  return null;
}

const SRC = 'http://127.0.0.1:17620/files?path=%2Fr%2Fmix.mp3';
const PEAKS = { duration: 100, min: [-0.5, -0.4], max: [0.5, 0.4] };

function show(props: ProofreaderControlBarProps = {}) {
  const view = render(
    <AudioSyncProvider>
      <StoreProbe />
      <ProofreaderControlBar audioSrc={SRC} {...props} />
    </AudioSyncProvider>,
  );
  const audio = () => screen.getByTestId('main-audio') as HTMLAudioElement;
  return { ...view, audio };
}

const sync = () => store.get();

beforeEach(() => {
  recordCanvases();
  fakeResizeObserver({ firstReport: true });
  vi.spyOn(HTMLMediaElement.prototype, 'play').mockResolvedValue(undefined);
  vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe('ProofreaderControlBar speed', () => {
  it.each([
    [1.1, 0.5],
    [4, 0.5],
    [1, 1.25],
  ])('at rate %s the speed button asks for %s', (rate, next) => {
    const onPlaybackRateChange = vi.fn();
    show({ playbackRate: rate, onPlaybackRateChange });
    fireEvent.click(screen.getByTitle('Cycle playback speed'));
    expect(onPlaybackRateChange).toHaveBeenCalledWith(next);
  });
});

describe('ProofreaderControlBar and the element in chunked playback', () => {
  it('reads the element at 12 s of the chunk at 900 s as 912 s, and sets it to 5 s for a seek to 905 s', () => {
    const { audio } = show({ timeOffset: 900, totalDurationSec: 1800, onEndedChunk: () => {} });
    expect(sync().duration).toBe(1800);
    audio().currentTime = 12;
    act(() => void audio().dispatchEvent(new Event('timeupdate')));
    expect(sync().currentTime).toBe(912);
    act(() => sync().seek(905, 'keyboard'));
    expect(audio().currentTime).toBe(5);
  });

  it('reports the end of a chunk once, and never reads the ended chunk against the next chunk’s offset', () => {
    let ended = false;
    const onEndedChunk = vi.fn(() => act(() => sync().seek(3, 'controlbar')));
    const { audio, rerender } = show({ timeOffset: 0, totalDurationSec: 12, onEndedChunk });
    // The ended chunk stands at its length, as it does until the bar moves it.
    Object.defineProperty(audio(), 'ended', { configurable: true, get: () => ended });
    Object.defineProperty(audio(), 'currentTime', { configurable: true, get: () => 3, set: () => {} });
    ended = true;
    act(() => void audio().dispatchEvent(new Event('ended')));
    expect(onEndedChunk).toHaveBeenCalledTimes(1);
    expect(sync().currentTime).toBe(3);
    // The owner moves on to the next chunk before its source has arrived.
    rerender(
      <AudioSyncProvider>
        <StoreProbe />
        <ProofreaderControlBar audioSrc={SRC} timeOffset={3} totalDurationSec={12} onEndedChunk={onEndedChunk} />
      </AudioSyncProvider>,
    );
    act(() => void audio().dispatchEvent(new Event('timeupdate')));
    expect(sync().currentTime).toBe(3);
  });

  it('leaves the element alone within 0.1 s of the shared position', () => {
    const { audio } = show({ duration: 100 });
    act(() => sync().seek(20, 'keyboard'));
    expect(audio().currentTime).toBe(20);
    audio().currentTime = 20.05;
    act(() => sync().seek(20.1, 'keyboard'));
    expect(audio().currentTime).toBe(20.05);
  });

  it('calls onEndedChunk when the chunk ends, or pauses the shared state without it', () => {
    const onEndedChunk = vi.fn();
    const chunked = show({ timeOffset: 0, onEndedChunk });
    act(() => sync().setPlaying(true, 'keyboard'));
    const ended = vi.spyOn(chunked.audio(), 'ended', 'get').mockReturnValue(true);
    act(() => void chunked.audio().dispatchEvent(new Event('ended')));
    expect(onEndedChunk).toHaveBeenCalledTimes(1);
    // An end the element has been moved away from since (the host went on by the position) is no chunk's end.
    ended.mockReturnValue(false);
    act(() => void chunked.audio().dispatchEvent(new Event('ended')));
    expect(onEndedChunk).toHaveBeenCalledTimes(1);
    expect(sync().isPlaying).toBe(true);
    chunked.unmount();
    const plain = show({});
    act(() => sync().setPlaying(true, 'keyboard'));
    act(() => void plain.audio().dispatchEvent(new Event('ended')));
    expect(sync().isPlaying).toBe(false);
  });

  it.each([
    ['the play button', true],
    ['the shared state', false],
  ])('keeps playing when a new source interrupts a play asked by %s', async (_label, button) => {
    vi.mocked(HTMLMediaElement.prototype.play).mockRejectedValue(new DOMException('interrupted by a new load request', 'AbortError'));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    show({ duration: 10 });
    if (button) await act(async () => fireEvent.click(screen.getByTestId('play-button')));
    else await act(async () => sync().play('keyboard'));
    expect(sync().isPlaying).toBe(true);
    expect(warn).not.toHaveBeenCalled();
  });

  it('reverts to paused when the element refuses to play', async () => {
    vi.mocked(HTMLMediaElement.prototype.play).mockRejectedValue(new DOMException('no', 'NotAllowedError'));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    show({ duration: 10 });
    await act(async () => fireEvent.click(screen.getByTestId('play-button')));
    expect(sync().isPlaying).toBe(false);
    expect(warn).toHaveBeenCalledWith('[kiv:fe] control bar play failed');
  });
});

describe('ProofreaderControlBar play and pause against the element', () => {
  // An element as a browser runs it: play() and pause() change `paused` at
  // once and report it by an event that comes later.
  function elementPlayback(audio: HTMLAudioElement) {
    let paused = true;
    const queued: string[] = [];
    Object.defineProperty(audio, 'paused', { configurable: true, get: () => paused });
    const play = vi.spyOn(audio, 'play').mockImplementation(() => {
      if (paused) queued.push('play');
      paused = false;
      return Promise.resolve();
    });
    const pause = vi.spyOn(audio, 'pause').mockImplementation(() => {
      if (!paused) queued.push('pause');
      paused = true;
    });
    // Delivers the events, and those they lead to, up to a bound.
    const deliver = () => {
      for (let rounds = 0; queued.length && rounds < 20; ++rounds) {
        const type = queued.shift()!;
        act(() => void audio.dispatchEvent(new Event(type)));
      }
      return queued.length;
    };
    return { play, pause, deliver, paused: () => paused };
  }

  it.each([
    ['play, then pause before the element reports', [true, false], false],
    ['pause, then play again before the element reports', [true, false, true], true],
  ])('%s: element and shared state end alike, each asked once', (_label, steps, playing) => {
    const { audio } = show({ duration: 30 });
    const element = elementPlayback(audio());
    for (const step of steps) act(() => sync().setPlaying(step, 'keyboard'));
    expect(element.deliver()).toBe(0);
    expect(sync().isPlaying).toBe(playing);
    expect(element.paused()).toBe(!playing);
    expect(element.play).toHaveBeenCalledTimes(steps.filter(Boolean).length);
  });

  it('follows a pause or a play that came from elsewhere (a save, the end of a source)', () => {
    const { audio } = show({ duration: 30 });
    const element = elementPlayback(audio());
    act(() => sync().play('keyboard'));
    element.deliver();
    expect(sync().isPlaying).toBe(true);
    audio().pause();
    element.deliver();
    expect(sync().isPlaying).toBe(false);
    void audio().play();
    element.deliver();
    expect(sync().isPlaying).toBe(true);
    expect(element.play).toHaveBeenCalledTimes(2);
  });
});

describe('ProofreaderControlBar strip and mini overview', () => {
  it('draws the flat "Waveform" placeholder without layers or peaks, and hides the mini overview while T is 0', () => {
    show({});
    expect(screen.getByTestId('control-bar-strip')).toBeInTheDocument();
    expect(screen.queryByTestId('mini-overview')).toBeNull();
  });

  it('shows the zoom box only while the window is shorter than T − 0.02', () => {
    show({ peaks: PEAKS });
    // The first duration sets the window to the whole recording.
    expect(sync().waveformZoom).toEqual({ startSec: 0, durationSec: 100 });
    expect(screen.queryByTestId('zoom-box')).toBeNull();
    act(() => sync().setWaveformZoom({ startSec: 25, durationSec: 50 }, 'keyboard'));
    expect(screen.getByTestId('zoom-box')).toHaveStyle({ left: '25%', width: '50%' });
    act(() => sync().setWaveformZoom({ startSec: 0, durationSec: 99.98 }, 'keyboard'));
    expect(screen.queryByTestId('zoom-box')).toBeNull();
  });

  it('seeks from the mini overview and takes the focus out of a text field first', () => {
    show({ peaks: PEAKS });
    const field = document.createElement('input');
    document.body.append(field);
    field.focus();
    const layer = screen.getByTestId('mini-overview-click');
    vi.spyOn(layer, 'getBoundingClientRect').mockReturnValue({ left: 100, width: 400, top: 0, height: 20 } as DOMRect);
    fireEvent.click(layer, { clientX: 200 });
    expect(sync().currentTime).toBe(25);
    expect(sync().transcriptScrollPulse?.timeSec).toBe(25);
    expect(document.activeElement).toBe(screen.getByTestId('control-bar-strip'));
    field.remove();
  });

  it('lists ticks at the step of the timeline', () => {
    show({ peaks: { ...PEAKS, duration: 25 } });
    expect(Array.from(screen.getByTestId('ticks').children, (tick) => tick.textContent)).toEqual(['0:00', '0:05', '0:10', '0:15', '0:20', '0:25']);
  });
});

describe('ProofreaderControlBar selection menu', () => {
  const volumeProps = {
    onRetranscribeSelection: vi.fn(),
    selectedChannelLabel: 'Judge',
    onAdjustSelectedChannelVolume: vi.fn(),
    onAdjustEnabledChannelsVolume: vi.fn(),
  };

  it('offers neither a menu nor "Re-transcribe selection" for a selection of 0.03 s', () => {
    show({ peaks: PEAKS, ...volumeProps });
    act(() => sync().setSelection({ start: 10, end: 10.03 }, 'waveform'));
    fireEvent.contextMenu(screen.getByTestId('control-bar-strip'), { clientX: 50, clientY: 50 });
    expect(screen.queryByTestId('selection-menu')).toBeNull();
    expect(screen.queryByText('Re-transcribe selection')).toBeNull();
  });

  it('opens at the pointer with its items in order, and plays from the start of the range', () => {
    vi.stubGlobal('innerWidth', 1000);
    vi.stubGlobal('innerHeight', 600);
    show({ peaks: PEAKS, ...volumeProps });
    act(() => sync().setSelection({ start: 10, end: 12.5 }, 'waveform'));
    expect(screen.getByText('Re-transcribe selection')).toBeInTheDocument();
    fireEvent.contextMenu(screen.getByTestId('control-bar-strip'), { clientX: 900, clientY: 20 });
    const menu = screen.getByTestId('selection-menu');
    expect(menu).toHaveStyle({ left: '692px', top: '24px' });
    expect(menu.firstChild?.textContent).toBe('00:00:10.000 - 00:00:12.500');
    expect(screen.getAllByRole('menuitem').map((item) => item.textContent)).toEqual([
      'Re-transcribe selected',
      'Play from start',
      'Zoom to this',
      'Judge +10%',
      'Judge -10%',
      'All enabled +10%',
      'All enabled -10%',
    ]);
    expect(menu).toHaveTextContent('Volume +/-10%');
    fireEvent.click(screen.getByRole('menuitem', { name: 'Play from start' }));
    expect(screen.queryByTestId('selection-menu')).toBeNull();
    expect([sync().currentTime, sync().isPlaying]).toEqual([10, true]);
  });

  it.each<[string, (menu: HTMLElement) => void]>([
    ['Escape', () => fireEvent.keyDown(document, { key: 'Escape' })],
    ['a press outside', () => fireEvent.pointerDown(document.body)],
  ])('closes on %s', (_label, close) => {
    show({ peaks: PEAKS, ...volumeProps });
    act(() => sync().setSelection({ start: 10, end: 12 }, 'waveform'));
    fireEvent.contextMenu(screen.getByTestId('control-bar-strip'));
    close(screen.getByTestId('selection-menu'));
    expect(screen.queryByTestId('selection-menu')).toBeNull();
  });

  it('hands the volume items their deltas', () => {
    show({ peaks: PEAKS, ...volumeProps });
    act(() => sync().setSelection({ start: 10, end: 12 }, 'waveform'));
    fireEvent.contextMenu(screen.getByTestId('control-bar-strip'));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Judge -10%' }));
    expect(volumeProps.onAdjustSelectedChannelVolume).toHaveBeenCalledWith(-0.1);
  });
});

describe('ProofreaderControlBar recording start', () => {
  it.each<[string, string | null, unknown[][]]>([
    ['a blank answer clears the start', '', [[null]]],
    ['Cancel keeps it', null, []],
    ['the explicit form is stored as its ISO text, read as local time', '2024-03-05 14:30:15', [[new Date(2024, 2, 5, 14, 30, 15).toISOString()]]],
  ])('%s', (_label, answer, calls) => {
    const prompt = vi.fn(() => answer);
    vi.stubGlobal('prompt', prompt);
    const onScheduledStartChange = vi.fn();
    show({ scheduledStartAt: '2024-01-01T08:00:00.000Z', onScheduledStartChange });
    fireEvent.doubleClick(screen.getByTestId('time-readout'));
    expect(prompt).toHaveBeenCalledWith('Enter recording start time (YYYY-MM-DD HH:MM:SS):', expect.stringMatching(/^2024-01-01 \d\d:00:00$/));
    expect(onScheduledStartChange.mock.calls).toEqual(calls);
  });

  it('alerts on an answer that is no date and changes nothing', () => {
    vi.stubGlobal('prompt', () => 'soon');
    const alert = vi.fn();
    vi.stubGlobal('alert', alert);
    const onScheduledStartChange = vi.fn();
    show({ onScheduledStartChange });
    fireEvent.doubleClick(screen.getByTestId('time-readout'));
    expect(alert).toHaveBeenCalledWith('Invalid date format. Use YYYY-MM-DD HH:MM:SS');
    expect(onScheduledStartChange).not.toHaveBeenCalled();
  });

  it('shows the wall clock of the position and the end once a start is set', () => {
    show({ duration: 90, scheduledStartAt: new Date(2024, 2, 5, 9, 0, 0).toISOString() });
    expect(screen.getByTestId('time-readout')).toHaveTextContent('00:00:00.000/00:01:30.000 · 09:00:00.000 → 09:01:30.000');
    expect(screen.getByTestId('recording-span')).toHaveTextContent('09:00:00.000–09:01:30.000');
  });
});

describe('ProofreaderControlBar while the position moves', () => {
  const LAYER: ChannelPeakLayer = { ...PEAKS, min: Float32Array.from(PEAKS.min), max: Float32Array.from(PEAKS.max), color: '#3b82f6', enabled: true, label: 'Judge', channelIndex: 0 };
  // The shift of a playhead's layer in % of its parent's width.
  const shift = (testId: string) => Number(/translate3d\((-?[\d.]+)%/.exec(screen.getByTestId(testId).style.transform)?.[1]);
  const caret = () => Number(/translate3d\((-?[\d.]+)%/.exec(screen.getByText('^').parentElement!.style.transform)?.[1]);

  it('renders nothing while the shown time stays, moves its playheads by transform, and renders once for a new readout text', () => {
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({ left: 0, top: 0, width: 400, height: 88 } as DOMRect);
    const commits = vi.fn();
    render(
      <AudioSyncProvider>
        <StoreProbe />
        <Profiler id="bar" onRender={commits}>
          <ProofreaderControlBar audioSrc={SRC} peaks={PEAKS} channelPeakLayers={[LAYER]} />
        </Profiler>
      </AudioSyncProvider>,
    );
    const canvases = [screen.getByTestId('composite-waveform'), screen.getByTestId('waveform-bar')] as HTMLCanvasElement[];
    act(() => sync().setTimeExternal(25.0001, 'controlbar-rAF'));
    const painted = canvases.map((canvas) => allPaint(canvas).length);
    commits.mockClear();

    // 25.0004 s reads as 00:00:25.000 as 25.0001 s did.
    act(() => sync().setTimeExternal(25.0004, 'controlbar-rAF'));
    expect(commits).not.toHaveBeenCalled();
    expect(canvases.map((canvas) => allPaint(canvas).length)).toEqual(painted);
    expect(screen.getByTestId('time-readout')).toHaveTextContent('00:00:25.000/00:01:40.000');

    act(() => sync().setTimeExternal(50, 'controlbar-rAF'));
    expect(commits).toHaveBeenCalledTimes(1);
    expect(screen.getByTestId('time-readout')).toHaveTextContent('00:00:50.000/00:01:40.000');
    expect([shift('composite-playhead'), shift('waveform-bar-playhead'), caret()]).toEqual([50, 50, 50]);
    expect(screen.getByRole('slider', { name: 'Waveform seek' })).toHaveAttribute('aria-valuenow', '50');
    expect(canvases.map((canvas) => allPaint(canvas).length)).toEqual(painted);
  });

  // A recording of `seconds` drawn 400 px wide, played at `rate`: the composite's
  // line moves a pixel every seconds / 400 / rate s; the bar reads the element
  // every frame only when that comes sooner than its 50-ms reading would show it.
  it.each([
    ['a 100-s recording at 1x (250 ms a pixel)', 100, 1, false],
    ['a 100-s recording at 4x (63 ms a pixel)', 100, 4, false],
    ['a 10-s recording at 1x (25 ms a pixel)', 10, 1, true],
    ['a 20-s recording at 2x (25 ms a pixel)', 20, 2, true],
  ])('playing %s, reads the element each frame: %s', (_label, seconds, rate, everyFrame) => {
    vi.useFakeTimers();
    try {
      vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({ left: 0, top: 0, width: 400, height: 88 } as DOMRect);
      const frames: FrameRequestCallback[] = [];
      vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
      vi.stubGlobal('cancelAnimationFrame', () => {});
      const peaks = { ...PEAKS, duration: seconds };
      const { audio } = show({ peaks, channelPeakLayers: [{ ...LAYER, duration: seconds }], playbackRate: rate });
      let now = 1;
      Object.defineProperty(audio(), 'paused', { configurable: true, get: () => false });
      Object.defineProperty(audio(), 'currentTime', { configurable: true, get: () => now, set: () => {} });
      act(() => sync().play('keyboard'));
      // The first reading is a frame's; what comes after it depends on the pace.
      const runFrames = () => {
        const due = frames.splice(0);
        for (const frame of due) act(() => frame(0));
        return due.length;
      };
      expect(runFrames()).toBe(1);
      for (const at of [2, 3]) {
        now = at;
        const inFrames = runFrames();
        act(() => void vi.advanceTimersByTime(50));
        expect(inFrames).toBe(everyFrame ? 1 : 0);
        expect(sync().currentTime).toBe(at);
      }
    } finally {
      vi.useRealTimers();
    }
  });

  it('moves every playhead on a clock that gets no reading from a frame while the lines stand for more than a frame a pixel', () => {
    vi.useFakeTimers();
    try {
      vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({ left: 0, top: 0, width: 400, height: 88 } as DOMRect);
      const frames = vi.fn(() => 1);
      vi.stubGlobal('cancelAnimationFrame', () => {});
      const { audio } = show({ peaks: PEAKS, channelPeakLayers: [LAYER] });
      let now = 0;
      Object.defineProperty(audio(), 'paused', { configurable: true, get: () => false });
      Object.defineProperty(audio(), 'currentTime', { configurable: true, get: () => now, set: () => {} });
      let first: FrameRequestCallback | null = null;
      vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => {
        first ??= callback;
        return frames();
      });
      act(() => sync().play('keyboard'));
      act(() => first!(0));
      for (const at of [10, 20, 30]) {
        now = at;
        act(() => void vi.advanceTimersByTime(50));
      }
      expect(frames).toHaveBeenCalledTimes(1);
      expect([shift('composite-playhead'), shift('waveform-bar-playhead'), caret()]).toEqual([30, 30, 30]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('renders again for what it does show: the play state, the selection, the jump origin', () => {
    const commits = vi.fn();
    render(
      <AudioSyncProvider>
        <StoreProbe />
        <Profiler id="bar" onRender={commits}>
          <ProofreaderControlBar audioSrc={SRC} peaks={PEAKS} onRetranscribeSelection={() => {}} />
        </Profiler>
      </AudioSyncProvider>,
    );
    commits.mockClear();
    act(() => sync().seek(60, 'keyboard'));
    expect(screen.getByText('↩ 00:00:00.000')).toBeInTheDocument();
    act(() => sync().setSelection({ start: 10, end: 20 }, 'waveform'));
    expect(screen.getByText('Re-transcribe selection')).toBeInTheDocument();
    act(() => sync().play('keyboard'));
    expect(screen.getByTestId('play-button')).toHaveAttribute('aria-label', 'Pause');
    expect(commits.mock.calls.length).toBeGreaterThanOrEqual(3);
  });
});
