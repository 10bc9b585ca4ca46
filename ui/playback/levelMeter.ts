// The control bar's live output level of the main audio element. Where the
// web view can capture the element's output, the capture is analysed in a
// graph of its own and the element stays untouched; otherwise (WebKitGTK),
// or once the element has its shared graph anyway, the analyser taps that graph.

import { useEffect, useState } from 'react';
import { METER_FFT_SIZE, METER_SMOOTHING, meterLevel, smoothedLevel } from './controlBarRules';
import { existingMainElementGraph, mainElementGraph } from './mainElementGraph';

/** The time between two readings and shown levels: about fifteen a second. */
const LEVEL_SHOW_MS = 66;
/** The frame the meter's fall is measured in. */
const FRAME_MS = 1000 / 60;
/** A level below this reads as silence once the element is paused. */
const LEVEL_REST = 1e-3;

type CaptureElement = HTMLMediaElement & { captureStream?: () => MediaStream; mozCaptureStream?: () => MediaStream };

interface Reading {
  analyser: AnalyserNode;
  stop(): void;
}

function captureReading(element: CaptureElement): Reading | null {
  const capture = element.captureStream ?? element.mozCaptureStream;
  if (typeof capture !== 'function') return null;
  const stream = capture.call(element);
  const context = new AudioContext();
  const analyser = context.createAnalyser();
  analyser.fftSize = METER_FFT_SIZE;
  analyser.smoothingTimeConstant = METER_SMOOTHING;
  let source: MediaStreamAudioSourceNode | null = null;
  // The capture has no audio track until the element has loaded its source.
  const connect = () => {
    if (source || stream.getAudioTracks().length === 0) return;
    source = context.createMediaStreamSource(stream);
    source.connect(analyser);
  };
  connect();
  stream.addEventListener('addtrack', connect);
  // The capture is a copy of what the element already plays: analysed, not heard.
  context.resume().catch(() => {});
  return {
    analyser,
    stop() {
      stream.removeEventListener('addtrack', connect);
      source?.disconnect();
      for (const track of stream.getTracks()) track.stop();
      context.close().catch(() => {});
    },
  };
}

function sharedGraphReading(element: HTMLMediaElement): Reading {
  const graph = mainElementGraph(element);
  const analyser = graph.context.createAnalyser();
  analyser.fftSize = METER_FFT_SIZE;
  analyser.smoothingTimeConstant = METER_SMOOTHING;
  const untap = graph.tap(analyser);
  graph.resume().catch(() => {});
  return { analyser, stop: untap };
}

/**
 * The shown level (0..1) of `element`, rebuilt whenever `sourceKey` changes;
 * 0 while there is no element or no graph could be built.
 */
export function useLiveLevel(element: HTMLMediaElement | null, sourceKey: string | undefined): number {
  const [level, setLevel] = useState(0);

  useEffect(() => {
    if (!element || !sourceKey) return;
    let reading: Reading | null = null;
    let onSharedGraph = false;
    const open = () => {
      try {
        const shared = existingMainElementGraph(element) !== null;
        const opened = (!shared && captureReading(element)) || sharedGraphReading(element);
        reading = opened;
        onSharedGraph = existingMainElementGraph(element)?.context === opened.analyser.context;
      } catch {
        reading = null;
      }
    };
    open();
    let shown = 0;
    let rendered = 0;
    let readAt = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let samples = new Float32Array(METER_FFT_SIZE);
    // Read on a timer at the meter's own pace, not each frame: a frame asked
    // for only to read the analyser makes the web view update the whole page.
    // Paused, the meter falls to rest and then waits for the next play.
    const wake = () => {
      if (timer !== undefined) return;
      readAt = performance.now();
      timer = setTimeout(tick, LEVEL_SHOW_MS);
    };
    const tick = () => {
      timer = undefined;
      if (element.paused && shown < LEVEL_REST) {
        shown = 0;
        if (rendered !== 0) {
          rendered = 0;
          setLevel(0);
        }
        return;
      }
      timer = setTimeout(tick, LEVEL_SHOW_MS);
      const now = performance.now();
      const frames = (now - readAt) / FRAME_MS;
      readAt = now;
      // The mixer may give the element its graph after the capture began; the capture then goes quiet.
      if (reading && !onSharedGraph && existingMainElementGraph(element)) {
        reading.stop();
        open();
      }
      if (!reading) return;
      if (samples.length !== reading.analyser.fftSize) samples = new Float32Array(reading.analyser.fftSize);
      reading.analyser.getFloatTimeDomainData(samples);
      shown = smoothedLevel(shown, meterLevel(samples), frames);
      if (Math.abs(shown - rendered) <= 1e-4 && (shown === 0) === (rendered === 0)) return;
      rendered = shown;
      setLevel(shown);
    };
    wake();
    element.addEventListener('play', wake);
    return () => {
      element.removeEventListener('play', wake);
      clearTimeout(timer);
      reading?.stop();
      setLevel(0);
    };
  }, [element, sourceKey]);

  return level;
}
