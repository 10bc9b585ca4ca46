import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useLiveLevel } from './levelMeter';

// Timers run by hand, so the test sees whether the meter keeps one going and asks for no frame.
const step = () => vi.advanceTimersByTime(70);
const waiting = () => vi.getTimerCount();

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
  const frames = vi.fn();
  beforeEach(() => {
    vi.useFakeTimers();
    frames.mockClear();
    vi.stubGlobal('requestAnimationFrame', frames);
    vi.stubGlobal('AudioContext', FakeAudioContext);
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it('reads the output while playing, falls to rest once paused, and keeps no timer until the next play', () => {
    const element = playingElement();
    const { result, unmount } = renderHook(() => useLiveLevel(element, 'a.wav'));
    // Paused from the start: nothing to read.
    act(step);
    expect(waiting()).toBe(0);
    expect(result.current).toBe(0);

    signal.value = 0.2;
    act(() => void element.play());
    for (let i = 0; i < 10; i++) act(step);
    expect(result.current).toBeGreaterThan(0);
    expect(waiting()).toBe(1);

    // Paused: the element falls silent, the meter eases down to 0 and stops its timer.
    const playing = result.current;
    signal.value = 0;
    act(() => element.pause());
    act(step);
    expect(result.current).toBeGreaterThan(0);
    expect(result.current).toBeLessThan(playing);
    for (let i = 0; i < 200 && waiting() > 0; i++) act(step);
    expect(waiting()).toBe(0);
    expect(result.current).toBe(0);

    signal.value = 0.2;
    act(() => void element.play());
    act(step);
    act(step);
    expect(result.current).toBeGreaterThan(0);
    unmount();
    expect(waiting()).toBe(0);
    expect(frames).not.toHaveBeenCalled();
  });
});
