// The audio player page's two small waveforms: the single-file player's
// canvas and a channel's track row. Pure painting from a scene; the
// components measure and hand in the sizes.

import type { TimeRange } from './audioSync';

/** What both waveforms draw from: one min and one max per bin. */
export interface BinPeaks {
  min: ArrayLike<number>;
  max: ArrayLike<number>;
}

export interface SingleWaveformScene {
  /** Canvas pixels. */
  width: number;
  height: number;
  peaks: BinPeaks;
  duration: number;
  selection: TimeRange | null;
  checkpointTimes: readonly number[];
  position: number;
}

export const SINGLE_COLORS = {
  background: '#1f2937',
  bar: '#4b5563',
  selection: 'rgba(59, 130, 246, 0.3)',
  checkpoint: '#10b981',
  playhead: '#ef4444',
} as const;

export const TRACK_COLORS = { background: '#111827', enabled: '#4b5563', disabled: '#374151', playhead: '#ef4444' } as const;

/** The x of a time on a canvas `width` wide showing `duration` seconds. */
export const timeX = (time: number, duration: number, width: number) => (duration > 0 ? (time / duration) * width : 0);

/** The time under a pointer at `fraction` of the width, held within the recording. */
export const fractionTime = (fraction: number, duration: number) => Math.min(Math.max(fraction * duration, 0), Math.max(duration, 0));

// One bar per bin from centre − |max| × half to centre + |min| × half, 0.5 px narrower than its slot.
function paintBars(ctx: CanvasRenderingContext2D, { min, max }: BinPeaks, width: number, height: number) {
  const bins = Math.min(min.length, max.length);
  if (bins === 0) return;
  const slot = width / bins;
  const centre = height / 2;
  for (let i = 0; i < bins; i++) {
    const top = centre - Math.abs(max[i]) * centre;
    const bottom = centre + Math.abs(min[i]) * centre;
    ctx.fillRect(i * slot, top, Math.max(slot - 0.5, 0.5), Math.max(bottom - top, 1));
  }
}

function verticalLine(ctx: CanvasRenderingContext2D, x: number, height: number, color: string) {
  ctx.fillStyle = color;
  ctx.fillRect(x - 1, 0, 2, height);
}

export function paintSingleWaveform(ctx: CanvasRenderingContext2D, scene: SingleWaveformScene): void {
  const { width, height, duration } = scene;
  ctx.fillStyle = SINGLE_COLORS.background;
  ctx.fillRect(0, 0, width, height);
  ctx.fillStyle = SINGLE_COLORS.bar;
  paintBars(ctx, scene.peaks, width, height);
  const { selection } = scene;
  if (selection && selection.end > selection.start) {
    const from = timeX(selection.start, duration, width);
    ctx.fillStyle = SINGLE_COLORS.selection;
    ctx.fillRect(from, 0, timeX(selection.end, duration, width) - from, height);
  }
  for (const time of scene.checkpointTimes) verticalLine(ctx, timeX(time, duration, width), height, SINGLE_COLORS.checkpoint);
  verticalLine(ctx, timeX(scene.position, duration, width), height, SINGLE_COLORS.playhead);
}

export interface TrackScene {
  width: number;
  height: number;
  peaks: BinPeaks;
  duration: number;
  position: number;
  enabled: boolean;
}

export function paintTrack(ctx: CanvasRenderingContext2D, scene: TrackScene): void {
  const { width, height, duration, position } = scene;
  ctx.fillStyle = TRACK_COLORS.background;
  ctx.fillRect(0, 0, width, height);
  ctx.globalAlpha = scene.enabled ? 1 : 0.5;
  ctx.fillStyle = scene.enabled ? TRACK_COLORS.enabled : TRACK_COLORS.disabled;
  paintBars(ctx, scene.peaks, width, height);
  ctx.globalAlpha = 1;
  if (position >= 0 && position <= duration) verticalLine(ctx, timeX(position, duration, width), height, TRACK_COLORS.playhead);
}
