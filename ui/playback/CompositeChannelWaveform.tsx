import { type KeyboardEvent, type PointerEvent, useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { TimeRange } from './audioSync';
import { borderBoxWidth } from './observedSize';
import { type PlayheadClock, PlayheadLine, placePlayhead, secondsPerPixel, useClockPlacement } from './playhead';
import { COMPOSITE_PLAYHEAD, drawComposite } from './waveformDraw';
import { compositeDuration, compositePointerTime, compositeRelease, compositeWindow, isCompositeDrag, rangeBetween, timeToX, wheelWindow } from './waveformGeometry';
import type { ChannelPeakLayer } from './waveformSource';

export interface CompositeChannelWaveformProps {
  /** The layers, drawn in list order. */
  channels: readonly ChannelPeakLayer[];
  /** The playhead's time, when no clock is given. */
  currentTime?: number;
  /** The playhead's time read as it changes, without a render of the waveform for each change. */
  clock?: PlayheadClock;
  /** The view's time span; when 0 or less, the first layer's duration, else 1. */
  duration?: number;
  /** A press, a short click and the arrow keys ask to move the playback position here. */
  onSeek?(time: number): void;
  selection?: TimeRange | null;
  onSelectionChange?(selection: TimeRange | null): void;
  height?: number;
  bgColor?: string;
  windowStartSec?: number;
  windowDurationSec?: number;
  /** Wheel zoom (Ctrl or Cmd) and pan (Shift) ask for this window. */
  onWindowChange?(start: number, length: number): void;
  /** Extra vertical scale, letting the loudest bins run past the edges. */
  displayAmplitudeBoost?: number;
  markerTime?: number | null;
}

/** The arrow keys step the playback position by this much. */
export const ARROW_STEP_SEC = 5;
// Narrower than this there is nothing worth drawing.
const MIN_DRAW_WIDTH = 4;

/**
 * The channel waveforms on top of each other, each in its colour and scaled
 * by its mixer gain on one shared scale, with the playhead, a marker, a
 * selection, a zoom window and arrow-key stepping. A pure display: every
 * gesture goes out through a callback.
 */
export function CompositeChannelWaveform(props: CompositeChannelWaveformProps) {
  const {
    channels,
    currentTime = 0,
    clock,
    selection,
    height = 64,
    bgColor = '#0f172a',
    windowStartSec,
    windowDurationSec,
    displayAmplitudeBoost = 2.6,
    markerTime = null,
  } = props;
  const elementRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const playheadRef = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(0);
  const pressTime = useRef<number | null>(null);

  const span = compositeDuration(props.duration, channels);
  const window_ = compositeWindow(span, windowStartSec, windowDurationSec);
  const pixelRatio = globalThis.devicePixelRatio || 1;

  const latest = useRef({ props, span, window: window_ });
  latest.current = { props, span, window: window_ };

  // The observer's first report comes after the first layout, so the width
  // is taken as laid out rather than forcing a layout from the effect.
  useEffect(() => {
    const element = elementRef.current;
    if (!element) return;
    if (typeof ResizeObserver === 'undefined') {
      setWidth(element.getBoundingClientRect().width);
      return;
    }
    const observer = new ResizeObserver((entries) => {
      const entry = entries[entries.length - 1];
      if (entry) setWidth(borderBoxWidth(entry));
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  useLayoutEffect(() => {
    const canvas = canvasRef.current;
    const context = canvas?.getContext('2d');
    if (!canvas || !context || width < MIN_DRAW_WIDTH) return;
    context.setTransform(pixelRatio, 0, 0, pixelRatio, 0, 0);
    drawComposite(context, {
      width,
      height,
      span,
      window: window_,
      channels,
      selection,
      markerTime,
      bgColor,
      boost: displayAmplitudeBoost,
    });
    // window_ is rebuilt each render; its two numbers are what count.
  }, [channels, span, window_.start, window_.length, selection, markerTime, height, displayAmplitudeBoost, bgColor, width, pixelRatio]);

  // Not held to the canvas: a playhead outside the window is placed off it.
  const windowStart = window_.start;
  const windowLength = window_.length;
  const drawn = span > 0 && width >= MIN_DRAW_WIDTH;
  const placeTime = useCallback(
    (time: number) => {
      // A tenth of a second is all a reader of the value needs; an attribute written every frame restyles the strip every frame.
      const value = String(Math.round(time * 10) / 10);
      if (elementRef.current && elementRef.current.getAttribute('aria-valuenow') !== value) elementRef.current.setAttribute('aria-valuenow', value);
      placePlayhead(playheadRef.current, drawn ? timeToX(time, { start: windowStart, length: windowLength }, width) / width : null, width);
    },
    [drawn, width, windowStart, windowLength],
  );
  useClockPlacement(clock, currentTime, placeTime, drawn ? secondsPerPixel(windowLength, width) : undefined);
  const timeNow = () => (clock ? clock.get() : currentTime);

  useEffect(() => {
    const element = elementRef.current;
    if (!element) return;
    const onWheel = (event: WheelEvent) => {
      const { props: now, span: total, window } = latest.current;
      if (!now.onWindowChange || !(total > 0)) return;
      const box = element.getBoundingClientRect();
      const fraction = box.width > 0 ? (event.clientX - box.left) / box.width : 0;
      const next = wheelWindow(window, { deltaY: event.deltaY, shiftKey: event.shiftKey, zoomKey: event.ctrlKey || event.metaKey }, fraction, total);
      if (!next) return;
      event.preventDefault();
      now.onWindowChange(next.start, next.length);
    };
    // Not passive: a zoom or pan must keep the page from scrolling or zooming.
    element.addEventListener('wheel', onWheel, { passive: false });
    return () => element.removeEventListener('wheel', onWheel);
  }, []);

  const timeAt = (event: PointerEvent<HTMLDivElement>) => {
    const box = event.currentTarget.getBoundingClientRect();
    return compositePointerTime(event.clientX, box.left, box.width, window_);
  };

  const release = (event: PointerEvent<HTMLDivElement>) => {
    const pressed = pressTime.current;
    if (pressed === null) return;
    pressTime.current = null;
    const outcome = compositeRelease(pressed, timeAt(event));
    if ('selection' in outcome) {
      props.onSelectionChange?.(outcome.selection);
    } else {
      props.onSelectionChange?.(null);
      props.onSeek?.(outcome.seek);
    }
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === 'ArrowLeft') props.onSeek?.(Math.max(0, timeNow() - ARROW_STEP_SEC));
    else if (event.key === 'ArrowRight') props.onSeek?.(Math.min(span, timeNow() + ARROW_STEP_SEC));
    else return;
    // Handled here, so the window's own keys leave this press alone.
    event.preventDefault();
  };

  const legend = channels.filter((layer) => layer.enabled);

  return (
    <div
      ref={elementRef}
      role="slider"
      tabIndex={0}
      aria-label="Waveform seek"
      aria-valuemin={0}
      aria-valuemax={span}
      className="relative w-full cursor-pointer touch-none select-none rounded-md focus-visible:outline-2 focus-visible:outline-link"
      style={{ height }}
      onKeyDown={onKeyDown}
      onPointerDown={(event) => {
        if (event.button !== 0) return;
        const time = timeAt(event);
        pressTime.current = time;
        props.onSeek?.(time);
      }}
      onPointerMove={(event) => {
        const pressed = pressTime.current;
        if (pressed === null || !props.onSelectionChange) return;
        const time = timeAt(event);
        if (isCompositeDrag(pressed, time)) props.onSelectionChange(rangeBetween(pressed, time));
      }}
      onPointerUp={release}
      onPointerLeave={release}
    >
      <canvas
        ref={canvasRef}
        data-testid="composite-waveform"
        width={Math.floor(width * pixelRatio)}
        height={Math.floor(height * pixelRatio)}
        style={{ width: '100%', height, display: 'block' }}
      />
      <PlayheadLine ref={playheadRef} testId="composite-playhead" {...COMPOSITE_PLAYHEAD} />
      {legend.length > 0 && (
        <div data-testid="composite-legend" className="pointer-events-none absolute right-1 bottom-1 flex gap-1">
          {legend.map((layer) => {
            const hidden = layer.showOnComposite === false;
            return (
              <span
                key={layer.channelIndex}
                title={hidden ? `${layer.label} (hidden on waveform)` : layer.label}
                className="block size-2 rounded-full"
                style={{ backgroundColor: layer.color, opacity: hidden ? 0.25 : 1 }}
              />
            );
          })}
        </div>
      )}
    </div>
  );
}
