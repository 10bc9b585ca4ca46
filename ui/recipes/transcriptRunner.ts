// The recipe runner of a transcript: chooses the recipe, runs it with an
// engine of its own and the desktop metadata sink, keeps the record's status
// and step results current while it runs, and stores the words, counts,
// ledger and final status (or the error) when it ends.

import {
  appendTranscriptTimingEvent,
  enqueueWaveformPeaksForTranscript,
  getReplicatePrediction,
  processAudioFiles,
  tryAppendTranscriptTimingEvent,
  updateTranscriptChannelFiles,
  updateTranscriptData,
  updateTranscriptError,
  updateTranscriptFileUrl,
  updateTranscriptStatus,
  updateTranscriptStepResults,
  updateTranscriptWordCounts,
} from '../core/desktopCommands';
import type { AudioProcessingRequest, CaseMetadata, JsonObject } from '../core/commandTypes';
import { isTrmPath } from '../transcript';
import {
  BUILT_IN_RECIPES,
  defaultTranscriptionRecipe,
  FULL_CONTEXT_RECIPE_ID,
  fullContextTranscriptionRecipe,
  STANDARD_RECIPE_ID,
  standardTranscriptionRecipe,
} from './builtIns';
import type { PredictionCostFacts } from './costEnrichment';
import { type ExecutionLog, RecipeEngine, type RecipeExecutionResult } from './engine';
import { createDesktopMetadataSink, milestoneEvent, wordsText } from './metadataSink';
import type { Recipe } from './recipeGraph';
import { runRecipeById, type TranscriptRecipeRequest } from './savedRecipes';
import type { AudioLocation, StepExecutionResult } from './stepContract';
import { type AiUsageEvent, collectAiUsageFromStepResults, isPlainObject } from './usage';
import { updateUsageLedger } from './usageLedger';
import { traceErrorText, usageTraceLog } from './usageTrace';

/** Milliseconds the step-result store waits for the next result before it writes. */
export const STEP_RESULT_DEBOUNCE_MS = 160;

export const CHANNEL_SPLIT_ADAPTER_ID = 'chunk-manifest-to-channel-split-adapter';
export const RECIPE_COMPLETED_MILESTONE = 'recipe.completed';
export const PROCESSING_FAILED = 'Processing failed';

export const MULTI_TRM_JOIN_HINT =
  'Multiple TRM files were sorted alphabetically by path, split per file, then per-channel tracks were concatenated before transcribing the combined mix. Results often differ from importing a single TRM.';

// ---- Timing events ----

export interface RecipeProvenance {
  startedAt: string;
  requestedRecipeId: string | null;
  executedRecipeId: string;
  executedRecipeName: string;
  customRecipe: boolean;
  sourceFiles: Array<{ path: string; fileName: string; format: string }>;
  trmFileCount: number;
  totalSourceFiles: number;
  joinHint: string | null;
}

export interface MilestoneValue {
  name: string;
  at: number;
  deltaFromCreatedMs: number;
}

export interface UsageTraceValue {
  phase: 'persist_recipe' | 'ledger_sink';
  totalAiCostUsd: number | null;
  eventCount: number;
  at: number;
}

export interface JobTimingValue {
  jobId: string;
  jobKind: string;
  queuedAt: number;
  startedAt: number;
  endedAt: number;
  durationMs: number;
  success: boolean;
}

export interface StepTimingValue {
  stepId: string;
  queuedAt: number;
  startedAt: number;
  endedAt: number;
  durationMs: number;
  success: boolean;
}

/** One element of a transcript's timing events. */
export type TimingEvent =
  | { kind: 'recipe.provenance'; value: RecipeProvenance }
  | { kind: 'timing.step'; value: StepTimingValue }
  | { kind: 'timing.job'; value: JobTimingValue }
  | { kind: 'timing.milestone'; value: MilestoneValue }
  | { kind: 'usage.trace'; value: UsageTraceValue }
  | { key: string; payload: unknown };

const append = (id: string, event: TimingEvent) => tryAppendTranscriptTimingEvent(id, event as unknown as JsonObject);

// ---- Choosing the recipe ----

const isTrmLocation = (location: AudioLocation) => isTrmPath(location.filePath) || location.format === 'trm';
const namesTrm = (location: AudioLocation) => isTrmPath(location.filePath);

export interface RecipeChoiceOutcome {
  recipe: Recipe;
  custom: boolean;
}

/** The recipe a request runs: a custom one with steps, else the standard one for a recording, else by id. */
export function chooseRecipe(request: Pick<TranscriptRecipeRequest, 'recipeId' | 'customRecipe' | 'input'>): RecipeChoiceOutcome {
  const custom = request.customRecipe;
  if (custom && custom.steps.length > 0) return { recipe: custom, custom: true };
  const requested = request.recipeId;
  if (request.input.some(isTrmLocation) && requested !== STANDARD_RECIPE_ID) {
    console.info(`[kiv:recipe] TRM input with ${requested} → running standard-transcription (4ch split + mix + channel analysis)`);
    return { recipe: standardTranscriptionRecipe, custom: false };
  }
  if (requested === FULL_CONTEXT_RECIPE_ID) return { recipe: fullContextTranscriptionRecipe, custom: false };
  if (requested === STANDARD_RECIPE_ID) return { recipe: standardTranscriptionRecipe, custom: false };
  return { recipe: defaultTranscriptionRecipe, custom: false };
}

/** The note on how several inputs were joined, or null. */
export function joinHintFor(input: readonly AudioLocation[]): string | null {
  const trm = input.filter(namesTrm).length;
  const others = input.length - trm;
  if (trm > 1) return MULTI_TRM_JOIN_HINT;
  if (trm >= 1 && others > 0) {
    return `${others} non-TRM file(s) in the selection were ignored (multi-TRM chunker runs TRM paths only when any .trm is present).`;
  }
  return null;
}

export function recipeProvenance(request: TranscriptRecipeRequest, choice: RecipeChoiceOutcome): RecipeProvenance {
  return {
    startedAt: new Date().toISOString(),
    requestedRecipeId: request.recipeId ?? null,
    executedRecipeId: choice.recipe.id,
    executedRecipeName: choice.recipe.name,
    customRecipe: choice.custom,
    sourceFiles: request.input.map((location) => ({ path: location.filePath, fileName: location.fileName, format: location.format })),
    trmFileCount: request.input.filter(namesTrm).length,
    totalSourceFiles: request.input.length,
    joinHint: joinHintFor(request.input),
  };
}

// ---- The debounced step-result store ----

const textList = (value: unknown): string[] => (Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : []);

/**
 * The audio the record should name once the channel split is known: the
 * full-length tracks the adapter hands on, or (from a manifest that names
 * none) the first chunks. Chunks are deleted once transcribed, so a record
 * naming them would soon point at nothing.
 */
export function channelFilesFromAdapter(metadata: Record<string, unknown>): { allMixPath: string; channelPaths: string[]; totalDurationSec: unknown } | null {
  const chunkLists = Array.isArray(metadata.channelChunkPaths) ? metadata.channelChunkPaths : [];
  const fullChannels = textList(metadata.channelPaths);
  const mixPath = typeof metadata.allMixPath === 'string' && metadata.allMixPath !== '' ? metadata.allMixPath : textList(metadata.mixChunkPaths)[0];
  const channelPaths = (fullChannels.length > 0 ? fullChannels : chunkLists.map((list) => textList(list)[0])).filter(
    (path): path is string => typeof path === 'string' && path !== '',
  );
  if (!mixPath && channelPaths.length === 0) return null;
  return { allMixPath: mixPath ?? '', channelPaths, totalDurationSec: metadata.totalDurationSec };
}

async function storeChannelFiles(transcriptId: string, files: { allMixPath: string; channelPaths: string[]; totalDurationSec: unknown }): Promise<void> {
  if (files.allMixPath) await updateTranscriptFileUrl(transcriptId, files.allMixPath).catch(() => {});
  await updateTranscriptChannelFiles(transcriptId, JSON.stringify(files));
}

/**
 * Keeps the newest list and writes it 160 ms after the last call, or at once
 * on `flush`. The channel files are written once, from the first flushed list
 * that holds the split adapter's result: looking only at the newest entry
 * would miss it whenever a later step finished before the timer fired.
 */
export function debouncedStepResultStore(transcriptId: string) {
  let pending: StepExecutionResult[] | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let channelFilesStored = false;
  const store = async (results: StepExecutionResult[]): Promise<void> => {
    try {
      await updateTranscriptStepResults(transcriptId, JSON.stringify(results));
      if (channelFilesStored) return;
      const adapter = results.find((result) => result.stepId === CHANNEL_SPLIT_ADAPTER_ID && isPlainObject(result.metadata));
      const files = adapter && isPlainObject(adapter.metadata) ? channelFilesFromAdapter(adapter.metadata) : null;
      if (!files) return;
      await storeChannelFiles(transcriptId, files);
      channelFilesStored = true;
    } catch (error) {
      console.error('Failed to persist partial step results', error);
    }
  };
  const take = (): Promise<void> => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
    const list = pending;
    pending = null;
    return list && list.length > 0 ? store(list) : Promise.resolve();
  };
  return {
    push(list: StepExecutionResult[]): void {
      pending = list;
      if (timer !== undefined) clearTimeout(timer);
      timer = setTimeout(() => void take(), STEP_RESULT_DEBOUNCE_MS);
    },
    flush: take,
  };
}

// ---- Usage ----

/** Writes the usage rows found in the step results into the transcript's ledger. */
export async function persistTranscriptUsageFromRecipe(
  transcriptId: string,
  stepResults: readonly StepExecutionResult[],
  { recipeId, executionId }: { recipeId?: string | null; executionId?: string | null },
): Promise<void> {
  const trace = { transcriptId };
  usageTraceLog('persist_recipe', `persistTranscriptUsageFromRecipe called (${stepResults.length} step results)`, { recipeId, executionId }, trace);
  if (stepResults.length === 0) {
    usageTraceLog('persist_recipe', 'no step results — ledger unchanged', undefined, trace);
    return;
  }
  const rows = collectAiUsageFromStepResults(stepResults, { recipeId, transcriptId, executionId });
  if (rows.length === 0) {
    usageTraceLog(
      'persist_recipe',
      'no metadata.aiUsage in any step — ledger unchanged',
      { stepIds: stepResults.map((result) => result.stepId), stepsWithMetadata: stepResults.filter((result) => result.metadata).length },
      trace,
    );
    return;
  }
  usageTraceLog(
    'persist_recipe',
    `collected ${rows.length} usage event(s) from step metadata`,
    { rows: rows.map((row) => ({ kind: row.kind, costUsd: row.costUsd, idempotencyKey: row.idempotencyKey, stepIdSnapshot: row.stepIdSnapshot })) },
    trace,
  );
  const { merged, rollUp } = await updateUsageLedger(transcriptId, rows, {
    beforeWrite: ({ merged: all, rollUp: totals }) =>
      usageTraceLog(
        'persist_recipe',
        'writing final recipe usage ledger',
        {
          mergedEventCount: all.length,
          totalAiCostUsd: totals.totalAiCostUsd,
          totalAsrCostUsd: totals.totalAsrCostUsd,
          totalLlmCostUsd: totals.totalLlmCostUsd,
          costByStage: totals.costByStageJson,
        },
        trace,
      ),
  });
  await append(transcriptId, { kind: 'usage.trace', value: { phase: 'persist_recipe', totalAiCostUsd: rollUp.totalAiCostUsd, eventCount: merged.length, at: Date.now() } });
}

/** Merges the rows into the transcript's ledger; an empty list writes nothing. */
export async function appendUsageEventsToLedger(transcriptId: string, rows: readonly AiUsageEvent[]): Promise<void> {
  if (rows.length === 0) return;
  await updateUsageLedger(transcriptId, rows);
}

// ---- The run ----

export type RunnerExecutionLog = Omit<ExecutionLog, 'timestamp'> & { timestamp: string };
export type TranscriptRunResult = Omit<RecipeExecutionResult, 'logs'> & { logs: RunnerExecutionLog[] };

const emptyMetadata = () => ({ knownSpeakers: [] }) as unknown as CaseMetadata;

async function fetchPredictionForCost(predictionId: string): Promise<PredictionCostFacts | null> {
  try {
    const prediction = await getReplicatePrediction(predictionId);
    return {
      usage: prediction.usage,
      metrics: prediction.metrics,
      requestId: typeof prediction.requestId === 'string' ? prediction.requestId : null,
    };
  } catch {
    return null;
  }
}

async function storeSuccess(id: string, recipe: Recipe, result: RecipeExecutionResult, words: unknown[]): Promise<void> {
  const stepResults = result.stepResults;
  await updateTranscriptStepResults(id, JSON.stringify(stepResults));
  try {
    await persistTranscriptUsageFromRecipe(id, stepResults, { recipeId: recipe.id, executionId: result.executionId });
  } catch (error) {
    usageTraceLog('persist_recipe', 'AI usage ledger update failed after successful recipe', { error: traceErrorText(error) }, { transcriptId: id });
  }
  const text = wordsText(words);
  await updateTranscriptData(id, text, JSON.stringify(words), text);
  try {
    await updateTranscriptWordCounts(id, words.length, words.length);
  } catch (error) {
    console.error('Failed to update transcript word counts', error);
  }
  await updateTranscriptStatus(id, 'COMPLETED');
  await append(id, milestoneEvent(RECIPE_COMPLETED_MILESTONE) as TimingEvent);
  try {
    await enqueueWaveformPeaksForTranscript(id, null);
  } catch (error) {
    console.warn('[kiv:recipe] onRecipeComplete enqueueWaveformPeaks failed', error);
  }
}

async function storeFailure(id: string, recipe: Recipe, result: RecipeExecutionResult): Promise<void> {
  const stepResults = result.stepResults ?? [];
  try {
    await updateTranscriptStepResults(id, JSON.stringify(stepResults));
    await persistTranscriptUsageFromRecipe(id, stepResults, { recipeId: recipe.id, executionId: result.executionId });
  } catch (error) {
    usageTraceLog('persist_recipe', 'AI usage ledger update failed after failed recipe', { error: traceErrorText(error) }, { transcriptId: id });
  }
  const message = result.error || stepResults.find((step) => !step.success && step.error)?.error || PROCESSING_FAILED;
  try {
    await updateTranscriptError(id, message);
  } catch (error) {
    console.error('Failed to persist transcript error', error);
    await updateTranscriptStatus(id, 'ERROR');
  }
}

/**
 * Runs the request's recipe for its transcript and stores the outcome on the
 * record. The engine reports "COMPLETED" before the words are written; that
 * status is held back until the words, counts and ledger are stored, so a
 * reader that stops at "COMPLETED" finds the words. Its "ERROR" is held back
 * likewise, and written together with the failure's reason.
 */
export async function executeRecipeForTranscript(request: TranscriptRecipeRequest): Promise<TranscriptRunResult> {
  let transcriptId = request.executionId;
  if (!transcriptId) {
    transcriptId = await processAudioFiles({ files: request.input.map((location) => location.filePath), metadata: emptyMetadata() } as AudioProcessingRequest);
  }
  const id = transcriptId;
  for (const location of request.input) location.metadata = { ...(location.metadata ?? {}), transcriptId: id };

  const choice = chooseRecipe(request);
  const { recipe } = choice;
  console.log('🧪 Registering recipe:', recipe.id);
  console.log('🧪 Recipe steps:', recipe.steps.map((step) => `${step.name} (${step.inputType} -> ${step.outputType})`));
  usageTraceLog(
    'execute_recipe',
    'starting recipe engine',
    { recipeId: recipe.id, recipeName: recipe.name, requestedRecipeId: request.recipeId, sourceFileCount: request.input.length },
    { transcriptId: id },
  );

  const engine = new RecipeEngine();
  for (const builtIn of BUILT_IN_RECIPES) engine.registerRecipe(builtIn);
  engine.registerRecipe(recipe);
  engine.registerMetadataSink(createDesktopMetadataSink());

  const provenance = recipeProvenance(request, choice);
  try {
    await appendTranscriptTimingEvent(id, { kind: 'recipe.provenance', value: provenance } as unknown as JsonObject);
  } catch (error) {
    console.warn('[kiv:recipe] provenance timing event skipped', error);
  }
  const metadata = { ...(isPlainObject(request.metadata) ? request.metadata : {}), kivRecipeProvenance: provenance };

  const store = debouncedStepResultStore(id);
  let result: RecipeExecutionResult;
  try {
    result = await engine.executeRecipe(recipe.id, request.input, {
      executionId: id,
      metadata,
      fetchReplicatePredictionForCost: fetchPredictionForCost,
      progressCallback: (value) => {
        // The final "COMPLETED" is written by the runner once the words are stored,
        // and "ERROR" with its reason, so a reader that stops at either finds what it ended with.
        if (value === 'COMPLETED' || value === 'ERROR') return;
        return updateTranscriptStatus(id, value).catch((error: unknown) => console.error('Failed to update transcript status', error));
      },
      stepResultCallback: (list) => store.push(list),
    });
  } finally {
    await store.flush();
  }

  if (result.success && Array.isArray(result.data)) await storeSuccess(id, recipe, result, result.data);
  else await storeFailure(id, recipe, result);

  return { ...result, logs: result.logs.map((entry) => ({ ...entry, timestamp: entry.timestamp.toISOString() })) };
}

/** The runner that Transcribe uses: the recipe id to a request, then the run, which is not awaited by the caller. */
export async function runTranscriptRecipe(recipeId: string, inputs: AudioLocation[], transcriptId: string): Promise<void> {
  const request = await runRecipeById(recipeId, inputs, transcriptId);
  await executeRecipeForTranscript(request);
}
