// Saved recipes: the row model the recipe builder edits, the palette of steps
// a row can name, the compiler that turns rows into a runnable ad-hoc recipe
// with its checks, the waves shown to the user, the row edits, the "saved:"
// ids, and `runRecipeById`, which turns a recipe id into the runner's request.

import { getSavedRecipe } from '../core/desktopCommands';
import { readSavedRecipeRows } from '../core/records';
import { STANDARD_RECIPE_ID } from './builtIns';
import type { Recipe } from './recipeGraph';
import { parentsOf } from './recipeGraph';
import {
  type AudioLocation,
  createStepOutput,
  type RecipeStep,
  type StepDataType,
  type StepInput,
  type StepOutput,
  type WordJson,
} from './stepContract';
import { AudioToMp3Step } from './steps/audioToMp3';
import { ChannelBasedSpeakerAssignmentStep } from './steps/channelSpeakers';
import { ChannelVolumeAnalysisStep } from './steps/channelVolume';
import { SaveTranscriptStep } from './steps/saveTranscript';
import { STEP_COLORS } from './steps/stepSupport';
import { TrmFourChannelSplitStep } from './steps/trmSplit';
import { WhisperXTranscriptionStep } from './steps/whisperxTranscription';
import { SpeakerSummaryStep, SpellingLocationCheckStep } from './steps/wordSteps';
import { isPlainObject } from './usage';

/** One row of a saved recipe: a palette key and the earlier rows (0-based positions) it waits for. */
export interface RecipeRow {
  paletteKey: string;
  dependsOnIndices: number[];
}

/** The rows with every dependency list distinct, ascending and pointing only backwards; an emptied list waits for the row before. */
export function normalizeRecipeRows(rows: readonly RecipeRow[]): RecipeRow[] {
  return rows.map((row, i) => {
    const kept = [...new Set(row.dependsOnIndices ?? [])].filter((v) => Number.isInteger(v) && v >= 0 && v < i).sort((a, b) => a - b);
    return { paletteKey: row.paletteKey, dependsOnIndices: kept.length > 0 ? kept : i === 0 ? [] : [i - 1] };
  });
}

// ---- Palette-only steps ----

export class ArrayToFirstAdapter implements RecipeStep {
  name = 'Take first file';
  inputType: StepDataType = 'AudioLocationArray';
  outputType: StepDataType = 'AudioLocation';
  ui = { label: 'Adapter', colorClass: STEP_COLORS.adapter };

  constructor(
    public id: string,
    public dependsOn?: string[],
  ) {}

  async run(input: StepInput): Promise<StepOutput<AudioLocation | null>> {
    const list = Array.isArray(input.data) ? (input.data as AudioLocation[]) : [];
    const base = { stepId: this.id, executionId: input.executionId };
    if (list.length === 0) return createStepOutput(null, { ...base, error: 'No audio files in array' });
    return createStepOutput(list[0], base);
  }
}

export class ChannelSplitChannelAdapter implements RecipeStep {
  name: string;
  inputType: StepDataType = 'ChannelSplitOutput';
  outputType: StepDataType = 'AudioLocation';
  ui = { label: 'Adapter', colorClass: STEP_COLORS.adapter };

  constructor(
    public id: string,
    public dependsOn?: string[],
    private readonly channelIndex?: number,
  ) {
    this.name = channelIndex === undefined ? 'Use combined mix (adapter)' : `Use channel ${channelIndex + 1} (adapter)`;
  }

  async run(input: StepInput): Promise<StepOutput<AudioLocation | null>> {
    const split = isPlainObject(input.data) ? input.data : {};
    const mix = typeof split.allMixPath === 'string' ? split.allMixPath : '';
    const channels = Array.isArray(split.channelPaths) ? split.channelPaths : [];
    const index = this.channelIndex;
    const own = index === undefined ? undefined : channels[index];
    const path = typeof own === 'string' && own !== '' ? own : mix;
    const base = { stepId: this.id, executionId: input.executionId };
    if (path === '') {
      const which = index === undefined ? 'the combined mix' : `channel ${index + 1}`;
      return createStepOutput(null, { ...base, error: `No audio path for ${which} in the channel split` });
    }
    const fallbackName = index === undefined ? 'mixed.mp3' : `channel-${index + 1}.mp3`;
    const metadata: Record<string, unknown> = { channels: split.channelPaths, probe: split.probe };
    if (index !== undefined) metadata.channelIndex = index;
    const location: AudioLocation = {
      filePath: path,
      fileName: path.split(/[/\\]/).pop() || fallbackName,
      fileSize: 0,
      format: 'mp3',
      createdAt: new Date(),
      metadata,
    } as AudioLocation;
    return createStepOutput(location, base);
  }
}

export class MergeWordJsonArraysStep implements RecipeStep {
  name = 'Merge Word JSON Arrays';
  inputType: StepDataType = 'WordJsonArrayArray';
  outputType: StepDataType = 'WordJsonArray';
  ui = { label: 'Merge Words', colorClass: STEP_COLORS.adapter };

  constructor(
    public id: string,
    public dependsOn?: string[],
  ) {}

  async run(input: StepInput): Promise<StepOutput<WordJson[]>> {
    const lists = Array.isArray(input.data) ? input.data : [];
    const words = lists.flatMap((list) => (Array.isArray(list) ? (list as WordJson[]) : []));
    // Array.prototype.sort is stable, so words equal in both keys keep their order.
    const merged = [...words].sort((a, b) => a.start - b.start || a.end - b.end);
    return createStepOutput(merged, {
      stepId: this.id,
      executionId: input.executionId,
      processingTime: 0,
      metadata: { sourceCount: lists.length, wordCount: merged.length },
    });
  }
}

// ---- The palette ----

export type PaletteGroup = 'source' | 'trm' | 'asr' | 'post' | 'save';

export const PALETTE_GROUPS: ReadonlyArray<{ key: PaletteGroup; label: string }> = [
  { key: 'source', label: 'Source' },
  { key: 'trm', label: 'TRM & channels' },
  { key: 'asr', label: 'Transcription' },
  { key: 'post', label: 'Post-process' },
  { key: 'save', label: 'Save' },
];

export interface PaletteEntry {
  key: string;
  name: string;
  inputType: StepDataType;
  outputType: StepDataType;
  adapter?: true;
  group: PaletteGroup;
}

type StepMaker = (id: string, dependsOn: string[] | undefined) => RecipeStep;

/** A step of another group's class with the row's id and parents. */
const instance =
  (make: () => RecipeStep): StepMaker =>
  (id, dependsOn) =>
    Object.assign(make(), { id, dependsOn });

interface PaletteDefinition extends PaletteEntry {
  label: string;
  make: StepMaker;
}

const definitions: PaletteDefinition[] = [
  { key: 'array-to-first', name: 'Take first file (adapter)', inputType: 'AudioLocationArray', outputType: 'AudioLocation', adapter: true, group: 'source', label: 'First file', make: (id, deps) => new ArrayToFirstAdapter(id, deps) },
  { key: 'audio-to-mp3', name: 'Audio to MP3', inputType: 'AudioLocationArray', outputType: 'AudioLocation', group: 'source', label: 'Audio → MP3', make: instance(() => new AudioToMp3Step()) },
  { key: 'trm-4ch-split', name: 'TRM 4-Channel Split', inputType: 'AudioLocation', outputType: 'ChannelSplitOutput', group: 'trm', label: 'TRM 4ch split', make: instance(() => new TrmFourChannelSplitStep()) },
  { key: 'channel-split-to-audio', name: 'Use combined mix (adapter)', inputType: 'ChannelSplitOutput', outputType: 'AudioLocation', adapter: true, group: 'trm', label: 'Mix → AudioLocation', make: (id, deps) => new ChannelSplitChannelAdapter(id, deps) },
  ...[0, 1, 2, 3].map(
    (n): PaletteDefinition => ({
      key: `channel-split-to-channel-${n}`,
      name: `Use channel ${n + 1} (adapter)`,
      inputType: 'ChannelSplitOutput',
      outputType: 'AudioLocation',
      adapter: true,
      group: 'trm',
      label: `Ch ${n + 1} → AudioLocation`,
      make: (id, deps) => new ChannelSplitChannelAdapter(id, deps, n),
    }),
  ),
  { key: 'channel-volume-analysis', name: 'Channel Volume Analysis', inputType: 'ChannelSplitOutput', outputType: 'ChannelSplitOutput', group: 'trm', label: 'Channel volume', make: instance(() => new ChannelVolumeAnalysisStep()) },
  { key: 'whisperx-transcription', name: 'WhisperX Transcription', inputType: 'AudioLocation', outputType: 'WordJsonArray', group: 'asr', label: 'WhisperX', make: instance(() => new WhisperXTranscriptionStep()) },
  { key: 'merge-word-json-arrays', name: 'Merge Transcripts', inputType: 'WordJsonArrayArray', outputType: 'WordJsonArray', adapter: true, group: 'asr', label: 'Merge transcripts', make: (id, deps) => new MergeWordJsonArraysStep(id, deps) },
  { key: 'speaker-summary', name: 'Speaker Summary', inputType: 'WordJsonArray', outputType: 'WordJsonArray', group: 'post', label: 'Speaker summary', make: instance(() => new SpeakerSummaryStep()) },
  { key: 'channel-based-speaker-assignment', name: 'Channel-Based Speaker Assignment', inputType: 'WordJsonArray', outputType: 'WordJsonArray', group: 'post', label: 'Channel speaker assignment', make: instance(() => new ChannelBasedSpeakerAssignmentStep()) },
  { key: 'spelling-location-check', name: 'Spelling & Location Check', inputType: 'WordJsonArray', outputType: 'WordJsonArray', group: 'post', label: 'Spellcheck', make: instance(() => new SpellingLocationCheckStep()) },
  { key: 'save-transcript', name: 'Save Transcript', inputType: 'WordJsonArray', outputType: 'WordJsonArray', group: 'save', label: 'Save', make: instance(() => new SaveTranscriptStep()) },
];

const byKey = new Map(definitions.map((definition) => [definition.key, definition]));

/** The 15 palette entries in palette order. */
export const stepPalette: readonly PaletteEntry[] = definitions.map(({ key, name, inputType, outputType, adapter, group }) =>
  adapter ? { key, name, inputType, outputType, adapter, group } : { key, name, inputType, outputType, group },
);

/** The short name of a row in waves, cards and choices; an unknown key shows as itself. */
export function paletteStepLabel(row: Pick<RecipeRow, 'paletteKey'>): string {
  return byKey.get(row.paletteKey)?.label ?? row.paletteKey;
}

/** The step id of row i. */
export function recipeRowStepId(rows: readonly RecipeRow[], i: number): string {
  return `adhoc_${rows[i].paletteKey}_${i}`;
}

// ---- Compiling ----

/** The first fault of a step list as its message, or null. */
export function validateStepChain(steps: readonly RecipeStep[]): string | null {
  if (steps.length === 0) return 'No steps';
  const byId = new Map(steps.map((step) => [step.id, step]));
  for (let i = 0; i < steps.length; i += 1) {
    for (const parentId of parentsOf(steps, i)) {
      if (!byId.has(parentId)) return `Step "${steps[i].name}" depends on unknown id "${parentId}"`;
    }
  }
  for (let i = 0; i < steps.length; i += 1) {
    const step = steps[i];
    const element = step.inputType.endsWith('Array') ? step.inputType.slice(0, -'Array'.length) : null;
    for (const parentId of parentsOf(steps, i)) {
      const parent = byId.get(parentId)!;
      if (parent.outputType !== step.inputType && parent.outputType !== element) {
        return `Type mismatch: "${step.name}" expects ${step.inputType} but "${parent.name}" outputs ${parent.outputType}`;
      }
    }
  }
  return null;
}

/** The runnable ad-hoc recipe of the rows; throws with the first fault's message. */
export function compileRecipeRows(rows: readonly RecipeRow[]): Recipe {
  const normal = normalizeRecipeRows(rows);
  const steps = normal.map((row, i) => {
    const parents = row.dependsOnIndices.map((x) => {
      if (x < 0 || x >= i) throw new Error(`Invalid dependsOn index ${x} for step ${i}`);
      return recipeRowStepId(normal, x);
    });
    const definition = byKey.get(row.paletteKey);
    if (!definition) throw new Error(`Unknown palette step: ${row.paletteKey}`);
    return definition.make(recipeRowStepId(normal, i), parents.length > 0 ? parents : undefined);
  });
  const fault = validateStepChain(steps);
  if (fault) throw new Error(fault);
  return {
    id: `adhoc-${Date.now()}`,
    name: 'Ad-hoc recipe',
    description: 'Built in RecipeBuilder',
    inputType: steps[0].inputType,
    outputType: steps[steps.length - 1].outputType,
    executionTimeout: 300_000,
    costEstimate: 0,
    steps,
    maxConcurrency: 4,
  };
}

/** The row positions by wave: a row's level is one above the highest level it waits for. */
export function computeRecipeWaves(rows: readonly RecipeRow[]): number[][] {
  const normal = normalizeRecipeRows(rows);
  const levels: number[] = [];
  normal.forEach((row, i) => {
    levels[i] = i === 0 ? 0 : 1 + Math.max(...row.dependsOnIndices.map((d) => levels[d]));
  });
  const waves: number[][] = [];
  levels.forEach((level, i) => (waves[level] ??= []).push(i));
  return waves.filter((wave) => wave !== undefined);
}

// ---- Row edits ----

/** Appends a row of this key waiting for the last row. */
export function addRecipeRow(rows: readonly RecipeRow[], paletteKey: string): RecipeRow[] {
  return normalizeRecipeRows([...rows, { paletteKey, dependsOnIndices: rows.length === 0 ? [] : [rows.length - 1] }]);
}

/** Moves a row, keeping every dependency on the rows where they now stand. */
export function moveRecipeRow(rows: readonly RecipeRow[], from: number, to: number): RecipeRow[] {
  if (from < 0 || from >= rows.length || to < 0 || to >= rows.length) return [...rows];
  const order = rows.map((_, i) => i);
  const [moved] = order.splice(from, 1);
  order.splice(to, 0, moved);
  const newPosition = new Map(order.map((oldIndex, newIndex) => [oldIndex, newIndex]));
  const reordered = order.map((oldIndex) => ({
    paletteKey: rows[oldIndex].paletteKey,
    dependsOnIndices: rows[oldIndex].dependsOnIndices.map((d) => newPosition.get(d) ?? -1),
  }));
  return normalizeRecipeRows(reordered);
}

/** Drops row i; the others lose their dependency on it and keep the rest. */
export function removeRecipeRow(rows: readonly RecipeRow[], i: number): RecipeRow[] {
  if (i < 0 || i >= rows.length) return [...rows];
  const left = rows
    .filter((_, position) => position !== i)
    .map((row) => ({
      paletteKey: row.paletteKey,
      dependsOnIndices: row.dependsOnIndices.filter((d) => d !== i).map((d) => (d > i ? d - 1 : d)),
    }));
  return normalizeRecipeRows(left);
}

/** Turns row q's dependency on the earlier row o on or off. */
export function setRowDependency(rows: readonly RecipeRow[], q: number, o: number, on: boolean): RecipeRow[] {
  const next = rows.map((row, position) => {
    if (position !== q) return row;
    const set = new Set(row.dependsOnIndices);
    if (on) set.add(o);
    else set.delete(o);
    const sorted = [...set].sort((a, b) => a - b);
    return { paletteKey: row.paletteKey, dependsOnIndices: sorted.length > 0 ? sorted : [q - 1] };
  });
  return normalizeRecipeRows(next);
}

/** "Depends on #2, #3" for a row, nothing for row 0. */
export function describeRowDependencies(row: RecipeRow, i: number): string | null {
  if (i === 0) return null;
  return `Depends on ${row.dependsOnIndices.map((d) => `#${d + 1}`).join(', ')}`;
}

// ---- Saved recipe ids and choices ----

const SAVED_PREFIX = 'saved:';

export const toSavedRecipeId = (id: string) => `${SAVED_PREFIX}${id}`;

/** The saved recipe's own id of a "saved:" id, else undefined. */
export function parseSavedRecipeId(text: string): string | undefined {
  return text.startsWith(SAVED_PREFIX) ? text.slice(SAVED_PREFIX.length) : undefined;
}

export interface RecipeChoice {
  id: string;
  label: string;
  description: string;
}

export const builtInRecipeChoices: readonly RecipeChoice[] = [
  { id: 'standard-transcription', label: 'Standard transcription', description: 'TRM 4-channel split, activity scanning, and multi-channel controls' },
  { id: 'default-transcription', label: 'Default transcription', description: 'Convert audio to MP3 and transcribe with WhisperX' },
  { id: 'full-context-transcription', label: 'Full context transcription', description: 'Extended context pipeline for long-form audio' },
];

// ---- From a recipe id to the runner's request ----

export interface TranscriptRecipeRequest {
  recipeId?: string;
  input: AudioLocation[];
  executionId?: string;
  customRecipe?: Recipe;
  metadata?: Record<string, unknown>;
}

/** The runner's request for this recipe id; a "saved:" id is fetched and compiled. */
export async function runRecipeById(recipeId: string | null | undefined, input: AudioLocation[], transcriptId: string): Promise<TranscriptRecipeRequest> {
  const request: TranscriptRecipeRequest = { input, executionId: transcriptId };
  const id = (recipeId ?? '').trim() || STANDARD_RECIPE_ID;
  const savedId = parseSavedRecipeId(id);
  if (savedId === undefined) {
    request.recipeId = id;
    return request;
  }
  const saved = await getSavedRecipe(savedId);
  if (!saved) throw new Error(`Saved recipe not found: ${savedId}`);
  const rows = readSavedRecipeRows(saved.rowsJson) as RecipeRow[] | null;
  if (!rows) throw new Error(`Saved recipe ${savedId}: its steps are not a list`);
  const recipe = compileRecipeRows(rows);
  request.customRecipe = recipe;
  request.recipeId = recipe.id;
  return request;
}
