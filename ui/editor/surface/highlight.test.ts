import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createAudioSyncStore } from '../../playback';
import { contextChangesSpan, type HighlightContext, HighlightTicker, timeSpanOf, type TickTarget, wordStatesFor } from './highlight';

const words = [
  { start: 0, end: 1, confirmed: true },
  { start: 1, end: 2, confirmed: true },
  { start: 2, end: 3 },
  { start: 3, end: 4 },
];
const base: HighlightContext = { time: 10, flash: false, listenTrail: true, selection: null, jumpOrigin: null };

describe('wordStatesFor', () => {
  it.each([
    ['plain beyond the words', {}, false, ['heard', 'heard', 'plain', 'plain']],
    ['active over heard', { time: 1.5 }, false, ['heard', 'active', 'plain', 'plain']],
    ['flash while the flash is on', { time: 1.5, flash: true }, false, ['heard', 'flash', 'plain', 'plain']],
    ['no active word during a text selection', { time: 1.5 }, true, ['heard', 'heard', 'plain', 'plain']],
    ['an end is not inside the word', { time: 1 }, false, ['heard', 'active', 'plain', 'plain']],
    ['jump origin over heard', { jumpOrigin: 0.5 }, false, ['jump-origin', 'heard', 'plain', 'plain']],
    ['the playhead over the jump origin', { time: 0.5, jumpOrigin: 0.5 }, false, ['active', 'heard', 'plain', 'plain']],
    ['heard only with the trail on', { listenTrail: false }, false, ['plain', 'plain', 'plain', 'plain']],
    ['selected where it overlaps, heard first', { selection: { start: 1.5, end: 3 } }, false, ['heard', 'heard', 'selected', 'plain']],
    ['a selection clamped at 0 to no length selects nothing', { listenTrail: false, selection: { start: -2, end: 0 } }, false, ['plain', 'plain', 'plain', 'plain']],
    ['a selection reaching below 0 is clamped', { listenTrail: false, selection: { start: -2, end: 0.5 } }, false, ['selected', 'plain', 'plain', 'plain']],
  ] as const)('%s', (_name, change, textSelection, expected) => {
    expect(wordStatesFor(words, { ...base, ...change }, textSelection)).toEqual(expected);
  });
});

describe('contextChangesSpan', () => {
  const span = timeSpanOf(words.slice(2));
  it.each([
    ['the first context', null, base, true],
    ['the playhead moving outside the segment', { ...base, time: 11 }, base, false],
    ['the playhead entering', { ...base, time: 11 }, { ...base, time: 2.5 }, true],
    ['the playhead moving inside', { ...base, time: 2.5 }, { ...base, time: 2.6 }, true],
    ['the flash outside the segment', base, { ...base, flash: true }, false],
    ['the flash inside', { ...base, time: 2.5 }, { ...base, time: 2.5, flash: true }, true],
    ['the trail switched', base, { ...base, listenTrail: false }, true],
    ['a jump origin elsewhere', base, { ...base, jumpOrigin: 0.5 }, false],
    ['a jump origin inside', base, { ...base, jumpOrigin: 3.5 }, true],
    ['a selection elsewhere', base, { ...base, selection: { start: 0, end: 1.5 } }, false],
    ['a selection reaching in', base, { ...base, selection: { start: 0, end: 2.5 } }, true],
    ['a selection changing beyond the segment only', { ...base, selection: { start: 0, end: 5 } }, { ...base, selection: { start: 1, end: 6 } }, false],
  ] as const)('%s', (_name, previous, next, expected) => {
    expect(contextChangesSpan(previous, next, span)).toBe(expected);
  });
});

describe('HighlightTicker', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('restyles every 100 ms only the segments whose view of the playback state changed', () => {
    const store = createAudioSyncStore();
    const ticker = new HighlightTicker(store);
    const restyled: string[] = [];
    const target = (name: string, min: number, max: number): TickTarget => ({ span: () => ({ min, max }), restyle: () => restyled.push(name) });
    ticker.register(target('first', 0, 10));
    const unregister = ticker.register(target('second', 10, 20));
    ticker.start();
    vi.advanceTimersByTime(100);
    expect(restyled).toEqual(['first', 'second']);

    restyled.length = 0;
    store.get().setTimeExternal(5, 'audio');
    store.get().setTimeExternal(6, 'audio');
    vi.advanceTimersByTime(99);
    expect(restyled).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(restyled).toEqual(['first']);

    restyled.length = 0;
    vi.advanceTimersByTime(500);
    expect(restyled).toEqual([]);

    store.get().setTimeExternal(12, 'audio');
    vi.advanceTimersByTime(100);
    expect(restyled).toEqual(['first', 'second']);

    restyled.length = 0;
    unregister();
    ticker.flash();
    expect(restyled).toEqual([]);
    expect(ticker.context.flash).toBe(true);
    vi.advanceTimersByTime(900);
    expect(ticker.context.flash).toBe(false);
    ticker.stop();
  });
});
