import { describe, expect, it } from 'vitest';
import type { EditorWord } from '../../transcript';
import { createWordSaveQueue } from './saveQueue';
import { createWordDocument, HISTORY_LIMIT } from './wordDocument';

const WORDS: EditorWord[] = [
  { word: 'Good', start: 1, end: 1.4, speaker: 'Judge', channel: 0 },
  { word: 'morning', start: 1.5, end: 2, speaker: 'Judge', channel: 0 },
  { word: 'yes', start: 3, end: 3.3, speaker: 'Counsel', channel: 1 },
];
const JSON_WORDS = JSON.stringify(WORDS);

const texts = (words: readonly EditorWord[]) => words.map((word) => word.word).join(' ');
const retext = (words: readonly EditorWord[], at: number, word: string): EditorWord[] => words.map((w, i) => (i === at ? { ...w, word } : w));

// A document over a real queue whose writer keeps every list it is handed.
function documentWithWrites() {
  const written: (readonly EditorWord[])[] = [];
  const queue = createWordSaveQueue('t1', async (_id, words) => {
    written.push(words);
  });
  const doc = createWordDocument(queue);
  doc.load(JSON_WORDS, 10);
  return { doc, queue, written };
}

describe('the word document', () => {
  it('undoes to the very list an operation replaced and redoes to the one it made, each stored through the queue', async () => {
    const { doc, queue, written } = documentWithWrites();
    const loaded = doc.words();
    await doc.save(retext(loaded, 0, 'Fine'), { undo: 'record' });
    const edited = doc.words();
    expect(doc.get()).toMatchObject({ canUndo: true, canRedo: false });

    await doc.undo();
    expect(doc.words()).toBe(loaded);
    expect(doc.get()).toMatchObject({ canUndo: false, canRedo: true });
    await doc.redo();
    expect(doc.words()).toBe(edited);
    await queue.idle();
    expect(written).toEqual([edited, loaded, edited]);
    expect(written[1]).toBe(loaded);
  });

  it('answers an undo or a redo with nothing to step over with null and leaves the list', () => {
    const { doc, written } = documentWithWrites();
    const loaded = doc.words();
    expect(doc.undo()).toBeNull();
    expect(doc.redo()).toBeNull();
    expect(doc.words()).toBe(loaded);
    expect(written).toEqual([]);
  });

  it('drops the redo steps on a new operation after an undo, and keeps them through changes that are none', async () => {
    const { doc } = documentWithWrites();
    await doc.save(retext(doc.words(), 0, 'Fine'), { undo: 'record' });
    const first = doc.words();
    await doc.save(retext(first, 1, 'evening'), { undo: 'record' });
    await doc.undo();
    expect(doc.words()).toBe(first);

    // A confirmation of the listen trail follows the list without being a step.
    const confirmed = first.map((word, i) => (i === 2 ? { ...word, confirmedAt: 'now' } : word));
    doc.replace(confirmed, { undo: 'skip', pending: true });
    expect(doc.get().canRedo).toBe(true);

    await doc.save(retext(doc.words(), 2, 'no'), { undo: 'record' });
    expect(doc.get()).toMatchObject({ canRedo: false });
    expect(doc.redo()).toBeNull();
    await doc.undo();
    expect(doc.words()).toBe(confirmed);
  });

  it('gives a list shown ahead of its own store one step, back to the list before it was shown', async () => {
    // A segment commit and a channel relabel show their list, then store that same list.
    const { doc } = documentWithWrites();
    const loaded = doc.words();
    const renamed = loaded.map((word) => ({ ...word, speaker: 'Court' }));
    doc.replace(renamed, { undo: 'skip' });
    await doc.store(renamed, { undo: 'record' });
    await doc.undo();
    expect(doc.words()).toBe(loaded);
    expect(doc.undo()).toBeNull();
  });

  it('takes a list shown and stored as no step (the automatic channel names) as the start of the next step', async () => {
    const { doc } = documentWithWrites();
    const named = doc.words().map((word) => ({ ...word, speaker: `${word.speaker} (auto)` }));
    doc.replace(named, { undo: 'skip' });
    await doc.store(named, { undo: 'skip' });
    // An operation handing back the list as it stands changes nothing and is no step.
    await doc.save(doc.words(), { undo: 'record' });
    expect(doc.get().canUndo).toBe(false);
    const standing = doc.words();
    expect(standing).toEqual(named);
    await doc.save(retext(standing, 0, 'Fine'), { undo: 'record' });
    await doc.undo();
    expect(doc.words()).toBe(standing);
    expect(doc.undo()).toBeNull();
  });

  it(`keeps the latest ${HISTORY_LIMIT} steps`, async () => {
    const { doc } = documentWithWrites();
    const lists = [doc.words()];
    for (let i = 0; i <= HISTORY_LIMIT; i++) {
      await doc.save(retext(doc.words(), 0, `w${i}`), { undo: 'record' });
      lists.push(doc.words());
    }
    let steps = 0;
    while (doc.undo()) steps++;
    expect(steps).toBe(HISTORY_LIMIT);
    // The oldest step went: the list stops one operation after the load.
    expect(doc.words()).toBe(lists[1]);
  });

  it('rebuilds only from a word JSON it neither read nor stored last, and a rebuild starts a fresh history', async () => {
    const { doc } = documentWithWrites();
    const loaded = doc.words();
    expect(doc.load(JSON_WORDS, 10)).toBe(false);
    await doc.save(retext(loaded, 0, 'Fine'), { undo: 'record' });
    const saved = doc.words();
    // The record catching up with the page's own save changes nothing.
    expect(doc.load(JSON.stringify(saved), 10)).toBe(false);
    expect(doc.words()).toBe(saved);
    expect(doc.get().canUndo).toBe(true);

    const outside = JSON.stringify(retext(WORDS, 2, 'no'));
    expect(doc.load(outside, 10)).toBe(true);
    expect(texts(doc.words())).toBe('Good morning no');
    expect(doc.get()).toMatchObject({ canUndo: false, canRedo: false });
    expect(doc.undo()).toBeNull();
  });

  it('stores a pending change only when flushed, and a stored one never again', async () => {
    const { doc, queue, written } = documentWithWrites();
    doc.flush();
    const confirmed = doc.words().map((word) => ({ ...word, confirmedAt: 'now' }));
    doc.replace(confirmed, { undo: 'skip', pending: true });
    expect(written).toEqual([]);
    doc.flush();
    doc.flush();
    await queue.idle();
    expect(written).toEqual([confirmed]);
  });

  it('without a queue (the built-in sample) still steps back and forth', async () => {
    const doc = createWordDocument(null);
    doc.load(JSON_WORDS, 10);
    const loaded = doc.words();
    await doc.save(retext(loaded, 0, 'Fine'), { undo: 'record' });
    await doc.undo();
    expect(doc.words()).toBe(loaded);
  });

  it('tells each subscriber of every change once, until it leaves', async () => {
    const { doc } = documentWithWrites();
    const seen: string[] = [];
    const leave = doc.subscribe(() => seen.push(texts(doc.words())));
    await doc.save(retext(doc.words(), 0, 'Fine'), { undo: 'record' });
    await doc.undo();
    leave();
    await doc.redo();
    expect(seen).toEqual(['Fine morning yes', 'Good morning yes']);
  });

  describe('followed by block', () => {
    const confirm = (words: readonly EditorWord[], at: number) => words.map((word, i) => (i === at ? { ...word, confirmed: true, confirmedAt: 'now', confirmedAs: 'auto' } : word));
    // The blocks as the surface lays them out: the Judge's two words, the Counsel's one.
    function followed() {
      const { doc, queue, written } = documentWithWrites();
      const layout = doc.layout();
      const wakes = { judge: 0, counsel: 0 };
      const judge = doc.followBlock(layout.slice(0, 2));
      const counsel = doc.followBlock(layout.slice(2));
      judge.subscribe(() => wakes.judge++);
      counsel.subscribe(() => wakes.counsel++);
      return { doc, queue, written, layout, judge, counsel, wakes };
    }

    it('wakes on a confirmation only the block it touched, keeps the layout, and stores the confirmed list', async () => {
      const { doc, queue, written, layout, judge, counsel, wakes } = followed();
      const confirmed = confirm(doc.words(), 1);
      doc.replace(confirmed, { undo: 'skip', pending: true });
      expect(wakes).toEqual({ judge: 1, counsel: 0 });
      expect(judge.get()[1]).toBe(confirmed[1]);
      expect(counsel.get()).toEqual([layout[2]]);
      expect(doc.layout()).toBe(layout);
      expect(doc.words()).toBe(confirmed);
      doc.flush();
      await queue.idle();
      expect(written).toEqual([confirmed]);
    });

    it.each<[string, (words: readonly EditorWord[]) => EditorWord[]]>([
      ['a retext', (words) => retext(words, 2, 'no')],
      ['a word given to another speaker', (words) => words.map((word, i) => (i === 1 ? { ...word, speaker: 'Counsel' } : word))],
      ['a word moved to another channel', (words) => words.map((word, i) => (i === 0 ? { ...word, channel: 2 } : word))],
      ['a word re-timed', (words) => words.map((word, i) => (i === 2 ? { ...word, end: 3.5 } : word))],
    ])('lays the list out anew on %s and tells the list\'s readers, whose new blocks follow the changed words', async (_label, change) => {
      const { doc, layout } = followed();
      let told = 0;
      doc.subscribe(() => told++);
      const changed = change(doc.words());
      await doc.save(changed, { undo: 'record' });
      expect(told).toBe(1);
      expect(doc.layout()).toBe(doc.words());
      expect(doc.layout()).not.toBe(layout);
      const block = doc.followBlock(doc.layout());
      expect(block.get()).toEqual(doc.words());
      expect(block.get().map(({ word, speaker, channel }) => ({ word, speaker, channel }))).toEqual(changed.map(({ word, speaker, channel }) => ({ word, speaker, channel })));
      // A confirmation after it wakes a block of the new layout.
      let wakes = 0;
      block.subscribe(() => wakes++);
      doc.replace(confirm(doc.words(), 2), { undo: 'skip', pending: true });
      expect(wakes).toBe(1);
      expect(block.get()[2].confirmed).toBe(true);
    });

    it('follows an undo back to the list before a confirmation and an edit', async () => {
      const { doc, layout, judge } = followed();
      await doc.save(retext(doc.words(), 2, 'no'), { undo: 'record' });
      doc.replace(confirm(doc.words(), 0), { undo: 'skip', pending: true });
      expect(judge.get()[0].confirmed).toBe(true);
      await doc.undo();
      expect(doc.layout()).toBe(layout);
      expect(judge.get()).toEqual(layout.slice(0, 2));
      expect(judge.get()[0].confirmed).toBeUndefined();
    });
  });
});
