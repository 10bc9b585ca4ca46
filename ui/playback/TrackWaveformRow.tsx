import { type KeyboardEvent, type MouseEvent, useEffect, useRef, useState } from 'react';
import type { ChannelPeak } from '../core/records';
import { paintTrack } from './playerDraw';

export const TRACK_HEIGHT = 32;
/** How far Enter or Space moves on from the position. */
export const TRACK_KEY_STEP_SEC = 5;
// Late measurements catch a row laid out after its first paint (a list that slides open).
const REMEASURE_MS = [150, 500];
const MIN_WIDTH = 10;

export interface TrackWaveformRowProps {
  label: string;
  peaks: ChannelPeak | null | undefined;
  duration: number;
  position: number;
  enabled: boolean;
  height?: number;
  onSeek(seconds: number): void;
}

/** One channel's waveform with the playhead; a click seeks there. */
export function TrackWaveformRow({ label, peaks, duration, position, enabled, height = TRACK_HEIGHT, onSeek }: TrackWaveformRowProps) {
  const box = useRef<HTMLDivElement | null>(null);
  const canvas = useRef<HTMLCanvasElement | null>(null);
  const [width, setWidth] = useState(0);
  const hasPeaks = !!peaks && peaks.min.length > 0 && peaks.max.length > 0;

  useEffect(() => {
    const element = box.current;
    if (!element) return;
    const measure = () => setWidth(element.clientWidth);
    measure();
    const timers = REMEASURE_MS.map((ms) => window.setTimeout(measure, ms));
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    observer?.observe(element);
    return () => {
      timers.forEach((timer) => window.clearTimeout(timer));
      observer?.disconnect();
    };
  }, [hasPeaks]);

  useEffect(() => {
    const target = canvas.current;
    if (!target || !peaks || !hasPeaks || width < MIN_WIDTH || !(duration > 0)) return;
    const ratio = window.devicePixelRatio || 1;
    target.width = Math.round(width * ratio);
    target.height = Math.round(height * ratio);
    const ctx = target.getContext('2d');
    if (!ctx) return;
    paintTrack(ctx, { width: target.width, height: target.height, peaks, duration, position, enabled });
  }, [peaks, hasPeaks, width, height, duration, position, enabled]);

  if (!hasPeaks) {
    return (
      <div data-testid="track-waveform-empty" className="flex items-center gap-2 rounded bg-gray-900 px-2 text-xs text-ink-muted" style={{ height }}>
        <span>{label}</span>
        <span>No waveform</span>
      </div>
    );
  }
  const click = (event: MouseEvent<HTMLDivElement>) => {
    const rect = event.currentTarget.getBoundingClientRect();
    if (rect.width > 0 && duration > 0) onSeek(((event.clientX - rect.left) / rect.width) * duration);
  };
  const key = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault();
    onSeek(position + TRACK_KEY_STEP_SEC);
  };
  return (
    <div
      ref={box}
      role="slider"
      tabIndex={0}
      aria-label={`${label} waveform`}
      aria-valuemin={0}
      aria-valuemax={duration}
      aria-valuenow={position}
      data-testid="track-waveform"
      className="w-full cursor-pointer"
      style={{ height }}
      onClick={click}
      onKeyDown={key}
    >
      <canvas ref={canvas} className="block h-full w-full rounded" style={{ width: '100%', height }} />
    </div>
  );
}
