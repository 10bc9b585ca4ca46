import { Pause, Play, X } from 'lucide-react';
import { type PointerEvent, useEffect, useRef, useState } from 'react';
import { AudioSyncProvider, type AudioSyncOperations, type TimeRange, useAudioSyncSelector, useAudioSyncStore } from './audioSync';
import {
  ANALYSER_FFT_SIZE,
  ANALYSER_SMOOTHING,
  appendLevel,
  drawablePeaks,
  END_TOLERANCE_SEC,
  formatPreviewTime,
  METER_BASELINE_COLOR,
  METER_LINE_COLOR,
  meterGeometry,
  type MixPeaks,
  mixWaveformGeometry,
  PANEL_WIDTH,
  previewPlacement,
  previewRange,
  rootMeanSquare,
  type ScreenPoint,
  WAVEFORM_BACKGROUND,
  WAVEFORM_BIN_COLOR,
  WAVEFORM_PLAYHEAD_COLOR,
} from './selectionPreview';

export interface SelectionPreviewDialogProps {
  /** A playable URL of the mix. */
  src: string;
  range: TimeRange;
  /** Where the panel opens, below this point; the bottom right corner without one. */
  anchor?: ScreenPoint;
  mixPeaks?: MixPeaks;
  onClose(): void;
}

// Drawing-buffer sizes; the canvases stretch to the panel's width.
const METER_SIZE = { width: 288, height: 36 };
const WAVEFORM_SIZE = { width: 288, height: 64 };

/**
 * Plays a selected range of the mix in a floating panel, with a level meter,
 * a position bar to scrub and the range's waveform. It has a playback state
 * of its own, so it never moves the page's position or play state.
 */
export function SelectionPreviewDialog(props: SelectionPreviewDialogProps) {
  return (
    <AudioSyncProvider>
      <PreviewPanel {...props} />
    </AudioSyncProvider>
  );
}

type CaptureElement = HTMLAudioElement & { captureStream?: () => MediaStream; mozCaptureStream?: () => MediaStream };

interface Meter {
  context: AudioContext;
  source: MediaStreamAudioSourceNode;
  analyser: AnalyserNode;
  stream: MediaStream;
  bytes: Uint8Array<ArrayBuffer>;
}

// The element's output as an analysed stream, where the web view can capture
// it (WebKitGTK cannot: the meter then stays flat).
function captureMeter(audio: CaptureElement): Meter | null {
  const capture = audio.captureStream ?? audio.mozCaptureStream;
  if (typeof capture !== 'function') return null;
  try {
    const stream = capture.call(audio);
    if (stream.getAudioTracks().length === 0) return null;
    const context = new AudioContext();
    const source = context.createMediaStreamSource(stream);
    const analyser = context.createAnalyser();
    analyser.fftSize = ANALYSER_FFT_SIZE;
    analyser.smoothingTimeConstant = ANALYSER_SMOOTHING;
    source.connect(analyser);
    context.resume().catch(() => {});
    return { context, source, analyser, stream, bytes: new Uint8Array(ANALYSER_FFT_SIZE / 2) };
  } catch {
    return null;
  }
}

function stopMeter(meter: Meter) {
  meter.source.disconnect();
  for (const track of meter.stream.getTracks()) track.stop();
  meter.context.close().catch(() => {});
}

function drawMeter(canvas: HTMLCanvasElement | null, history: readonly number[]) {
  const context = canvas?.getContext('2d');
  if (!canvas || !context) return;
  const { width, height } = canvas;
  const { baselineY, points } = meterGeometry(history, width, height);
  context.clearRect(0, 0, width, height);
  context.strokeStyle = METER_BASELINE_COLOR;
  context.lineWidth = 1;
  context.beginPath();
  context.moveTo(0, baselineY);
  context.lineTo(width, baselineY);
  context.stroke();
  if (points.length === 0) return;
  context.strokeStyle = METER_LINE_COLOR;
  context.lineWidth = 1.25;
  context.beginPath();
  points.forEach(({ x, y }, i) => (i === 0 ? context.moveTo(x, y) : context.lineTo(x, y)));
  context.stroke();
}

function drawWaveform(canvas: HTMLCanvasElement | null, peaks: MixPeaks, range: { start: number; end: number }, previewTime: number) {
  const context = canvas?.getContext('2d');
  if (!canvas || !context) return;
  const { width, height } = canvas;
  const { lines, playheadX } = mixWaveformGeometry(peaks, range, previewTime, width, height);
  context.clearRect(0, 0, width, height);
  context.fillStyle = WAVEFORM_BACKGROUND;
  context.fillRect(0, 0, width, height);
  context.strokeStyle = WAVEFORM_BIN_COLOR;
  context.lineWidth = 1;
  context.beginPath();
  for (const { x, y1, y2 } of lines) {
    context.moveTo(x, y1);
    context.lineTo(x, y2);
  }
  context.stroke();
  context.strokeStyle = WAVEFORM_PLAYHEAD_COLOR;
  context.lineWidth = 1.5;
  context.beginPath();
  context.moveTo(playheadX, 0);
  context.lineTo(playheadX, height);
  context.stroke();
}

// Resolves once the element holds data for its current position; never
// after an error, which ends the preview silently.
function dataReady(audio: HTMLAudioElement, on: (name: string, listener: () => void) => void): Promise<void> {
  return new Promise((resolve) => {
    if (audio.readyState >= HTMLMediaElement.HAVE_CURRENT_DATA) return resolve();
    let failed = false;
    on('error', () => {
      failed = true;
    });
    const ready = () => {
      if (!failed) resolve();
    };
    on('loadeddata', ready);
    on('canplay', ready);
  });
}

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

function useViewportSize() {
  const [size, setSize] = useState(() => ({ width: window.innerWidth, height: window.innerHeight }));
  useEffect(() => {
    const onResize = () => setSize({ width: window.innerWidth, height: window.innerHeight });
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  return size;
}

function PreviewPanel({ src, range, anchor, mixPeaks, onClose }: SelectionPreviewDialogProps) {
  const { start, end, length } = previewRange(range);
  const store = useAudioSyncStore();
  const previewTime = useAudioSyncSelector((sync) => sync.currentTime);
  const isPlaying = useAudioSyncSelector((sync) => sync.isPlaying);
  const duration = useAudioSyncSelector((sync) => sync.duration);
  const viewport = useViewportSize();
  const audioRef = useRef<HTMLAudioElement>(null);
  const meterRef = useRef<HTMLCanvasElement>(null);
  const waveformRef = useRef<HTMLCanvasElement>(null);
  const scrubbing = useRef(false);
  const barRef = useRef<HTMLDivElement>(null);

  // Loading, the playback mirror and the meter, for one source and range;
  // a new source or range starts over on a fresh element.
  useEffect(() => {
    const audio = audioRef.current;
    if (!audio) return;
    const sync: AudioSyncOperations = store.get();
    const listeners: [string, () => void][] = [];
    const on = (name: string, listener: () => void) => {
      audio.addEventListener(name, listener);
      listeners.push([name, listener]);
    };
    let live = true;
    let meter: Meter | null = null;
    let meterTried = false;
    let history: number[] = [];
    let frame = 0;

    const tick = () => {
      let level = 0;
      if (meter) {
        meter.analyser.getByteTimeDomainData(meter.bytes);
        level = rootMeanSquare(meter.bytes);
      }
      history = appendLevel(history, level);
      drawMeter(meterRef.current, history);
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);

    const mirror = () => {
      on('timeupdate', () => {
        sync.setTimeExternal(Math.min(length, Math.max(0, audio.currentTime - start)), 'preview');
        if (audio.currentTime < end - END_TOLERANCE_SEC) return;
        audio.pause();
        audio.currentTime = start;
        sync.setTimeExternal(0, 'preview-end');
        sync.setPlaying(false, 'preview-end');
      });
      on('play', () => {
        sync.setPlaying(true, 'preview');
        if (meterTried) return;
        meterTried = true;
        meter = captureMeter(audio);
      });
      on('pause', () => sync.setPlaying(false, 'preview'));
    };

    (async () => {
      audio.pause();
      audio.src = src;
      await dataReady(audio, on);
      if (!live) return;
      audio.currentTime = start;
      sync.registerDuration(length);
      sync.setTimeExternal(0, 'preview-init');
      await nextFrame();
      await nextFrame();
      if (!live) return;
      mirror();
      audio.volume = 1;
      audio.muted = false;
      audio.play()?.catch(() => {});
    })();

    return () => {
      live = false;
      cancelAnimationFrame(frame);
      if (meter) stopMeter(meter);
      for (const [name, listener] of listeners) audio.removeEventListener(name, listener);
      audio.pause();
      audio.removeAttribute('src');
      audio.load();
      history = [];
    };
  }, [src, start, end, length, store]);

  useEffect(() => {
    if (drawablePeaks(mixPeaks)) drawWaveform(waveformRef.current, mixPeaks, { start, end }, previewTime);
  }, [mixPeaks, start, end, previewTime]);

  const scrubTo = (event: PointerEvent<HTMLDivElement>) => {
    const audio = audioRef.current;
    const bar = barRef.current;
    if (!audio || !bar) return;
    const box = bar.getBoundingClientRect();
    const fraction = box.width > 0 ? Math.min(1, Math.max(0, (event.clientX - box.left) / box.width)) : 0;
    audio.currentTime = start + fraction * length;
    store.get().setTimeExternal(fraction * length, 'preview-scrub');
  };

  const togglePlay = () => {
    const audio = audioRef.current;
    if (!audio) return;
    if (audio.paused) audio.play()?.catch(() => {});
    else audio.pause();
  };

  const shownLength = duration > 0 ? duration : length;
  const position = duration > 0 ? Math.min(1000, Math.max(0, Math.round((previewTime / duration) * 1000))) : 0;

  return (
    <div
      role="dialog"
      aria-label="Selection audio preview"
      style={{ ...previewPlacement(anchor, viewport), width: PANEL_WIDTH }}
      className="fixed z-(--layer-preview) rounded-lg border border-line bg-surface p-3 text-ink shadow-xl"
    >
      <div className="flex items-start justify-between gap-2">
        <div>
          <h2 className="text-sm font-semibold">Selection preview</h2>
          <p className="text-xs text-ink-subtle">
            Mix · {formatPreviewTime(start)} – {formatPreviewTime(end)}
          </p>
        </div>
        <button
          type="button"
          aria-label="Close preview"
          onClick={onClose}
          className="inline-flex size-7 items-center justify-center rounded-md text-ink-muted hover:bg-surface-raised hover:text-ink focus-visible:outline-2 focus-visible:outline-link"
        >
          <X size={16} aria-hidden />
        </button>
      </div>
      {drawablePeaks(mixPeaks) && (
        <canvas
          ref={waveformRef}
          role="img"
          aria-label="Waveform for selection"
          width={WAVEFORM_SIZE.width}
          height={WAVEFORM_SIZE.height}
          className="mt-2 h-16 w-full rounded-md"
        />
      )}
      <div className="mt-3 flex items-center gap-3">
        <button
          type="button"
          aria-label={isPlaying ? 'Pause preview' : 'Play preview'}
          onClick={togglePlay}
          className="inline-flex size-9 shrink-0 items-center justify-center rounded-full bg-accent text-on-accent hover:bg-accent-strong focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-link"
        >
          {isPlaying ? <Pause size={16} aria-hidden /> : <Play size={16} aria-hidden />}
        </button>
        <div className="min-w-0 flex-1">
          <div
            ref={barRef}
            role="slider"
            aria-label="Preview position"
            aria-valuemin={0}
            aria-valuemax={1000}
            aria-valuenow={position}
            onPointerDown={(event) => {
              event.currentTarget.setPointerCapture?.(event.pointerId);
              scrubbing.current = true;
              scrubTo(event);
            }}
            onPointerMove={(event) => {
              if (scrubbing.current) scrubTo(event);
            }}
            onPointerUp={() => {
              scrubbing.current = false;
            }}
            onPointerCancel={() => {
              scrubbing.current = false;
            }}
            className="relative h-2 cursor-pointer touch-none rounded-full bg-surface-raised"
          >
            <div className="absolute inset-y-0 left-0 rounded-full bg-accent" style={{ width: `${position / 10}%` }} />
          </div>
          <div className="mt-1 flex justify-between text-xs tabular-nums text-ink-muted">
            <span>{formatPreviewTime(previewTime)}</span>
            <span>{formatPreviewTime(shownLength)}</span>
          </div>
        </div>
      </div>
      <canvas
        ref={meterRef}
        role="img"
        aria-label="Preview level"
        width={METER_SIZE.width}
        height={METER_SIZE.height}
        className="mt-2 h-9 w-full"
      />
      <audio
        key={`${src}|${start}|${end}`}
        ref={audioRef}
        preload="metadata"
        crossOrigin="anonymous"
        aria-label="Selection preview"
        hidden
      />
    </div>
  );
}
