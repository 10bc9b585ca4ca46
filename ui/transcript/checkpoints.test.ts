import { describe, expect, it } from 'vitest';
import { checkpointsJson, insertCheckpoint, newCheckpointId, readCheckpoints } from './checkpoints';

const NOW = 1_700_000_000_000;

describe('readCheckpoints', () => {
  it.each([
    ['a time given as the text "12.5" and no id', '[{"time":"12.5"}]', [{ id: `cp_${NOW}`, time: 12.5 }]],
    ['a numeric id, a note and a note that is no text', '[{"id":7,"time":3,"note":"n"},{"id":"x","time":4,"note":5}]', [
      { id: '7', time: 3, note: 'n' },
      { id: 'x', time: 4 },
    ]],
    ['a missing time', '[{"id":"a"}]', [{ id: 'a', time: 0 }]],
    ['a time that is no number', '[{"id":"a","time":"soon"},{"id":"b","time":2}]', [{ id: 'b', time: 2 }]],
    ['an element that is no object', '[5,null]', [{ id: `cp_${NOW}`, time: 0 }, { id: `cp_${NOW}`, time: 0 }]],
    ['a JSON object', '{"time":1}', []],
    ['text that is no JSON', 'nope', []],
    ['nothing', null, []],
  ])('reads %s', (_what, text, expected) => {
    expect(readCheckpoints(text, NOW)).toEqual(expected);
  });
});

describe('insertCheckpoint', () => {
  const at = (...times: number[]) => times.map((time) => ({ id: `t${time}`, time }));
  it.each([
    ['30 s among 10 s and 50 s', at(10, 50), 30, [10, 30, 50]],
    ['before all', at(10, 50), 5, [5, 10, 50]],
    ['after all', at(10, 50), 60, [10, 50, 60]],
    ['into an empty list', [], 1, [1]],
  ])('places %s', (_what, list, time, order) => {
    const next = insertCheckpoint(list, { id: 'new', time });
    expect(next.map((checkpoint) => checkpoint.time)).toEqual(order);
    expect(list).toHaveLength(list.length);
  });
});

describe('checkpointsJson', () => {
  it('leaves a missing note out and round-trips', () => {
    const list = [{ id: 'a', time: 1 }, { id: 'b', time: 2, note: 'x' }];
    expect(checkpointsJson(list)).toBe('[{"id":"a","time":1},{"id":"b","time":2,"note":"x"}]');
    expect(readCheckpoints(checkpointsJson(list))).toEqual(list);
  });

  it('makes new ids from the clock and five base-36 characters', () => {
    expect(newCheckpointId(NOW)).toMatch(new RegExp(`^cp_${NOW}_[0-9a-z]{5}$`));
  });
});
