// Readers of SubRip (SRT) and WebVTT subtitle files, and the spreading of
// cues into timed words, for making a transcript without recognition.

export interface SubtitleCue {
  start: number;
  end: number;
  text: string;
}

export interface SubtitleWord {
  start: number;
  end: number;
  word: string;
  isFiller: boolean;
  isCorrected: boolean;
}

// Hours are required, so a WebVTT cue written as mm:ss.ttt is not recognised.
const TIMING_LINE = /^(\d{2}):(\d{2}):(\d{2})[,.](\d{3})\s*-->\s*(\d{2}):(\d{2}):(\d{2})[,.](\d{3})/;

function readTiming(line: string): { start: number; end: number } | null {
  const m = TIMING_LINE.exec(line);
  if (!m) return null;
  const n = m.slice(1).map(Number);
  return { start: n[0] * 3600 + n[1] * 60 + n[2] + n[3] / 1000, end: n[4] * 3600 + n[5] * 60 + n[6] + n[7] / 1000 };
}

const normaliseLineEnds = (text: string) => text.replace(/\r\n/g, '\n').replace(/\r/g, '\n');

export function parseSrt(text: string): SubtitleCue[] {
  const cues: SubtitleCue[] = [];
  for (const rawBlock of normaliseLineEnds(text).split(/\n\s*\n/)) {
    const block = rawBlock.trim();
    if (!block) continue;
    const lines = block.split('\n').map((line) => line.trim()).filter((line) => line !== '');
    if (lines.length < 2) continue;
    // The first line is the cue number; a block that opens with its timing is not a cue.
    const timing = readTiming(lines[1]);
    if (!timing) continue;
    const cueText = lines.slice(2).join(' ').trim();
    if (cueText) cues.push({ ...timing, text: cueText });
  }
  return cues;
}

export function parseVtt(text: string): SubtitleCue[] {
  const lines = normaliseLineEnds(text).split('\n');
  const cues: SubtitleCue[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i].trim();
    const timing = line === '' || line.toUpperCase().startsWith('WEBVTT') ? null : readTiming(line);
    i += 1;
    if (!timing) continue;
    const textLines: string[] = [];
    while (i < lines.length && lines[i].trim() !== '') {
      textLines.push(lines[i].trim());
      i += 1;
    }
    const cueText = textLines.join(' ').trim();
    if (cueText) cues.push({ ...timing, text: cueText });
  }
  return cues;
}

export function cuesToWords(cues: readonly SubtitleCue[]): SubtitleWord[] {
  const words: SubtitleWord[] = [];
  for (const cue of cues) {
    const tokens = cue.text.split(/\s+/).filter((token) => token !== '');
    if (tokens.length === 0) continue;
    const duration = Math.max(0, cue.end - cue.start);
    const slice = tokens.length > 1 ? duration / tokens.length : duration;
    tokens.forEach((word, p) => {
      const last = p === tokens.length - 1;
      words.push({
        start: cue.start + p * slice,
        end: last ? cue.end : cue.start + (p + 1) * slice,
        word,
        isFiller: false,
        isCorrected: false,
      });
    });
  }
  return words;
}
