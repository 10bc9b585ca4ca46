// Painting the two waveform views onto a 2D canvas context, from the
// geometry of waveformGeometry.ts. The components hand in a scene; nothing
// here keeps state. The playheads are not painted: each view moves its
// playhead as an element of its own (playhead.tsx), in the looks given here.

import type { TimeRange } from './audioSync';
import type { PlayheadLineProps } from './playhead';
import {
  bandRect,
  compositeScale,
  forEachLayerBar,
  forEachPeakLine,
  layerAlpha,
  markerX,
  type Rect,
  timeToX,
  type TimeWindow,
  visibleLayers,
  wordTickX,
} from './waveformGeometry';
import { type ChannelPeakLayer, type Float32Peaks, layerVolume } from './waveformSource';

export interface SegmentBand {
  start: number;
  end: number;
  /** A six-digit CSS hex colour; "#10b981" when absent. */
  color?: string;
}

export interface WordTick {
  start: number;
}

export const DEFAULT_BAND_COLOR = '#10b981';
// Appended to a six-digit hex colour: 20 % opacity.
const BAND_ALPHA = '33';
const BAR_SELECTION_COLOR = '#3b82f633';
const WORD_TICK_COLOR = '#fbbf24aa';
const MARKER_COLOR = 'rgba(167,139,250,0.85)';
const MARKER_FOOT_COLOR = '#c4b5fd';
const PLAYHEAD_CAP = { color: '#fda4af', width: 8, height: 2 };
/** The single waveform's playhead, held to the canvas. */
export const BAR_PLAYHEAD: PlayheadLineProps = { color: '#ef4444', width: 2.5, glow: { color: 'rgba(248,113,113,0.35)', width: 6 }, cap: PLAYHEAD_CAP };
/** The composite's playhead. */
export const COMPOSITE_PLAYHEAD: PlayheadLineProps = { color: '#f43f5e', width: 2.5, glow: { color: 'rgba(251,113,133,0.35)', width: 6 }, cap: PLAYHEAD_CAP };
const COMPOSITE_SELECTION = { fill: 'rgba(59,130,246,0.15)', edge: 'rgba(59,130,246,0.5)' };

/** Everything the single waveform draws, on its canvas's own pixel grid. */
export interface BarScene {
  width: number;
  height: number;
  duration: number;
  window: TimeWindow;
  peaks: Float32Peaks | null;
  segments?: readonly SegmentBand[];
  words?: readonly WordTick[];
  /** The selection property, or the range being dragged. */
  selection?: TimeRange | null;
  markerTime?: number | null;
  waveColor: string;
  bgColor: string;
}

function verticalLine(context: CanvasRenderingContext2D, x: number, top: number, bottom: number, width: number, color: string) {
  context.strokeStyle = color;
  context.lineWidth = width;
  context.beginPath();
  context.moveTo(x, top);
  context.lineTo(x, bottom);
  context.stroke();
}

function fill(context: CanvasRenderingContext2D, rect: Rect, color: string) {
  context.fillStyle = color;
  context.fillRect(rect.x, rect.y, rect.width, rect.height);
}

function marker(context: CanvasRenderingContext2D, x: number, height: number, dash: [number, number], lineWidth: number, foot: { width: number; height: number }) {
  context.setLineDash(dash);
  verticalLine(context, x, 0, height, lineWidth, MARKER_COLOR);
  context.setLineDash([]);
  fill(context, { x: x - foot.width / 2, y: height - foot.height, width: foot.width, height: foot.height }, MARKER_FOOT_COLOR);
}

/** Paints the single waveform: background, bands, selection, peaks, word ticks, marker. */
export function drawBar(context: CanvasRenderingContext2D, scene: BarScene): void {
  const { width, height, duration, window } = scene;
  fill(context, { x: 0, y: 0, width, height }, scene.bgColor);
  const timed = duration > 0;

  if (timed) {
    for (const band of scene.segments ?? []) {
      const rect = bandRect(band, window, width, height);
      if (rect) fill(context, rect, (band.color ?? DEFAULT_BAND_COLOR) + BAND_ALPHA);
    }
    const selection = scene.selection;
    if (selection && selection.end > selection.start) {
      const rect = bandRect(selection, window, width, height);
      if (rect) fill(context, rect, BAR_SELECTION_COLOR);
    }
  }

  if (scene.peaks) {
    context.strokeStyle = scene.waveColor;
    context.lineWidth = 1;
    context.beginPath();
    forEachPeakLine(scene.peaks, window, duration, width, height, (x, yMin, yMax) => {
      context.moveTo(x, yMin);
      context.lineTo(x, yMax);
    });
    context.stroke();
  }

  if (!timed) return;

  const words = scene.words ?? [];
  if (words.length > 0) {
    context.strokeStyle = WORD_TICK_COLOR;
    context.lineWidth = 1;
    context.beginPath();
    for (const word of words) {
      const x = wordTickX(word.start, window, width);
      if (x === null) continue;
      context.moveTo(x, 0);
      context.lineTo(x, height * 0.3);
    }
    context.stroke();
  }

  const markAt = markerX(scene.markerTime, window, width);
  if (markAt !== null) marker(context, markAt, height, [4, 3], 1.75, { width: 6, height: 2 });
}

/** Everything the composite draws, in CSS pixels (the context is scaled by the pixel ratio). */
export interface CompositeScene {
  width: number;
  height: number;
  /** The composite's time span R. */
  span: number;
  window: TimeWindow;
  channels: readonly ChannelPeakLayer[];
  selection?: TimeRange | null;
  markerTime?: number | null;
  bgColor: string;
  boost?: number;
}

/** Paints the composite: background, selection, each visible layer at the shared scale, marker. */
export function drawComposite(context: CanvasRenderingContext2D, scene: CompositeScene): void {
  const { width, height, span, window } = scene;
  context.globalAlpha = 1;
  fill(context, { x: 0, y: 0, width, height }, scene.bgColor);
  const layers = visibleLayers(scene.channels);
  const scale = compositeScale(layers, window, span, height, scene.boost);

  const selection = scene.selection;
  if (selection && selection.end > selection.start && span > 0) {
    const left = timeToX(selection.start, window, width);
    const right = timeToX(selection.end, window, width);
    fill(context, { x: left, y: 0, width: right - left, height }, COMPOSITE_SELECTION.fill);
    fill(context, { x: left, y: 0, width: 1, height }, COMPOSITE_SELECTION.edge);
    fill(context, { x: right - 1, y: 0, width: 1, height }, COMPOSITE_SELECTION.edge);
  }

  for (const layer of layers) {
    context.globalAlpha = layerAlpha(layerVolume(layer));
    context.fillStyle = layer.color;
    forEachLayerBar(layer, window, span, width, height, scale, (x, y, barWidth, barHeight) => context.fillRect(x, y, barWidth, barHeight));
  }
  context.globalAlpha = 1;

  if (!(span > 0)) return;
  const markAt = markerX(scene.markerTime, window, width);
  if (markAt !== null) marker(context, markAt, height, [5, 4], 2, { width: 8, height: 3 });
}
