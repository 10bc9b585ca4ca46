import { describe, expect, it } from 'vitest';
import { formatProbeBitrate, formatProbeDuration, formatProbeSampleRate, formatProbeSize } from './trmMetadata';

describe('the metadata panel formats', () => {
  it.each([
    [undefined, '--'],
    ['0', '0 B'],
    ['1023', '1023 B'],
    ['1024', '1.00 KB'],
    ['1536', '1.50 KB'],
    [String(1024 * 1024 * 3.25), '3.25 MB'],
    [String(1024 ** 3), '1.00 GB'],
  ])('size %s reads %s', (size, shown) => expect(formatProbeSize(size)).toBe(shown));

  it.each([
    [undefined, '--:--:--'],
    ['abc', '--:--:--'],
    ['3725.9', '01:02:05'],
    ['59.99', '00:00:59'],
  ])('duration %s reads %s', (duration, shown) => expect(formatProbeDuration(duration)).toBe(shown));

  it.each([
    [undefined, '--'],
    ['128000', '128 kbps'],
    ['1411200', '1411 kbps'],
  ])('bitrate %s reads %s', (bitRate, shown) => expect(formatProbeBitrate(bitRate)).toBe(shown));

  it.each([
    [undefined, '--'],
    ['44100', '44.1 kHz'],
    ['48000', '48 kHz'],
  ])('sample rate %s reads %s', (rate, shown) => expect(formatProbeSampleRate(rate)).toBe(shown));
});
