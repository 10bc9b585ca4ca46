import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { advance, useFakeClock } from '../testing';
import { AudioSyncProvider, type AudioSyncValue, useAudioSync } from './audioSync';
import { SelectionPreviewDialog, type SelectionPreviewDialogProps } from './SelectionPreviewDialog';
import type { MixPeaks } from './selectionPreview';

const SRC = 'http://127.0.0.1:17620/files?path=%2Fr%2Fday1.mp3&key=k3y';

// jsdom has no media playback: these stand for the element's play state and
// its play and pause events.
const playing = new WeakSet<HTMLMediaElement>();

interface Stroke {
  style: string;
  width: number;
  points: [number, number][];
}

// What a canvas was drawn with, by canvas.
const drawings = new WeakMap<HTMLCanvasElement, { strokes: Stroke[]; fills: string[] }>();

function recordingContext(canvas: HTMLCanvasElement) {
  const drawing = { strokes: [] as Stroke[], fills: [] as string[] };
  drawings.set(canvas, drawing);
  let path: [number, number][] = [];
  return {
    strokeStyle: '',
    fillStyle: '',
    lineWidth: 1,
    clearRect() {
      drawing.strokes.length = 0;
      drawing.fills.length = 0;
    },
    fillRect() {
      drawing.fills.push(this.fillStyle);
    },
    beginPath() {
      path = [];
    },
    moveTo(x: number, y: number) {
      path.push([x, y]);
    },
    lineTo(x: number, y: number) {
      path.push([x, y]);
    },
    stroke() {
      drawing.strokes.push({ style: this.strokeStyle, width: this.lineWidth, points: path });
    },
  };
}

beforeEach(() => {
  useFakeClock();
  vi.spyOn(HTMLMediaElement.prototype, 'paused', 'get').mockImplementation(function (this: HTMLMediaElement) {
    return !playing.has(this);
  });
  vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(function (this: HTMLMediaElement) {
    playing.add(this);
    this.dispatchEvent(new Event('play'));
    return Promise.resolve();
  });
  vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(function (this: HTMLMediaElement) {
    if (playing.delete(this)) this.dispatchEvent(new Event('pause'));
  });
  vi.spyOn(HTMLMediaElement.prototype, 'load').mockImplementation(() => {});
  const contexts = new WeakMap<HTMLCanvasElement, ReturnType<typeof recordingContext>>();
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
    if (!contexts.has(this)) contexts.set(this, recordingContext(this));
    return contexts.get(this) as unknown as CanvasRenderingContext2D;
  } as unknown as HTMLCanvasElement['getContext']);
});

afterEach(() => {
  vi.useRealTimers();
});

const peaks: MixPeaks = {
  duration: 10,
  min: Float32Array.from({ length: 11 }, () => -0.5),
  max: Float32Array.from({ length: 11 }, () => 0.5),
};

function open(props: Partial<SelectionPreviewDialogProps> = {}) {
  const onClose = vi.fn();
  const all: SelectionPreviewDialogProps = { src: SRC, range: { start: 8, end: 3 }, onClose, ...props };
  const view = render(<SelectionPreviewDialog {...all} />);
  const audio = () => view.container.querySelector('audio') as HTMLAudioElement;
  return { ...view, onClose, audio, props: all };
}

// The element has data, and the two frames after it pass.
async function loaded(audio: HTMLAudioElement, event = 'loadeddata') {
  act(() => {
    audio.dispatchEvent(new Event(event));
  });
  await advance(50);
}

function timeUpdate(audio: HTMLAudioElement, time: number) {
  act(() => {
    audio.currentTime = time;
    audio.dispatchEvent(new Event('timeupdate'));
  });
}

// The preview time and the length, as shown under the position bar.
const times = () => Array.from(screen.getByRole('slider', { name: 'Preview position' }).nextElementSibling!.children, (c) => c.textContent).join(' / ');
const position = () => screen.getByRole('slider', { name: 'Preview position' }).getAttribute('aria-valuenow');
const playButton = () => screen.getByRole('button', { name: /^(Play|Pause) preview$/ }).getAttribute('aria-label');

describe('SelectionPreviewDialog', () => {
  it('names its parts', () => {
    const { audio } = open({ mixPeaks: peaks });
    expect(screen.getByRole('dialog', { name: 'Selection audio preview' })).toBeInTheDocument();
    expect(screen.getByRole('heading', { name: 'Selection preview' })).toBeInTheDocument();
    expect(screen.getByText('Mix · 0:03.00 – 0:08.00')).toBeInTheDocument();
    for (const name of ['Close preview', 'Play preview']) expect(screen.getByRole('button', { name })).toBeInTheDocument();
    for (const name of ['Waveform for selection', 'Preview level']) expect(screen.getByRole('img', { name })).toBeInTheDocument();
    expect(screen.getByRole('slider', { name: 'Preview position' })).toHaveAttribute('aria-valuemax', '1000');
    expect([audio().getAttribute('aria-label'), audio().crossOrigin, audio().preload, audio().hidden]).toEqual([
      'Selection preview',
      'anonymous',
      'metadata',
      true,
    ]);
  });

  it.each<[string, MixPeaks | undefined]>([
    ['without peaks', undefined],
    ['with peaks of one bin', { duration: 10, min: new Float32Array(1), max: new Float32Array(1) }],
  ])('draws no mix waveform %s', (_label, mixPeaks) => {
    open({ mixPeaks });
    expect(screen.queryByRole('img', { name: 'Waveform for selection' })).toBeNull();
  });

  it('loads the source, then plays the range from its start', async () => {
    const { audio } = open();
    expect(audio().src).toBe(SRC);
    expect(HTMLMediaElement.prototype.play).not.toHaveBeenCalled();
    await loaded(audio());
    expect([audio().currentTime, audio().volume, audio().muted]).toEqual([3, 1, false]);
    expect(HTMLMediaElement.prototype.play).toHaveBeenCalledTimes(1);
    expect([playButton(), times()]).toEqual(['Pause preview', '0:00.00 / 0:05.00']);
  });

  it('mirrors the element\'s position and stops at the range\'s end, back at its start', async () => {
    const { audio } = open();
    await loaded(audio(), 'canplay');
    timeUpdate(audio(), 5.5);
    expect([times(), position()]).toEqual(['0:02.50 / 0:05.00', '500']);
    timeUpdate(audio(), 7.98);
    expect([playButton(), times(), position(), audio().currentTime]).toEqual(['Play preview', '0:00.00 / 0:05.00', '0', 3]);
    expect(audio().paused).toBe(true);
  });

  it('plays and pauses from its button', async () => {
    const { audio } = open();
    await loaded(audio());
    fireEvent.click(screen.getByRole('button', { name: 'Pause preview' }));
    expect([audio().paused, playButton()]).toEqual([true, 'Play preview']);
    fireEvent.click(screen.getByRole('button', { name: 'Play preview' }));
    expect([audio().paused, playButton()]).toEqual([false, 'Pause preview']);
  });

  it('scrubs while the position bar is pressed', async () => {
    const { audio } = open();
    await loaded(audio());
    const bar = screen.getByRole('slider', { name: 'Preview position' });
    vi.spyOn(bar, 'getBoundingClientRect').mockReturnValue({ left: 100, width: 200 } as DOMRect);
    fireEvent.pointerDown(bar, { clientX: 150, pointerId: 1 });
    expect([audio().currentTime, times()]).toEqual([4.25, '0:01.25 / 0:05.00']);
    fireEvent.pointerMove(bar, { clientX: 900, pointerId: 1 });
    expect([audio().currentTime, times()]).toEqual([8, '0:05.00 / 0:05.00']);
    fireEvent.pointerUp(bar, { pointerId: 1 });
    fireEvent.pointerMove(bar, { clientX: 100, pointerId: 1 });
    expect(audio().currentTime).toBe(8);
  });

  it('ends silently when the source fails to load', async () => {
    const { audio } = open();
    act(() => {
      audio().dispatchEvent(new Event('error'));
    });
    await loaded(audio(), 'canplay');
    expect(HTMLMediaElement.prototype.play).not.toHaveBeenCalled();
    expect([audio().currentTime, playButton()]).toEqual([0, 'Play preview']);
  });

  it.each([
    ['before its data came', false],
    ['with its data just come', true],
  ])('starts over on a fresh element for a new range: a load superseded %s never arrives', async (_label, dataCame) => {
    const { audio, rerender, props } = open();
    const first = audio();
    act(() => {
      // The old load's wait is over, but its continuation has not run yet.
      if (dataCame) first.dispatchEvent(new Event('loadeddata'));
      rerender(<SelectionPreviewDialog {...props} range={{ start: 10, end: 12 }} />);
    });
    const second = audio();
    expect(second).not.toBe(first);
    expect(first.getAttribute('src')).toBeNull();
    await loaded(first);
    expect(HTMLMediaElement.prototype.play).not.toHaveBeenCalled();
    expect([first.currentTime, times()]).toEqual([0, '0:00.00 / 0:02.00']);
    await loaded(second);
    expect(HTMLMediaElement.prototype.play).toHaveBeenCalledTimes(1);
    expect([second.currentTime, screen.getByText(/^Mix/).textContent]).toEqual([10, 'Mix · 0:10.00 – 0:12.00']);
  });

  it('closes from its button, and on going away stops and empties its element', async () => {
    const { audio, onClose, unmount } = open();
    await loaded(audio());
    fireEvent.click(screen.getByRole('button', { name: 'Close preview' }));
    expect(onClose).toHaveBeenCalledTimes(1);
    const element = audio();
    unmount();
    expect([element.paused, element.getAttribute('src')]).toEqual([true, null]);
    expect(HTMLMediaElement.prototype.load).toHaveBeenCalled();
  });

  it('keeps its position and play state apart from the page\'s', async () => {
    let page: AudioSyncValue | undefined;
    function PageProbe() {
      page = useAudioSync();
      return null;
    }
    const view = render(
      <AudioSyncProvider>
        <PageProbe />
        <SelectionPreviewDialog src={SRC} range={{ start: 3, end: 8 }} onClose={() => {}} />
      </AudioSyncProvider>,
    );
    await loaded(view.container.querySelector('audio')!);
    timeUpdate(view.container.querySelector('audio')!, 6);
    expect([page!.currentTime, page!.isPlaying, page!.duration]).toEqual([0, false, 0]);
    expect(playButton()).toBe('Pause preview');
  });

  it('redraws the waveform as the playhead moves', async () => {
    const { audio } = open({ mixPeaks: peaks, range: { start: 2, end: 6 } });
    const canvas = screen.getByRole('img', { name: 'Waveform for selection' }) as HTMLCanvasElement;
    await loaded(audio());
    const playhead = () => drawings.get(canvas)!.strokes.find((s) => s.style === 'rgba(52, 211, 153, 0.95)')!.points[0][0];
    expect(drawings.get(canvas)!.fills).toEqual(['rgba(15, 23, 42, 0.95)']);
    expect(playhead()).toBe(0);
    timeUpdate(audio(), 4);
    expect(playhead()).toBe(canvas.width / 2);
  });

  describe('the level meter', () => {
    const meterLine = () => {
      const canvas = screen.getByRole('img', { name: 'Preview level' }) as HTMLCanvasElement;
      return drawings.get(canvas)!.strokes;
    };

    it('stays flat on its baseline where the element\'s output cannot be captured', async () => {
      const { audio } = open();
      await loaded(audio());
      await advance(100);
      const [baseline, line] = meterLine();
      expect([baseline.style, baseline.width, line.style, line.width]).toEqual(['rgba(148, 163, 184, 0.35)', 1, 'rgba(52, 211, 153, 0.85)', 1.25]);
      expect(new Set(line.points.map(([, y]) => y))).toEqual(new Set([baseline.points[0][1]]));
    });

    it('draws the captured output\'s level, once playing', async () => {
      const analysers: { fftSize: number; smoothingTimeConstant: number }[] = [];
      class FakeAudioContext {
        createMediaStreamSource = () => ({ connect() {}, disconnect() {} });
        createAnalyser = () => {
          const analyser = {
            fftSize: 2048,
            smoothingTimeConstant: 0.8,
            // A square wave at half swing: level 0.5.
            getByteTimeDomainData: (bytes: Uint8Array) => bytes.forEach((_, i) => (bytes[i] = i % 2 ? 64 : 192)),
          };
          analysers.push(analyser);
          return analyser;
        };
        resume = () => Promise.resolve();
        close = () => Promise.resolve();
      }
      vi.stubGlobal('AudioContext', FakeAudioContext);
      const track = { stop: vi.fn() };
      const capture = vi.fn(() => ({ getAudioTracks: () => [track], getTracks: () => [track] }));
      Object.defineProperty(HTMLMediaElement.prototype, 'captureStream', { value: capture, configurable: true });
      try {
        const { audio, unmount } = open();
        await loaded(audio());
        await advance(100);
        expect(analysers).toEqual([expect.objectContaining({ fftSize: 256, smoothingTimeConstant: 0.72 })]);
        const [baseline, line] = meterLine();
        const height = (screen.getByRole('img', { name: 'Preview level' }) as HTMLCanvasElement).height;
        // Level 0.5 × 4.2 is past full scale: 42 % of the height above the baseline.
        expect(line.points.at(-1)![1]).toBeCloseTo(baseline.points[0][1] - height * 0.42, 6);
        unmount();
        expect(track.stop).toHaveBeenCalled();
      } finally {
        delete (HTMLMediaElement.prototype as { captureStream?: unknown }).captureStream;
        vi.unstubAllGlobals();
      }
    });
  });
});
