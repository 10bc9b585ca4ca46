// For the waveform views' page tests only: jsdom has no 2D canvas, so this
// stands in for the context and keeps what was painted, in order, per canvas.

import { vi } from 'vitest';

export interface FillOp {
  op: 'fill';
  style: string;
  alpha: number;
  rect: [number, number, number, number];
}

export interface StrokeOp {
  op: 'stroke';
  style: string;
  width: number;
  dash: number[];
  /** Each moveTo/lineTo pair as [x1, y1, x2, y2]. */
  lines: [number, number, number, number][];
}

export type PaintOp = FillOp | StrokeOp;

const painted = new WeakMap<HTMLCanvasElement, PaintOp[]>();

function recordingContext(canvas: HTMLCanvasElement) {
  const ops: PaintOp[] = [];
  painted.set(canvas, ops);
  let lines: [number, number, number, number][] = [];
  let from: [number, number] = [0, 0];
  let dash: number[] = [];
  return {
    canvas,
    fillStyle: '',
    strokeStyle: '',
    lineWidth: 1,
    globalAlpha: 1,
    transform: [1, 0, 0, 1, 0, 0] as number[],
    setTransform(...matrix: number[]) {
      this.transform = matrix;
    },
    setLineDash(segments: number[]) {
      dash = [...segments];
    },
    fillRect(x: number, y: number, width: number, height: number) {
      ops.push({ op: 'fill', style: this.fillStyle, alpha: this.globalAlpha, rect: [x, y, width, height] });
    },
    beginPath() {
      lines = [];
    },
    moveTo(x: number, y: number) {
      from = [x, y];
    },
    lineTo(x: number, y: number) {
      lines.push([...from, x, y]);
      from = [x, y];
    },
    stroke() {
      ops.push({ op: 'stroke', style: this.strokeStyle, width: this.lineWidth, dash, lines });
    },
  };
}

/** Puts the recording context in place of every canvas's 2D context; call in beforeEach. */
export function recordCanvases(): void {
  const contexts = new WeakMap<HTMLCanvasElement, ReturnType<typeof recordingContext>>();
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
    if (!contexts.has(this)) contexts.set(this, recordingContext(this));
    return contexts.get(this) as unknown as CanvasRenderingContext2D;
  } as unknown as HTMLCanvasElement['getContext']);
}

/** What the canvas was painted with since the last background fill (the latest frame). */
export function lastFrame(canvas: HTMLCanvasElement, background: string): PaintOp[] {
  const ops = painted.get(canvas) ?? [];
  const start = ops.findLastIndex((op) => op.op === 'fill' && op.style === background && op.rect[0] === 0 && op.rect[1] === 0);
  return start < 0 ? [] : ops.slice(start);
}

/** Every paint operation so far. */
export const allPaint = (canvas: HTMLCanvasElement): PaintOp[] => painted.get(canvas) ?? [];

/** The current transform of the canvas's context. */
export const transformOf = (canvas: HTMLCanvasElement) =>
  (canvas.getContext('2d') as unknown as ReturnType<typeof recordingContext>).transform;

const reportOf = (target: Element, width: number, height: number) =>
  ({ target, contentRect: { width, height }, borderBoxSize: [{ inlineSize: width, blockSize: height }] }) as unknown as ResizeObserverEntry;

/**
 * A stand-in ResizeObserver whose observed elements resize when the test says.
 * With `firstReport`, it also reports each element as it starts observing,
 * as a real observer does after the element's first layout: with the size its
 * getBoundingClientRect gives (the test's stand-in for layout).
 */
export function fakeResizeObserver({ firstReport = false } = {}) {
  const observers = new Set<{ callback: ResizeObserverCallback; targets: Set<Element> }>();
  class FakeResizeObserver {
    private entry: { callback: ResizeObserverCallback; targets: Set<Element> };
    constructor(callback: ResizeObserverCallback) {
      this.entry = { callback, targets: new Set() };
      observers.add(this.entry);
    }
    observe(target: Element) {
      this.entry.targets.add(target);
      if (!firstReport) return;
      const { width, height } = target.getBoundingClientRect();
      this.entry.callback([reportOf(target, width, height)], this as unknown as ResizeObserver);
    }
    unobserve(target: Element) {
      this.entry.targets.delete(target);
    }
    disconnect() {
      observers.delete(this.entry);
    }
  }
  vi.stubGlobal('ResizeObserver', FakeResizeObserver);
  return {
    /** Reports every observed element as `width` CSS pixels wide and `height` high (no padding or border). */
    resize(width: number, height = 0) {
      for (const { callback, targets } of observers) {
        const entries = [...targets].map((target) => reportOf(target, width, height));
        if (entries.length > 0) callback(entries, {} as ResizeObserver);
      }
    },
    get observing() {
      return [...observers].reduce((count, { targets }) => count + targets.size, 0);
    },
  };
}
