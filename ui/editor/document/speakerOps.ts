// The proofreader's speaker and paragraph rules as pure functions over the
// page's word list and channel configuration: paragraphs and their labels,
// split, merge and replace, the renames, the relabelling that follows a
// channel's new name, the dominant speaker of each channel and the names and
// labels derived from it, the naming gate's condition and the suggested split.
// Each operation returns a new list (or null when it changes nothing), so the
// page decides how to save it.

import type { ChannelConfigEntry } from '../../playback';
import { displaySpeakerLabel, type EditorWord, isTrmPath, nextSegmentStartWithin, PARAGRAPH_BREAK_MARK, speakerSegmentsFor } from '../../transcript';
import { changedRun, lastAtOrBefore, type SpeakerParagraph } from './blocks';

type ChannelList = readonly Pick<ChannelConfigEntry, 'index' | 'label'>[];

/** A split closer than this to a paragraph's bounds does nothing. */
export const SPLIT_GUARD_SEC = 0.1;
export const MIN_DOMINANT_DURATION_SEC = 4;
export const MIN_DOMINANT_SHARE = 0.55;

const MARKS = /\u200B/g;
const trimmed = (label: string | undefined) => (label ?? '').trim();
const unmarked = (label: string | undefined) => (label ?? '').replace(MARKS, '').trim();
const hasChannel = (word: EditorWord): word is EditorWord & { channel: number } => typeof word.channel === 'number' && Number.isFinite(word.channel);
/** The word's end, or its start when the end is missing. */
const endOf = (word: EditorWord) => (typeof word.end === 'number' && Number.isFinite(word.end) ? word.end : word.start);
const overlaps = (word: EditorWord, start: number, end: number) => endOf(word) > start && word.start < end;

const entryLabel = (config: ChannelList, index: number) => config.find((entry) => entry.index === index)?.label ?? '';

/** A word's label: its channel's configured label when there is one, else the display form of its speaker. */
export function speakerLabel(word: EditorWord, config: ChannelList): string {
  if (config.length > 0 && hasChannel(word)) {
    const label = entryLabel(config, word.channel);
    if (label !== '') return label;
  }
  return displaySpeakerLabel(word.speaker);
}

/** Runs of words whose trimmed speaker (break marks included) equals that of the run's first word. */
export function speakerParagraphs<W extends EditorWord>(words: readonly W[], config: ChannelList): SpeakerParagraph<W>[] {
  return followSpeakerParagraphs(null, words, config).paragraphs;
}

/** A list's speaker paragraphs, with where each begins in the list. */
export interface ParagraphLayout<W extends EditorWord = EditorWord> {
  readonly words: readonly W[];
  readonly labels: readonly string[];
  readonly paragraphs: SpeakerParagraph<W>[];
  /** The list index of each paragraph's first word. */
  readonly firsts: readonly number[];
}

// The configured label of each channel index, to tell whether two configurations label words alike.
const labelsOf = (config: ChannelList) => config.map((entry) => `${entry.index}\u0000${entry.label}`);
const sameLabels = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((label, i) => label === b[i]);

/**
 * The paragraphs of `words`, those of the previous layout kept as they were
 * where the change between the two lists left them. A paragraph ends where
 * a word's trimmed speaker differs from the word before it, which depends
 * on those two words alone: once the rebuilt run reaches a paragraph
 * boundary between two words of the unchanged tail, the previous layout's
 * paragraphs from there on are the new list's. An edit of one word of a
 * 30,000-word hearing so rebuilds the one or two paragraphs around it.
 */
export function followSpeakerParagraphs<W extends EditorWord>(previous: ParagraphLayout<W> | null, words: readonly W[], config: ChannelList): ParagraphLayout<W> {
  const labels = labelsOf(config);
  const usable = previous && previous.paragraphs.length > 0 && sameLabels(previous.labels, labels) ? previous : null;
  if (usable && usable.words === words) return usable;
  const paragraphs: SpeakerParagraph<W>[] = [];
  const firsts: number[] = [];
  let from = 0;
  let tailStart = words.length;
  let shift = 0;
  if (usable) {
    const { head, tail } = changedRun(usable.words, words);
    const kept = head > 0 ? lastAtOrBefore(usable.firsts, head - 1) : 0;
    for (let k = 0; k < kept; k++) {
      paragraphs.push(usable.paragraphs[k]);
      firsts.push(usable.firsts[k]);
    }
    from = usable.firsts[kept] ?? 0;
    tailStart = words.length - tail;
    shift = words.length - usable.words.length;
  }
  let open: { speaker: string; words: W[]; start: number; end: number } | null = null;
  let key = '';
  for (let i = from; i < words.length; i++) {
    const word = words[i];
    const speaker = trimmed(word.speaker);
    if (open && speaker === key) {
      open.words.push(word);
      open.end = word.end;
      continue;
    }
    if (usable && open && i - 1 >= tailStart) {
      // A boundary inside the unchanged tail: the previous layout has one at the same word.
      for (let k = lastAtOrBefore(usable.firsts, i - shift); k < usable.paragraphs.length; k++) {
        paragraphs.push(usable.paragraphs[k]);
        firsts.push(usable.firsts[k] + shift);
      }
      return { words, labels, paragraphs, firsts };
    }
    const start = Number.isFinite(word.start) ? word.start : paragraphs.length === 0 ? 0 : word.start;
    open = { speaker: speakerLabel(word, config), words: [word], start, end: word.end };
    paragraphs.push(open);
    firsts.push(i);
    key = speaker;
  }
  return { words, labels, paragraphs, firsts };
}

/** Marks a paragraph break at t: the first word starting at or after t gets one more mark; null when t is not well inside a paragraph. */
export function splitAtTime<W extends EditorWord>(words: readonly W[], paragraphs: readonly SpeakerParagraph[], t: number): W[] | null {
  const paragraph = paragraphs.find((p) => p.start < t && t < p.end);
  if (!paragraph || t - paragraph.start < SPLIT_GUARD_SEC || paragraph.end - t < SPLIT_GUARD_SEC) return null;
  const at = words.findIndex((word) => word.start >= t);
  if (at < 0) return null;
  return words.map((word, i) => (i === at ? { ...word, speaker: `${word.speaker ?? ''}${PARAGRAPH_BREAK_MARK}` } : word));
}

export interface ParagraphSpan {
  speaker: string;
  start: number;
  end: number;
}

/** The paragraphs with the one starting at `start` merged into the next of the same label; null when there is none. */
export function mergeWithNext(paragraphs: readonly ParagraphSpan[], start: number): ParagraphSpan[] | null {
  const at = paragraphs.findIndex((p) => p.start === start);
  if (at < 0 || at === paragraphs.length - 1 || paragraphs[at].speaker !== paragraphs[at + 1].speaker) return null;
  const merged = { speaker: paragraphs[at].speaker, start: paragraphs[at].start, end: paragraphs[at + 1].end };
  return [...paragraphs.slice(0, at), merged, ...paragraphs.slice(at + 2)].map(({ speaker, start: s, end }) => ({ speaker, start: s, end }));
}

/**
 * Each word whose midpoint lies in a paragraph takes that paragraph's label.
 * Equal neighbours are kept apart by a break mark on every second one of a
 * run, so three paragraphs of one label stay three (a mark on each of the
 * second and third would join those two again).
 */
export function replaceParagraphs<W extends EditorWord>(words: readonly W[], paragraphs: readonly ParagraphSpan[]): W[] {
  if (paragraphs.length === 0) return [...words];
  const marked: boolean[] = [];
  paragraphs.forEach((p, i) => {
    marked.push(i > 0 && paragraphs[i - 1].speaker === p.speaker && !marked[i - 1]);
  });
  let at = 0;
  return words.map((word) => {
    const mid = (word.start + endOf(word)) / 2;
    while (at < paragraphs.length - 1 && mid >= paragraphs[at].end) at++;
    const p = paragraphs[at];
    if (mid < p.start || mid > p.end) return word;
    return { ...word, speaker: marked[at] ? `${p.speaker}${PARAGRAPH_BREAK_MARK}` : p.speaker };
  });
}

/** Every word overlapping the range takes the trimmed label; null for an empty label. */
export function renameRange<W extends EditorWord>(words: readonly W[], range: { start: number; end: number }, label: string): W[] | null {
  const name = label.trim();
  if (name === '') return null;
  return words.map((word) => (overlaps(word, range.start, range.end) ? { ...word, speaker: name } : word));
}

export interface TranscriptRenameRequest {
  scope: string;
  newLabel: string;
  globalWordIndices: readonly number[];
  originalLabel: string;
}

export interface TranscriptRename<W> {
  words: W[];
  /** The configuration with the renamed channels; null when no channel changed. */
  channelConfig: ChannelConfigEntry[] | null;
}

/** A rename from the transcript: the chosen words ("segment"), else every word and channel of the original label. */
export function renameFromTranscript<W extends EditorWord>(
  words: readonly W[],
  config: readonly ChannelConfigEntry[],
  request: TranscriptRenameRequest,
): TranscriptRename<W> | null {
  const name = request.newLabel.trim();
  if (name === '') return null;
  if (request.scope === 'segment') {
    const chosen = new Set(request.globalWordIndices);
    return { words: words.map((word, i) => (chosen.has(i) ? { ...word, speaker: name } : word)), channelConfig: null };
  }
  const original = request.originalLabel.trim();
  if (original === '') return null;
  const renamed = words.map((word) => (trimmed(word.speaker) === original ? { ...word, speaker: name } : word));
  const channels = config.some((entry) => entry.label.trim() === original)
    ? config.map((entry) => (entry.label.trim() === original ? { ...entry, label: name } : entry))
    : null;
  return { words: renamed, channelConfig: channels };
}

/**
 * The words of channels whose label changed take the new label; null when none
 * changed. With `unnamedOnly`, only words that name nobody yet (a recognition
 * label such as "CHANNEL_0") take it: a name that came from the words
 * themselves must not overwrite a speaker a proofreader set on that channel.
 */
export function relabelForChannelConfig<W extends EditorWord>(
  words: readonly W[],
  previous: ChannelList,
  next: ChannelList,
  { unnamedOnly = false }: { unnamedOnly?: boolean } = {},
): W[] | null {
  if (previous.length === 0) return null;
  let changed = false;
  const relabelled = words.map((word) => {
    if (!hasChannel(word) || (unnamedOnly && !isGenericSpeakerLabel(word.speaker))) return word;
    const label = entryLabel(next, word.channel);
    if (label === '' || label === entryLabel(previous, word.channel) || word.speaker === label) return word;
    changed = true;
    return { ...word, speaker: label };
  });
  return changed ? relabelled : null;
}

/** The texts of a direct store of the words: the words joined with single spaces, and the list as JSON. */
export const storedWordsText = (words: readonly EditorWord[]) => ({ fullText: words.map((word) => word.word).join(' '), rawJson: JSON.stringify(words) });

const GENERIC_SPEAKER = /^(speaker|spk|channel|ch)[_ -]?\d+$/i;
const UNNAMED = new Set(['unknown', 'unknown speaker', 'other']);

/** A recognition label that names nobody: empty, "SPEAKER_00", "spk 1", "ch-2", "unknown", "other" and the like. */
export function isGenericSpeakerLabel(label: string | undefined): boolean {
  const text = unmarked(label);
  return text === '' || GENERIC_SPEAKER.test(text) || UNNAMED.has(text.toLowerCase());
}

const durationOf = (word: EditorWord) => {
  const length = Math.max(0, word.end - word.start);
  return Number.isFinite(length) && length > 0 ? length : 0.01;
};

// Per channel, each named speaker's seconds, in the order the labels are first met.
type Tally = Map<number, Map<string, number>>;

function tallyInto(totals: Tally, words: readonly EditorWord[], from: number, to: number): void {
  // A hearing has a handful of speaker texts over tens of thousands of words:
  // each is read once (its name, or null when it names nobody).
  const names = new Map<string | undefined, string | null>();
  for (let i = from; i < to; i++) {
    const word = words[i];
    if (!hasChannel(word) || word.channel < 0) continue;
    let label = names.get(word.speaker);
    if (label === undefined) {
      label = isGenericSpeakerLabel(word.speaker) ? null : unmarked(word.speaker);
      names.set(word.speaker, label);
    }
    if (label === null) continue;
    const channel = Math.floor(word.channel);
    let labels = totals.get(channel);
    if (!labels) totals.set(channel, (labels = new Map<string, number>()));
    labels.set(label, (labels.get(label) ?? 0) + durationOf(word));
  }
}

function dominantOf(totals: Tally): (string | null)[] {
  if (totals.size === 0) return [];
  const result: (string | null)[] = Array.from({ length: Math.max(...totals.keys()) + 1 }, () => null);
  for (const [channel, labels] of totals) {
    let top = '';
    let topTotal = -Infinity;
    let total = 0;
    // Map order is first-seen order, so the earliest label wins a tie.
    for (const [label, sum] of labels) {
      total += sum;
      if (sum > topTotal) {
        top = label;
        topTotal = sum;
      }
    }
    if (total > 0 && topTotal >= MIN_DOMINANT_DURATION_SEC && topTotal / total >= MIN_DOMINANT_SHARE) result[channel] = top;
  }
  return result;
}

/** Per channel index, the named speaker holding at least 4 s and 55 % of the channel's named speech, else null. */
export function dominantSpeakers(words: readonly EditorWord[]): (string | null)[] {
  return followDominantSpeakers(null, words).dominant;
}

/** Words per piece of a list whose speakers' seconds are kept. */
const TALLY_WORDS = 512;

/** A list's dominant speakers, with the speakers' seconds of each piece of the list. */
export interface DominantTally {
  readonly words: readonly EditorWord[];
  /** Consecutive pieces covering the list, each from its first index up to (not including) `to`. */
  readonly pieces: readonly { readonly from: number; readonly to: number; readonly totals: Tally }[];
  readonly dominant: (string | null)[];
}

/**
 * The dominant speakers of `words`, the pieces of the previous tally that
 * the change between the two lists left alone kept as they were: an edit
 * counts again the piece or two it touched and adds up the pieces' seconds,
 * instead of reading every word of the hearing. Each piece's seconds are
 * added in the list's order and the pieces in theirs; a label is first met
 * where the whole list first meets it, so the earliest label wins a tie.
 */
export function followDominantSpeakers(previous: DominantTally | null, words: readonly EditorWord[]): DominantTally {
  if (previous?.words === words) return previous;
  const pieces: { from: number; to: number; totals: Tally }[] = [];
  let from = 0;
  let resumeAt = words.length;
  let rest: DominantTally['pieces'] = [];
  let shift = 0;
  // Pieces shrink where edits fall; past twice their count the list is counted anew.
  if (previous && previous.pieces.length <= 2 * Math.ceil(previous.words.length / TALLY_WORDS) + 8) {
    const { head, tail } = changedRun(previous.words, words);
    const tailFrom = previous.words.length - tail;
    shift = words.length - previous.words.length;
    let k = 0;
    for (; k < previous.pieces.length && previous.pieces[k].to <= head; k++) pieces.push(previous.pieces[k]);
    from = pieces.length > 0 ? pieces[pieces.length - 1].to : 0;
    while (k < previous.pieces.length && previous.pieces[k].from < tailFrom) k++;
    rest = previous.pieces.slice(k);
    resumeAt = rest.length > 0 ? rest[0].from + shift : words.length;
  }
  for (let at = from; at < resumeAt; at += TALLY_WORDS) {
    const to = Math.min(resumeAt, at + TALLY_WORDS);
    const totals: Tally = new Map();
    tallyInto(totals, words, at, to);
    pieces.push({ from: at, to, totals });
  }
  for (const piece of rest) pieces.push(shift === 0 ? piece : { from: piece.from + shift, to: piece.to + shift, totals: piece.totals });
  const totals: Tally = new Map();
  for (const piece of pieces) {
    for (const [channel, labels] of piece.totals) {
      let sums = totals.get(channel);
      if (!sums) totals.set(channel, (sums = new Map<string, number>()));
      for (const [label, sum] of labels) sums.set(label, (sums.get(label) ?? 0) + sum);
    }
  }
  return { words, pieces, dominant: dominantOf(totals) };
}

const isDefaultName = (label: string, index: number) => {
  const text = label.trim();
  return text === '' || text === `Channel ${index + 1}`;
};

/** Unnamed entries ("" or "Channel N") take their channel's dominant speaker; null when nothing changes. */
export function automaticChannelNames(config: readonly ChannelConfigEntry[], dominant: readonly (string | null)[]): ChannelConfigEntry[] | null {
  if (config.length === 0 || dominant.length === 0) return null;
  let changed = false;
  const named = config.map((entry) => {
    const speaker = dominant[entry.index]?.trim();
    if (!speaker || !isDefaultName(entry.label, entry.index) || speaker === entry.label) return entry;
    changed = true;
    return { ...entry, label: speaker };
  });
  return changed ? named : null;
}

/** The editor's label of each channel: a real configured name, else the dominant speaker, else none. */
export function editorChannelLabels(config: ChannelList, dominant: readonly (string | null)[]): (string | null)[] {
  const size = Math.max(config.length === 0 ? 0 : Math.max(...config.map((entry) => entry.index)) + 1, dominant.length);
  return Array.from({ length: size }, (_, index) => {
    const label = entryLabel(config, index).trim();
    if (!isDefaultName(label, index)) return label;
    return dominant[index] ?? null;
  });
}

/** The per-window key that remembers the naming gate was applied or skipped for a transcript. */
export const namingGateKey = (transcriptId: string) => `kiv_gate_ch_${transcriptId}`;

export interface NamingGateInput {
  loaded: boolean;
  channelFiles: { channelPaths?: readonly string[] | null; allMixPath?: string | null } | null | undefined;
  passed: boolean;
  config: ChannelList;
}

/** The gate opens on a loaded multi-channel transcript not passed in this window whose channels all still have generic labels. */
export function namingGateOpens({ loaded, channelFiles, passed, config }: NamingGateInput): boolean {
  const multiChannel = (channelFiles?.channelPaths?.length ?? 0) > 0 || isTrmPath(channelFiles?.allMixPath);
  return loaded && multiChannel && !passed && needsChannelNaming(config);
}

/** The suggested split after t: the speaker-summary segments, else the words' runs with channel labels applied. */
export function suggestedSplitTime(stepResultsText: string | null | undefined, words: readonly EditorWord[], config: ChannelList, t: number): number | undefined {
  const labelled = words.map((word) => {
    const label = hasChannel(word) ? entryLabel(config, word.channel) : '';
    return label !== '' ? { ...word, speaker: label } : word;
  });
  return nextSegmentStartWithin(speakerSegmentsFor(stepResultsText, labelled), t);
}

/** The paragraph holding t (bounds included), else the first. */
export function currentParagraph<P extends ParagraphSpan>(paragraphs: readonly P[], t: number): P | undefined {
  return paragraphs.find((p) => p.start <= t && t <= p.end) ?? paragraphs[0];
}

/** Whether t lies in a paragraph whose next paragraph has the same label. */
export function canMergeAt(paragraphs: readonly ParagraphSpan[], t: number): boolean {
  const at = paragraphs.findIndex((p) => p.start <= t && t <= p.end);
  return at >= 0 && at < paragraphs.length - 1 && paragraphs[at].speaker === paragraphs[at + 1].speaker;
}

// ---- The channel-naming gate ----

/** What the gate reads of a channel; the rest of the entry comes back unchanged. */
export interface NamedChannel {
  index: number;
  label: string;
}

const GENERIC_LABEL = /^(channel|ch|ch\.|track|mic|speaker)\s*\d+$/i;

/** A label such as "Channel 1", "ch2", "Ch. 3", "Track 4", "mic 1" or "Speaker 2". */
export function isGenericChannelLabel(label: string): boolean {
  return GENERIC_LABEL.test(label.trim());
}

/** Whether the gate is to be offered: channels exist and every one still has a generic label. */
export function needsChannelNaming(channels: readonly NamedChannel[]): boolean {
  return channels.length > 0 && channels.every((channel) => isGenericChannelLabel(channel.label));
}

/** "Continue proofreading" is allowed only when every field holds more than white space. */
export const canApplyChannelNames = (names: readonly string[]) => names.every((name) => name.trim() !== '');
