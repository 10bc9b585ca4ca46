// Readers of the stored JSON texts: the transcript's columns (`channelFiles`,
// `channelPeaksJson`, `channelVolumeData`, `overtalkRegions`, `stepResults`,
// `chunkProgress`, `checkpointsJson`, `usageEvents`, the timing events, the
// review notes, the selection history, `rawJson`, the case facts, the channel
// configuration), a saved recipe's rows, the ad-hoc step lists, the user's
// cleanup recipes, the inspector's stored position and a reference file's
// JSON form. The native side and local storage keep these texts as their
// writers made them (the split, the recipe runner, a package), so each reader
// keeps what has the expected shape, leaves out the rest, and never throws:
// an unreadable text reads as null or an empty list.

import { z } from 'zod';

/** The value when it has the schema's type; otherwise the key reads as absent. */
const lenient = <T extends z.ZodType>(schema: T) => schema.optional().catch(undefined);

const isString = (value: unknown): value is string => typeof value === 'string';
const isPresent = (value: unknown) => value !== null && value !== undefined;

/** A JSON list of which only the string elements count, in their order. */
const stringList = z.array(z.unknown()).transform((list) => list.filter(isString));

const jsonObject = z.record(z.string(), z.unknown());

/** The JSON value of a text; undefined for anything that is not JSON text. */
export function parseJsonText(text: unknown): unknown {
  if (typeof text !== 'string') return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

// A column arrives as text; some callers already hold the parsed value.
function parsedColumn(source: unknown): unknown {
  return typeof source === 'string' ? parseJsonText(source) : source;
}

const isPlainObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

// Every field of the schemas below falls back on its own, so a parse of a
// plain object cannot fail; the fallback keeps that promise for the caller.
function readOr<T extends z.ZodType, F>(schema: T, value: unknown, fallback: F): z.infer<T> | F {
  const read = schema.safeParse(value);
  return read.success ? read.data : fallback;
}

// ---- ChannelFiles ----

/** Loudness and assessment of one channel of a split. */
export const ChannelAnalysisEntrySchema = z.object({
  assessment: lenient(z.string()),
  channel: lenient(z.number()),
  peak_db: lenient(z.number()),
  rms_db: lenient(z.number()),
});

/**
 * The split of a recording into channel files. Every writer sets `allMixPath`
 * and `channelPaths`; any other key may be missing. The snake_case and short
 * spellings of those two are what older writers used; the waveform source
 * still accepts them.
 */
export const ChannelFilesSchema = z.object({
  allMixPath: lenient(z.string()),
  channelAnalysis: lenient(
    z
      .array(z.unknown())
      .transform((list) => list.filter(isPlainObject))
      .pipe(z.array(ChannelAnalysisEntrySchema)),
  ),
  channelCount: lenient(z.number()),
  channelLayout: lenient(z.string()),
  channelPaths: lenient(stringList),
  channelWavPaths: lenient(stringList),
  duration: lenient(z.number()),
  primaryChannel: lenient(z.number()),
  totalDurationSec: lenient(z.number()),
  all_mix_path: lenient(z.string()),
  all: lenient(z.string()),
  channel_paths: lenient(stringList),
  channels: lenient(stringList),
});
export type ChannelFiles = z.infer<typeof ChannelFilesSchema>;

/** The channel files of a record (its JSON text, or the object already parsed); null when absent or not an object. */
export function readChannelFiles(source: unknown): ChannelFiles | null {
  const value = parsedColumn(source);
  return isPlainObject(value) ? readOr(ChannelFilesSchema, value, null) : null;
}

/** The mix path, then each channel path, under every spelling, in that order; blanks left out. */
export function channelFilesPathCandidates(files: ChannelFiles): string[] {
  const singles = [files.allMixPath, files.all_mix_path, files.all];
  const lists = [files.channelPaths, files.channel_paths, files.channels];
  return [...singles, ...lists.flatMap((list) => list ?? [])].filter(
    (path): path is string => typeof path === 'string' && path.trim() !== '',
  );
}

// ---- Channel peaks ----

// A bin that was not finite is stored as null; it draws as silence.
const peakValues = z.array(z.unknown()).transform((list) => list.map((v) => (typeof v === 'number' ? v : 0)));

/** The peaks of one channel file. */
export const ChannelPeakSchema = z
  .object({
    bins: lenient(z.number()),
    duration: lenient(z.number()),
    min: peakValues.catch([]),
    max: peakValues.catch([]),
  })
  .catch({ min: [], max: [] });
export type ChannelPeak = z.infer<typeof ChannelPeakSchema>;

/**
 * Peaks by the channel's 0-based position as text ("0", "1", ...). A failed
 * channel has no key; a malformed value keeps its key with empty lists, since
 * readiness counts the keys.
 */
export const ChannelPeaksSchema = z.record(z.string(), ChannelPeakSchema);
export type ChannelPeaks = z.infer<typeof ChannelPeaksSchema>;

/** The channel peaks of a record (JSON text or parsed object); null when absent or not an object. */
export function readChannelPeaks(source: unknown): ChannelPeaks | null {
  const value = parsedColumn(source);
  return isPlainObject(value) ? readOr(ChannelPeaksSchema, value, null) : null;
}

// ---- Channel volume data ----

/** One channel's loudness series: levels over equal slices of the recording, in time order. */
export const ChannelVolumeEntrySchema = z.object({
  ch: z.number(),
  // A level that is no number reads as silence, so the slices keep their places.
  rms: z.array(z.unknown()).transform((list) => list.map((v) => (typeof v === 'number' ? v : 0))),
});
export type ChannelVolumeEntry = z.infer<typeof ChannelVolumeEntrySchema>;

/**
 * The saved volume analysis of a record (JSON text or parsed list). Its
 * series only mean something together, so a list is taken whole or not at
 * all: null unless every element has a numeric `ch` and an `rms` list.
 */
export function readChannelVolumeData(source: unknown): ChannelVolumeEntry[] | null {
  const value = parsedColumn(source);
  if (!Array.isArray(value)) return null;
  return readOr(z.array(ChannelVolumeEntrySchema), value, null);
}

// ---- Overtalk regions ----

/** A stretch where at least two channels are loud; `channels` are 0-based channel numbers. */
export const OvertalkRegionSchema = z.object({
  start: z.number(),
  end: z.number(),
  channels: z
    .array(z.unknown())
    .transform((list) => list.filter((v): v is number => typeof v === 'number' && Number.isInteger(v)))
    .catch([]),
});
export type OvertalkRegion = z.infer<typeof OvertalkRegionSchema>;

/** The overtalk regions of a record in stored order; entries without numeric bounds are left out. */
export function readOvertalkRegions(source: unknown): OvertalkRegion[] {
  const value = parsedColumn(source);
  if (!Array.isArray(value)) return [];
  return value.flatMap((entry) => {
    const read = OvertalkRegionSchema.safeParse(entry);
    return read.success ? [read.data] : [];
  });
}

// ---- Step results ----

/** The recorded result of one recipe step; `success` is absent in a provisional entry. */
export const StepResultSchema = z.object({
  stepId: lenient(z.string()),
  stepName: lenient(z.string()),
  success: lenient(z.boolean()),
  executionTime: lenient(z.number()),
  inputType: lenient(z.string()),
  outputType: lenient(z.string()),
  error: lenient(z.string()),
  metadata: lenient(jsonObject),
});
export type StepResult = z.infer<typeof StepResultSchema>;

/** The step results of a record, in stored order; entries that are not objects are left out. */
export function readStepResults(source: unknown): StepResult[] {
  const value = parsedColumn(source);
  if (!Array.isArray(value)) return [];
  return value.filter(isPlainObject).map((entry) => readOr(StepResultSchema, entry, {}));
}

/** What the audio-preparation step records in its provisional result while its native job runs. */
export const AudioPrepMetadataSchema = z.object({
  prepStage: lenient(z.string()),
  prepProgressPercent: lenient(z.number()),
  prepStatus: lenient(z.string()),
  prepLogTail: lenient(stringList),
  running: lenient(z.boolean()),
});
export type AudioPrepMetadata = z.infer<typeof AudioPrepMetadataSchema>;

/** A step result's metadata read as audio-preparation facts; every field absent when there is none. */
export function readAudioPrepMetadata(metadata: unknown): AudioPrepMetadata {
  return isPlainObject(metadata) ? readOr(AudioPrepMetadataSchema, metadata, {}) : {};
}

// ---- Chunk progress ----

/** One chunk of a chunked transcription. */
export const ChunkProgressEntrySchema = z
  .object({
    chunkIndex: lenient(z.number()),
    startSec: lenient(z.number()),
    endSec: lenient(z.number()),
    status: lenient(z.string()),
    artifactPath: lenient(z.string()),
    wordCount: lenient(z.number()),
    error: lenient(z.string()),
  })
  .catch({});
export type ChunkProgressEntry = z.infer<typeof ChunkProgressEntrySchema>;

/**
 * The chunk progress of a record without its null entries. An entry of any
 * other shape stays as an empty entry: it is still a chunk of the total.
 */
export function readChunkProgress(source: unknown): ChunkProgressEntry[] {
  const value = parsedColumn(source);
  if (!Array.isArray(value)) return [];
  return value.filter(isPresent).map((entry) => readOr(ChunkProgressEntrySchema, entry, {}));
}

/** What the speaker-summary step records: its segments, passed on as it wrote them. */
export const SpeakerSummaryMetadataSchema = z.object({
  speakerSummary: z.object({
    humanReadableTranscript: z.object({ segments: z.array(z.unknown()).min(1) }),
  }),
});

/** The segments of a speaker-summary step result's metadata; undefined unless there is at least one. */
export function readSpeakerSummarySegments(metadata: unknown): unknown[] | undefined {
  return readOr(SpeakerSummaryMetadataSchema, metadata, undefined)?.speakerSummary.humanReadableTranscript.segments;
}

// ---- Lists kept as stored ----
//
// The texts below are lists whose elements their readers take as they are:
// the list is what the column promises, the elements are the writer's.

const storedList = z.array(z.unknown());

/** The list of a JSON text or an already parsed list, its elements as stored; an empty list for anything else. */
export function readJsonList(source: unknown): unknown[] {
  return readOr(storedList, parsedColumn(source), []);
}

/** The rows of a stored usage ledger (`usageEvents`); an empty list unless the text holds a JSON list. */
export function readUsageLedger(text: unknown): unknown[] {
  return readOr(storedList, parseJsonText(text), []);
}

/** The requested ad-hoc steps of a transcript as stored; null unless the text holds a JSON list. */
export function readAdHocStepList(text: unknown): unknown[] | null {
  return readOr(storedList, parseJsonText(text), null);
}

/** The rows of a saved recipe (`rowsJson`); null unless the text holds a JSON list. */
export function readSavedRecipeRows(text: unknown): unknown[] | null {
  return readOr(storedList, parseJsonText(text), null);
}

// ---- Channel volume levels ----

/**
 * One series of the volume analysis as the speaker assignment reads it: the
 * channel as a number (NaN when it has none), the levels as stored, an empty
 * list when there are none. The assignment weighs each word against every
 * series, so a damaged one stays in its place.
 */
export const ChannelVolumeLevelsSchema = z
  .object({
    ch: z.unknown().optional().transform(Number),
    rms: z.array(z.unknown()).catch([]),
  })
  .catch({ ch: Number.NaN, rms: [] });
export type ChannelVolumeLevels = z.infer<typeof ChannelVolumeLevelsSchema>;

/** The volume series of a record (JSON text or parsed list); null unless it is a list. */
export function readChannelVolumeLevels(source: unknown): ChannelVolumeLevels[] | null {
  return readOr(z.array(ChannelVolumeLevelsSchema), parsedColumn(source), null);
}

// ---- Checkpoints ----

/** A moment the reviewer marked. */
export interface Checkpoint {
  id: string;
  time: number;
  note?: string;
}

// Any element counts; one that is no object reads as an entry without fields.
const CheckpointEntrySchema = z
  .object({
    id: z.unknown().optional().transform((id) => (isPresent(id) ? String(id) : undefined)),
    time: z.unknown().optional().transform((time) => (isPresent(time) ? Number(time) : 0)),
    note: lenient(z.string()),
  })
  .catch({ id: undefined, time: 0, note: undefined });

/**
 * The checkpoints of a stored `checkpointsJson` in stored order: an element's
 * id as text (made from the clock when missing), its time as a number (0 when
 * missing), its note when it is text; an element whose time is no finite
 * number is left out. An empty list unless the text holds a JSON list.
 */
export function readCheckpoints(text: unknown, now = Date.now()): Checkpoint[] {
  const list = readOr(z.array(CheckpointEntrySchema), parseJsonText(text), []);
  return list.flatMap(({ id, time, note }) => {
    if (!Number.isFinite(time)) return [];
    const checkpoint = { id: id ?? `cp_${now}`, time };
    return [note === undefined ? checkpoint : { ...checkpoint, note }];
  });
}

// ---- Editor texts ----

// The elements of a list that have the schema's shape, in their order.
function readableEntries<T extends z.ZodType>(schema: T, list: unknown): z.infer<T>[] {
  if (!Array.isArray(list)) return [];
  return list.flatMap((entry) => {
    const read = schema.safeParse(entry);
    return read.success ? [read.data] : [];
  });
}

/** The last step result of a record (JSON text or parsed list); undefined when the list is empty or its last element is no object. */
export function readLastStepResult(source: unknown): StepResult | undefined {
  return readStepResults(readJsonList(source).slice(-1))[0];
}

/** A record's review notes (`notesJson`): the proofreader's session notes when they are text. */
export const ReviewNotesSchema = z.object({ proofreaderSummary: lenient(z.string()) });
export type ReviewNotes = z.infer<typeof ReviewNotesSchema>;

/** The review notes of a stored text; no notes unless the text holds a JSON object. */
export function readReviewNotes(text: unknown): ReviewNotes {
  const value = parseJsonText(text);
  return isPlainObject(value) ? readOr(ReviewNotesSchema, value, {}) : {};
}

/** An alternative wording in the selection history, kept as it was saved. */
export const StoredAlternativeSchema = z.looseObject({ kind: z.literal('alt-transcription') });

/** The alternative wordings of a stored selection history in stored order; every other entry, and any text but a JSON list, gives none. */
export function readStoredAlternatives(text: unknown): z.infer<typeof StoredAlternativeSchema>[] {
  return readableEntries(StoredAlternativeSchema, parseJsonText(text));
}

/** A position kept in local storage; both values finite numbers. */
export const StoredPositionSchema = z.object({ left: z.number(), top: z.number() });
export type StoredPosition = z.infer<typeof StoredPositionSchema>;

/** The stored position of a text; null unless it holds an object with a finite `left` and `top`. */
export function readStoredPosition(text: unknown): StoredPosition | null {
  return readOr(StoredPositionSchema, parseJsonText(text), null);
}

/** One replacement of a user's text-cleanup recipe, kept with every key it was saved with. */
export const StoredCleanupStepSchema = z.looseObject({ id: z.string(), pattern: z.string(), replacement: z.string() });

/** A user's text-cleanup recipe; it counts only when every one of its steps does. */
export const StoredCleanupRecipeSchema = z.looseObject({
  id: z.string(),
  name: z.string(),
  steps: z.array(StoredCleanupStepSchema),
});
export type StoredCleanupRecipe = z.infer<typeof StoredCleanupRecipeSchema>;

/** The user recipes of a stored `regexRecipesJson` in stored order; malformed ones left out, any text but a JSON list gives none. */
export function readStoredCleanupRecipes(text: unknown): StoredCleanupRecipe[] {
  return readableEntries(StoredCleanupRecipeSchema, parseJsonText(text));
}

/**
 * The case facts of a record in either stored form: a JSON object as it is,
 * or, for text that is no JSON, the labelled lines the import writes, each
 * under its label lower-cased without spaces ("Known Speakers: A, B" under
 * "knownspeakers"). Blank text and JSON of any other kind give no facts.
 */
export function readCaseFacts(text: unknown): Record<string, unknown> {
  if (typeof text !== 'string' || text.trim() === '') return {};
  const value = parseJsonText(text);
  if (value === undefined) return readLabelledLines(text);
  return isPlainObject(value) ? value : {};
}

function readLabelledLines(text: string): Record<string, unknown> {
  const facts: Record<string, unknown> = {};
  for (const line of text.split(/\r\n|\r|\n/)) {
    const colon = line.indexOf(':');
    if (colon < 0) continue;
    const label = line.slice(0, colon).toLowerCase().replace(/\s+/g, '');
    if (label === '') continue;
    facts[label] = line.slice(colon + 1).trim();
  }
  return facts;
}

/**
 * A record's `rawJson` as a text reads it: the bare word list, or an object
 * with a `fullText` and, in older records, the list under `words`. The words
 * stay as stored.
 */
export const RawTranscriptSchema = z.union([
  z.array(z.unknown()).transform((words) => ({ fullText: undefined, words })),
  z.object({ fullText: lenient(z.string()), words: lenient(z.array(z.unknown())) }),
]);
export type RawTranscript = z.infer<typeof RawTranscriptSchema>;

/** The raw transcript of a stored text; neither text nor words unless it holds a JSON list or object. */
export function readRawTranscript(text: unknown): RawTranscript {
  return readOr(RawTranscriptSchema, parseJsonText(text), {});
}

/**
 * The elements of a stored word list (`rawJson`) as stored; null when the
 * text is no JSON, an empty list when it holds no list. The parsed list
 * itself, not a copy: a long hearing's tens of thousands of words are read
 * one by one by the editor, which checks each of them there.
 */
export function readRawWordList(text: unknown): unknown[] | null {
  const value = parseJsonText(text);
  if (value === undefined) return null;
  return Array.isArray(value) ? (value as unknown[]) : [];
}

// A word of a reference file: its text under `word` or, failing that, `text`.
const ReferenceWordSchema = z.object({ word: lenient(z.string()), text: lenient(z.string()) }).catch({});

/** A reference file's JSON form: its full text, else its word list. */
export const ReferenceFileSchema = z.object({
  fullText: lenient(z.string()),
  words: z.array(ReferenceWordSchema).catch([]),
});
export type ReferenceFile = z.infer<typeof ReferenceFileSchema>;

/** The reference file of a text holding a JSON object; null for any other text. */
export function readReferenceFile(text: unknown): ReferenceFile | null {
  const value = parseJsonText(text);
  return isPlainObject(value) ? readOr(ReferenceFileSchema, value, null) : null;
}

/** A stored channel setting; only its numeric `index` is promised, the other keys stay as saved. */
export const StoredChannelSettingSchema = z.looseObject({ index: z.custom<number>((value) => typeof value === 'number') });
export type StoredChannelSetting = z.infer<typeof StoredChannelSettingSchema>;

/** The stored channel configuration (JSON text or parsed list) in stored order, settings without an index left out; null unless it is a list. */
export function readChannelSettings(source: unknown): StoredChannelSetting[] | null {
  const value = parsedColumn(source);
  return Array.isArray(value) ? readableEntries(StoredChannelSettingSchema, value) : null;
}

/** A stored list of file paths, such as the channel files' `channelPaths` kept as JSON text: its strings in stored order. */
export const PathListSchema = stringList;

/** The paths of a JSON text holding a list, its other elements left out; none for any other text. */
export function readPathList(text: unknown): string[] {
  return readOr(PathListSchema, parseJsonText(text), []);
}
