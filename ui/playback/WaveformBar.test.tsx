import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeNative } from '../testing';
import { WaveformBar, type WaveformBarProps } from './WaveformBar';
import { fakeResizeObserver, lastFrame, type PaintOp, recordCanvases, type StrokeOp } from './waveformTestCanvas';

const BG = '#1f2937';
const WAVE = '#60a5fa';
const SERVED = 'http://127.0.0.1:17620/files?path=%2Fr%2Fday1.mp3&key=k3y';

let resizer: ReturnType<typeof fakeResizeObserver>;
let log: string[];

beforeEach(() => {
  recordCanvases();
  resizer = fakeResizeObserver();
  log = [];
  for (const level of ['info', 'warn', 'error'] as const) {
    vi.spyOn(console, level).mockImplementation((text: unknown) => void log.push(`${level}: ${String(text)}`));
  }
  // The canvas is shown 400 CSS pixels wide at the page's top left.
  vi.spyOn(HTMLCanvasElement.prototype, 'getBoundingClientRect').mockReturnValue({ left: 0, top: 0, width: 400, height: 80 } as DOMRect);
  // The window's file-read scope takes in no recordings.
  fakeNative.handle({
    'plugin:fs|read_file': ({ path }: Record<string, unknown>) => {
      throw `forbidden path: ${String(path)}`;
    },
  });
});

afterEach(() => {
  vi.unstubAllGlobals();
});

const fourBins = { duration: 4, min: [-1, -0.5, 0, -0.25], max: [1, 0.5, 0, 0.75] };

function show(props: Partial<WaveformBarProps> = {}) {
  const view = render(<WaveformBar currentTime={0} precomputed={fourBins} {...props} />);
  const canvas = () => screen.getByTestId('waveform-bar') as HTMLCanvasElement;
  return { ...view, canvas, frame: (bg = props.bgColor ?? BG) => lastFrame(canvas(), bg) };
}

// A frame in brief: each operation's kind and colour, in painting order.
const outline = (ops: PaintOp[]) => ops.map((op) => `${op.op} ${op.style}`);
const waveLines = (ops: PaintOp[]) => (ops.find((op) => op.op === 'stroke' && op.style === WAVE) as StrokeOp | undefined)?.lines ?? [];
const progress = () => screen.queryByTestId('waveform-progress')?.textContent ?? null;
/** Where the playhead's layer stands: its shift in % of the bar's width, or null while hidden. */
const playheadAt = () => {
  const layer = screen.getByTestId('waveform-bar-playhead');
  if (layer.style.visibility === 'hidden') return null;
  return Number(/translate3d\((-?[\d.]+)%/.exec(layer.style.transform)?.[1]);
};

describe('WaveformBar drawing', () => {
  it('paints the six steps in order on the canvas\'s own pixel grid at the device pixel ratio, the playhead over them', () => {
    vi.stubGlobal('devicePixelRatio', 2);
    const { canvas, frame } = show({
      currentTime: 1,
      segments: [{ start: 0, end: 1, color: '#f59e0b' }, { start: 2, end: 3 }],
      selection: { start: 1, end: 2 },
      words: [{ start: 0.5 }, { start: 5 }],
      markerTime: 3,
    });
    act(() => resizer.resize(300));

    expect([canvas().width, canvas().height, canvas().style.width, canvas().style.height, canvas().style.borderRadius]).toEqual([600, 160, '100%', '80px', '8px']);
    const ops = frame();
    expect(outline(ops)).toEqual([
      `fill ${BG}`,
      'fill #f59e0b33',
      'fill #10b98133',
      'fill #3b82f633',
      `stroke ${WAVE}`,
      'stroke #fbbf24aa',
      'stroke rgba(167,139,250,0.85)',
      'fill #c4b5fd',
    ]);
    const [background, firstBand, secondBand, selection, wave, ticks, marker, foot] = ops;
    expect(background).toMatchObject({ rect: [0, 0, 600, 160] });
    expect([firstBand, secondBand, selection].map((op) => (op as { rect: number[] }).rect)).toEqual([[0, 0, 150, 160], [300, 0, 150, 160], [150, 0, 150, 160]]);
    // 4 bins over 600 pixels; centre 80, 78 pixels per unit.
    expect(wave).toMatchObject({ width: 1, lines: [[0, 2, 0, 158], [150, 41, 150, 119], [300, 80, 300, 80], [450, 60, 450, 138]] });
    // The word at 5 s lies past the 4-second recording.
    expect(ticks).toMatchObject({ width: 1, lines: [[75.5, 0, 75.5, 48]] });
    expect(marker).toMatchObject({ width: 1.75, dash: [4, 3], lines: [[450, 0, 450, 160]] });
    expect(foot).toMatchObject({ rect: [447, 158, 6, 2] });
    // At 1 of 4 s: a glow, a line and a cap over the canvas, a quarter of its width in.
    expect(playheadAt()).toBe(25);
    const parts = Array.from(screen.getByTestId('waveform-bar-playhead').children as HTMLCollectionOf<HTMLElement>);
    expect(parts.map((part) => [part.style.background, part.style.width, part.style.height])).toEqual([
      ['rgba(248, 113, 113, 0.35)', '6px', ''],
      ['rgb(239, 68, 68)', '2.5px', ''],
      ['rgb(253, 164, 175)', '8px', '2px'],
    ]);
  });

  it('keeps at least 200 pixels of width, measures 600 CSS pixels until the container is measured, and draws a zoom window', () => {
    const { canvas, frame } = show({ windowStartSec: 2, windowDurationSec: 2, waveColor: '#ffffff', bgColor: '#000000' });
    expect(canvas().width).toBe(600);
    act(() => resizer.resize(120));
    expect(canvas().width).toBe(200);
    // Only bins 2 and 3 show, spread over the width.
    const wave = frame('#000000').find((op) => op.op === 'stroke' && op.style === '#ffffff') as StrokeOp;
    expect(wave.lines).toEqual([[0, 40, 0, 40], [100, 30, 100, 68]]);
  });

  it.each<[string, Partial<WaveformBarProps>, string[], number | null]>([
    ['with required peaks missing: background and playhead only, no progress text', { precomputed: undefined, requirePrecomputed: true, durationHint: 10, currentTime: 12 },
      [`fill ${BG}`], 100],
    ['without a duration: the background only', { precomputed: undefined, requirePrecomputed: true, segments: [{ start: 0, end: 1 }], markerTime: 0 },
      [`fill ${BG}`], null],
  ])('%s', async (_label, props, expected, playhead) => {
    const fetch = vi.fn();
    vi.stubGlobal('fetch', fetch);
    const { frame } = show(props);
    await act(async () => {});
    expect(outline(frame())).toEqual(expected);
    // Held to the canvas: 12 s of 10 stands at its right edge.
    expect(playheadAt()).toBe(playhead);
    expect(progress()).toBeNull();
    expect(fetch).not.toHaveBeenCalled();
    expect(fakeNative.calls).toEqual([]);
  });

  it('keeps the last usable peaks when new ones fail the check, and takes typed arrays as they are', () => {
    const { rerender, frame } = show();
    const drawn = waveLines(frame());
    for (const bad of [
      { duration: 0, min: [0, 0], max: [0, 0] },
      { duration: 4, min: [], max: [] },
      { duration: 4, min: [0, 0, 0], max: [0, 0] },
    ]) {
      rerender(<WaveformBar currentTime={0} precomputed={bad} />);
      expect(waveLines(frame())).toEqual(drawn);
    }
    rerender(<WaveformBar currentTime={0} precomputed={{ duration: 2, min: Float32Array.from([-0.5, -0.5]), max: Float32Array.from([0.5, 0.5]) }} />);
    expect(waveLines(frame())).toEqual([[0, 21, 0, 59], [300, 21, 300, 59]]);
  });

  it('shows the source badge over the canvas when asked and given a path', () => {
    const { rerender } = show({ filePath: '/r/court.trm' });
    expect(screen.getByTestId('source-format-badge')).toHaveTextContent('TRM (4ch)');
    rerender(<WaveformBar currentTime={0} filePath="/r/court.trm" showFormatBadge={false} />);
    expect(screen.queryByTestId('source-format-badge')).toBeNull();
    rerender(<WaveformBar currentTime={0} />);
    expect(screen.queryByTestId('source-format-badge')).toBeNull();
  });
});

// ---- Self-decoding ----

interface Held<T> {
  promise: Promise<T>;
  open(value: T): void;
}
function held<T>(): Held<T> {
  let open!: (value: T) => void;
  const promise = new Promise<T>((resolve) => (open = resolve));
  return { promise, open };
}

/** A fetch whose answer bodies the test feeds piece by piece, and a decoder it releases. */
function fakeAudioPlatform() {
  const bodies = new Map<string, ReadableStreamDefaultController<Uint8Array>>();
  const fetched: string[] = [];
  const fetch = vi.fn(async (url: string) => {
    fetched.push(url);
    const body = new ReadableStream<Uint8Array>({ start: (controller) => void bodies.set(url, controller) });
    return new Response(body, { headers: { 'content-length': '10' } });
  });
  const decodes: { bytes: number; answer: Held<Float32Array[]> }[] = [];
  const closed = vi.fn();
  class FakeAudioContext {
    async decodeAudioData(bytes: ArrayBuffer) {
      const answer = held<Float32Array[]>();
      decodes.push({ bytes: bytes.byteLength, answer });
      const channels = await answer.promise;
      return { duration: 2, numberOfChannels: channels.length, getChannelData: (i: number) => channels[i] };
    }
    close() {
      closed();
      return Promise.resolve();
    }
  }
  vi.stubGlobal('fetch', fetch);
  vi.stubGlobal('AudioContext', FakeAudioContext);
  return {
    fetched,
    decodes,
    closed,
    async send(url: string, bytes: number, end = false) {
      await act(async () => {
        const body = bodies.get(url)!;
        if (bytes > 0) body.enqueue(new Uint8Array(bytes));
        if (end) body.close();
        await new Promise((resolve) => setTimeout(resolve, 0));
      });
    },
    async decoded(index: number, channels: Float32Array[]) {
      await act(async () => {
        decodes[index].answer.open(channels);
        await new Promise((resolve) => setTimeout(resolve, 0));
      });
    },
  };
}

const settle = () => act(async () => void (await new Promise((resolve) => setTimeout(resolve, 0))));
// One sample a bin for 600 bins: a square wave of the given height.
const square = (height: number) => [Float32Array.from({ length: 1200 }, (_, i) => (i % 2 ? -height : height))];

describe('WaveformBar decoding', () => {
  it('reads a file-server URL through the shell, then fetches it with its progress, decodes and draws', async () => {
    const platform = fakeAudioPlatform();
    const { frame } = show({ src: SERVED, precomputed: undefined, filePath: '/r/day1.mp3', showFormatBadge: false });
    await settle();
    expect(fakeNative.callsOf('plugin:fs|read_file')).toEqual([{ path: '/r/day1.mp3' }]);
    expect(platform.fetched).toEqual([SERVED]);
    expect(progress()).toBe('Loading audio… 0%');
    await platform.send(SERVED, 3);
    expect(progress()).toBe('Loading audio… 30%');
    await platform.send(SERVED, 7, true);
    expect(progress()).toBe('Decoding waveform…');
    expect(platform.decodes.map((d) => d.bytes)).toEqual([10]);

    await platform.decoded(0, square(0.5));
    expect(progress()).toBeNull();
    expect(platform.closed).toHaveBeenCalledOnce();
    // 600 bins for the unmeasured 600-pixel container, each spanning ±0.5.
    const lines = waveLines(frame());
    expect(lines).toHaveLength(600);
    expect(new Set(lines.map(([, yMin, , yMax]) => `${yMin}..${yMax}`))).toEqual(new Set(['21..59']));
    expect(log).toContain('info: WaveformBar: decoded OK duration=2.000 bins=600 samples=1200');
  });

  it('shows the pulsing strip without a percentage while the shell reads', async () => {
    const read = held<number[]>();
    fakeNative.handle({ 'plugin:fs|read_file': () => read.promise });
    const platform = fakeAudioPlatform();
    show({ src: 'file:///r/a.wav', precomputed: undefined });
    await settle();
    expect(progress()).toBe('Loading audio…');
    expect(screen.getByTestId('waveform-progress').querySelector('.animate-pulse')).not.toBeNull();
    await act(async () => read.open([1, 2, 3]));
    await settle();
    expect(progress()).toBe('Decoding waveform…');
    expect(platform.decodes.map((d) => d.bytes)).toEqual([3]);
  });

  it('says "Waveform failed to load" when every strategy fails, and still draws the background and playhead', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response(null, { status: 404 })));
    const { frame } = show({ src: SERVED, filePath: '/r/day1.mp3', precomputed: undefined, durationHint: 10, currentTime: 5 });
    await settle();
    expect(screen.getByText('Waveform failed to load')).toHaveClass('text-red-400');
    expect(progress()).toBeNull();
    expect(outline(frame())).toEqual([`fill ${BG}`]);
    expect(playheadAt()).toBe(50);
    expect(log.at(-1)).toBe(`error: WaveformBar: failed to load waveform after all strategies src=${SERVED} filePath=/r/day1.mp3`);
  });

  it('never paints a load whose source changed meanwhile, even when it finishes last', async () => {
    const platform = fakeAudioPlatform();
    // This fetch ignores the abort, so the old answer does arrive.
    const first = 'http://example.test/old.mp3';
    const second = 'http://example.test/new.mp3';
    const { rerender, frame } = show({ src: first, precomputed: undefined });
    await settle();
    await platform.send(first, 10, true);
    expect(platform.decodes).toHaveLength(1);

    rerender(<WaveformBar currentTime={0} src={second} />);
    await settle();
    await platform.send(second, 10, true);
    await platform.decoded(1, square(0.25));
    const fresh = waveLines(frame());
    expect(new Set(fresh.map(([, yMin, , yMax]) => `${yMin}..${yMax}`))).toEqual(new Set(['30..49']));

    await platform.decoded(0, square(1));
    expect(waveLines(frame())).toEqual(fresh);
    expect(progress()).toBeNull();
    expect(log.filter((line) => line.includes('decoded OK'))).toHaveLength(1);
  });

  it('clears the old waveform when the source changes, and decodes again for a new width', async () => {
    const platform = fakeAudioPlatform();
    const { rerender, frame } = show({ src: 'http://example.test/a.mp3', precomputed: undefined });
    await settle();
    await platform.send('http://example.test/a.mp3', 10, true);
    await platform.decoded(0, square(0.5));
    expect(waveLines(frame())).toHaveLength(600);

    rerender(<WaveformBar currentTime={0} src="http://example.test/b.mp3" />);
    await settle();
    expect(waveLines(frame())).toEqual([]);

    act(() => resizer.resize(1500));
    await settle();
    await platform.send('http://example.test/b.mp3', 10, true);
    await platform.decoded(platform.decodes.length - 1, [new Float32Array(2400)]);
    expect(waveLines(frame())).toHaveLength(1200);
  });

  it('stops observing its size when it goes away', () => {
    const { unmount } = show();
    expect(resizer.observing).toBe(1);
    unmount();
    expect(resizer.observing).toBe(0);
  });
});

// ---- Pointer and wheel ----

describe('WaveformBar gestures', () => {
  // 4 seconds over 400 CSS pixels: 1 pixel is 10 ms.
  function gestures(props: Partial<WaveformBarProps> = {}) {
    const onSeek = vi.fn();
    const onSelectionChange = vi.fn();
    const onWindowChange = vi.fn();
    const view = show({ onSeek, onSelectionChange, onWindowChange, ...props });
    return { ...view, onSeek, onSelectionChange, onWindowChange };
  }

  it('seeks on a single click, not on the second click of a double click', () => {
    const { canvas, onSeek } = gestures();
    fireEvent.click(canvas(), { clientX: 100, detail: 1 });
    fireEvent.click(canvas(), { clientX: 300, detail: 2 });
    fireEvent.click(canvas(), { clientX: 900, detail: 1 });
    expect(onSeek.mock.calls).toEqual([[1], [4]]);
  });

  it('reports a drag past 4 pixels while it moves and when it ends, and draws the dragged range', () => {
    const { canvas, frame, onSelectionChange } = gestures({ selection: { start: 3, end: 3.5 } });
    fireEvent.pointerDown(canvas(), { clientX: 100, clientY: 10 });
    fireEvent.pointerMove(canvas(), { clientX: 104, clientY: 10 });
    expect(onSelectionChange).not.toHaveBeenCalled();
    fireEvent.pointerMove(canvas(), { clientX: 200, clientY: 10 });
    expect(onSelectionChange).toHaveBeenLastCalledWith({ start: 1, end: 2 });
    expect(frame().filter((op) => op.style === '#3b82f633')).toMatchObject([{ rect: [150, 0, 150, 80] }]);
    fireEvent.pointerMove(canvas(), { clientX: 50, clientY: 10 });
    expect(onSelectionChange).toHaveBeenLastCalledWith({ start: 0.5, end: 1 });
    fireEvent.pointerUp(canvas(), { clientX: 60, clientY: 10 });
    expect(onSelectionChange).toHaveBeenLastCalledWith({ start: 0.6, end: 1 });
    // The drag is over: the selection property shows again.
    expect(frame().filter((op) => op.style === '#3b82f633')).toMatchObject([{ rect: [450, 0, 75, 80] }]);
  });

  it.each<[string, (canvas: HTMLCanvasElement) => void]>([
    ['released', (canvas) => fireEvent.pointerUp(canvas, { clientX: 105, clientY: 10 })],
    ['leaving the canvas', (canvas) => fireEvent.pointerLeave(canvas, { clientX: 105, clientY: 10 })],
  ])('reports null for a drag of 0.05 s or less, %s', (_label, end) => {
    const { canvas, onSelectionChange } = gestures();
    fireEvent.pointerDown(canvas(), { clientX: 100, clientY: 10 });
    fireEvent.pointerMove(canvas(), { clientX: 105, clientY: 10 });
    end(canvas());
    expect(onSelectionChange.mock.calls.at(-1)).toEqual([null]);
    // The press is forgotten: a later move drags nothing.
    onSelectionChange.mockClear();
    fireEvent.pointerMove(canvas(), { clientX: 300, clientY: 10 });
    expect(onSelectionChange).not.toHaveBeenCalled();
  });

  it('reports nothing for a press released without moving', () => {
    const { canvas, onSelectionChange } = gestures();
    fireEvent.pointerDown(canvas(), { clientX: 100, clientY: 10 });
    fireEvent.pointerUp(canvas(), { clientX: 101, clientY: 10 });
    expect(onSelectionChange).not.toHaveBeenCalled();
  });

  it.each<[string, { ctrlKey?: boolean; metaKey?: boolean }, boolean, 'onMark' | 'onMarkEnd']>([
    ['marks the playback position', {}, true, 'onMark'],
    ['marks the end with Ctrl', { ctrlKey: true }, true, 'onMarkEnd'],
    ['marks the end with Cmd', { metaKey: true }, true, 'onMarkEnd'],
    ['marks with Ctrl when there is no end callback', { ctrlKey: true }, false, 'onMark'],
  ])('a double click %s, not the clicked point', (_label, keys, withEnd, expected) => {
    const onMark = vi.fn();
    const onMarkEnd = vi.fn();
    const { canvas } = gestures({ currentTime: 2.5, onMark, onMarkEnd: withEnd ? onMarkEnd : undefined });
    const notPrevented = fireEvent.doubleClick(canvas(), { clientX: 10, ...keys });
    expect(notPrevented).toBe(false);
    expect({ onMark: onMark.mock.calls, onMarkEnd: onMarkEnd.mock.calls }).toEqual({
      onMark: expected === 'onMark' ? [[2.5]] : [],
      onMarkEnd: expected === 'onMarkEnd' ? [[2.5]] : [],
    });
  });

  it('ignores every gesture while there is no duration', () => {
    const onMark = vi.fn();
    const { canvas, onSeek, onSelectionChange, onWindowChange } = gestures({ precomputed: undefined, requirePrecomputed: true, onMark });
    fireEvent.click(canvas(), { clientX: 100, detail: 1 });
    fireEvent.doubleClick(canvas(), { clientX: 100 });
    fireEvent.pointerDown(canvas(), { clientX: 100, clientY: 0 });
    fireEvent.pointerMove(canvas(), { clientX: 300, clientY: 0 });
    fireEvent.pointerUp(canvas(), { clientX: 300, clientY: 0 });
    fireEvent.wheel(canvas(), { clientX: 100, deltaY: -100, ctrlKey: true });
    expect([onSeek, onSelectionChange, onWindowChange, onMark].map((fn) => fn.mock.calls.length)).toEqual([0, 0, 0, 0]);
  });

  it.each<[string, Partial<WheelEventInit>, Partial<WaveformBarProps>, [number, number] | null]>([
    ['Ctrl+wheel zooms in around the pointer', { clientX: 200, deltaY: -100, ctrlKey: true }, {}, [2 - 2 / 1.12, 4 / 1.12]],
    ['Cmd+wheel zooms out, never past the duration', { clientX: 200, deltaY: 100, metaKey: true }, { windowStartSec: 1, windowDurationSec: 2 }, [0.88, 2.24]],
    ['zooming in stops at 2 s', { clientX: 0, deltaY: -100, ctrlKey: true }, { windowStartSec: 1, windowDurationSec: 2 }, [1, 2]],
    ['Shift+wheel pans and stops at duration − length', { clientX: 0, deltaY: 440, shiftKey: true }, { windowStartSec: 1, windowDurationSec: 2 }, [2, 2]],
    ['a plain wheel is left to the page', { clientX: 0, deltaY: 100 }, {}, null],
  ])('%s', (_label, wheel, props, expected) => {
    const { canvas, onWindowChange } = gestures(props);
    const notPrevented = fireEvent.wheel(canvas(), wheel);
    expect(notPrevented).toBe(expected === null);
    if (expected === null) return expect(onWindowChange).not.toHaveBeenCalled();
    const [start, length] = onWindowChange.mock.calls[0];
    expect(start).toBeCloseTo(expected[0], 9);
    expect(length).toBeCloseTo(expected[1], 9);
  });

  it('leaves the wheel to the page without a window callback', () => {
    const { canvas } = gestures({ onWindowChange: undefined });
    expect(fireEvent.wheel(canvas(), { clientX: 0, deltaY: -100, ctrlKey: true })).toBe(true);
  });
});
