import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { computeWaveformPeaksForChannel } from '../core/desktopCommands';
import { useAudioSyncStore } from './audioSync';
import { borderBoxWidth } from './observedSize';
import { clockOf, PlayheadLine, placePlayhead, secondsPerPixel, useClockPlacement } from './playhead';
import type { Float32Peaks } from './waveformSource';

export interface ChannelWaveformRowProps {
  channelIndex: number;
  label: string;
  filePath?: string;
  duration?: number;
  enabled: boolean;
  height?: number;
  waveColor?: string;
  /** Stored peaks; without them the row asks the native side for the file's. */
  precomputed?: Float32Peaks | null;
}

/** Bins asked of the native side for one channel row. */
export const CHANNEL_ROW_BINS = 1500;
const BACKGROUND = '#111827';
const DISABLED_COLOR = '#374151';
const PLAYHEAD_COLOR = '#ef4444';
const MIN_DRAW_WIDTH = 10;

type Loaded = { peaks: Float32Peaks } | { failed: true } | null;

/** One channel's small waveform with the shared playhead, beside its label. */
export function ChannelWaveformRow({ channelIndex, label, filePath, duration = 0, enabled, height = 48, waveColor = '#4b5563', precomputed }: ChannelWaveformRowProps) {
  const [fetched, setFetched] = useState<{ key: string; loaded: Loaded }>({ key: '', loaded: null });
  const [width, setWidth] = useState(0);
  const areaRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const playheadRef = useRef<HTMLDivElement>(null);
  const store = useAudioSyncStore();
  const clock = useMemo(() => clockOf(store.frames, (sync) => sync.currentTime), [store]);
  const requestKey = `${filePath ?? ''}|${channelIndex}`;

  useEffect(() => {
    if (precomputed || !filePath) return;
    let current = true;
    computeWaveformPeaksForChannel(filePath, channelIndex, CHANNEL_ROW_BINS).then(
      (answer) => {
        if (!current) return;
        const peaks = { duration: answer.duration, min: Float32Array.from(answer.min), max: Float32Array.from(answer.max) };
        setFetched({ key: requestKey, loaded: { peaks } });
      },
      () => current && setFetched({ key: requestKey, loaded: { failed: true } }),
    );
    // An answer for a row that has changed since is dropped.
    return () => {
      current = false;
    };
  }, [precomputed, filePath, channelIndex, requestKey]);

  const loaded = fetched.key === requestKey ? fetched.loaded : null;
  const peaks = precomputed ?? (loaded && 'peaks' in loaded ? loaded.peaks : null);
  const failed = !precomputed && !!loaded && 'failed' in loaded;

  // The observer's first report comes after the row's first layout, so the
  // width is taken as laid out rather than forcing a layout from the effect.
  useEffect(() => {
    const area = areaRef.current;
    if (!area) return;
    if (typeof ResizeObserver === 'undefined') {
      setWidth(area.getBoundingClientRect().width);
      return;
    }
    const observer = new ResizeObserver((entries) => {
      const entry = entries[entries.length - 1];
      if (entry) setWidth(borderBoxWidth(entry));
    });
    observer.observe(area);
    return () => observer.disconnect();
  }, [failed]);

  useLayoutEffect(() => {
    const canvas = canvasRef.current;
    const context = canvas?.getContext('2d');
    if (!canvas || !context || width < MIN_DRAW_WIDTH) return;
    const ratio = globalThis.devicePixelRatio || 1;
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    drawChannelRow(context, { width, height, peaks, enabled, waveColor });
  }, [peaks, width, height, waveColor, enabled]);

  // The shared playhead within 0..length, moved without drawing the row again.
  const length = duration > 0 ? duration : (peaks?.duration ?? 0);
  const drawn = width >= MIN_DRAW_WIDTH;
  const placeTime = useCallback(
    (position: number) => placePlayhead(playheadRef.current, drawn && length > 0 && position >= 0 && position <= length ? position / length : null, width),
    // A row that failed and loaded again has a new playhead element to place.
    [drawn, length, width, failed],
  );
  useClockPlacement(clock, undefined, placeTime, drawn ? secondsPerPixel(length, width) : undefined);

  return (
    <div className="flex items-center gap-2" data-testid="channel-waveform-row" data-channel={channelIndex}>
      <span className="w-16 shrink-0 truncate text-xs text-slate-300" title={label}>
        {label}
      </span>
      <div ref={areaRef} className="relative min-w-0 flex-1" style={{ height }}>
        {failed ? (
          <span className="text-xs text-slate-500">Waveform unavailable</span>
        ) : (
          <>
            <canvas ref={canvasRef} style={{ width: '100%', height }} data-testid="channel-waveform" />
            <PlayheadLine ref={playheadRef} testId="channel-waveform-playhead" color={PLAYHEAD_COLOR} width={2} />
          </>
        )}
      </div>
    </div>
  );
}

interface RowDrawing {
  width: number;
  height: number;
  peaks: Float32Peaks | null;
  enabled: boolean;
  waveColor: string;
}

/** Paints one row: background, centre line and a bar per bin; the playhead is an element over it. */
export function drawChannelRow(context: CanvasRenderingContext2D, { width, height, peaks, enabled, waveColor }: RowDrawing): void {
  const centre = height / 2;
  const half = height / 2;
  context.globalAlpha = 1;
  context.fillStyle = BACKGROUND;
  context.fillRect(0, 0, width, height);
  context.fillStyle = DISABLED_COLOR;
  context.fillRect(0, centre, width, 1);
  if (peaks) {
    const bins = Math.max(1, Math.min(peaks.min.length, peaks.max.length));
    const barWidth = width / bins;
    context.fillStyle = enabled ? waveColor : DISABLED_COLOR;
    context.globalAlpha = enabled ? 1 : 0.5;
    for (let j = 0; j < bins; j++) {
      const top = centre - Math.abs(peaks.max[j] ?? 0) * half;
      const bottom = centre + Math.abs(peaks.min[j] ?? 0) * half;
      context.fillRect(j * barWidth, top, Math.max(0.5, barWidth - 0.5), Math.max(0, bottom - top));
    }
    context.globalAlpha = 1;
  }
}
