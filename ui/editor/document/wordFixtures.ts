// Generated transcripts of known size for the editor's tests and its page
// benchmark: a hearing of speaker segments over recorder channels, and one
// long block without speakers as a subtitle import gives. The same seed gives
// the same words, so figures of two runs compare.

import type { EditorWord } from '../../transcript';

export interface FixtureWord extends EditorWord {
  speaker?: string;
  channel?: number;
  confidence: number;
  tokenOrigin: 'whisperx';
  confirmed: boolean;
}

/** A run of words of one label, as the proofreader hands its segments to the editor. */
export interface FixtureParagraph {
  speaker: string;
  words: FixtureWord[];
  start: number;
  end: number;
}

export interface GeneratedTranscript {
  words: FixtureWord[];
  paragraphs: FixtureParagraph[];
}

export interface HearingOptions {
  /** Speaker segments (default 2,000). */
  segments?: number;
  /** Recorder channels, one speaker each (default 4). */
  channels?: number;
  /** Segment lengths fixed by index, e.g. {1: 30} for a 30-word segment at index 1. */
  fixedLengths?: Record<number, number>;
  /** The share of words already confirmed, from the start (default 0.4). */
  confirmedShare?: number;
  seed?: number;
}

/** The benchmark's hearing: 2,000 segments over four channels, a 30-word segment at 1 and a 3,000-word block at 1,000. */
export const HEARING_FIXTURE: Required<Omit<HearingOptions, 'seed'>> = {
  segments: 2000,
  channels: 4,
  fixedLengths: { 1: 30, 1000: 3000 },
  confirmedShare: 0.4,
};

/** The benchmark's subtitle import: one block of 30,000 words. */
export const SINGLE_BLOCK_WORDS = 30_000;

const VOCABULARY = (
  'the court is now in session please be seated your honour I object sustained overruled witness ' +
  'did you see the defendant on the night of March fourteenth yes no I do not recall exactly where ' +
  'were you standing at that moment counsel may approach the bench records show a payment of four ' +
  'hundred dollars transferred on Monday morning could you describe what happened next he said that ' +
  'we would meet again tomorrow at the station — and then, after a pause, "well" she left quickly. ' +
  'Sustained. Overruled. Thank you, your honour. Is that correct? Yes. No. Go on.'
).split(' ');

const CHANNEL_SPEAKERS = ['JUDGE', 'PROSECUTION', 'DEFENCE', 'WITNESS', 'CLERK', 'INTERPRETER', 'JURY', 'OTHER'];

// Mulberry32: small, fast and the same on every engine.
function random(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const round3 = (seconds: number) => Math.round(seconds * 1000) / 1000;

class WordMaker {
  private readonly next: () => number;
  time = 0;
  constructor(seed: number) {
    this.next = random(seed);
  }
  pick<T>(list: readonly T[]): T {
    return list[Math.floor(this.next() * list.length)];
  }
  between(low: number, high: number): number {
    return low + this.next() * (high - low);
  }
  /** A word at the running time: about 0.07 s per character, short gaps between words. */
  word(speaker: string | undefined, channel: number | undefined): FixtureWord {
    const text = this.pick(VOCABULARY);
    const start = round3(this.time + this.between(0.01, 0.12));
    const end = round3(start + Math.max(0.08, text.length * this.between(0.05, 0.09)));
    this.time = end;
    const word: FixtureWord = { word: text, start, end, confidence: round3(this.between(0.3, 1)), tokenOrigin: 'whisperx', confirmed: false };
    if (speaker !== undefined) word.speaker = speaker;
    if (channel !== undefined) word.channel = channel;
    return word;
  }
}

function confirmLeading(words: FixtureWord[], share: number) {
  const upTo = Math.floor(words.length * share);
  for (let i = 0; i < upTo; i++) words[i].confirmed = true;
}

/** A hearing of speaker segments, each on one channel and never the channel of the segment before. */
export function generateHearing(options: HearingOptions = {}): GeneratedTranscript {
  const { segments, channels, fixedLengths, confirmedShare } = { ...HEARING_FIXTURE, ...options };
  const maker = new WordMaker(options.seed ?? 27);
  const words: FixtureWord[] = [];
  const paragraphs: FixtureParagraph[] = [];
  let channel = -1;
  for (let s = 0; s < segments; s++) {
    // Mostly short turns, now and then a long answer: about 17 words on average.
    const length = fixedLengths[s] ?? Math.max(1, Math.round(maker.between(0, 1) ** 2 * 40 + maker.between(1, 6)));
    channel = channels < 2 ? 0 : (channel + 1 + Math.floor(maker.between(0, channels - 1))) % channels;
    const speaker = CHANNEL_SPEAKERS[channel % CHANNEL_SPEAKERS.length];
    maker.time += maker.between(0.3, 1.5);
    const own = Array.from({ length }, () => maker.word(speaker, channel));
    words.push(...own);
    paragraphs.push({ speaker, words: own, start: own[0].start, end: own[own.length - 1].end });
  }
  confirmLeading(words, confirmedShare);
  return { words, paragraphs };
}

/** One block of words without speakers or channels, as a subtitle import gives. */
export function generateSingleBlock(wordCount = SINGLE_BLOCK_WORDS, seed = 27, confirmedShare = 0.4): GeneratedTranscript {
  const maker = new WordMaker(seed);
  const words = Array.from({ length: wordCount }, () => maker.word(undefined, undefined));
  confirmLeading(words, confirmedShare);
  const paragraph = { speaker: '', words, start: words[0]?.start ?? 0, end: words[words.length - 1]?.end ?? 0 };
  return { words, paragraphs: wordCount > 0 ? [paragraph] : [] };
}
