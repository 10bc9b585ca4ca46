import { describe, expect, it } from 'vitest';
import { SPLASH_MS, splashGreys, splashProgress } from './splash';

describe('the splash fade', () => {
  it.each([
    [0, 0, 0],
    [600, 0.5, 0.5 ** 0.6],
    [1200, 1, 1],
    [5000, 1, 1],
  ])('at %i ms: linear %f, shown %f', (elapsed, linear, shown) => {
    const progress = splashProgress(elapsed);
    expect(progress.linear).toBeCloseTo(linear, 10);
    expect(progress.shown).toBeCloseTo(shown, 10);
  });

  it('lasts 1200 ms', () => {
    expect(SPLASH_MS).toBe(1200);
    expect(splashProgress(1199).linear).toBeLessThan(1);
  });

  it.each([
    // p, background, text
    [0, 255, 0],
    [0.25, 226, 31],
    [0.5, 143, 125],
    [0.75, 67, 219],
    [1, 42, 250],
  ])('at shown progress %f: background %i, text %i', (p, background, text) => {
    expect(splashGreys(p)).toEqual({ background, text });
  });
});
