import { type MouseEvent, type PointerEvent, useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { SourceFormatBadge } from '../components';
import type { TimeRange } from './audioSync';
import { type PlayheadClock, PlayheadLine, placePlayhead, secondsPerPixel, useClockPlacement } from './playhead';
import { BAR_PLAYHEAD, drawBar, type SegmentBand, type WordTick } from './waveformDraw';
import {
  barDragResult,
  barDuration,
  barPlayheadX,
  barWindow,
  decodeBinCount,
  dragStarted,
  rangeBetween,
  wheelWindow,
  xToTime,
} from './waveformGeometry';
import { loadWaveformPeaks, type WaveformLoadStatus } from './waveformLoad';
import type { Float32Peaks } from './waveformSource';

/** Peaks as typed arrays, or as the plain lists of a peaks record. */
export type BarPeaks = Float32Peaks | { duration: number; min: readonly number[]; max: readonly number[] };

export interface WaveformBarProps {
  /** The audio URL to decode when no peaks are given. */
  src?: string;
  /** The playhead's time, when no clock is given. */
  currentTime?: number;
  /** The playhead's time read as it changes, without a render of the bar for each change. */
  clock?: PlayheadClock;
  /** A click asks to move the playback position here. */
  onSeek?(time: number): void;
  /** The duration while no peaks are loaded. */
  durationHint?: number;
  segments?: readonly SegmentBand[];
  words?: readonly WordTick[];
  height?: number;
  waveColor?: string;
  bgColor?: string;
  /** The local path of the same audio: for the file-read fallbacks and the format badge. */
  filePath?: string;
  /** Peaks to draw; while given the bar never decodes. */
  precomputed?: BarPeaks;
  /** Never decode; without peaks only the background and playhead show. */
  requirePrecomputed?: boolean;
  selection?: TimeRange | null;
  onSelectionChange?(selection: TimeRange | null): void;
  /** A double click marks the playback position. */
  onMark?(time: number): void;
  /** As onMark, with Ctrl or Cmd held. */
  onMarkEnd?(time: number): void;
  windowStartSec?: number;
  windowDurationSec?: number;
  /** Wheel zoom (Ctrl or Cmd) and pan (Shift) ask for this window. */
  onWindowChange?(start: number, length: number): void;
  showFormatBadge?: boolean;
  /** A dashed line, such as the jump origin. */
  markerTime?: number | null;
}

const UNMEASURED_WIDTH = 600;
const MIN_WIDTH = 200;

// Peaks given with both lists non-empty, of equal length, over a positive duration.
function usablePeaks(peaks: BarPeaks): Float32Peaks | null {
  const { duration, min, max } = peaks;
  if (!(duration > 0) || min.length === 0 || min.length !== max.length) return null;
  const typed = (list: BarPeaks['min']) => (list instanceof Float32Array ? list : Float32Array.from(list));
  return { duration, min: typed(min), max: typed(max) };
}

function progressText({ state, percent }: WaveformLoadStatus): string | null {
  if (state === 'fetching') return percent === undefined ? 'Loading audio…' : `Loading audio… ${percent}%`;
  if (state === 'decoding') return 'Decoding waveform…';
  return null;
}

interface Press {
  x: number;
  y: number;
}

/**
 * One audio source's waveform on a canvas, from given peaks or decoded here,
 * with the playhead, a marker, segment bands, word ticks, a drag selection
 * and a zoom window. A pure display: every gesture goes out through a callback.
 */
export function WaveformBar(props: WaveformBarProps) {
  const {
    src,
    currentTime = 0,
    clock,
    durationHint,
    segments,
    words,
    height = 80,
    waveColor = '#60a5fa',
    bgColor = '#1f2937',
    filePath,
    precomputed,
    requirePrecomputed = false,
    selection,
    windowStartSec,
    windowDurationSec,
    showFormatBadge = true,
    markerTime = null,
  } = props;
  const containerRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const playheadRef = useRef<HTMLDivElement>(null);
  const [containerWidth, setContainerWidth] = useState(UNMEASURED_WIDTH);
  const [peaks, setPeaks] = useState<Float32Peaks | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [status, setStatus] = useState<WaveformLoadStatus>({ state: 'idle' });
  const press = useRef<Press | null>(null);
  const dragActive = useRef(false);
  const [dragRange, setDragRange] = useState<TimeRange | null>(null);

  const duration = barDuration(peaks, durationHint);
  const window_ = barWindow(duration, windowStartSec, windowDurationSec);
  const pixelRatio = globalThis.devicePixelRatio || 1;
  const pixelWidth = Math.max(MIN_WIDTH, Math.floor(containerWidth * pixelRatio));
  const pixelHeight = Math.floor(height * pixelRatio);

  // The latest view for the wheel listener, which is attached once.
  const latest = useRef({ props, duration, window: window_ });
  latest.current = { props, duration, window: window_ };

  useLayoutEffect(() => {
    const container = containerRef.current;
    if (!container) return;
    const measured = (width: number) => setContainerWidth(Math.max(MIN_WIDTH, Math.floor(width)));
    if (typeof ResizeObserver === 'undefined') {
      const initial = container.getBoundingClientRect().width;
      if (initial > 0) measured(initial);
      return;
    }
    // The observer's first report comes after the first layout, before the
    // paint, so the width is taken as laid out rather than forcing a layout at mount.
    const observer = new ResizeObserver((entries) => {
      const width = entries[entries.length - 1]?.contentRect.width;
      if (width !== undefined) measured(width);
    });
    observer.observe(container);
    return () => observer.disconnect();
  }, []);

  // A new source starts from an empty view, so no trace of the last one stays.
  useEffect(() => {
    setPeaks(null);
    setError(null);
  }, [src, filePath]);

  useEffect(() => {
    if (precomputed) {
      const usable = usablePeaks(precomputed);
      if (usable) {
        setPeaks(usable);
        setError(null);
      }
      setStatus({ state: 'idle' });
      return;
    }
    if (requirePrecomputed) {
      setPeaks(null);
      setStatus({ state: 'idle' });
      return;
    }
    const controller = new AbortController();
    setError(null);
    loadWaveformPeaks({
      src,
      filePath,
      bins: decodeBinCount(containerWidth),
      signal: controller.signal,
      onStatus: (next) => {
        if (!controller.signal.aborted) setStatus(next);
      },
    }).then((result) => {
      if (controller.signal.aborted) return;
      if ('peaks' in result) {
        setPeaks(result.peaks);
        setError(null);
      } else if ('error' in result) {
        setError(result.error);
      }
    });
    return () => controller.abort();
  }, [src, filePath, precomputed, requirePrecomputed, containerWidth]);

  const shownSelection = dragRange ?? selection;
  useLayoutEffect(() => {
    const canvas = canvasRef.current;
    const context = canvas?.getContext('2d');
    if (!canvas || !context) return;
    drawBar(context, {
      width: canvas.width,
      height: canvas.height,
      duration,
      window: window_,
      peaks,
      segments,
      words,
      selection: shownSelection,
      markerTime,
      waveColor,
      bgColor,
    });
    // window_ is rebuilt each render; its two numbers are what count.
  }, [peaks, duration, window_.start, window_.length, markerTime, segments, words, waveColor, bgColor, shownSelection, pixelWidth, pixelHeight]);

  // Held to the canvas, on its pixel grid as the painting is.
  const windowStart = window_.start;
  const windowLength = window_.length;
  const placeTime = useCallback(
    (time: number) =>
      placePlayhead(playheadRef.current, duration > 0 ? barPlayheadX(time, { start: windowStart, length: windowLength }, pixelWidth) / pixelWidth : null, containerWidth),
    [duration, windowStart, windowLength, pixelWidth, containerWidth],
  );
  useClockPlacement(clock, currentTime, placeTime, duration > 0 ? secondsPerPixel(windowLength, containerWidth) : undefined);
  const timeNow = () => (clock ? clock.get() : currentTime);

  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    const onWheel = (event: WheelEvent) => {
      const { props: now, duration: span, window } = latest.current;
      if (!now.onWindowChange || !(span > 0)) return;
      const zoomKey = event.ctrlKey || event.metaKey;
      const box = canvas.getBoundingClientRect();
      const fraction = (event.clientX - box.left) / Math.max(1, box.width);
      const next = wheelWindow(window, { deltaY: event.deltaY, shiftKey: event.shiftKey, zoomKey }, fraction, span);
      if (!next) return;
      event.preventDefault();
      now.onWindowChange(next.start, next.length);
    };
    // Not passive: a zoom or pan must keep the page from scrolling or zooming.
    canvas.addEventListener('wheel', onWheel, { passive: false });
    return () => canvas.removeEventListener('wheel', onWheel);
  }, []);

  const pointer = (event: PointerEvent | MouseEvent) => {
    const box = event.currentTarget.getBoundingClientRect();
    return { x: event.clientX - box.left, y: event.clientY - box.top, width: box.width };
  };
  const timeAt = (x: number, width: number) => xToTime(x, window_, width);

  const endDrag = (event: PointerEvent<HTMLCanvasElement>) => {
    const pressed = press.current;
    if (!pressed) return;
    if (dragActive.current) {
      const { x, width } = pointer(event);
      props.onSelectionChange?.(barDragResult(timeAt(pressed.x, width), timeAt(x, width)));
    }
    press.current = null;
    dragActive.current = false;
    setDragRange(null);
  };

  const text = progressText(status);
  const percent = status.percent;

  return (
    <div className="w-full">
      <div ref={containerRef} className="relative w-full">
        <canvas
          ref={canvasRef}
          width={pixelWidth}
          height={pixelHeight}
          data-testid="waveform-bar"
          style={{ width: '100%', height, borderRadius: 8, display: 'block' }}
          onClick={(event) => {
            if (!(duration > 0) || event.detail > 1) return;
            const { x, width } = pointer(event);
            props.onSeek?.(timeAt(x, width));
          }}
          onDoubleClick={(event) => {
            if (!(duration > 0)) return;
            event.preventDefault();
            if ((event.ctrlKey || event.metaKey) && props.onMarkEnd) props.onMarkEnd(timeNow());
            else props.onMark?.(timeNow());
          }}
          onPointerDown={(event) => {
            if (!(duration > 0)) return;
            const { x, y } = pointer(event);
            press.current = { x, y };
            dragActive.current = false;
          }}
          onPointerMove={(event) => {
            const pressed = press.current;
            if (!pressed || !(duration > 0)) return;
            const at = pointer(event);
            if (!dragActive.current && dragStarted(pressed, at)) dragActive.current = true;
            if (!dragActive.current) return;
            const range = rangeBetween(timeAt(pressed.x, at.width), timeAt(at.x, at.width));
            setDragRange(range);
            props.onSelectionChange?.(range);
          }}
          onPointerUp={endDrag}
          onPointerLeave={endDrag}
        />
        <PlayheadLine ref={playheadRef} testId="waveform-bar-playhead" {...BAR_PLAYHEAD} />
        {showFormatBadge && filePath && (
          <div className="pointer-events-none absolute top-1 right-1">
            <SourceFormatBadge filepath={filePath} size="sm" />
          </div>
        )}
      </div>
      {text && (
        <div data-testid="waveform-progress" className="mt-1">
          <div className="h-1 w-full overflow-hidden rounded-full bg-surface-raised">
            {percent === undefined ? (
              <div className="h-full w-1/3 animate-pulse rounded-full bg-accent" />
            ) : (
              <div className="h-full rounded-full bg-accent" style={{ width: `${percent}%` }} />
            )}
          </div>
          <p className="mt-0.5 text-xs text-ink-muted">{text}</p>
        </div>
      )}
      {error && <p className="mt-1 text-xs text-red-400">{error}</p>}
    </div>
  );
}
