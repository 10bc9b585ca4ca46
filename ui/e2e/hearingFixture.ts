// A spoken four-channel hearing for the browser tests: turns read by
// espeak-ng, each on its own channel only, with silences between them long
// enough that no loudness bin hears two speakers, and the WhisperX output the
// inference stand-in returns for each 900-second chunk of it.

import { execFile } from 'node:child_process';
import { mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);

export const SAMPLE_RATE = 8000;
export const CHUNK_SECONDS = 900;

export interface Turn {
  index: number;
  channel: number;
  /** Where the speech starts and ends on the recording's timeline, in seconds. */
  start: number;
  end: number;
  /** What was said. */
  spoken: string[];
  /** What the recogniser returns for it: the spoken words, one of them misheard in the first turn. */
  words: string[];
  /** The recogniser's own (diarisation) label, deliberately not the channel. */
  diarisation: string;
}

export interface Hearing {
  file: string;
  seconds: number;
  turns: Turn[];
}

/** The first turn says this name; the recogniser mishears it. */
export const MISHEARD = { spoken: 'whitcombe', heard: 'witcom', corrected: 'Whitcombe' } as const;

const PHRASES = [
  'the court will now hear the application',
  'counsel for the applicant has filed written submissions',
  'the respondent opposes the order sought',
  'the affidavit was sworn on the fourth of march',
  'i refer your honour to paragraph twelve of the statement',
  'the witness may be excused for the moment',
  'we say the delay has been fully explained',
  'there is no prejudice to the other side',
  'the evidence on this point is not contested',
  'may i hand up a copy of the authority',
  'the tenancy agreement was signed in the spring',
  'the payments stopped at the end of the year',
  'my learned friend relies on the second report',
  'the expert was not asked about the foundations',
  'the question is one of construction',
  'the parties agreed to an adjournment in june',
  'the claimant seeks costs on the standard basis',
  'the defendant was not served with the notice',
  'that is the first ground of appeal',
  'the bundle runs to four hundred pages',
  'the letter was sent by recorded delivery',
  'i was at home that evening with my sister',
  'the car was parked outside the bakery',
  'we invite the court to dismiss the claim',
  'the order should be varied in those terms',
  'there was a meeting at the council offices',
  'the minutes record a different version',
  'that concludes the evidence for the applicant',
];

// Channel 0 the bench, 1 and 2 counsel, 3 the witness box.
const VOICES = [
  { voice: 'en+m3', pitch: 40 },
  { voice: 'en+f3', pitch: 60 },
  { voice: 'en+m7', pitch: 50 },
  { voice: 'en+f4', pitch: 70 },
];

// Every sixth turn is the witness; the others go round the bench and counsel.
const channelOf = (turn: number) => (turn % 6 === 5 ? 3 : [0, 1, 2][(turn - Math.floor((turn + 1) / 6)) % 3]);

/** A small seeded generator, so every run says the same. */
function seeded(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

function turnText(turn: number, random: () => number, targetWords: number): string[][] {
  const sentences: string[][] = [];
  if (turn === 0) sentences.push(`this is the hearing before the honourable justice ${MISHEARD.spoken} presiding`.split(' '));
  let count = sentences.reduce((sum, s) => sum + s.length, 0);
  while (count < targetWords) {
    const phrase = PHRASES[Math.floor(random() * PHRASES.length)].split(' ');
    sentences.push(phrase);
    count += phrase.length;
  }
  return sentences;
}

interface Speech {
  samples: Int16Array;
  /** First and last audible sample. */
  first: number;
  last: number;
}

/** The 16-bit mono samples of a WAV file, resampled to 8 kHz by linear interpolation. */
function wavAt8k(bytes: Buffer): Int16Array {
  let offset = 12;
  let rate = 0;
  let data: Buffer | null = null;
  while (offset + 8 <= bytes.length) {
    const id = bytes.toString('ascii', offset, offset + 4);
    const size = bytes.readUInt32LE(offset + 4);
    if (id === 'fmt ') rate = bytes.readUInt32LE(offset + 12);
    if (id === 'data') {
      data = bytes.subarray(offset + 8, Math.min(bytes.length, offset + 8 + size));
      break;
    }
    offset += 8 + size + (size % 2);
  }
  if (!data || rate === 0) throw new Error('espeak-ng wrote no readable WAV');
  const input = new Int16Array(data.buffer.slice(data.byteOffset, data.byteOffset + (data.length & ~1)));
  const length = Math.floor((input.length * SAMPLE_RATE) / rate);
  const output = new Int16Array(length);
  for (let n = 0; n < length; n++) {
    const position = (n * rate) / SAMPLE_RATE;
    const i = Math.floor(position);
    const fraction = position - i;
    const a = input[i] ?? 0;
    const b = input[i + 1] ?? a;
    output[n] = Math.round(a + (b - a) * fraction);
  }
  return output;
}

function audible(samples: Int16Array): Speech {
  const threshold = 300;
  let first = 0;
  while (first < samples.length && Math.abs(samples[first]) < threshold) first++;
  let last = samples.length - 1;
  while (last > first && Math.abs(samples[last]) < threshold) last--;
  return { samples, first, last };
}

async function speak(text: string, channel: number, file: string): Promise<Speech> {
  const { voice, pitch } = VOICES[channel];
  await run('espeak-ng', ['-v', voice, '-p', String(pitch), '-s', '170', '-w', file, text]);
  return audible(wavAt8k(await readFile(file)));
}

/**
 * Places the turns one after the other with a gap `gap` between speech, none
 * across the first chunk boundary, while they end by `latestEnd`; null when
 * the speech would end before `earliestEnd`.
 */
function schedule(lengths: number[], gap: number, earliestEnd: number, latestEnd: number): number[] | null {
  const starts: number[] = [];
  let at = 3;
  for (const length of lengths) {
    // A turn across 900 s would be cut in two by the chunker: keep clear of it by a few seconds.
    if (at < CHUNK_SECONDS + 6 && at + length > CHUNK_SECONDS - 4) at = CHUNK_SECONDS + 6;
    if (at + length > latestEnd) break;
    starts.push(at);
    at += length + gap;
  }
  const count = starts.length;
  if (count === 0) return null;
  const end = starts[count - 1] + lengths[count - 1];
  return end >= earliestEnd ? starts : null;
}

/**
 * Writes the hearing as four-channel FLAC named `name` (the native side reads
 * a .trm by its content) in `folder`, `seconds` long at 8 kHz.
 */
export async function spokenHearing(folder: string, name: string, seconds: number): Promise<Hearing> {
  const work = path.join(folder, '.speech');
  await mkdir(work, { recursive: true });
  const random = seeded(20_250_917);
  const candidates = 36;
  const texts = Array.from({ length: candidates }, (_, turn) => turnText(turn, random, 96));
  const speech = await Promise.all(
    texts.map((sentences, turn) => speak(sentences.map((s) => s.join(' ')).join('. ') + '.', channelOf(turn), path.join(work, `turn${turn}.wav`))),
  );
  const lengths = speech.map((s) => (s.last - s.first + 1) / SAMPLE_RATE);

  let starts: number[] | null = null;
  for (let gap = 6.5; gap <= 16 && !starts; gap += 0.1) starts = schedule(lengths, gap, 1120, 1140);
  if (!starts) throw new Error(`no schedule of turns of ${lengths.map((l) => l.toFixed(1)).join(', ')} s ends between 1120 and 1140 s`);

  const total = seconds * SAMPLE_RATE;
  const channels = Array.from({ length: 4 }, () => new Int16Array(total));
  const turns: Turn[] = starts.map((start, index) => {
    const { samples, first, last } = speech[index];
    const channel = channelOf(index);
    const at = Math.round(start * SAMPLE_RATE);
    channels[channel].set(samples.subarray(first, last + 1), at);
    const spoken = texts[index].flat();
    return {
      index,
      channel,
      start: at / SAMPLE_RATE,
      end: (at + last - first + 1) / SAMPLE_RATE,
      spoken,
      words: spoken.map((word) => (word === MISHEARD.spoken ? MISHEARD.heard : word)),
      diarisation: `SPEAKER_0${(channel + 1) % 4}`,
    };
  });

  const interleaved = new Int16Array(total * 4);
  for (let n = 0; n < total; n++) for (let c = 0; c < 4; c++) interleaved[n * 4 + c] = channels[c][n];
  const raw = path.join(work, 'hearing.pcm');
  await writeFile(raw, Buffer.from(interleaved.buffer));
  const file = path.join(folder, name);
  await run('ffmpeg', [
    '-hide_banner', '-loglevel', 'error', '-y',
    '-f', 's16le', '-ar', String(SAMPLE_RATE), '-ac', '4', '-channel_layout', 'quad', '-i', raw,
    '-c:a', 'flac', '-f', 'flac', file,
  ]);
  await rm(work, { recursive: true, force: true });
  return { file, seconds, turns };
}

const ms = (seconds: number) => Math.round(seconds * 1000) / 1000;

/** Each turn's words spread evenly over its speech, as the recogniser times them. */
export function timedWords(turn: Turn): { word: string; start: number; end: number }[] {
  const share = (turn.end - turn.start) / turn.words.length;
  return turn.words.map((word, i) => ({ word, start: turn.start + i * share, end: turn.start + (i + 0.8) * share }));
}

/**
 * The stand-in's `outputs`: for each chunk file the WhisperX output of the
 * turns inside the chunk, one segment per turn, times relative to the chunk.
 */
export function chunkOutputs(hearing: Hearing): Record<string, unknown> {
  const outputs: Record<string, unknown> = {};
  const chunks = Math.ceil(hearing.seconds / CHUNK_SECONDS);
  for (let chunk = 0; chunk < chunks; chunk++) {
    const offset = chunk * CHUNK_SECONDS;
    const inside = hearing.turns.filter((turn) => turn.start >= offset && turn.end <= offset + CHUNK_SECONDS);
    outputs[`chunk_${String(chunk).padStart(3, '0')}.mp3`] = {
      segments: inside.map((turn) => ({
        start: ms(turn.start - offset),
        end: ms(turn.end - offset),
        text: turn.words.join(' '),
        speaker: turn.diarisation,
        words: timedWords(turn).map((word) => ({
          word: word.word,
          start: ms(word.start - offset),
          end: ms(word.end - offset),
          speaker: turn.diarisation,
          score: 0.9,
        })),
      })),
      detected_language: 'en',
    };
  }
  return outputs;
}

/** The turn whose speech holds this time (a few milliseconds either side), if any. */
export function turnAt(turns: readonly Turn[], seconds: number): Turn | undefined {
  return turns.find((turn) => seconds >= turn.start - 0.01 && seconds <= turn.end + 0.01);
}
