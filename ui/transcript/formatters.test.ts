import { describe, expect, it } from 'vitest';
import {
  displaySpeakerLabel,
  formatClockOrOffset,
  formatMinutesSeconds,
  formatSecondsShort,
  formatTimecode,
  formatWordRange,
  formatWordTime,
} from './formatters';

describe('time formatters', () => {
  it.each<[string, (seconds: number) => string, number, string]>([
    ['formatTimecode', formatTimecode, 3725.5, '01:02:05.500'],
    ['formatTimecode', formatTimecode, 0, '00:00:00.000'],
    // 1.001 is stored as 1.000999…; the lift keeps its millisecond.
    ['formatTimecode', formatTimecode, 1.001, '00:00:01.001'],
    ['formatTimecode', formatTimecode, 0.0019, '00:00:00.001'],
    ['formatTimecode', formatTimecode, 360000, '100:00:00.000'],
    ['formatTimecode', formatTimecode, -0.5, '00:00:00.000'],
    ['formatTimecode', formatTimecode, Number.NaN, '00:00:00.000'],
    ['formatTimecode', formatTimecode, Number.POSITIVE_INFINITY, '00:00:00.000'],
    ['formatClockOrOffset', formatClockOrOffset, 65.25, '01:05.250'],
    ['formatClockOrOffset', formatClockOrOffset, 3599.9999, '59:59.999'],
    ['formatClockOrOffset', formatClockOrOffset, 3600, '01:00:00.000'],
    ['formatClockOrOffset', formatClockOrOffset, -3, '00:00.000'],
    ['formatSecondsShort', formatSecondsShort, 42.5, '42.5s'],
    ['formatSecondsShort', formatSecondsShort, 59.96, '60.0s'],
    ['formatSecondsShort', formatSecondsShort, 60, '1m 0s'],
    ['formatSecondsShort', formatSecondsShort, 125, '2m 5s'],
    ['formatSecondsShort', formatSecondsShort, 187.9, '3m 7s'],
    ['formatSecondsShort', formatSecondsShort, Number.NaN, '0.0s'],
    ['formatWordTime', formatWordTime, 65.256, '1:05.26'],
    ['formatWordTime', formatWordTime, 4.254, '4.25s'],
    ['formatWordTime', formatWordTime, 0, '0.00s'],
    ['formatWordTime', formatWordTime, 60, '1:00.00'],
    ['formatWordTime', formatWordTime, 125.5, '2:05.50'],
    ['formatWordTime', formatWordTime, 119.999, '2:00.00'],
    ['formatWordTime', formatWordTime, 3725, '62:05.00'],
    ['formatMinutesSeconds', formatMinutesSeconds, 724, '12:04'],
    ['formatMinutesSeconds', formatMinutesSeconds, 724.99, '12:04'],
    ['formatMinutesSeconds', formatMinutesSeconds, 5, '0:05'],
    ['formatMinutesSeconds', formatMinutesSeconds, 3725, '62:05'],
    ['formatMinutesSeconds', formatMinutesSeconds, -1, '0:00'],
  ])('%s(%d) is %j', (_, format, seconds, text) => {
    expect(format(seconds)).toBe(text);
  });

  it('joins a word range with a spaced en dash', () => {
    expect(formatWordRange(4.254, 65.256)).toBe('4.25s – 1:05.26');
  });
});

describe('formatClockOrOffset with a recording start', () => {
  it('gives the local wall-clock time of the start plus the offset', () => {
    // A fixed local date, so the test holds in any zone the machine runs in.
    const start = new Date(2024, 2, 5, 9, 30, 0, 0).getTime();
    expect(formatClockOrOffset(65.25, start)).toBe('09:31:05.250');
    expect(formatClockOrOffset(3725.5, start)).toBe('10:32:05.500');
    expect(formatClockOrOffset(14.5 * 3600, start)).toBe('00:00:00.000');
  });

  it.each([0, null, undefined, Number.NaN])('reads a start of %j as none', (start) => {
    expect(formatClockOrOffset(65.25, start)).toBe('01:05.250');
  });
});

describe('displaySpeakerLabel', () => {
  it.each<[string | null | undefined, string]>([
    ['JUDGE', 'JUDGE'],
    ['  Ms Meyer\u200B\u200B ', 'Ms Meyer'],
    ['Wit\u200Bness', 'Witness'],
    ['\u200B', 'SPEAKER'],
    ['   ', 'SPEAKER'],
    ['', 'SPEAKER'],
    [undefined, 'SPEAKER'],
    [null, 'SPEAKER'],
  ])('shows %j as %j', (label, shown) => {
    expect(displaySpeakerLabel(label)).toBe(shown);
  });
});
