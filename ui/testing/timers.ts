// Fake-timer helpers: the page's fixed waits (reloads, polls, paints) pass
// only when a test moves the clock, inside act() so React settles after each step.

import { act } from '@testing-library/react';
import { vi } from 'vitest';

/** Fake timers, animation frames and Date, from a fixed start. */
export function useFakeClock(start = new Date('2026-03-02T09:00:00Z')): void {
  vi.useFakeTimers({ now: start });
}

/** Lets pending promises and zero-delay timers run. */
export const flush = () => advance(0);

/** Moves the fake clock on by ms, running every timer that falls due. */
export const advance = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
