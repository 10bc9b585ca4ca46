import { describe, expect, it } from 'vitest';
import { generateHearing, generateSingleBlock, HEARING_FIXTURE } from './wordFixtures';

describe('generated transcripts', () => {
  const hearing = generateHearing();

  it('give the benchmark hearing its segments, channels and fixed lengths', () => {
    expect(hearing.paragraphs).toHaveLength(HEARING_FIXTURE.segments);
    expect(hearing.paragraphs[1].words).toHaveLength(30);
    expect(hearing.paragraphs[1000].words).toHaveLength(3000);
    expect(new Set(hearing.words.map((w) => w.channel))).toEqual(new Set([0, 1, 2, 3]));
    expect(hearing.paragraphs.flatMap((p) => p.words)).toEqual(hearing.words);
  });

  it('keep one channel and speaker per segment, never the one of the segment before', () => {
    const bad = hearing.paragraphs.filter(
      (paragraph, i) =>
        new Set(paragraph.words.map((w) => `${w.speaker}|${w.channel}`)).size !== 1 ||
        paragraph.speaker !== paragraph.words[0].speaker ||
        (i > 0 && paragraph.words[0].channel === hearing.paragraphs[i - 1].words[0].channel) ||
        paragraph.start !== paragraph.words[0].start ||
        paragraph.end !== paragraph.words[paragraph.words.length - 1].end,
    );
    expect(bad.slice(0, 3)).toEqual([]);
  });

  it.each([
    ['the hearing', hearing.words],
    ['the single block', generateSingleBlock().words],
  ])('put the words of %s in time order, without overlaps, on whole milliseconds', (_, words) => {
    // Checked in plain code and reported once: an expectation per word takes minutes.
    const bad = words.filter(
      (word, i) =>
        !(word.end > word.start) ||
        (i > 0 && !(word.start > words[i - 1].end)) ||
        Math.round(word.start * 1000) / 1000 !== word.start ||
        Math.round(word.end * 1000) / 1000 !== word.end ||
        word.word === '' ||
        /\s/.test(word.word),
    );
    expect(bad.slice(0, 3)).toEqual([]);
    const confirmed = words.filter((w) => w.confirmed).length;
    expect(confirmed).toBe(Math.floor(words.length * 0.4));
    expect(words.slice(0, confirmed).every((w) => w.confirmed)).toBe(true);
  });

  it('give a single block of 30,000 words without speakers or channels', () => {
    const block = generateSingleBlock();
    expect(block.words).toHaveLength(30_000);
    expect(block.paragraphs).toHaveLength(1);
    expect(block.words.some((w) => 'speaker' in w || 'channel' in w)).toBe(false);
    expect(generateSingleBlock(0).paragraphs).toEqual([]);
  });

  it('are the same for the same seed and differ for another', () => {
    expect(generateHearing({ segments: 50, seed: 5 })).toEqual(generateHearing({ segments: 50, seed: 5 }));
    expect(generateHearing({ segments: 50, seed: 6 }).words.map((w) => w.word)).not.toEqual(generateHearing({ segments: 50, seed: 5 }).words.map((w) => w.word));
  });
});
