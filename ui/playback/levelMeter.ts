// The control bar's live output level of the main audio element. Where the
// web view can capture the element's output, the capture is analysed in a
// graph of its own and the element stays untouched; otherwise (WebKitGTK),
// or once the element has its shared graph anyway, the analyser taps that graph.

import { useEffect, useState } from 'react';
import { METER_FFT_SIZE, METER_SMOOTHING, meterLevel, smoothedLevel } from './controlBarRules';
import { existingMainElementGraph, mainElementGraph } from './mainElementGraph';

/** The shortest time between two shown levels: about fifteen a second. */
const LEVEL_SHOW_MS = 66;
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
    let renderedAt = -Infinity;
    let frame = 0;
    let running = false;
    let samples = new Float32Array(METER_FFT_SIZE);
    // Paused, the meter falls to rest and then waits for the next play: a
    // frame asked for each refresh would keep the page drawing for silence.
    const wake = () => {
      if (running) return;
      running = true;
      frame = requestAnimationFrame(tick);
    };
    const tick = (now: number) => {
      if (element.paused && shown < LEVEL_REST) {
        running = false;
        shown = 0;
        if (rendered !== 0) {
          rendered = 0;
          setLevel(0);
        }
        return;
      }
      frame = requestAnimationFrame(tick);
      // The mixer may give the element its graph after the capture began; the capture then goes quiet.
      if (reading && !onSharedGraph && existingMainElementGraph(element)) {
        reading.stop();
        open();
      }
      if (!reading) return;
      if (samples.length !== reading.analyser.fftSize) samples = new Float32Array(reading.analyser.fftSize);
      reading.analyser.getFloatTimeDomainData(samples);
      shown = smoothedLevel(shown, meterLevel(samples));
      // The level is eased every frame, but shown at the meter's own pace: a
      // repaint each frame costs the web view a core's tenth for nothing the eye follows.
      if (now - renderedAt < LEVEL_SHOW_MS && (shown === 0) === (rendered === 0)) return;
      if (Math.abs(shown - rendered) <= 1e-4 && (shown === 0) === (rendered === 0)) return;
      rendered = shown;
      renderedAt = now;
      setLevel(shown);
    };
    wake();
    element.addEventListener('play', wake);
    return () => {
      element.removeEventListener('play', wake);
      cancelAnimationFrame(frame);
      reading?.stop();
      setLevel(0);
    };
  }, [element, sourceKey]);

  return level;
}
