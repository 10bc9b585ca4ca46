import { describe, expect, it } from 'vitest';
import type { EditorWord } from '../../transcript';
import { createWordSaveQueue, wordSaveQueue } from './saveQueue';

const list = (text: string): EditorWord[] => [{ word: text, start: 0, end: 1 }];

// A writer whose calls finish only when the test says so, in any order.
function delayedWriter() {
  const calls: { text: string; finish(): void; fail(reason: string): void }[] = [];
  const landed: string[] = [];
  let inFlight = 0;
  let mostInFlight = 0;
  const write = (_id: string, words: readonly EditorWord[]) =>
    new Promise<void>((resolve, reject) => {
      inFlight++;
      mostInFlight = Math.max(mostInFlight, inFlight);
      calls.push({
        text: words[0].word,
        finish: () => {
          inFlight--;
          landed.push(words[0].word);
          resolve();
        },
        fail: (reason) => {
          inFlight--;
          reject(new Error(reason));
        },
      });
    });
  return { write, calls, landed, mostInFlight: () => mostInFlight };
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('the word save queue', () => {
  it('keeps one call in flight and writes the newest of the saves asked for meanwhile, last', async () => {
    const writer = delayedWriter();
    const queue = createWordSaveQueue('t1', writer.write);
    const settled: string[] = [];
    const first = queue.save(list('one')).then(() => settled.push('one'));
    const second = queue.save(list('two')).then(() => settled.push('two'));
    const third = queue.save(list('three')).then(() => settled.push('three'));
    expect(writer.calls.map((call) => call.text)).toEqual(['one']);
    writer.calls[0].finish();
    await tick();
    expect(writer.calls.map((call) => call.text)).toEqual(['one', 'three']);
    writer.calls[1].finish();
    await Promise.all([first, second, third]);
    await queue.idle();
    expect(writer.landed).toEqual(['one', 'three']);
    expect(writer.mostInFlight()).toBe(1);
    // A save replaced before it was sent settles with the list that replaced it.
    expect(settled).toEqual(['one', 'two', 'three']);
  });

  it('reports a failed write to its savers and goes on with the next list', async () => {
    const writer = delayedWriter();
    const queue = createWordSaveQueue('t1', writer.write);
    const failed = queue.save(list('one'));
    const next = queue.save(list('two'));
    writer.calls[0].fail('disk full');
    await expect(failed).rejects.toThrow('disk full');
    await tick();
    writer.calls[1].finish();
    await expect(next).resolves.toBeUndefined();
    expect(writer.landed).toEqual(['two']);
  });

  it('is one queue per transcript', () => {
    expect(wordSaveQueue('a')).toBe(wordSaveQueue('a'));
    expect(wordSaveQueue('a')).not.toBe(wordSaveQueue('b'));
  });
});
