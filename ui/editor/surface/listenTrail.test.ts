import { describe, expect, it } from 'vitest';
import { confirmHeard, ListenTrail } from './listenTrail';

// Words every 0.5 s, 0.4 s long.
const words = Array.from({ length: 200 }, (_, i) => ({ word: `w${i}`, start: i * 0.5, end: i * 0.5 + 0.4, confirmed: false as boolean }));
const at = '2026-01-02T03:04:05.000Z';
const confirmedOf = (list: readonly { confirmed?: boolean }[]) => list.flatMap((word, i) => (word.confirmed ? [i] : []));

function play(trail: ListenTrail, list: typeof words, steps: readonly [number, boolean][]) {
  let current = list;
  let changes = 0;
  for (const [time, playing] of steps) {
    const next = trail.evaluate(current, time, playing, () => at);
    if (next) {
      current = next;
      changes++;
    }
  }
  return { words: current, changes };
}

const run = (from: number, to: number, step = 0.1): [number, boolean][] =>
  Array.from({ length: Math.round((to - from) / step) + 1 }, (_, i) => [Math.round((from + i * step) * 1000) / 1000, true]);

describe('ListenTrail', () => {
  it('confirms the words ending after the start and by one second behind the playhead', () => {
    const { words: after, changes } = play(new ListenTrail(), words, [[10, false], [10, true], ...run(10.1, 15)]);
    expect(confirmedOf(after)).toEqual([20, 21, 22, 23, 24, 25, 26, 27]);
    expect(after[20]).toMatchObject({ confirmed: true, confirmedAt: at, confirmedAs: 'auto' });
    // A new list only when a word changes.
    expect(changes).toBe(8);
    expect(words[20].confirmed).toBe(false);
  });

  it.each([
    ['a jump forward of 0.35 s or more', [[20, false], [20, true], [20.1, true], [60, true], ...run(60.1, 61)]],
    ['a jump backward', [[40, false], [40, true], [40.1, true], [20, true], ...run(20.1, 20.9)]],
    ['a pause', [[20, true], [20.1, true], [30, false], [30, true], ...run(30.1, 30.9)]],
    ['a target not above 0', [[0, false], [0, true], ...run(0.1, 1)]],
  ] as const)('confirms nothing across %s', (_name, steps) => {
    expect(confirmedOf(play(new ListenTrail(), words, steps as unknown as [number, boolean][]).words)).toEqual([]);
  });

  it('keeps its mark while the playhead stands, and starts afresh when cleared', () => {
    const trail = new ListenTrail();
    let { words: after } = play(trail, words, [[10, false], [10, true], ...run(10.1, 12)]);
    expect(trail.confirmedUpTo).toBe(11);
    expect(trail.evaluate(after, 12, true, () => at)).toBeNull();
    expect(trail.confirmedUpTo).toBe(11);
    trail.clear();
    after = play(trail, after, [[40, true], ...run(40.1, 41.5)]).words;
    expect(confirmedOf(after)).toEqual([20, 21, 80]);
  });
});

describe('confirmHeard', () => {
  it('finds the words by their end, else their start, in any order, and leaves confirmed ones be', () => {
    const list = [
      { start: 5, end: 5.4 },
      { start: 1, end: Number.NaN },
      { start: 0, end: 9 },
      { start: 2, end: 2.5, confirmed: true },
      { start: 3, end: 3.5 },
    ];
    const next = confirmHeard(list, 1, 5.4, at)!;
    expect(next.map((word) => word.confirmed === true)).toEqual([true, false, false, true, true]);
    expect(next[3]).toBe(list[3]);
    expect(confirmHeard(list, 9, 20, at)).toBeNull();
  });
});
