// SubRip (SRT) and WebVTT subtitles and the speaker text, as pure functions:
// the readers and the spreading of cues into timed words (a transcript made
// without recognition), the grouping of words into captions, the two writers,
// and the export template. Choosing files and saving belong to the callers.

import type { TimedText, WordJson } from './word';

export interface SubtitleCue {
  start: number;
  end: number;
  text: string;
}

/** A word spread from a cue: never a filler, never corrected. */
export type SubtitleWord = TimedText & Required<Pick<WordJson, 'isFiller' | 'isCorrected'>>;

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

// ---- Captions and the two subtitle writers ----

export interface Caption {
  start: number;
  end: number;
  text: string;
}

/** What the caption grouping reads of a word. */
export type CaptionWord = TimedText;

export interface CaptionOptions<W extends CaptionWord = CaptionWord> {
  /** Longest span of one caption, from its first word's start to its last word's end (default 4 s). */
  maxDurationSec?: number;
  /** Longest caption text, label prefix included (default 84). */
  maxChars?: number;
  /** Prefixes each caption with its first word's label and breaks captions where the label changes. */
  speakerLabel?: (word: W) => string;
}

export const CAPTION_MAX_DURATION_SEC = 4;
export const CAPTION_MAX_CHARS = 84;

function captionText<W extends CaptionWord>(group: readonly W[], speakerLabel?: (word: W) => string): string {
  const text = group.map((word) => word.word).join(' ').replace(/\s+([,.!?;:])/g, '$1');
  if (!speakerLabel) return text;
  return `${speakerLabel(group[0]).trim() || 'Speaker'}: ${text}`;
}

export function buildCaptions<W extends CaptionWord>(words: readonly W[], options: CaptionOptions<W> = {}): Caption[] {
  const maxDurationSec = options.maxDurationSec ?? CAPTION_MAX_DURATION_SEC;
  const maxChars = options.maxChars ?? CAPTION_MAX_CHARS;
  const { speakerLabel } = options;
  const captions: Caption[] = [];
  let group: W[] = [];
  const close = () => {
    if (group.length === 0) return;
    captions.push({ start: group[0].start, end: group[group.length - 1].end, text: captionText(group, speakerLabel) });
    group = [];
  };
  for (const word of words) {
    if (group.length > 0) {
      const labelChanges = speakerLabel !== undefined && speakerLabel(group[group.length - 1]).trim() !== speakerLabel(word).trim();
      const tooLong = captionText([...group, word], speakerLabel).length > maxChars;
      const tooSlow = word.end - group[0].start > maxDurationSec;
      if (labelChanges || tooLong || tooSlow) close();
    }
    group.push(word);
  }
  close();
  return captions;
}

const pad = (value: number, width = 2) => String(value).padStart(width, '0');

// Halves round up; a negative or non-finite time prints as zero.
function subtitleTime(seconds: number, separator: ',' | '.'): string {
  const ms = Number.isFinite(seconds) ? Math.max(0, Math.round(seconds * 1000)) : 0;
  const h = Math.floor(ms / 3_600_000);
  const m = Math.floor(ms / 60_000) % 60;
  const s = Math.floor(ms / 1000) % 60;
  return `${pad(h)}:${pad(m)}:${pad(s)}${separator}${pad(ms % 1000, 3)}`;
}

export function captionsToSrt(captions: readonly Caption[]): string {
  return captions
    .map((caption, k) => `${k + 1}\n${subtitleTime(caption.start, ',')} --> ${subtitleTime(caption.end, ',')}\n${caption.text}\n`)
    .join('\n');
}

export function captionsToVtt(captions: readonly Caption[]): string {
  const cues = captions.map((caption) => `${subtitleTime(caption.start, '.')} --> ${subtitleTime(caption.end, '.')}\n${caption.text}`);
  return `WEBVTT\n\n${cues.join('\n\n')}\n`;
}

export const buildSrt = <W extends CaptionWord>(words: readonly W[], options?: CaptionOptions<W>) => captionsToSrt(buildCaptions(words, options));
export const buildVtt = <W extends CaptionWord>(words: readonly W[], options?: CaptionOptions<W>) => captionsToVtt(buildCaptions(words, options));

// ---- The speaker text of the export template ----

export const DEFAULT_EXPORT_TEMPLATE = '{speakerName}: {text}';

/** One speaker paragraph as the template prints it. */
export interface ExportParagraph {
  speaker: string;
  start: number;
  end: number;
  words: readonly { word: string }[];
}

export interface ExportTemplateOptions {
  blankLineBetweenParagraphs?: boolean;
}

function wholeSecondsStamp(seconds: number): string {
  const whole = Number.isFinite(seconds) ? Math.max(0, Math.floor(seconds)) : 0;
  return `${pad(Math.floor(whole / 3600))}:${pad(Math.floor(whole / 60) % 60)}:${pad(whole % 60)}`;
}

export function renderExportTemplate(paragraphs: readonly ExportParagraph[], template: string, options: ExportTemplateOptions = {}): string {
  const shape = template.replace(/<newline>/gi, '\n');
  const separator = options.blankLineBetweenParagraphs ? '\n\n' : '\n';
  const entries: string[] = [];
  for (const paragraph of paragraphs) {
    const text = paragraph.words.map((word) => word.word).join(' ').trim();
    if (!text) continue;
    const values: Record<string, string> = { speakerName: paragraph.speaker, text, timestamp: wholeSecondsStamp(paragraph.start) };
    // One pass with a function: a value is inserted as it stands ("$1", "$&" and
    // placeholders inside it stay literal) and never replaced again.
    entries.push(shape.replace(/\{(speakerName|text|timestamp)\}/g, (_match, key: string) => values[key]));
  }
  return entries.join(separator);
}
