import { describe, expect, it } from 'vitest';
import type { EditorWord } from '../../transcript';
import { blockChannel, buildBlocks, locateWords, replaceWords, sameText, type SpeakerParagraph, tailLabelFor } from './blocks';

const w = (word: string, start: number, end: number, more: Partial<EditorWord> = {}): EditorWord => ({ word, start, end, ...more });
const paragraph = (speaker: string, words: EditorWord[]): SpeakerParagraph => ({
  speaker,
  words,
  start: words[0].start,
  end: words[words.length - 1].end,
});

describe('the blocks of the surface', () => {
  const a = [w('yes', 0, 0.5, { channel: 0 })];
  const b = [w('no', 1, 1.4, { channel: 1 }), w('maybe', 1.5, 2, { channel: 0 })];
  const c = [w('well', 3, 3.5, { channel: 1 })];

  it('merge adjacent paragraphs of one label, words in order, the first start and the last end', () => {
    const merged = buildBlocks([paragraph('JUDGE', a), paragraph('JUDGE', b), paragraph('WITNESS', c), paragraph('JUDGE', a)]);
    expect(merged.map((p) => [p.speaker, p.visibleWords.map((x) => x.word).join(' '), p.paragraphStartSec, p.paragraphEndSec])).toEqual([
      ['JUDGE', 'yes no maybe', 0, 2],
      ['WITNESS', 'well', 3, 3.5],
      ['JUDGE', 'yes', 0, 0.5],
    ]);
  });

  it('show the words of enabled channels and those without one, and skip a paragraph left without words', () => {
    const free = [w('uh', 4, 4.2)];
    const cases: [number[] | undefined, string[], string[]][] = [
      [undefined, ['yes', 'no maybe', 'well', 'uh'], ['0-0.5-0', '1-2-1', '3-3.5-2', '4-4.2-3']],
      [[0], ['yes', 'maybe', 'uh'], ['0-0.5-0', '1-2-1', '4-4.2-2']],
      [[], ['uh'], ['4-4.2-0']],
      [[1], ['no', 'well', 'uh'], ['1-2-0', '3-3.5-1', '4-4.2-2']],
      [[0], ['yes', 'maybe', 'uh'], ['0-0.5-0', '1-2-1', '4-4.2-2']],
    ];
    // The same paragraph objects each time, so what one channel set showed never stands for another's.
    const paragraphs = [paragraph('A', a), paragraph('B', b), paragraph('C', c), paragraph('D', free)];
    for (const [enabled, texts, keys] of cases) {
      const blocks = buildBlocks(paragraphs, enabled);
      expect(blocks.map((block) => block.visibleWords.map((x) => x.word).join(' '))).toEqual(texts);
      expect(blocks.map((block) => block.refKey)).toEqual(keys);
    }
    // rowStart and rowEnd come from the visible words, the paragraph's own times stay beside them.
    const [, only] = buildBlocks([paragraph('A', a), paragraph('B', b)], [1]);
    expect(only).toBeUndefined();
    const [first] = buildBlocks([paragraph('B', b)], [0]);
    expect([first.rowStart, first.rowEnd, first.paragraphStartSec, first.paragraphEndSec]).toEqual([1.5, 2, 1, 2]);
    // Adjacent paragraphs of one label are one block, over the first's start and the last's end.
    const run = [paragraph('J', a), paragraph('J', b), paragraph('J', c), paragraph('W', free)];
    const merged = buildBlocks(run, [1]);
    expect(merged.map((block) => [block.speaker, block.visibleWords.map((x) => x.word).join(' '), block.rowStart, block.rowEnd, block.refKey])).toEqual([
      ['J', 'no well', 1, 3.5, '0-3.5-0'],
      ['W', 'uh', 4, 4.2, '4-4.2-1'],
    ]);
    // The same paragraphs give the same words again; another paragraph in the run, or other channels, their own.
    expect(buildBlocks(run, [1])[0].visibleWords).toBe(merged[0].visibleWords);
    const changed = [run[0], paragraph('J', [w('not', 1, 1.4, { channel: 1 })]), run[2], run[3]];
    expect(buildBlocks(changed, [1])[0].visibleWords.map((x) => x.word)).toEqual(['not', 'well']);
    expect(buildBlocks(run, [0])[0].visibleWords.map((x) => x.word)).toEqual(['yes', 'maybe']);
    expect(buildBlocks(run.slice(0, 2), [1])[0].visibleWords.map((x) => x.word)).toEqual(['no']);
  });

  it('take the shared channel, else the most frequent (ties to the first met), else the playhead hint', () => {
    const cases: [EditorWord[], number | null, number | null][] = [
      [[w('a', 0, 1, { channel: 2 }), w('b', 1, 2, { channel: 2 })], null, 2],
      [[w('a', 0, 1, { channel: 1 }), w('b', 1, 2, { channel: 0 }), w('c', 2, 3, { channel: 0 })], null, 0],
      [[w('a', 0, 1, { channel: 1 }), w('b', 1, 2, { channel: 0 })], null, 1],
      [[w('a', 0, 1), w('b', 1, 2, { channel: 3 })], 0, 3],
      [[w('a', 0, 1)], 2, 2],
      [[w('a', 0, 1)], null, null],
    ];
    for (const [words, hint, expected] of cases) expect(blockChannel(words, hint)).toBe(expected);
  });
});

describe('the tail label of an Enter split', () => {
  const paragraphs = [
    paragraph('JUDGE\u200B', [w('a', 0, 1)]),
    paragraph('CLERK', [w('b', 0.5, 1)]),
    paragraph('WITNESS', [w('c', 2, 3)]),
  ];
  it('is the speaker of the paragraph ending last by the block start, first of equal ends, marker removed', () => {
    const cases: [number, string][] = [
      [2, 'JUDGE'],
      [0.9995, 'JUDGE'],
      [3, 'WITNESS'],
      [0.5, 'Other'],
    ];
    for (const [rowStart, expected] of cases) expect(tailLabelFor(paragraphs, rowStart)).toBe(expected);
    expect(tailLabelFor([paragraph(' \u200B', [w('a', 0, 1)])], 2)).toBe('Other');
  });
});

describe('a block edit in the whole list', () => {
  const list = [
    w('one', 0, 0.4, { channel: 0 }),
    w('hidden', 0.5, 0.9, { channel: 1 }),
    w('two', 1, 1.4, { channel: 0 }),
    w('three', 2, 2.4, { channel: 0 }),
  ];

  it('finds the block words by identity, else by equal text, times and channel', () => {
    expect(locateWords(list, [list[2], list[0]])).toEqual([0, 2]);
    const confirmed = list.map((word) => ({ ...word, confirmed: true }));
    expect(locateWords(confirmed, [list[0], list[2]])).toEqual([0, 2]);
    expect(locateWords(list, [w('gone', 9, 9.5)])).toEqual([]);
  });

  const same = [w('the', 3, 3.2, { channel: 0 }), w('the', 3, 3.2, { channel: 0 }), w('cat', 3, 3.2, { channel: 1 })];
  const untimed = w('um', Number.NaN, Number.NaN);
  it.each<[string, EditorWord[], (list: EditorWord[]) => EditorWord[], number[]]>([
    ['words that share a start, one of them by text and times too', [...list, ...same], (l) => [l[6], l[4], l[5]], [4, 5, 6]],
    ['the same word twice, and the record of another word of its text', [...list, ...same], (l) => [l[4], l[4]], [4, 5]],
    ['a word without times among timed ones', [untimed, ...list], (l) => [l[0], l[1]], [0, 1]],
    ['a list out of time order', [...list].reverse(), (l) => [l[0], l[3]], [0, 3]],
    ['a list out of time order, a word of it twice', [...list].reverse(), (l) => [l[1], l[1]], [1]],
  ])('finds in %s', (_label, whole, pick, expected) => {
    expect(locateWords(whole, pick(whole))).toEqual(expected);
  });

  it('keeps the list in time order, hidden channels included, where a splice would leave it out of order', () => {
    // The visible words 0 and 2 re-timed over their span 0..1.4: the new second word
    // starts after the hidden word that stood between them.
    const next = [w('uno', 0, 0.3, { channel: 0 }), w('dos', 0.7, 1.4, { channel: 0 })];
    const result = replaceWords(list, [0, 2], next);
    expect(result.map((x) => x.word)).toEqual(['uno', 'hidden', 'dos', 'three']);
    const starts = result.map((x) => x.start);
    expect(starts).toEqual([...starts].sort((x, y) => x - y));
  });

  it('keeps equal starts in their order, deletes with an empty replacement, and appends for no old words', () => {
    const tie = replaceWords(list, [0], [w('a', 0.5, 0.6), w('b', 0.5, 0.7)]);
    expect(tie.map((x) => x.word)).toEqual(['a', 'b', 'hidden', 'two', 'three']);
    expect(replaceWords(list, [0, 2], []).map((x) => x.word)).toEqual(['hidden', 'three']);
    expect(replaceWords(list, [], [w('late', 5, 5.5)]).map((x) => x.word)).toEqual(['one', 'hidden', 'two', 'three', 'late']);
    // A run of the list, given in order or not.
    expect(replaceWords(list, [1, 2], [w('X', 0.6, 0.8)]).map((x) => x.word)).toEqual(['one', 'X', 'three']);
    expect(replaceWords(list, [2, 1], [w('X', 0.6, 0.8)]).map((x) => x.word)).toEqual(['one', 'X', 'three']);
    expect(replaceWords(list, [2, 3], [w('early', 0.1, 0.2), w('late', 5, 5.5)]).map((x) => x.word)).toEqual(['one', 'early', 'hidden', 'late']);
    expect(list.map((x) => x.word)).toEqual(['one', 'hidden', 'two', 'three']);
  });

  it('reads two lists as the same by count and joined text', () => {
    expect(sameText([w('a', 0, 1), w('b', 1, 2)], [w('a', 5, 6), w('b', 7, 8)])).toBe(true);
    expect(sameText([w('a b', 0, 1)], [w('a', 0, 1), w('b', 1, 2)])).toBe(false);
    expect(sameText([], [w('a', 0, 1)])).toBe(false);
  });
});
