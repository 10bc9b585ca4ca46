import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useLiveLevel } from './levelMeter';

// Frames run by hand, so the test sees which frames the meter asks for.
let frames = new Map<number, FrameRequestCallback>();
let nextFrame = 1;
let now = 0;
const runFrame = () => {
  now += 16;
  const due = [...frames.values()];
  frames = new Map();
  for (const callback of due) callback(now);
};

// An element whose output capture the fake analyser reads as `signal`.
function playingElement() {
  const element = document.createElement('audio');
  let paused = true;
  Object.defineProperty(element, 'paused', { get: () => paused });
  const stream = { getAudioTracks: () => [{}], getTracks: () => [{ stop() {} }], addEventListener() {}, removeEventListener() {} };
  Object.assign(element, {
    captureStream: () => stream,
    play() {
      paused = false;
      element.dispatchEvent(new Event('play'));
      return Promise.resolve();
    },
    pause() {
      paused = true;
      element.dispatchEvent(new Event('pause'));
    },
  });
  return element;
}

class FakeAudioContext {
  createAnalyser() {
    return { fftSize: 2048, smoothingTimeConstant: 0, getFloatTimeDomainData: (samples: Float32Array) => samples.fill(signal.value) };
  }
  createMediaStreamSource() {
    return { connect() {}, disconnect() {} };
  }
  resume = () => Promise.resolve();
  close = () => Promise.resolve();
}
const signal = { value: 0 };

describe('the live level meter', () => {
  beforeEach(() => {
    frames = new Map();
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => {
      frames.set(nextFrame, callback);
      return nextFrame++;
    });
    vi.stubGlobal('cancelAnimationFrame', (id: number) => frames.delete(id));
    vi.stubGlobal('AudioContext', FakeAudioContext);
  });
  afterEach(() => vi.unstubAllGlobals());

  it('reads the output while playing, falls to rest once paused, and asks for no frame until the next play', () => {
    const element = playingElement();
    const { result, unmount } = renderHook(() => useLiveLevel(element, 'a.wav'));
    // Paused from the start: nothing to read.
    act(runFrame);
    expect(frames.size).toBe(0);
    expect(result.current).toBe(0);

    signal.value = 0.2;
    act(() => void element.play());
    for (let i = 0; i < 10; i++) act(runFrame);
    expect(result.current).toBeGreaterThan(0);
    expect(frames.size).toBe(1);

    // Paused: the element falls silent, the meter eases down to 0 and stops asking for frames.
    signal.value = 0;
    act(() => element.pause());
    for (let i = 0; i < 200 && frames.size > 0; i++) act(runFrame);
    expect(frames.size).toBe(0);
    expect(result.current).toBe(0);

    signal.value = 0.2;
    act(() => void element.play());
    act(runFrame);
    act(runFrame);
    expect(result.current).toBeGreaterThan(0);
    unmount();
    expect(frames.size).toBe(0);
  });
});
