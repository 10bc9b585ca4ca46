// The composite waveform panning across a three-hour recording of four
// channels × 4000 bins, one window step per animation frame, beside a bare
// canvas that draws the same visible bins with no component around it. The
// runner (run.mjs) reads the figures from window.kivBench.

import { useState } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { channelColor, type ChannelPeakLayer, CompositeChannelWaveform } from '../../playback';
import '../../styles.css';

const DURATION_SEC = 3 * 60 * 60;
const BINS = 4000;
const CHANNELS = 4;
const WIDTH = 1200;
const HEIGHT = 64;
const WARMUP_FRAMES = 30;
const FRAMES = 300;
/** Window lengths: the control bar's default 22 s, then ever wider, up to the whole recording. */
const WINDOWS_SEC = [22, 600, 3600, DURATION_SEC];

export interface Figures {
  windowSec: number;
  visibleBins: number;
  /** Milliseconds per frame: the scripted work (composite: React render and draw; bare: draw). */
  workMs: number[];
  /** Milliseconds between the animation frames, paint included. */
  frameMs: number[];
}

declare global {
  interface Window {
    kivBench?: { done: boolean; pixelRatio: number; results: { composite: Figures; bare: Figures }[]; error?: string };
  }
}

// A speech-like level per bin: bursts and pauses, reproducible run to run.
function layers(): ChannelPeakLayer[] {
  let seed = 7;
  const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  return Array.from({ length: CHANNELS }, (_, index) => {
    const min = new Float32Array(BINS);
    const max = new Float32Array(BINS);
    for (let i = 0; i < BINS; i++) {
      const level = (random() < 0.3 ? 0.02 : 0.6) * (0.4 + 0.6 * random()) * (index === 3 ? 0.05 : 1);
      max[i] = level;
      min[i] = -level * (0.8 + 0.2 * random());
    }
    return { min, max, duration: DURATION_SEC, color: channelColor(index), enabled: true, label: `Channel ${index + 1}`, channelIndex: index, showOnComposite: true, volume: 1 };
  });
}

const channels = layers();

interface View {
  start: number;
  length: number;
  time: number;
}

let setCompositeView: (view: View) => void = () => {};

function Composite() {
  const [view, setView] = useState<View>({ start: 0, length: WINDOWS_SEC[0], time: 0 });
  setCompositeView = setView;
  return (
    <CompositeChannelWaveform
      channels={channels}
      currentTime={view.time}
      duration={DURATION_SEC}
      windowStartSec={view.start}
      windowDurationSec={view.length}
      onWindowChange={() => {}}
      height={HEIGHT}
    />
  );
}

// The same visible bins straight onto a canvas: the floor under any component.
function drawBare(context: CanvasRenderingContext2D, { start, length }: View) {
  context.globalAlpha = 1;
  context.fillStyle = '#0f172a';
  context.fillRect(0, 0, WIDTH, HEIGHT);
  const first = Math.floor((start / DURATION_SEC) * BINS);
  const last = Math.min(BINS, Math.max(first + 1, Math.ceil(((start + length) / DURATION_SEC) * BINS)));
  const step = WIDTH / (last - first);
  const scale = 40;
  const centre = HEIGHT / 2;
  for (const layer of channels) {
    context.globalAlpha = 0.85;
    context.fillStyle = layer.color;
    for (let i = first; i < last; i++) {
      const top = centre - Math.abs(layer.max[i]) * scale;
      context.fillRect((i - first) * step, top, Math.max(0.5, step - 0.5), centre + Math.abs(layer.min[i]) * scale - top);
    }
  }
}

const nextFrame = () => new Promise<number>((resolve) => requestAnimationFrame(resolve));
const visibleBins = (length: number) => Math.min(BINS, Math.ceil((length / DURATION_SEC) * BINS) + 1);

// One pan from the start to the end of the recording, FRAMES steps, each in its own frame.
async function pan(windowSec: number, show: (view: View) => void): Promise<Figures> {
  const workMs: number[] = [];
  const frameMs: number[] = [];
  const travel = Math.max(0, DURATION_SEC - windowSec);
  let last = await nextFrame();
  for (let i = 0; i < WARMUP_FRAMES + FRAMES; i++) {
    const step = (i % FRAMES) / (FRAMES - 1);
    const start = travel * step;
    // The playhead moves too, so the whole window redraws every frame.
    const view = { start, length: windowSec, time: start + windowSec * step };
    const before = performance.now();
    show(view);
    const after = performance.now();
    const now = await nextFrame();
    if (i >= WARMUP_FRAMES) {
      workMs.push(after - before);
      frameMs.push(now - last);
    }
    last = now;
  }
  return { windowSec, visibleBins: visibleBins(windowSec), workMs, frameMs };
}

async function run() {
  // Mounted, and past the composite's second measurement 100 ms after mount.
  await new Promise((resolve) => setTimeout(resolve, 300));
  const bareCanvas = document.getElementById('bare') as HTMLCanvasElement;
  const pixelRatio = window.devicePixelRatio || 1;
  bareCanvas.width = WIDTH * pixelRatio;
  bareCanvas.height = HEIGHT * pixelRatio;
  const bare = bareCanvas.getContext('2d')!;
  bare.setTransform(pixelRatio, 0, 0, pixelRatio, 0, 0);
  const results = [];
  for (const windowSec of WINDOWS_SEC) {
    const composite = await pan(windowSec, (view) => flushSync(() => setCompositeView(view)));
    const drawn = await pan(windowSec, (view) => drawBare(bare, view));
    results.push({ composite, bare: drawn });
  }
  window.kivBench = { done: true, pixelRatio, results };
}

const root = document.getElementById('root')!;
createRoot(root).render(
  <div style={{ width: WIDTH, padding: 0 }}>
    <Composite />
    <canvas id="bare" style={{ width: WIDTH, height: HEIGHT, display: 'block', marginTop: 8 }} />
  </div>,
);
run().catch((error: unknown) => {
  window.kivBench = { done: true, pixelRatio: window.devicePixelRatio, results: [], error: String(error) };
});
