import { describe, expect, it } from 'vitest';
import type { ChannelConfigEntry } from '../../playback';
import type { EditorWord } from '../../transcript';
import {
  automaticChannelNames,
  canMergeAt,
  currentParagraph,
  dominantSpeakers,
  editorChannelLabels,
  followDominantSpeakers,
  followSpeakerParagraphs,
  type ParagraphLayout,
  isGenericSpeakerLabel,
  mergeWithNext,
  namingGateOpens,
  relabelForChannelConfig,
  renameFromTranscript,
  renameRange,
  replaceParagraphs,
  speakerLabel,
  speakerParagraphs,
  splitAtTime,
  suggestedSplitTime,
} from './speakerOps';

const Z = '\u200B';
const w = (word: string, start: number, end: number, speaker?: string, channel?: number): EditorWord => ({ word, start, end, speaker, channel });
const entry = (index: number, label: string, enabled = true): ChannelConfigEntry => ({ index, label, path: `/ch${index}.mp3`, enabled, volume: 1 });
const speakers = (words: readonly EditorWord[]) => words.map((word) => word.speaker);

// Two paragraphs: A over 0..3 (three words), B over 3..5.
const twoParagraphs = [w('a', 0, 1, 'A'), w('b', 1, 2, 'A'), w('c', 2, 3, 'A'), w('d', 3, 4, 'B'), w('e', 4, 5, 'B')];

describe('speaker paragraphs and labels', () => {
  it('breaks where the trimmed speaker changes, a mark included, and labels by the first word', () => {
    const words = [w('a', 0.5, 1, ' A '), w('b', 1, 2, 'A'), w('c', 2, 3, `A${Z}`), w('d', 3, 4, 'B', 1), w('e', 4, 5, 'B')];
    const paragraphs = speakerParagraphs(words, [entry(0, 'Judge'), entry(1, 'Counsel')]);
    expect(paragraphs.map(({ speaker, start, end, words: list }) => [speaker, start, end, list.length])).toEqual([
      ['A', 0.5, 2, 2],
      ['A', 2, 3, 1],
      ['Counsel', 3, 5, 2],
    ]);
  });

  it.each([
    ['the channel label comes first', w('x', 0, 1, 'SPEAKER_00', 1), [entry(1, 'Judge')], 'Judge'],
    ['an empty channel label falls back to the speaker', w('x', 0, 1, `Bob${Z}`, 1), [entry(1, '')], 'Bob'],
    ['no configuration uses the speaker', w('x', 0, 1, 'Bob', 1), [], 'Bob'],
    ['nothing left reads SPEAKER', w('x', 0, 1, ` ${Z} `), [entry(0, 'Judge')], 'SPEAKER'],
  ])('%s', (_, word, config, label) => expect(speakerLabel(word, config)).toBe(label));
});

describe('paragraphs followed from the previous list', () => {
  // Seeded, so a failure names a run that can be played again.
  const random = (seed: number) => () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
  // Speakers with spaces and break marks around them, so trimming and marks decide the boundaries.
  const names = ['A', ' A', `A${Z}`, 'B', 'B ', 'SPEAKER_00', undefined];
  const made = (next: () => number, at: number): EditorWord =>
    w(`w${at}`, next() < 0.05 ? Number.NaN : at * 0.5, at * 0.5 + 0.4, names[Math.floor(next() * names.length)], next() < 0.5 ? Math.floor(next() * 3) : undefined);
  const edit = (next: () => number, list: readonly EditorWord[]): EditorWord[] => {
    const at = Math.floor(next() * (list.length + 1));
    const removed = next() < 0.1 ? Math.floor(next() * 200) : Math.floor(next() * 3);
    const edited = [...list];
    edited.splice(at, removed, ...Array.from({ length: Math.floor(next() * 4) }, (_, k) => made(next, at + k)));
    return edited;
  };
  const shape = (layout: ParagraphLayout) => layout.paragraphs.map((p, i) => ({ ...p, first: layout.firsts[i] }));

  it.each([1, 2, 3, 4, 5])('seed %i: each edit gives the paragraphs a build of the whole list gives', (seed) => {
    const next = random(seed);
    const config = [entry(0, 'Judge'), entry(1, '')];
    let words: EditorWord[] = Array.from({ length: 600 }, (_, i) => made(next, i));
    let layout = followSpeakerParagraphs(null, words, config);
    for (let round = 0; round < 80; round++) {
      // Now and then the list is emptied, or a configuration alike in all but its object comes along.
      words = round % 37 === 36 ? [] : edit(next, words);
      const before = layout;
      layout = followSpeakerParagraphs(layout, words, round % 5 === 0 ? [entry(0, 'Judge'), entry(1, '')] : config);
      const whole = followSpeakerParagraphs(null, words, config);
      expect(shape(layout)).toEqual(shape(whole));
      expect(layout.paragraphs.flatMap((p) => p.words)).toEqual(words);
      // Paragraphs far from the edit are the previous layout's own objects.
      const kept = layout.paragraphs.filter((p) => before.paragraphs.includes(p)).length;
      if (words.length > 300 && before.words.length > 300) expect(kept).toBeGreaterThan(0);
    }
  });

  it.each([6, 7, 8])('seed %i: each edit gives the dominant speakers of the whole list', (seed) => {
    const next = random(seed);
    let words: EditorWord[] = Array.from({ length: 3000 }, (_, i) => made(next, i));
    let tally = followDominantSpeakers(null, words);
    const seen = new Set<string>();
    for (let round = 0; round < 120; round++) {
      words = round % 53 === 52 ? words.slice(0, 10) : edit(next, words);
      tally = followDominantSpeakers(tally, words);
      expect(tally.dominant).toEqual(dominantSpeakers(words));
      expect(tally.pieces.map((p) => [p.from, p.to])).toEqual(tally.pieces.map((p, i) => [i === 0 ? 0 : tally.pieces[i - 1].to, p.to]));
      expect(tally.pieces.at(-1)?.to ?? 0).toBe(words.length);
      seen.add(JSON.stringify(tally.dominant));
    }
    // The runs cross the share's threshold, so a piece counted wrong shows.
    expect(seen.size).toBeGreaterThan(1);
  });

  it('builds anew when a channel is relabelled, and hands back the same layout for the same list', () => {
    const words = [w('a', 0, 1, 'A', 0), w('b', 1, 2, 'B', 1), w('c', 2, 3, 'B', 1)];
    const layout = followSpeakerParagraphs(null, words, [entry(0, 'Judge')]);
    expect(followSpeakerParagraphs(layout, words, [entry(0, 'Judge')])).toBe(layout);
    const relabelled = followSpeakerParagraphs(layout, [...words], [entry(0, 'Clerk')]);
    expect(relabelled.paragraphs.map((p) => p.speaker)).toEqual(['Clerk', 'B']);
  });
});

describe('split, merge and replace', () => {
  it.each([
    ['0.05 s after a start does nothing', 0.05, null],
    ['0.05 s before an end does nothing', 2.95, null],
    ['at a bound does nothing', 3, null],
    ['outside every paragraph does nothing', 7, null],
    ['inside marks the first word at or after t', 1.5, ['A', 'A', `A${Z}`, 'B', 'B']],
    ['on a word start marks that word', 2, ['A', 'A', `A${Z}`, 'B', 'B']],
  ])('a split %s', (_, t, expected) => {
    const result = splitAtTime(twoParagraphs, speakerParagraphs(twoParagraphs, []), t);
    expect(result && speakers(result)).toEqual(expected);
  });

  it('merges a paragraph with the next of the same label, and refuses otherwise', () => {
    const spans = [
      { speaker: 'A', start: 0, end: 2 },
      { speaker: 'A', start: 2, end: 3 },
      { speaker: 'B', start: 3, end: 5 },
    ];
    expect(mergeWithNext(spans, 0)).toEqual([
      { speaker: 'A', start: 0, end: 3 },
      { speaker: 'B', start: 3, end: 5 },
    ]);
    expect(mergeWithNext(spans, 2)).toBeNull(); // next has another label
    expect(mergeWithNext(spans, 3)).toBeNull(); // the last
    expect(mergeWithNext(spans, 1)).toBeNull(); // no paragraph starts there
  });

  it('a split then a merge gives the words their one paragraph back', () => {
    const split = splitAtTime(twoParagraphs, speakerParagraphs(twoParagraphs, []), 1.5)!;
    const merged = mergeWithNext(speakerParagraphs(split, []), 0)!;
    const words = replaceParagraphs(split, merged);
    expect(speakers(words)).toEqual(['A', 'A', 'A', 'B', 'B']);
    expect(speakerParagraphs(words, []).length).toBe(2);
  });

  it.each([
    [
      'midpoints choose the paragraph, bounds included',
      [w('a', 0, 1, 'x'), w('b', 1.8, 2.4, 'x'), w('c', 3, 4, 'x')],
      [
        { speaker: 'A', start: 0, end: 2 },
        { speaker: 'B', start: 2, end: 4 },
      ],
      ['A', 'B', 'B'],
    ],
    [
      'a word outside every paragraph keeps its label',
      [w('a', 0, 1, 'x'), w('b', 5, 6, 'x')],
      [{ speaker: 'A', start: 0, end: 2 }],
      ['A', 'x'],
    ],
    [
      'a missing end uses the start as midpoint',
      [w('a', 1.9, Number.NaN, 'x')],
      [
        { speaker: 'A', start: 0, end: 1.9 },
        { speaker: 'B', start: 1.9, end: 4 },
      ],
      ['B'],
    ],
    [
      'the marker keeps equal neighbours apart, every second one of a run',
      [w('a', 0, 1, 'x'), w('b', 1, 2, 'x'), w('c', 2, 3, 'x'), w('d', 3, 4, 'x')],
      [
        { speaker: 'A', start: 0, end: 1 },
        { speaker: 'A', start: 1, end: 2 },
        { speaker: 'A', start: 2, end: 3 },
        { speaker: 'B', start: 3, end: 4 },
      ],
      ['A', `A${Z}`, 'A', 'B'],
    ],
  ])('replace: %s', (_, words, spans, expected) => {
    const result = replaceParagraphs(words, spans);
    expect(speakers(result)).toEqual(expected);
  });

  it('three equal paragraphs stay three after a replace', () => {
    const words = [w('a', 0, 1, 'x'), w('b', 1, 2, 'x'), w('c', 2, 3, 'x')];
    const spans = [0, 1, 2].map((start) => ({ speaker: 'A', start, end: start + 1 }));
    expect(speakerParagraphs(replaceParagraphs(words, spans), []).length).toBe(3);
  });

  it('the current paragraph and whether it merges follow the playhead', () => {
    const spans = speakerParagraphs([w('a', 0, 1, 'A'), w('b', 1, 2, `A${Z}`), w('c', 2, 3, 'B')], []);
    expect(currentParagraph(spans, 1.5)?.start).toBe(1);
    expect(currentParagraph(spans, 9)?.start).toBe(0);
    expect([0.5, 1.5, 2.5, 9].map((t) => canMergeAt(spans, t))).toEqual([true, false, false, false]);
  });
});

describe('renames', () => {
  const words = [w('a', 0, 1, 'SPEAKER_00', 0), w('b', 1, 2, ' SPEAKER_00 ', 1), w('c', 2, 3, 'SPEAKER_01', 1), w('d', 3, Number.NaN, 'SPEAKER_01')];

  it.each([
    ['relabels every overlapping word, a missing end read as the start', { start: 1.5, end: 3.5 }, ' Judge ', ['SPEAKER_00', 'Judge', 'Judge', 'Judge']],
    ['touching bounds do not overlap', { start: 1, end: 2 }, 'Judge', ['SPEAKER_00', 'Judge', 'SPEAKER_01', 'SPEAKER_01']],
  ])('a range %s', (_, range, label, expected) => expect(speakers(renameRange(words, range, label)!)).toEqual(expected));

  it('an empty label renames nothing', () => {
    expect(renameRange(words, { start: 0, end: 9 }, '  ')).toBeNull();
    expect(renameFromTranscript(words, [], { scope: 'segment', newLabel: ' ', globalWordIndices: [0], originalLabel: '' })).toBeNull();
    expect(renameFromTranscript(words, [], { scope: 'global', newLabel: 'Judge', globalWordIndices: [], originalLabel: ' ' })).toBeNull();
  });

  it('a segment rename relabels the chosen words only, skipping indices outside the list', () => {
    const result = renameFromTranscript(words, [entry(0, 'SPEAKER_00')], { scope: 'segment', newLabel: 'Judge', globalWordIndices: [2, 9], originalLabel: 'SPEAKER_01' })!;
    expect(speakers(result.words)).toEqual(['SPEAKER_00', ' SPEAKER_00 ', 'Judge', 'SPEAKER_01']);
    expect(result.channelConfig).toBeNull();
  });

  it('relabelling SPEAKER_00 globally relabels its words and the channel of that label', () => {
    const config = [entry(0, 'SPEAKER_00'), entry(1, 'Channel 2')];
    const result = renameFromTranscript(words, config, { scope: 'speaker', newLabel: 'Judge', globalWordIndices: [], originalLabel: ' SPEAKER_00' })!;
    expect(speakers(result.words)).toEqual(['Judge', 'Judge', 'SPEAKER_01', 'SPEAKER_01']);
    expect(result.channelConfig?.map((e) => e.label)).toEqual(['Judge', 'Channel 2']);
  });

  it('a configuration change relabels the words of renamed channels only', () => {
    const previous = [entry(0, 'Channel 1'), entry(1, 'Channel 2')];
    expect(speakers(relabelForChannelConfig(words, previous, [entry(0, 'Channel 1'), entry(1, 'Counsel')])!)).toEqual(['SPEAKER_00', 'Counsel', 'Counsel', 'SPEAKER_01']);
    expect(relabelForChannelConfig(words, previous, [entry(0, 'Channel 1'), entry(1, '')])).toBeNull();
    expect(relabelForChannelConfig(words, [], [entry(1, 'Counsel')])).toBeNull();
  });

  describe('a name taken from the words reaches only words that name nobody yet', () => {
    // Channel 1 is Counsel's microphone; the proofreader gave one word on it to the judge.
    const named = [w('a', 0, 1, 'CHANNEL_1', 1), w('b', 1, 2, 'Counsel', 1), w('c', 2, 3, 'Judge', 1), w('d', 3, 4, `unknown${Z}`, 1), w('e', 4, 5, 'Judge', 0)];
    const previous = [entry(0, 'Channel 1'), entry(1, 'Channel 2')];
    const next = [entry(0, 'Channel 1'), entry(1, 'Counsel')];

    it.each<[string, boolean, (string | undefined)[]]>([
      ['the automatic name keeps every correction', true, ['Counsel', 'Counsel', 'Judge', 'Counsel', 'Judge']],
      ['a rename by the user names the whole channel', false, ['Counsel', 'Counsel', 'Counsel', 'Counsel', 'Judge']],
    ])('%s', (_, unnamedOnly, expected) => {
      expect(speakers(relabelForChannelConfig(named, previous, next, { unnamedOnly })!)).toEqual(expected);
    });

    it('changes nothing when every word on the channel already has a name', () => {
      expect(relabelForChannelConfig([w('b', 1, 2, 'Counsel', 1), w('c', 2, 3, 'Judge', 1)], previous, next, { unnamedOnly: true })).toBeNull();
    });
  });
});

describe('dominant speakers and channel names', () => {
  const spoken = (channel: number, parts: [string, number][]) => {
    let t = 0;
    return parts.map(([speaker, seconds]) => {
      const word = w('x', t, t + seconds, speaker, channel);
      t += seconds;
      return word;
    });
  };

  it.each([
    ['3 s against 1 s: the top total is below 4 s', spoken(0, [['Alice', 3], ['Bob', 1]]), [null]],
    ['5 s against 3 s: share 0.625', spoken(0, [['Alice', 5], ['Bob', 3]]), ['Alice']],
    ['5 s against 5 s: the earliest wins the tie, but its share is 0.5', spoken(0, [['Alice', 5], ['Bob', 5]]), [null]],
    ['generic labels are left out of the totals', spoken(1, [['SPEAKER_00', 20], ['Alice', 4.5], ['unknown speaker', 9]]), [null, 'Alice']],
    ['break marks are removed before counting', spoken(0, [['Alice', 2], [`Alice${Z}`, 2.5]]), ['Alice']],
    ['no qualifying word gives an empty list', [w('x', 0, 9, 'Judge'), w('y', 0, 9, 'Judge', -1)], []],
  ])('%s', (_, words, expected) => expect(dominantSpeakers(words)).toEqual(expected));

  it.each([
    ['SPEAKER_00', true],
    ['spk 1', true],
    ['ch-2', true],
    ['Channel3', true],
    [`${Z} `, true],
    ['Unknown Speaker', true],
    ['other', true],
    ['Track 1', false],
    ['Judge', false],
  ])('the dominant rule reads %j as generic: %s', (label, generic) => expect(isGenericSpeakerLabel(label)).toBe(generic));

  it('automatic names fill only "" and "Channel N" entries', () => {
    const config = [entry(0, 'Channel 1'), entry(1, ''), entry(2, 'Judge'), entry(3, 'Channel 1')];
    expect(automaticChannelNames(config, ['Alice', ' Bob ', 'Carol', 'Dan'])?.map((e) => e.label)).toEqual(['Alice', 'Bob', 'Judge', 'Channel 1']);
    expect(automaticChannelNames(config, [null, null])).toBeNull();
    expect(automaticChannelNames([], ['Alice'])).toBeNull();
  });

  it('the editor labels take a real name, else the dominant speaker, else none', () => {
    expect(editorChannelLabels([entry(0, 'Channel 1'), entry(1, 'Judge')], ['Alice', 'Bob', 'Carol'])).toEqual(['Alice', 'Judge', 'Carol']);
    expect(editorChannelLabels([entry(2, '')], [])).toEqual([null, null, null]);
  });
});

describe('the naming gate', () => {
  const files = { channelPaths: ['/a.mp3', '/b.mp3', '/c.mp3'] };
  it.each([
    ['Ch 1, mic2 and Track 3 open it', { loaded: true, channelFiles: files, passed: false, config: [entry(0, 'Ch 1'), entry(1, 'mic2'), entry(2, 'Track 3')] }, true],
    ['a name among the labels keeps it shut', { loaded: true, channelFiles: files, passed: false, config: [entry(0, 'Channel 1'), entry(1, 'Judge')] }, false],
    ['a .trm mix opens it without channel paths', { loaded: true, channelFiles: { allMixPath: '/rec/court.TRM' }, passed: false, config: [entry(0, 'Channel 1')] }, true],
    ['no channel audio keeps it shut', { loaded: true, channelFiles: { allMixPath: '/rec/mix.mp3' }, passed: false, config: [entry(0, 'Channel 1')] }, false],
    ['passed in this window keeps it shut', { loaded: true, channelFiles: files, passed: true, config: [entry(0, 'Channel 1')] }, false],
    ['not loaded keeps it shut', { loaded: false, channelFiles: files, passed: false, config: [entry(0, 'Channel 1')] }, false],
    ['an empty configuration keeps it shut', { loaded: true, channelFiles: files, passed: false, config: [] }, false],
  ])('%s', (_, input, opens) => expect(namingGateOpens(input)).toBe(opens));
});

describe('the suggested split', () => {
  const words = [w('a', 0, 1, 'SPEAKER_00', 0), w('b', 1, 2, 'SPEAKER_00', 0), w('c', 4, 5, 'SPEAKER_00', 1), w('d', 20, 21, 'SPEAKER_00', 0)];
  const config = [entry(0, 'Judge'), entry(1, 'Counsel')];

  it.each([
    ['channel labels split the words into segments', null, 0.5, 4],
    ['a segment beyond 10 s is no suggestion', null, 5, undefined],
    ['the first segment is never suggested', null, -1, 4],
    [
      'the speaker-summary segments come first',
      JSON.stringify([{ stepId: 'speaker-summary', metadata: { speakerSummary: { humanReadableTranscript: { segments: [{ start: 0 }, { start: 3 }] } } } }]),
      0.5,
      3,
    ],
  ])('%s', (_, stepResults, t, expected) => expect(suggestedSplitTime(stepResults, words, config, t)).toBe(expected));
});
