import { describe, expect, it, vi } from 'vitest';
import { carryTokenOrigins, type EditorWord } from '../../transcript';
import { repairWordTimings, settleTokenOrigins, wordsFromRawJson, wordsPayload } from './proofreaderWords';

const times = (words: readonly EditorWord[]) => words.map((word) => [word.word, +word.start.toFixed(4), +word.end.toFixed(4)]);

describe('words from the stored word JSON', () => {
  it.each([
    ['an object', '{"word":"a","start":0,"end":1}'],
    ['a number', '42'],
    ['nothing', ''],
  ])('%s gives no words', (_what, raw) => {
    expect(wordsFromRawJson(raw)).toEqual([]);
  });

  it('logs a parse failure and gives no words', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(wordsFromRawJson('[{"word":')).toEqual([]);
    expect(error).toHaveBeenCalledWith('Failed to parse/normalise rawJson', expect.anything());
    error.mockRestore();
  });

  it('reads words, segments with words and segments with text only, ordered by start', () => {
    const raw = JSON.stringify([
      { text: 'one two three four', start: 10, end: 12, speaker: 'B', channel: 1 },
      { word: ' plain ', start: 0.5, end: 0.9, score: 0.7, tokenOrigin: 'llm', confirmed: true },
      { start: 4, end: 6, speaker: 'A', channel: 0, words: [{ word: 'inner' }, { text: 'second', start: 5, confidence: 0.9, tokenOrigin: 'other' }, { word: '  ' }] },
      { word: 'untimed' },
      'text',
    ]);
    const words = wordsFromRawJson(raw);
    expect(times(words)).toEqual([
      ['plain', 0.5, 0.9],
      ['inner', 4, 6],
      ['second', 5, 6],
      ['one', 10, 10.5],
      ['two', 10.5, 11],
      ['three', 11, 11.5],
      ['four', 11.5, 12],
    ]);
    expect(words[0]).toMatchObject({ confidence: 0.7, tokenOrigin: 'llm', confirmed: true, punctuation: '', isFiller: false, isCorrected: false });
    expect(words[1]).toMatchObject({ speaker: 'A', channel: 0 });
    expect(words[2].tokenOrigin).toBeUndefined();
    expect(words[2].confidence).toBe(0.9);
    expect(words[3]).toMatchObject({ speaker: 'B', channel: 1 });
  });
});

const word = (text: string, start: number, end: number, extra: Partial<EditorWord> = {}): EditorWord => ({ word: text, start, end, ...extra });

describe('the timing repair', () => {
  it('leaves a valid list as the same array', () => {
    const list = [word('a', 0, 1), word('b', 1, 2)];
    expect(repairWordTimings(list, 10)).toBe(list);
  });

  it('shares a gap equally among the words without times, and keeps every valid word as it was', () => {
    const before = word('before', 0, 1, { tokenOrigin: 'whisperx' });
    const after = word('after', 4, 5, { tokenOrigin: 'whisperx' });
    const list = [before, word('x', Number.NaN, Number.NaN), word('y', 2, 2), word('z', 3, 1), after];
    const repaired = repairWordTimings(list, 10);
    expect(repaired[0]).toBe(before);
    expect(repaired[4]).toBe(after);
    const run = repaired.slice(1, 4);
    expect(run[0].start).toBeCloseTo(1, 6);
    expect(run[2].end).toBeCloseTo(4, 6);
    for (const entry of run) expect(entry.end - entry.start).toBeGreaterThan(0.9);
    for (let i = 1; i < run.length; i++) expect(run[i].start).toBeGreaterThanOrEqual(run[i - 1].end - 1e-9);
  });

  it('gives words at the end the average length, and a crowded gap at least 0.01 s each', () => {
    const tail = repairWordTimings([word('a', 0, 0.5), word('b', 0.5, 1), word('c', Number.NaN, Number.NaN), word('d', Number.NaN, Number.NaN)], 0);
    expect(tail[2].start).toBeCloseTo(1, 6);
    expect(tail[3].end).toBeCloseTo(2, 6);

    const crowded = repairWordTimings([word('a', 0, 1), ...Array.from({ length: 5 }, (_, i) => word(`m${i}`, 1, 1)), word('b', 1.02, 2)], 10);
    for (const entry of crowded.slice(1, 6)) expect(entry.end - entry.start).toBeGreaterThanOrEqual(0.01 - 1e-9);
  });

  it('with no valid word spreads 0.35 s a word from 0', () => {
    const repaired = repairWordTimings([word('a', Number.NaN, Number.NaN), word('b', Number.NaN, Number.NaN)], null);
    expect(repaired[0].start).toBeCloseTo(0, 6);
    expect(repaired[1].end).toBeCloseTo(0.7, 6);
  });
});

describe('token origins on save', () => {
  it('keeps the objects of unchanged words and marks changed ones as the user’s', () => {
    const saved = [word('a', 0, 1, { tokenOrigin: 'whisperx' }), word('b', 1, 2, { tokenOrigin: 'whisperx' })];
    const next = [saved[0], word('bee', 1, 2, { tokenOrigin: 'whisperx' })];
    const settled = settleTokenOrigins(saved, next);
    expect(settled[0]).toBe(saved[0]);
    expect(settled[1].tokenOrigin).toBe('user');
  });

  // The saved list: the next list keeps the objects of the words it leaves, as an edit does.
  const x1 = word('x', 1, 2, { tokenOrigin: 'llm' });
  const y2 = word('y', 2, 3, { tokenOrigin: 'whisperx' });
  const x1bare = word('x', 1, 2);
  const z3 = word('z', 3, 4, { tokenOrigin: 'whisperx' });
  const saved = [word('a', 0, 1, { tokenOrigin: 'whisperx' }), x1, y2, x1bare, z3];
  it.each<[string, (list: EditorWord[]) => EditorWord[], (string | undefined)[]]>([
    ['nothing changed', (list) => list, ['whisperx', 'llm', 'whisperx', undefined, 'whisperx']],
    ['one word retyped', (list) => list.map((w) => (w === y2 ? { ...w, word: 'why' } : w)), ['whisperx', 'llm', 'user', undefined, 'whisperx']],
    // The new word takes the origin of the word after it with its text and times, which is left without one.
    ['a copy of a later word put before it', (list) => [list[0], word('z', 3, 4), ...list.slice(1)], ['whisperx', 'whisperx', 'llm', 'whisperx', undefined, 'user']],
    // The later word of the same text and times now takes the origin of the one removed.
    ['a word removed before another of its text and times', (list) => list.filter((w) => w !== x1), ['whisperx', 'whisperx', 'llm', 'whisperx']],
    ['words put in at the start', (list) => [word('p', 0, 0.5), word('q', 0.5, 1), ...list], ['user', 'user', 'whisperx', 'llm', 'whisperx', undefined, 'whisperx']],
    ['the last word removed', (list) => list.slice(0, -1), ['whisperx', 'llm', 'whisperx', undefined]],
  ])('%s: origins as the whole list matched against the saved one gives them', (_label, edit, expected) => {
    const next = edit([...saved]);
    const settled = settleTokenOrigins(saved, next);
    expect(settled.map((w) => w.tokenOrigin)).toEqual(expected);
    // A word whose origin stays keeps its object.
    settled.forEach((w, i) => {
      if (w.tokenOrigin === next[i].tokenOrigin) expect(w).toBe(next[i]);
    });
  });
});

describe('the stored word JSON of a save', () => {
  // Other code, packages and sync read the stored text: it stays JSON.stringify of the list.
  const odd = word('x', 1e21, 1e-7, { speaker: 'Ms \u201cO\u2019Brien\u201d "QC"', confidence: -0, channel: Number.NaN, tokenOrigin: undefined });
  it.each<[string, EditorWord[]]>([
    ['no words', []],
    ['plain words', [word('Good', 0, 0.4), word('morning.', 0.4, 0.9, { speaker: 'Judge', channel: 0, confidence: 0.97 })]],
    ['text beyond ASCII, quotes, back slashes and controls', [word('Gr\u00fc\u00dfe \u2013 \ud83d\ude00 \\ "quoted"\n\t\u2028', 0, 1), word('\u0000\u001f', 1, 2)]],
    ['a lone surrogate', [word('\ud83d', 0, 1)]],
    ['odd numbers and fields', [odd, word('y', -0, 0.1, { confirmed: true, confirmedAt: '2026-01-02T03:04:05Z', extra: { nested: [1, null] } })]],
  ])('%s: the same text as JSON.stringify, then again with most words kept', (_label, list) => {
    expect(wordsPayload(list).rawJson).toBe(JSON.stringify(list));
    const edited = [word('new', 5, 6), ...list.slice(1), word('\u00e9', 7, 8)];
    expect(wordsPayload(edited).rawJson).toBe(JSON.stringify(edited));
    expect(wordsPayload(edited).rawJsonPieces.join('')).toBe(JSON.stringify(edited));
    expect(wordsPayload(edited).fullText).toBe(edited.map((w) => w.word).join(' '));
  });
});

describe('a run of saves, each of a few words changed', () => {
  // Seeded, so a failure names a run that can be played again.
  const random = (seed: number) => () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
  const texts = ['the', 'court', 'Gr\u00fc\u00dfe', '\ud83d\ude00', '"quoted"', 'a\\b', '\u2028', 'x', ''];
  const origins = ['whisperx', 'llm', 'user', 'other', undefined] as const;
  const made = (next: () => number, at: number): EditorWord => {
    const text = texts[Math.floor(next() * texts.length)];
    // Some words share text and times, so origins are matched across the list.
    const start = next() < 0.2 ? Math.floor(at / 4) : at * 0.37 + next() * 0.1;
    const w = word(text, start, next() < 0.03 ? start : start + 0.2 + next(), { tokenOrigin: origins[Math.floor(next() * origins.length)] });
    if (next() < 0.3) w.speaker = next() < 0.5 ? 'Judge' : 'Ms O\u2019Brien';
    if (next() < 0.3) w.channel = Math.floor(next() * 4);
    if (next() < 0.2) Object.assign(w, { confirmed: true, confirmedAt: '2026-01-02T03:04:05Z', confirmedAs: text });
    if (next() < 0.05) Object.assign(w, { extra: { nested: [1, null, -0] } });
    return w;
  };
  const edit = (next: () => number, list: readonly EditorWord[], history: readonly EditorWord[][]): EditorWord[] => {
    const kind = next();
    if (kind < 0.08 && history.length > 0) return history[Math.floor(next() * history.length)];
    const at = Math.floor(next() * list.length);
    const removed = kind < 0.15 ? Math.floor(next() * 700) : Math.floor(next() * 4);
    const added = Math.floor(next() * 5);
    const edited = [...list];
    edited.splice(at, removed, ...Array.from({ length: added }, (_, k) => made(next, at + k)));
    // A word may also come back as a copy of itself, which changes nothing but its object.
    if (next() < 0.2 && edited.length > 0) {
      const k = Math.floor(next() * edited.length);
      edited[k] = { ...edited[k] };
    }
    // The listen trail may have confirmed a stretch since the last save, anywhere in the list.
    if (next() < 0.3 && edited.length > 0) {
      const from = Math.floor(next() * edited.length);
      const to = Math.min(edited.length, from + Math.floor(next() * 400));
      for (let k = from; k < to; k++) if (edited[k].confirmed !== true) edited[k] = { ...edited[k], confirmed: true, confirmedAt: '2026-01-02T03:04:06Z', confirmedAs: 'auto' };
    }
    return edited;
  };
  // The settling as the whole list matched against the saved one gives it.
  const settledWhole = (previous: readonly EditorWord[], next: readonly EditorWord[]) =>
    carryTokenOrigins(previous, next).map((w, i) => (w.tokenOrigin === next[i].tokenOrigin ? next[i] : w));

  it.each([1, 2, 3, 4])('seed %i: the stored text is JSON.stringify of each list and the origins those of the whole list', (seed) => {
    const next = random(seed);
    let saved: readonly EditorWord[] = Array.from({ length: 1500 }, (_, i) => made(next, i));
    const history: EditorWord[][] = [];
    for (let round = 0; round < 60; round++) {
      const list = edit(next, saved, history);
      const settled = settleTokenOrigins(saved, list);
      const expected = settledWhole(saved, list);
      expect(settled.length).toBe(expected.length);
      settled.forEach((w, i) => (w === expected[i] ? undefined : expect(w).toEqual(expected[i])));
      expect(settled.every((w, i) => (w === list[i]) === (expected[i] === list[i]))).toBe(true);
      const payload = wordsPayload(settled);
      expect(payload.rawJson).toBe(JSON.stringify(settled));
      expect(payload.rawJsonPieces.join('')).toBe(payload.rawJson);
      expect(payload.fullTextPieces.join('')).toBe(payload.fullText);
      expect(payload.fullText).toBe(settled.map((w) => w.word).join(' '));
      const repaired = repairWordTimings(settled, 1000);
      expect(repaired === settled).toBe(settled.every((w) => Number.isFinite(w.start) && Number.isFinite(w.end) && w.end > w.start));
      history.push(settled);
      saved = settled;
    }
  });
});
