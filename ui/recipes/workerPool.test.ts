import { describe, expect, it } from 'vitest';
import { mapWithLimit } from './workerPool';

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((res) => {
    resolve = res;
  });
  return { promise, resolve };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('the bounded worker pool', () => {
  it.each([
    [5, 2, 2],
    [5, 3, 3],
    [2, 3, 2],
    [4, 0, 1],
  ])('over %i items with limit %i has at most %i calls in flight and keeps list order', async (count, limit, most) => {
    const gates = Array.from({ length: count }, () => deferred<string>());
    let running = 0;
    let peak = 0;
    const started: number[] = [];
    const pending = mapWithLimit(gates, limit, async (gate, index) => {
      started.push(index);
      running += 1;
      peak = Math.max(peak, running);
      const value = await gate.promise;
      running -= 1;
      return value;
    });
    await settle();
    expect(started).toEqual(Array.from({ length: most }, (_, i) => i));
    // Finish in reverse: the results still come back in list order.
    for (let i = count - 1; i >= 0; i -= 1) {
      gates[i].resolve(`r${i}`);
      await settle();
    }
    await expect(pending).resolves.toEqual(gates.map((_, i) => `r${i}`));
    expect(peak).toBe(most);
  });

  it('starts nothing for an empty list', async () => {
    let calls = 0;
    await expect(mapWithLimit([], 3, async () => ++calls)).resolves.toEqual([]);
    expect(calls).toBe(0);
  });

  it('rejects with the first failure', async () => {
    await expect(mapWithLimit([1, 2, 3], 2, async (n) => (n === 2 ? Promise.reject('split failed') : n))).rejects.toBe('split failed');
  });
});
