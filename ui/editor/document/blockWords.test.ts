import { describe, expect, it } from 'vitest';
import type { EditorWord } from '../../transcript';
import { BlockWords, confirmationChanges } from './blockWords';

const LIST: EditorWord[] = [
  { word: 'Good', start: 1, end: 1.4, speaker: 'Judge', channel: 0 },
  { word: 'morning', start: 1.5, end: 2, speaker: 'Judge', channel: 0 },
  { word: 'yes', start: 3, end: 3.3, speaker: 'Counsel', channel: 1 },
  { word: 'indeed', start: 3.4, end: 3.9, speaker: 'Counsel', channel: 1 },
];
const JUDGE = LIST.slice(0, 2);
const COUNSEL = LIST.slice(2);

const confirmedAt = (words: readonly EditorWord[], ...at: number[]) =>
  words.map((word, i) => (at.includes(i) ? { ...word, confirmed: true, confirmedAt: '2026-01-01T00:00:00.000Z', confirmedAs: 'auto' } : word));
const withField = (words: readonly EditorWord[], at: number, field: Partial<EditorWord>) => words.map((word, i) => (i === at ? { ...word, ...field } : word));

// A block of the tracker followed the way a view does, counting its wake-ups.
function follow(tracker: BlockWords, words: readonly EditorWord[]) {
  const store = tracker.followBlock(words);
  const seen = { wakes: 0 };
  store.subscribe(() => seen.wakes++);
  return { store, seen };
}

describe('confirmationChanges', () => {
  it.each<[string, readonly EditorWord[], number[] | null]>([
    ['the same list', LIST, []],
    ['a copy holding the same words', LIST.slice(), []],
    ['two words confirmed', confirmedAt(LIST, 1, 3), [1, 3]],
    ['a confirmation taken back', withField(confirmedAt(LIST, 2), 2, { confirmed: undefined, confirmedAt: undefined, confirmedAs: undefined }), [2]],
    ['a word retexted', withField(LIST, 1, { word: 'evening' }), null],
    ['a word re-timed', withField(LIST, 1, { end: 2.1 }), null],
    ['a word given another speaker', withField(LIST, 2, { speaker: 'Judge' }), null],
    ['a word moved to another channel', withField(LIST, 0, { channel: 2 }), null],
    ['a field of its own', withField(LIST, 0, { confidence: 0.5 }), null],
    ['a confirmation beside a retexted word', withField(confirmedAt(LIST, 0), 3, { word: 'so' }), null],
    ['a word removed', LIST.slice(1), null],
    ['two words swapped', [LIST[1], LIST[0], LIST[2], LIST[3]], null],
  ])('%s', (_label, next, expected) => {
    expect(confirmationChanges(LIST, next)).toEqual(expected);
  });
});

describe('following a block', () => {
  it('wakes only the block whose word a confirmation touched, which then reads the new record', () => {
    const tracker = new BlockWords();
    tracker.update(LIST);
    const judge = follow(tracker, JUDGE);
    const counsel = follow(tracker, COUNSEL);
    const before = counsel.store.get();

    const next = confirmedAt(LIST, 1);
    expect(tracker.update(next)).toBe(true);
    expect(tracker.layout).toBe(LIST);
    expect(judge.seen.wakes).toBe(1);
    expect(judge.store.get()).toEqual([LIST[0], next[1]]);
    expect(judge.store.get()[1]).toBe(next[1]);
    expect(counsel.seen.wakes).toBe(0);
    expect(counsel.store.get()).toBe(before);
  });

  it('hands back the same array until one of its words changes', () => {
    const tracker = new BlockWords();
    tracker.update(LIST);
    const judge = follow(tracker, JUDGE);
    expect(judge.store.get()).toBe(JUDGE);
    const first = confirmedAt(LIST, 0);
    tracker.update(first);
    const read = judge.store.get();
    tracker.update(confirmedAt(first, 3));
    expect(judge.store.get()).toBe(read);
  });

  it('lays the list out anew on any other change and wakes the blocks whose words then read otherwise', () => {
    const tracker = new BlockWords();
    tracker.update(LIST);
    const judge = follow(tracker, JUDGE);
    const counsel = follow(tracker, COUNSEL);
    const confirmed = confirmedAt(LIST, 1);
    tracker.update(confirmed);

    // A retext in the other block: the new layout still holds the confirmed record, so the Judge's block reads the same.
    const retexted = withField(confirmed, 3, { word: 'so' });
    expect(tracker.update(retexted)).toBe(false);
    expect(tracker.layout).toBe(retexted);
    expect(judge.seen.wakes).toBe(1);
    expect(judge.store.get()).toEqual([LIST[0], confirmed[1]]);
    // The Counsel block's old record is no longer in the list: it keeps what it read until it is laid out again.
    expect(counsel.store.get()).toEqual(COUNSEL);

    // A block laid out from the new list follows its confirmations again.
    const relaid = follow(tracker, retexted.slice(2));
    const again = confirmedAt(retexted, 3);
    tracker.update(again);
    expect(relaid.seen.wakes).toBe(1);
    expect(relaid.store.get()[1]).toBe(again[3]);
  });

  it.each<[string, (list: EditorWord[]) => EditorWord[]]>([
    ['words put in inside the second block', (list) => [...list.slice(0, 15), ...Array.from({ length: 3 }, (_, k) => ({ word: `new${k}`, start: 15.2 + k * 0.1, end: 15.25 + k * 0.1 })), ...list.slice(15)]],
    ['words taken out of the second block', (list) => [...list.slice(0, 15), ...list.slice(18)]],
    ['a word of the first block retexted', (list) => withField(list, 4, { word: 'changed' })],
    ['the last block cut short', (list) => list.slice(0, 36)],
  ])('after %s, every block follows the confirmations of its own words where they now stand', (_, edit) => {
    const list: EditorWord[] = Array.from({ length: 40 }, (_, i) => ({ word: `w${i}`, start: i, end: i + 0.5, channel: i % 2 }));
    const tracker = new BlockWords();
    tracker.update(list);
    const blocks = [0, 10, 20, 30].map((from) => list.slice(from, from + 10));
    const followed = blocks.map((words) => follow(tracker, words));
    const edited = edit(list);
    tracker.update(edited);
    const wakes = followed.map((f) => f.seen.wakes);
    // One word of each block (its fourth) confirmed where the edited list holds it.
    const targets = blocks.map((words) => edited.indexOf(words[3]));
    const confirmed = confirmedAt(edited, ...targets.filter((at) => at >= 0));
    tracker.update(confirmed);
    followed.forEach((f, b) => {
      const expected = blocks[b].map((word) => {
        const at = edited.indexOf(word);
        return at >= 0 ? confirmed[at] : f.store.get()[blocks[b].indexOf(word)];
      });
      expect(f.store.get()).toEqual(expected);
      if (targets[b] >= 0) {
        expect(f.store.get()[3]).toBe(confirmed[targets[b]]);
        expect(f.seen.wakes).toBe(wakes[b] + 1);
      }
    });
  });

  it('finds by text, times and channel the words of a block laid out from another record of the list', () => {
    const tracker = new BlockWords();
    const confirmed = confirmedAt(LIST, 0, 3);
    // The surface first meets the list after confirmations the paragraphs were not laid out again for.
    tracker.update(confirmed);
    const judge = follow(tracker, JUDGE);
    const counsel = follow(tracker, COUNSEL);
    expect(judge.store.get()).toEqual([confirmed[0], LIST[1]]);
    expect(counsel.store.get()).toEqual([LIST[2], confirmed[3]]);

    const next = confirmedAt(confirmed, 2);
    tracker.update(next);
    expect(counsel.seen.wakes).toBe(1);
    expect(judge.seen.wakes).toBe(0);
    expect(counsel.store.get()[0]).toBe(next[2]);
  });

  // Words that share a start, two of them by text, times and channel too.
  const SHARED: EditorWord[] = [
    { word: 'the', start: 1, end: 1.2, speaker: 'Judge', channel: 0 },
    { word: 'the', start: 1, end: 1.2, speaker: 'Judge', channel: 0 },
    { word: 'cat', start: 1, end: 1.2, speaker: 'Counsel', channel: 1 },
    { word: 'sat', start: 2, end: 2.5, speaker: 'Judge', channel: 0 },
  ];
  it.each<[string, (list: EditorWord[]) => EditorWord[]]>([
    ['ordered by start', (list) => list],
    ['out of order', (list) => list.slice().reverse()],
  ])('gives each word of a block laid out from other records one record of its own, in a layout %s', (_label, order) => {
    const tracker = new BlockWords();
    const confirmed = confirmedAt(SHARED, 0, 1, 2);
    tracker.update(order(confirmed));
    const block = follow(tracker, SHARED);
    const read = block.store.get();
    expect(read).toEqual([confirmed[0], confirmed[1], confirmed[2], SHARED[3]]);
    expect(new Set(read).size).toBe(4);
    expect(read.slice(0, 3).every((word) => confirmed.includes(word))).toBe(true);

    // A later confirmation of the last word wakes the block with it.
    const later = order(confirmedAt(confirmed, 3));
    tracker.update(later);
    expect(block.seen.wakes).toBe(1);
    expect(block.store.get()[3]).toBe(later.find((word) => word.word === 'sat'));
  });

  it('stops waking a block once its last subscriber left, and reads the list as it stands when followed again', () => {
    const tracker = new BlockWords();
    tracker.update(LIST);
    const store = tracker.followBlock(JUDGE);
    let wakes = 0;
    const stop = store.subscribe(() => wakes++);
    stop();
    const next = confirmedAt(LIST, 0);
    tracker.update(next);
    expect(wakes).toBe(0);
    expect(store.get()[0]).toBe(next[0]);
    store.subscribe(() => wakes++);
    const later = confirmedAt(next, 1);
    tracker.update(later);
    expect(wakes).toBe(1);
    expect(store.get()).toEqual([next[0], later[1]]);
  });
});
