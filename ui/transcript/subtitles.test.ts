import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { buildCaptions, buildSrt, buildVtt, captionsToSrt, captionsToVtt, cuesToWords, parseSrt, parseVtt, renderExportTemplate } from './subtitles';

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

const w = (word: string, start: number, end: number, speaker?: string) => ({ word, start, end, speaker });

describe('buildCaptions', () => {
  it.each([
    ['joins words and removes space before , . ! ? ; :', [w('Hello', 0, 0.5), w(',', 0.5, 0.6), w('world', 0.6, 1), w('.', 1, 1.1)], {}, [[0, 1.1, 'Hello, world.']]],
    ['breaks before a word ending more than 4 s after the first start', [w('a', 0, 1), w('b', 1, 4), w('c', 4, 4.01)], {}, [[0, 4, 'a b'], [4, 4.01, 'c']]],
    ['keeps a word ending exactly 4 s after the first start', [w('a', 0, 1), w('b', 3, 4)], {}, [[0, 4, 'a b']]],
    ['breaks before a word that passes the character limit', [w('abcd', 0, 1), w('efg', 1, 2), w('h', 2, 3)], { maxChars: 8 }, [[0, 2, 'abcd efg'], [2, 3, 'h']]],
    ['gives a single over-long word a caption of its own', [w('a', 0, 0.1), w('abcdefghij', 0.1, 9), w('b', 9, 9.5)], { maxChars: 5 }, [[0, 0.1, 'a'], [0.1, 9, 'abcdefghij'], [9, 9.5, 'b']]],
  ])('%s', (_name, words, options, expected) => {
    expect(buildCaptions(words, options).map((c) => [c.start, c.end, c.text])).toEqual(expected);
  });

  it('prefixes the label, breaks at every change of trimmed label and counts the prefix in the limit', () => {
    const words = [w('Yes', 0, 0.5, 'A'), w('.', 0.5, 0.6, ' A '), w('No', 1, 1.5, 'B'), w('never', 1.5, 2, ''), w('x', 2, 2.5, '')];
    const captions = buildCaptions(words, { speakerLabel: (word) => word.speaker ?? '', maxChars: 10 });
    expect(captions.map((c) => c.text)).toEqual(['A: Yes.', 'B: No', 'Speaker: never', 'Speaker: x']);
  });
});

describe('the SRT and WebVTT writers', () => {
  const captions = [
    { start: 3601.25, end: 3602.0005, text: 'First' },
    { start: -2, end: 0.0004, text: 'Second' },
  ];

  it('write the exact SRT layout, halves rounded up and negatives as zero', () => {
    expect(captionsToSrt(captions)).toBe('1\n01:00:01,250 --> 01:00:02,001\nFirst\n\n2\n00:00:00,000 --> 00:00:00,000\nSecond\n');
  });

  it('write the exact WebVTT layout without cue identifiers', () => {
    expect(captionsToVtt(captions)).toBe('WEBVTT\n\n01:00:01.250 --> 01:00:02.001\nFirst\n\n00:00:00.000 --> 00:00:00.000\nSecond\n');
  });

  it('give an empty SRT and "WEBVTT" with three line feeds for no words', () => {
    expect(buildSrt([])).toBe('');
    expect(buildVtt([])).toBe('WEBVTT\n\n\n');
  });

  it('do not cap the hours', () => {
    expect(captionsToSrt([{ start: 360000, end: 360001, text: 'x' }])).toContain('100:00:00,000 --> 100:00:01,000');
  });

  it('read back through our readers: SRT to words to SRT', () => {
    const srt = '1\n00:00:01,000 --> 00:00:02,500\nGood morning, your honour.\n\n2\n00:00:05,500 --> 00:00:06,500\nAll rise.\n';
    const words = cuesToWords(parseSrt(srt));
    expect(buildSrt(words)).toBe(srt);
    expect(parseVtt(buildVtt(words))).toEqual(parseSrt(srt));
  });
});

describe('renderExportTemplate', () => {
  const paragraphs = [
    { speaker: 'A', start: 3725.9, end: 3727, words: [{ word: 'Good' }, { word: 'morning.' }] },
    { speaker: 'Nobody', start: 3728, end: 3729, words: [{ word: ' ' }] },
    { speaker: 'B', start: 3729, end: 3730, words: [{ word: 'Thank' }, { word: 'you.' }] },
  ];

  it.each([
    ['the default template, one LF apart', '{speakerName}: {text}', false, 'A: Good morning.\nB: Thank you.'],
    ['a blank line apart with the option on', '{speakerName}: {text}', true, 'A: Good morning.\n\nB: Thank you.'],
    ['the marker in any case, with whole-second stamps', '{timestamp} {speakerName}<NewLine>{text}', false, '01:02:05 A\nGood morning.\n01:02:09 B\nThank you.'],
    ['every occurrence of a placeholder', '{speakerName}/{speakerName}', false, 'A/A\nB/B'],
  ])('%s', (_name, template, blankLineBetweenParagraphs, expected) => {
    expect(renderExportTemplate(paragraphs, template, { blankLineBetweenParagraphs })).toBe(expected);
  });

  it('inserts values literally: "$1", "$&" and placeholders inside a value stay as they are', () => {
    const odd = [{ speaker: 'Mr $1 {text}', start: 0, end: 1, words: [{ word: '$&' }, { word: '{speakerName}' }] }];
    expect(renderExportTemplate(odd, '{speakerName}: {text}')).toBe('Mr $1 {text}: $& {speakerName}');
  });
});
