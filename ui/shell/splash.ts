// The splash's grey fade as pure functions of time, so its timing and colours
// can be checked with concrete numbers.

export const SPLASH_MS = 1200;

/** The shown progress at an elapsed time: linear progress (at most 1) raised to the power 0.6. */
export function splashProgress(elapsedMs: number): { linear: number; shown: number } {
  const linear = Math.min(1, Math.max(0, elapsedMs / SPLASH_MS));
  return { linear, shown: linear ** 0.6 };
}

/** Background and text grey (0 to 255, the same for red, green and blue) at shown progress p. */
export function splashGreys(p: number): { background: number; text: number } {
  const eased = p < 0.5 ? 2 * p * p : -1 + (4 - 2 * p) * p;
  const base = Math.round(255 - 208 * eased);
  return { background: Math.round(base * (1 - 0.1 * eased)), text: Math.round(250 * eased) };
}
