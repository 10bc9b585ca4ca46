import { describe, expect, it } from 'vitest';
import { channelColor, mostFrequentWordChannel, singleWordChannel, wordChannelColor } from './channelColors';

const BLUE = '#3b82f6';
const GREEN = '#10b981';
const AMBER = '#f59e0b';
const RED = '#ef4444';
const NONE = 'rgb(147, 197, 253)';

describe('channel colours', () => {
  it.each<[number, string]>([
    [0, BLUE],
    [1, GREEN],
    [2, AMBER],
    [3, RED],
    [2.7, AMBER],
    [0.99, BLUE],
    [7, RED],
    [-1, BLUE],
    [-0.5, BLUE],
    [Number.NaN, BLUE],
  ])('channelColor(%s) is %s', (channel, colour) => {
    expect(channelColor(channel)).toBe(colour);
  });

  it.each<[unknown, string]>([
    [0, BLUE],
    [3, RED],
    [2.5, AMBER],
    [4, NONE],
    [-1, NONE],
    [undefined, NONE],
    [null, NONE],
    ['2', NONE],
  ])('wordChannelColor(%s) is %s', (value, colour) => {
    expect(wordChannelColor(value)).toBe(colour);
  });
});

const on = (...channels: unknown[]) => channels.map((channel) => (channel === undefined ? {} : { channel }));

describe('the channel of a run of words', () => {
  it.each<[string, unknown[], number | null, number | null]>([
    // label, channels of the words, single, most frequent
    ['no words', [], null, null],
    ['all on 2', [2, 2], 2, 2],
    ['2 and a word without channel', [2, undefined], null, 2],
    ['a first word without channel', [undefined, 2], null, 2],
    ['no word with a channel', [undefined, 'x'], null, null],
    ['a tie goes to the channel met first', [1, 0, 0, 1], null, 1],
    ['the most frequent wins', [3, 0, 0], null, 0],
    ['a channel given as text does not count', ['1', 1, '1'], null, 1],
  ])('%s', (_label, channels, single, mostFrequent) => {
    const words = on(...channels);
    expect([singleWordChannel(words), mostFrequentWordChannel(words)]).toEqual([single, mostFrequent]);
  });
});
