import { Bookmark, Pause, Play, Scissors } from 'lucide-react';
import { type MouseEvent, useEffect, useRef, useState } from 'react';
import { type Checkpoint, formatSecondsShort } from '../transcript';
import { useAudioSync } from './audioSync';
import { fractionTime, paintSingleWaveform } from './playerDraw';
import type { Float32Peaks } from './waveformSource';

export const SPEEDS = [0.5, 0.75, 1, 1.25, 1.5, 2] as const;
export const CHECKPOINT_NOTE_PROMPT = 'Add a note for this checkpoint (optional):';
export const SELECTION_FIRST = 'Please make a selection first';
const CANVAS_HEIGHT = 128;
/** How far the shared position may drift from the element before the element is moved. */
const DRIFT_SEC = 0.1;

export interface SingleFilePlayerProps {
  audioUrl: string;
  peaks: Float32Peaks | null;
  /** The record's duration, used until peaks give one. */
  duration?: number | null;
  checkpoints: readonly Checkpoint[];
  onAddCheckpoint(time: number, note?: string): void;
  onTranscribeSelection(start: number, end: number): void;
  audioTimeToLocalTime(seconds: number): string;
}

const seconds2 = (value: number) => `${value.toFixed(2)}s`;

/** One audio element with a drawn waveform, a selection, checkpoints and a speed choice. */
export function SingleFilePlayer({
  audioUrl,
  peaks,
  duration,
  checkpoints,
  onAddCheckpoint,
  onTranscribeSelection,
  audioTimeToLocalTime,
}: SingleFilePlayerProps) {
  const sync = useAudioSync();
  const { currentTime, isPlaying, selection, seek, setPlaying, setSelection, registerDuration } = sync;
  const total = peaks?.duration ?? (duration && duration > 0 ? duration : 0);
  const [speed, setSpeed] = useState(1);
  const [element, setElement] = useState<HTMLAudioElement | null>(null);
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const dragFrom = useRef<number | null>(null);
  const speedRef = useRef(speed);
  speedRef.current = speed;

  useEffect(() => registerDuration(total), [total, registerDuration]);

  useEffect(() => {
    const audio = new Audio();
    // Web Audio and the file server's CORS answer both need it.
    audio.crossOrigin = 'anonymous';
    audio.preload = 'auto';
    audio.playbackRate = speedRef.current;
    audio.src = audioUrl;
    const onTime = () => seek(audio.currentTime, 'audio');
    // The shared state would otherwise stay "playing" past the end.
    const onEnded = () => setPlaying(false, 'audio');
    audio.addEventListener('timeupdate', onTime);
    audio.addEventListener('ended', onEnded);
    setElement(audio);
    return () => {
      audio.pause();
      audio.removeEventListener('timeupdate', onTime);
      audio.removeEventListener('ended', onEnded);
      setElement(null);
    };
  }, [audioUrl, seek, setPlaying]);

  useEffect(() => {
    if (element) element.playbackRate = speed;
  }, [element, speed]);

  useEffect(() => {
    if (!element) return;
    if (isPlaying) element.play()?.catch((reason: unknown) => console.error('Audio play failed', reason));
    else element.pause();
  }, [element, isPlaying]);

  useEffect(() => {
    if (element && Math.abs(element.currentTime - currentTime) > DRIFT_SEC) element.currentTime = currentTime;
  }, [element, currentTime]);

  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas || !peaks) return;
    const ratio = window.devicePixelRatio || 1;
    const width = Math.max(1, Math.round((canvas.clientWidth || canvas.parentElement?.clientWidth || 600) * ratio));
    const height = Math.round(CANVAS_HEIGHT * ratio);
    if (canvas.width !== width) canvas.width = width;
    if (canvas.height !== height) canvas.height = height;
    const ctx = canvas.getContext('2d');
    if (!ctx) return;
    paintSingleWaveform(ctx, {
      width,
      height,
      peaks,
      duration: total,
      selection,
      checkpointTimes: checkpoints.map((checkpoint) => checkpoint.time),
      position: currentTime,
    });
  }, [peaks, total, selection, checkpoints, currentTime]);

  const timeAt = (event: MouseEvent<HTMLCanvasElement>) => {
    const rect = event.currentTarget.getBoundingClientRect();
    return fractionTime(rect.width > 0 ? (event.clientX - rect.left) / rect.width : 0, total);
  };
  const hasSelection = !!selection && selection.end > selection.start;
  const requireSelection = () => {
    if (!selection || !(selection.end > selection.start)) {
      window.alert(SELECTION_FIRST);
      return null;
    }
    return selection;
  };

  const playSelection = () => {
    const range = requireSelection();
    if (!range) return;
    seek(range.start, 'waveform');
    setPlaying(!isPlaying, 'waveform');
  };
  const addCheckpoint = () => {
    const answer = window.prompt(CHECKPOINT_NOTE_PROMPT);
    onAddCheckpoint(currentTime, answer ? answer : undefined);
  };
  const transcribeSelection = () => {
    const range = requireSelection();
    if (!range) return;
    if (window.confirm(`Transcribe selection from ${formatSecondsShort(range.end - range.start)}?`)) onTranscribeSelection(range.start, range.end);
  };

  return (
    <section data-testid="single-file-player" className="space-y-3 rounded-lg border border-line bg-surface p-4 text-sm text-ink">
      <div className="relative w-full" style={{ height: CANVAS_HEIGHT }}>
        <canvas
          ref={canvasRef}
          data-testid="single-waveform"
          className="block h-full w-full cursor-crosshair rounded"
          style={{ width: '100%', height: CANVAS_HEIGHT }}
          onMouseDown={(event) => {
            const at = timeAt(event);
            dragFrom.current = at;
            setSelection({ start: at, end: at }, 'waveform');
          }}
          onMouseMove={(event) => {
            if (dragFrom.current === null) return;
            const at = timeAt(event);
            const from = dragFrom.current;
            setSelection({ start: Math.min(from, at), end: Math.max(from, at) }, 'waveform');
          }}
          onMouseUp={() => (dragFrom.current = null)}
          onMouseLeave={() => (dragFrom.current = null)}
          onClick={(event) => seek(timeAt(event), 'waveform')}
        />
        {!peaks && (
          <div className="absolute inset-0 flex items-center justify-center rounded bg-gray-800 text-ink-muted">Loading waveform…</div>
        )}
      </div>

      <div className="flex flex-wrap items-center gap-2">
        <button
          type="button"
          className="flex items-center gap-1 rounded bg-blue-600 px-3 py-1 font-medium text-white disabled:opacity-50"
          disabled={!audioUrl}
          onClick={() => setPlaying(!isPlaying, 'waveform')}
        >
          {isPlaying ? <Pause size={14} aria-hidden="true" /> : <Play size={14} aria-hidden="true" />}
          {isPlaying ? 'Pause' : 'Play'}
        </button>
        <button type="button" className="rounded border border-line px-3 py-1 disabled:opacity-50" disabled={!hasSelection} onClick={playSelection}>
          Play Selection
        </button>
        <button type="button" className="flex items-center gap-1 rounded border border-line px-3 py-1" onClick={addCheckpoint}>
          <Bookmark size={14} aria-hidden="true" />
          Add Checkpoint
        </button>
        <button
          type="button"
          className="flex items-center gap-1 rounded border border-line px-3 py-1 disabled:opacity-50"
          disabled={!hasSelection}
          onClick={transcribeSelection}
        >
          <Scissors size={14} aria-hidden="true" />
          Transcribe Selection
        </button>
        <label className="ml-auto flex items-center gap-1">
          Speed:
          <select className="rounded border border-line bg-surface-raised px-1" value={speed} onChange={(event) => setSpeed(Number(event.target.value))}>
            {SPEEDS.map((value) => (
              <option key={value} value={value}>
                {value}×
              </option>
            ))}
          </select>
        </label>
      </div>

      <div className="flex flex-wrap gap-x-4 gap-y-1 font-mono text-xs text-ink-muted" data-testid="single-readouts">
        <span>Start {audioTimeToLocalTime(0)}</span>
        <span>→</span>
        <span>End {audioTimeToLocalTime(total)}</span>
        <span>Duration {formatSecondsShort(total)}</span>
        {Number.isFinite(currentTime) && (
          <span data-testid="single-current">
            Current: {audioTimeToLocalTime(currentTime)} ({seconds2(currentTime)})
          </span>
        )}
        {hasSelection && <span>Selection: {formatSecondsShort(selection.end - selection.start)}</span>}
      </div>

      {hasSelection && (
        <div data-testid="selection-active" className="rounded border border-blue-500/40 bg-blue-500/10 p-2 text-xs">
          <div className="font-semibold">Selection Active</div>
          <div>
            Start: {audioTimeToLocalTime(selection.start)} ({seconds2(selection.start)})
          </div>
          <div>
            End: {audioTimeToLocalTime(selection.end)} ({seconds2(selection.end)})
          </div>
          <div>Duration: {formatSecondsShort(selection.end - selection.start)}</div>
        </div>
      )}
    </section>
  );
}
