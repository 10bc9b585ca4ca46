import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPageStore } from '../core/pageStore';
import { CompositeChannelWaveform, type CompositeChannelWaveformProps } from './CompositeChannelWaveform';
import { clockOf } from './playhead';
import { allPaint, type FillOp, fakeResizeObserver, lastFrame, type PaintOp, recordCanvases, transformOf } from './waveformTestCanvas';
import type { ChannelPeakLayer } from './waveformSource';

const BG = '#0f172a';
let resizer: ReturnType<typeof fakeResizeObserver>;
let box: { left: number; width: number };

beforeEach(() => {
  recordCanvases();
  resizer = fakeResizeObserver({ firstReport: true });
  // The element lies 50 CSS pixels from the left, 400 wide.
  box = { left: 50, width: 400 };
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(() => ({ ...box, top: 0, height: 64 }) as DOMRect);
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

function channel(index: number, max: number[], min: number[], extra: Partial<ChannelPeakLayer> = {}): ChannelPeakLayer {
  const colors = ['#3b82f6', '#10b981', '#f59e0b', '#ef4444'];
  return {
    min: Float32Array.from(min),
    max: Float32Array.from(max),
    duration: 10,
    color: colors[index],
    enabled: true,
    label: `Channel ${index + 1}`,
    channelIndex: index,
    ...extra,
  };
}

function show(props: Partial<CompositeChannelWaveformProps> = {}) {
  const all: CompositeChannelWaveformProps = { channels: [channel(0, [0.5, 0.5], [-0.5, -0.5])], currentTime: 0, duration: 10, ...props };
  const view = render(<CompositeChannelWaveform {...all} />);
  const canvas = () => screen.getByTestId('composite-waveform') as HTMLCanvasElement;
  return { ...view, canvas, slider: () => screen.getByRole('slider', { name: 'Waveform seek' }), frame: () => lastFrame(canvas(), props.bgColor ?? BG) };
}

const round = (values: number[]) => values.map((v) => Math.round(v * 1000) / 1000);
/** Where the playhead's layer stands: its shift in % of the waveform's width, or null while hidden. */
const playheadAt = () => {
  const layer = screen.getByTestId('composite-playhead');
  if (layer.style.visibility === 'hidden') return null;
  return Number(/translate3d\((-?[\d.]+)%/.exec(layer.style.transform)?.[1]);
};
const fills = (ops: PaintOp[], style: string) => ops.filter((op): op is FillOp => op.op === 'fill' && op.style === style);
const outline = (ops: PaintOp[]) => ops.map((op) => `${op.op} ${op.style}`);

describe('CompositeChannelWaveform drawing', () => {
  it('draws the visible layers in order on one gain-aware scale, with selection and marker, scaled by the pixel ratio, the playhead over it', () => {
    vi.stubGlobal('devicePixelRatio', 2);
    const { canvas, frame } = show({
      channels: [
        channel(0, [0.5, 0.75], [-0.5, -0.75]),
        channel(1, [0.25, 1], [-0.25, -1], { volume: 0.5 }),
        channel(2, [1, 1], [-1, -1], { enabled: false }),
        channel(3, [1, 1], [-1, -1], { showOnComposite: false }),
      ],
      currentTime: 5,
      selection: { start: 2.5, end: 5 },
      markerTime: 7.5,
      displayAmplitudeBoost: 1,
    });
    expect([canvas().width, canvas().height, canvas().style.height]).toEqual([800, 128, '64px']);
    expect(transformOf(canvas())).toEqual([2, 0, 0, 2, 0, 0]);

    const ops = frame();
    expect(outline(ops)).toEqual([
      `fill ${BG}`,
      'fill rgba(59,130,246,0.15)',
      'fill rgba(59,130,246,0.5)',
      'fill rgba(59,130,246,0.5)',
      'fill #3b82f6',
      'fill #3b82f6',
      'fill #10b981',
      'fill #10b981',
      'stroke rgba(167,139,250,0.85)',
      'fill #c4b5fd',
    ]);
    expect(fills(ops, BG)[0].rect).toEqual([0, 0, 400, 64]);
    expect(fills(ops, 'rgba(59,130,246,0.15)')[0].rect).toEqual([100, 0, 100, 64]);
    expect(fills(ops, 'rgba(59,130,246,0.5)').map((op) => op.rect)).toEqual([[100, 0, 1, 64], [199, 0, 1, 64]]);
    // The loudest gain-scaled bin is channel 1's 0.75: 32 × 0.97 / 0.75 pixels per unit.
    const scale = (32 * 0.97) / 0.75;
    expect(fills(ops, '#3b82f6').map((op) => round([op.alpha, ...op.rect]))).toEqual([
      round([0.85, 0, 32 - 0.5 * scale, 199.5, scale]),
      round([0.85, 200, 32 - 0.75 * scale, 199.5, 1.5 * scale]),
    ]);
    // Channel 2 at gain 0.5: its 1.0 peak draws as tall as channel 1's 0.5, and fainter.
    expect(fills(ops, '#10b981').map((op) => round([op.alpha, ...op.rect]))).toEqual([
      round([0.585, 0, 32 - 0.125 * scale, 199.5, 0.25 * scale]),
      round([0.585, 200, 32 - 0.5 * scale, 199.5, scale]),
    ]);
    const marker = ops[8] as Extract<PaintOp, { op: 'stroke' }>;
    expect([marker.width, marker.dash, marker.lines]).toEqual([2, [5, 4], [[300, 0, 300, 64]]]);
    expect(fills(ops, '#c4b5fd')[0].rect).toEqual([296, 61, 8, 3]);
    // The playhead at 5 of 10 s: a glow of 6, a line of 2.5 and a cap of 8 × 2 pixels, centred on the middle.
    expect(playheadAt()).toBe(50);
    const parts = Array.from(screen.getByTestId('composite-playhead').children as HTMLCollectionOf<HTMLElement>);
    expect(parts.map((part) => [part.style.background, part.style.left, part.style.width, part.style.height])).toEqual([
      ['rgba(251, 113, 133, 0.35)', '-3px', '6px', ''],
      ['rgb(244, 63, 94)', '-1.25px', '2.5px', ''],
      ['rgb(253, 164, 175)', '-4px', '8px', '2px'],
    ]);
  });

  it('draws a layer at gain 0 flat at alpha 0.32 + 0.53 × 0.12, and the boost lets the others run past the edges', () => {
    const { frame } = show({ channels: [channel(0, [0.5, 0.5], [-0.5, -0.5]), channel(1, [0.9, 0.9], [-0.9, -0.9], { volume: 0 })] });
    const ops = frame();
    expect(fills(ops, '#10b981').map((op) => round([op.alpha, op.rect[1], op.rect[3]]))).toEqual([round([0.3836, 32, 0]), round([0.3836, 32, 0])]);
    // Channel 1's 0.5 sets the scale; the default boost of 2.6 takes it past the top.
    expect(round([fills(ops, '#3b82f6')[0].rect[1]])).toEqual(round([32 - 0.5 * ((32 * 0.97) / 0.5) * 2.6]));
  });

  it('with every layer hidden draws only the background, selection and marker under the playhead, and lists the enabled layers faded', () => {
    const { frame } = show({
      channels: [
        channel(0, [0.5, 0.5], [-0.5, -0.5], { showOnComposite: false }),
        channel(1, [0.5, 0.5], [-0.5, -0.5], { showOnComposite: false }),
        channel(2, [0.5, 0.5], [-0.5, -0.5], { enabled: false }),
      ],
      selection: { start: 1, end: 2 },
      markerTime: 3,
      currentTime: 4,
    });
    expect(outline(frame())).toEqual([
      `fill ${BG}`,
      'fill rgba(59,130,246,0.15)',
      'fill rgba(59,130,246,0.5)',
      'fill rgba(59,130,246,0.5)',
      'stroke rgba(167,139,250,0.85)',
      'fill #c4b5fd',
    ]);
    expect(playheadAt()).toBe(40);
    const dots = Array.from(screen.getByTestId('composite-legend').children as HTMLCollectionOf<HTMLElement>);
    expect(dots.map((dot) => [dot.title, dot.style.opacity, dot.style.backgroundColor])).toEqual([
      ['Channel 1 (hidden on waveform)', '0.25', 'rgb(59, 130, 246)'],
      ['Channel 2 (hidden on waveform)', '0.25', 'rgb(16, 185, 129)'],
    ]);
  });

  it('titles a shown layer\'s dot with its label at full opacity', () => {
    show({ channels: [channel(0, [0.1], [-0.1]), channel(1, [], [])] });
    const dots = Array.from(screen.getByTestId('composite-legend').children as HTMLCollectionOf<HTMLElement>);
    expect(dots.map((dot) => [dot.title, dot.style.opacity])).toEqual([['Channel 1', '1'], ['Channel 2', '1']]);
  });

  it('shows the window\'s bins only and places a playhead outside it off the canvas, where its layer is clipped', () => {
    const bins = Array.from({ length: 100 }, () => 0.5);
    const { frame } = show({ channels: [channel(0, bins, bins.map((v) => -v))], windowStartSec: 2, windowDurationSec: 1, currentTime: 5 });
    const bars = fills(frame(), '#3b82f6');
    expect(bars).toHaveLength(10);
    expect(bars.map((op) => op.rect[0])).toEqual([0, 40, 80, 120, 160, 200, 240, 280, 320, 360]);
    expect(playheadAt()).toBe(300);
    expect(screen.getByTestId('composite-playhead').parentElement).toHaveClass('overflow-hidden');
  });

  it('draws nothing below 4 pixels of width, and draws again at each width its observer reports', () => {
    box.width = 3;
    const { canvas, frame } = show();
    expect(frame()).toEqual([]);
    act(() => resizer.resize(300, 64));
    expect(canvas().width).toBe(300);
    expect(fills(frame(), BG)[0].rect).toEqual([0, 0, 300, 64]);
    act(() => resizer.resize(500, 64));
    expect(fills(frame(), BG)[0].rect).toEqual([0, 0, 500, 64]);
  });

  it('measures without a timer and stops its observer when it goes away', () => {
    vi.useFakeTimers();
    const { unmount } = show();
    expect([resizer.observing, vi.getTimerCount()]).toEqual([1, 0]);
    unmount();
    expect(resizer.observing).toBe(0);
  });
});

describe('CompositeChannelWaveform gestures', () => {
  // 10 seconds over 400 CSS pixels from x = 50: 1 pixel is 25 ms.
  function gestures(props: Partial<CompositeChannelWaveformProps> = {}) {
    const onSeek = vi.fn();
    const onSelectionChange = vi.fn();
    const onWindowChange = vi.fn();
    const view = show({ onSeek, onSelectionChange, onWindowChange, ...props });
    return { ...view, onSeek, onSelectionChange, onWindowChange };
  }

  it('seeks at once on a press and reports a drag longer than 0.1 s as the selection', () => {
    const { slider, onSeek, onSelectionChange } = gestures();
    fireEvent.pointerDown(slider(), { clientX: 150, button: 0 });
    expect(onSeek.mock.calls).toEqual([[2.5]]);
    fireEvent.pointerMove(slider(), { clientX: 154 });
    expect(onSelectionChange).not.toHaveBeenCalled();
    fireEvent.pointerMove(slider(), { clientX: 250 });
    expect(onSelectionChange).toHaveBeenLastCalledWith({ start: 2.5, end: 5 });
    fireEvent.pointerUp(slider(), { clientX: 110 });
    expect(onSelectionChange).toHaveBeenLastCalledWith({ start: 1.5, end: 2.5 });
    expect(onSeek.mock.calls).toEqual([[2.5]]);
  });

  it.each<[string, (element: HTMLElement) => void]>([
    ['released', (element) => fireEvent.pointerUp(element, { clientX: 154 })],
    ['leaving the element', (element) => fireEvent.pointerLeave(element, { clientX: 154 })],
  ])('a drag of 0.1 s or less clears the selection and seeks to the press point, %s', (_label, end) => {
    const { slider, onSeek, onSelectionChange } = gestures();
    fireEvent.pointerDown(slider(), { clientX: 150, button: 0 });
    fireEvent.pointerMove(slider(), { clientX: 154 });
    end(slider());
    expect(onSelectionChange.mock.calls).toEqual([[null]]);
    expect(onSeek.mock.calls).toEqual([[2.5], [2.5]]);
    // The press is forgotten.
    fireEvent.pointerMove(slider(), { clientX: 350 });
    expect(onSelectionChange.mock.calls).toEqual([[null]]);
  });

  it('ignores a press with another button, and a move without a selection callback', () => {
    const { slider, onSeek, onSelectionChange } = gestures();
    fireEvent.pointerDown(slider(), { clientX: 150, button: 2 });
    fireEvent.pointerUp(slider(), { clientX: 300 });
    expect([onSeek.mock.calls, onSelectionChange.mock.calls]).toEqual([[], []]);

    const onlySeek = vi.fn();
    const view = show({ onSeek: onlySeek });
    const element = view.container.querySelector('[role="slider"]') as HTMLElement;
    fireEvent.pointerDown(element, { clientX: 150, button: 0 });
    fireEvent.pointerMove(element, { clientX: 350 });
    fireEvent.pointerUp(element, { clientX: 350 });
    expect(onlySeek.mock.calls).toEqual([[2.5]]);
  });

  it('is a focusable slider over the duration with the playhead as its value', () => {
    const { slider, rerender } = gestures({ currentTime: 3 });
    expect([slider().tabIndex, slider().getAttribute('aria-valuemin'), slider().getAttribute('aria-valuemax'), slider().getAttribute('aria-valuenow')]).toEqual([0, '0', '10', '3']);
    rerender(<CompositeChannelWaveform channels={[]} currentTime={0} duration={0} />);
    expect(slider().getAttribute('aria-valuemax')).toBe('1');
  });

  it.each<[string, number, number | null]>([
    ['ArrowLeft', 3, 0],
    ['ArrowLeft', 7, 2],
    ['ArrowRight', 3, 8],
    ['ArrowRight', 7, 10],
    ['ArrowUp', 3, null],
  ])('%s at %s s asks to seek to %s', (key, currentTime, expected) => {
    const { slider, onSeek } = gestures({ currentTime });
    const notPrevented = fireEvent.keyDown(slider(), { key });
    expect(onSeek.mock.calls).toEqual(expected === null ? [] : [[expected]]);
    expect(notPrevented).toBe(expected === null);
  });

  it.each<[string, Partial<WheelEventInit>, Partial<CompositeChannelWaveformProps>, [number, number] | null]>([
    ['Ctrl+wheel zooms in around the pointer', { clientX: 250, deltaY: -100, ctrlKey: true }, {}, [5 - 5 / 1.12, 10 / 1.12]],
    ['zooming in stops at 2 s', { clientX: 50, deltaY: -100, metaKey: true }, { windowStartSec: 3, windowDurationSec: 2 }, [3, 2]],
    ['Shift+wheel pans and stops at duration − length', { clientX: 50, deltaY: 2200, shiftKey: true }, { windowStartSec: 3, windowDurationSec: 4 }, [6, 4]],
    ['a plain wheel is left to the page', { clientX: 50, deltaY: 100 }, {}, null],
  ])('%s', (_label, wheel, props, expected) => {
    const { slider, onWindowChange } = gestures(props);
    const notPrevented = fireEvent.wheel(slider(), wheel);
    expect(notPrevented).toBe(expected === null);
    if (expected === null) return expect(onWindowChange).not.toHaveBeenCalled();
    const [start, length] = onWindowChange.mock.calls[0];
    expect(start).toBeCloseTo(expected[0], 9);
    expect(length).toBeCloseTo(expected[1], 9);
  });
});

describe('CompositeChannelWaveform on a clock', () => {
  it('moves its playhead and slider value with the clock, painting nothing again, and steps the arrow keys from the clock\'s time', () => {
    const time = createPageStore(() => ({ at: 2 }));
    const onSeek = vi.fn();
    const { canvas, slider } = show({ currentTime: undefined, clock: clockOf(time, (record) => record.at), onSeek });
    const painted = allPaint(canvas()).length;
    expect(playheadAt()).toBe(20);
    act(() => time.replace({ at: 7.5 }));
    expect(playheadAt()).toBe(75);
    expect(slider()).toHaveAttribute('aria-valuenow', '7.5');
    expect(allPaint(canvas())).toHaveLength(painted);
    fireEvent.keyDown(slider(), { key: 'ArrowLeft' });
    fireEvent.keyDown(slider(), { key: 'ArrowRight' });
    expect(onSeek.mock.calls).toEqual([[2.5], [10]]);
  });
});
