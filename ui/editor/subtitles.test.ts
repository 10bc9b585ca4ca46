import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { cuesToWords, parseSrt, parseVtt } from './subtitles';

const fixture = (name: string) => readFileSync(path.join(import.meta.dirname, 'fixtures', name), 'utf8');

describe('parseSrt on a hearing file with CRLF line ends', () => {
  const cues = parseSrt(fixture('hearing.srt'));

  it('reads numbered cues with comma or full-stop milliseconds, joining multi-line text and keeping tags', () => {
    expect(cues).toEqual([
      { start: 1, end: 2.5, text: 'Good morning, your honour.' },
      { start: 3, end: 5, text: 'The defence <i>is ready</i>' },
      { start: 3723.004, end: 3724, text: 'Late  word' },
    ]);
  });

  it.each([
    ['a block that starts with its timing line', 'no number line'],
    ['a cue without text', '00:00:08'],
    ['a block whose second line is no timing', 'not a timing'],
  ])('skips %s', (_, marker) => {
    expect(cues.some((cue) => cue.text.includes(marker))).toBe(false);
  });

  it('gives nothing for text without cues', () => {
    expect(parseSrt('')).toEqual([]);
    expect(parseSrt('just some words\nand more')).toEqual([]);
  });
});

describe('parseVtt on a file with header, notes, styles and cue settings', () => {
  it('reads cues with identifiers and settings, drops cues without hours, keeps voice tags', () => {
    expect(parseVtt(fixture('hearing.vtt'))).toEqual([
      { start: 0.5, end: 1.5, text: '<v Judge>Please be seated.</v>' },
      { start: 2, end: 4, text: 'First line second line' },
      { start: 7, end: 7, text: 'Instant' },
    ]);
  });

  it('accepts lone CR line ends', () => {
    expect(parseVtt('WEBVTT\r\r00:00:01.000 --> 00:00:02.000\rHello\r')).toEqual([{ start: 1, end: 2, text: 'Hello' }]);
  });
});

describe('cuesToWords', () => {
  it('shares each cue evenly among its words, the last ending at the cue end', () => {
    const words = cuesToWords([{ start: 1, end: 2.5, text: 'Good morning, your' }, { start: 3, end: 3, text: 'x' }]);
    expect(words.map((w) => [w.word, w.start, w.end])).toEqual([
      ['Good', 1, 1.5],
      ['morning,', 1.5, 2],
      ['your', 2, 2.5],
      ['x', 3, 3],
    ]);
    expect(words[0]).toEqual({ start: 1, end: 1.5, word: 'Good', isFiller: false, isCorrected: false });
  });

  it('gives a single word the whole cue, a reversed cue zero length, and no words for blank text', () => {
    expect(cuesToWords([{ start: 4, end: 6, text: ' alone ' }])).toEqual([{ start: 4, end: 6, word: 'alone', isFiller: false, isCorrected: false }]);
    const reversed = cuesToWords([{ start: 5, end: 4, text: 'a b' }]);
    expect(reversed.map((w) => [w.start, w.end])).toEqual([[5, 5], [5, 4]]);
    expect(cuesToWords([{ start: 0, end: 1, text: '   ' }])).toEqual([]);
  });

  it('turns the SRT fixture into words', () => {
    const words = cuesToWords(parseSrt(fixture('hearing.srt')));
    expect(words.map((w) => w.word)).toEqual(['Good', 'morning,', 'your', 'honour.', 'The', 'defence', '<i>is', 'ready</i>', 'Late', 'word']);
  });
});
