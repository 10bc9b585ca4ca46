// RecipeEngine runs a recipe on the page: ready steps in waves of at most
// `maxConcurrency`, each step fed from its parents, every run timed and
// reported to the metadata sinks, usage rows priced and dispatched. The first
// failing step ends the run; the other steps of its wave are not interrupted
// and what they report later still reaches the callbacks and sinks.
// Bookkeeping never fails a run: sinks and callbacks swallow their errors.

import { failureText } from '../core/failureText';
import { enrichReplicateAiUsageCostsInMetadata, enrichStepResultsWithReplicateCosts, FINAL_COST_POLL, type FetchPredictionForCost } from './costEnrichment';
import { generateExecutionId } from './ids';
import { aggregatesOutputsOf, parentsOf, type Recipe, stepsById, validateRecipeForExecution } from './recipeGraph';
import {
  createStepInput,
  KIV_EMIT_METADATA_KEY,
  type MetadataEvent,
  type MetadataSink,
  type RecipeStep,
  type StepExecutionResult,
  type StepMetadata,
  type StepOutput,
} from './stepContract';
import { isPlainObject, shouldDispatchUsageAiEvent, usageRowsOf } from './usage';
import { traceErrorText, usageTraceLog } from './usageTrace';

export type LogLevel = 'info' | 'warn' | 'error';

export interface ExecutionLog {
  timestamp: Date;
  level: LogLevel;
  /** Of the step most recently started; absent when there is none. */
  stepId?: string;
  stepName?: string;
  message: string;
  data?: unknown;
}

export interface StepProgressSnapshot {
  running: string[];
  completed: string[];
  failed: string[];
}

/** What a finished step leaves for its children. */
export interface CompletedStepData {
  data: unknown;
  metadata?: StepMetadata;
}

export interface RecipeCompletion {
  data: unknown;
  executionId: string;
  recipeId: string;
  stepResults: StepExecutionResult[];
}

export interface ExecuteRecipeOptions {
  /** Id of the run; one is made when absent or empty. */
  executionId?: string;
  /** Initial run metadata; steps see it in their input. */
  metadata?: StepMetadata;
  /** A step id, "ERROR" or "COMPLETED"; called, not awaited. */
  progressCallback?: (stepOrState: string, stepIndex: number, totalSteps: number, snapshot: StepProgressSnapshot) => unknown;
  /** A copy of the step results after each is recorded; called, not awaited. */
  stepResultCallback?: (stepResults: StepExecutionResult[]) => unknown;
  /** Awaited after each successful step. */
  onStepOutput?: (stepId: string, output: CompletedStepData) => unknown;
  /** Awaited after a successful run; a failure is only logged. */
  onRecipeComplete?: (completion: RecipeCompletion) => unknown;
  /** Enables cost enrichment of usage rows and "usage.aiEvent" events. */
  fetchReplicatePredictionForCost?: FetchPredictionForCost;
}

export interface RecipeExecutionResult {
  success: boolean;
  /** The terminal step's output; success only. */
  data?: unknown;
  /** Failure only. */
  error?: string;
  executionId: string;
  /** Milliseconds since the run started. */
  executionTime: number;
  stepResults: StepExecutionResult[];
  logs: ExecutionLog[];
}

export interface RecipeEngineOptions {
  /** Receives every log entry as it is made. */
  logger?: (entry: ExecutionLog) => void;
}

export const DEFAULT_MAX_CONCURRENCY = 4;

// A callback's result is not awaited, but a rejection must not go unhandled.
function callQuietly(callback: () => unknown): void {
  try {
    const result = callback();
    if (result instanceof Promise) result.catch(() => {});
  } catch {
    // Deliberately ignored: a callback never fails a run.
  }
}

function writeToConsole(entry: ExecutionLog): void {
  const step = entry.stepName ? ` [${entry.stepName}]` : '';
  const line = `[RecipeEngine]${step} ${entry.timestamp.toISOString()} – ${entry.message}`;
  const data = entry.data ?? '';
  if (entry.level === 'error') console.error(line, data);
  else if (entry.level === 'warn') console.warn(line, data);
  else console.log(line, data);
}

export class RecipeEngine {
  private readonly recipes = new Map<string, Recipe>();
  private readonly sinks: MetadataSink[] = [];
  private readonly logger?: (entry: ExecutionLog) => void;

  constructor(options: RecipeEngineOptions = {}) {
    this.logger = options.logger;
  }

  /** Checks the recipe (throws on the first fault) and stores it under its id, replacing an earlier one. */
  registerRecipe(recipe: Recipe): void {
    validateRecipeForExecution(recipe);
    this.recipes.set(recipe.id, recipe);
  }

  registerMetadataSink(sink: MetadataSink): void {
    this.sinks.push(sink);
  }

  /** In order of first registration. */
  getRecipes(): Recipe[] {
    return [...this.recipes.values()];
  }

  getRecipe(id: string): Recipe | undefined {
    return this.recipes.get(id);
  }

  /** Hands the event to every sink in turn; a failing sink is skipped. Never rejects. */
  async dispatchMetadataEvent(executionId: string, stepId: string, event: MetadataEvent): Promise<void> {
    const context = { transcriptId: executionId, stepId, executionId };
    for (const sink of [...this.sinks]) {
      try {
        await sink.handle(event, context);
      } catch {
        // Deliberately ignored: a sink never fails a run.
      }
    }
  }

  /** Throws only for an unknown recipe id; every other fault ends in a failed result. */
  async executeRecipe(recipeId: string, initialData: unknown, options: ExecuteRecipeOptions = {}): Promise<RecipeExecutionResult> {
    const recipe = this.recipes.get(recipeId);
    if (!recipe) throw new Error(`Recipe '${recipeId}' not found`);
    return new RecipeRun(recipe, initialData, options, this, (entry) => this.logger?.(entry)).execute();
  }
}

type StepOutcome = { ok: true } | { ok: false; error: string };

/** A fault that ends the run without a step result of its own. */
class RunFault extends Error {}

class RecipeRun {
  private readonly executionId: string;
  private readonly startedAt = Date.now();
  private readonly steps: readonly RecipeStep[];
  private readonly byId: Map<string, RecipeStep>;
  private currentStepIndex = 0;
  private readonly logs: ExecutionLog[] = [];
  private readonly runMetadata: StepMetadata;
  private readonly completed = new Map<string, CompletedStepData>();
  private readonly failed = new Set<string>();
  private readonly stepResults: StepExecutionResult[] = [];
  // The metadata events handed to the sinks so far, in the order emitted.
  private events: Promise<void> = Promise.resolve();

  constructor(
    private readonly recipe: Recipe,
    private readonly initialData: unknown,
    private readonly options: ExecuteRecipeOptions,
    private readonly engine: RecipeEngine,
    private readonly logger: (entry: ExecutionLog) => void,
  ) {
    this.executionId = options.executionId || generateExecutionId();
    this.steps = recipe.steps;
    this.byId = stepsById(recipe.steps);
    this.runMetadata = { ...(options.metadata ?? {}) };
  }

  async execute(): Promise<RecipeExecutionResult> {
    const { recipe, executionId } = this;
    this.log('info', `Starting recipe execution: ${recipe.name}`, { recipeId: recipe.id, executionId });
    if (isPlainObject(this.runMetadata.kivRecipeProvenance)) {
      this.log('info', 'Recipe import provenance (source files + pipeline choice)', this.runMetadata.kivRecipeProvenance);
    }
    const requested = recipe.maxConcurrency ?? DEFAULT_MAX_CONCURRENCY;
    const batchSize = Number.isFinite(requested) ? Math.max(1, Math.floor(requested)) : DEFAULT_MAX_CONCURRENCY;

    try {
      let remaining = this.steps.map((step, index) => ({ step, index }));
      while (remaining.length > 0) {
        const ready = remaining.filter(({ index }) => parentsOf(this.steps, index).every((id) => this.completed.has(id)));
        if (ready.length === 0) {
          const ids = remaining.map(({ step }) => step.id).join(', ');
          throw new RunFault(`Recipe '${recipe.id}': dependency deadlock (remaining: ${ids})`);
        }
        const wave = ready.slice(0, batchSize);
        await this.runWave(wave, { running: wave.map(({ step }) => step.id), completed: this.completedIds(), failed: [...this.failed] });
        remaining = remaining.filter((entry) => !wave.includes(entry));
      }
      return await this.succeed();
    } catch (error) {
      return this.fail(failureText(error));
    }
  }

  // Resolves when every step of the wave has finished, rejects at the first
  // failure; the others keep running and keep reporting.
  private runWave(wave: Array<{ step: RecipeStep; index: number }>, snapshot: StepProgressSnapshot): Promise<void> {
    return new Promise((resolve, reject) => {
      let open = wave.length;
      for (const { step, index } of wave) {
        let outcome: Promise<StepOutcome>;
        try {
          outcome = this.startStep(step, index, snapshot);
        } catch (fault) {
          reject(fault);
          return;
        }
        void outcome.then((result) => {
          if (!result.ok) reject(new Error(result.error));
          else if (--open === 0) resolve();
        });
      }
    });
  }

  /** Starts the step; throws (a fault of the run) when its input cannot be resolved. */
  private startStep(step: RecipeStep, index: number, snapshot: StepProgressSnapshot): Promise<StepOutcome> {
    this.currentStepIndex = index;
    this.progress(step.id, index, snapshot);
    this.log('info', `Executing step: ${step.name}`, { stepId: step.id, stepName: step.name });
    const data = this.resolveInput(step, index);
    const emit = (event: MetadataEvent) => {
      void this.dispatch(step.id, event);
    };
    const input = createStepInput(data, {
      stepId: step.id,
      executionId: this.executionId,
      metadata: { ...this.runMetadata, [KIV_EMIT_METADATA_KEY]: emit },
    });
    const startedAt = Date.now();
    let running: Promise<StepOutput>;
    try {
      running = Promise.resolve(step.run(input));
    } catch (error) {
      running = Promise.reject(error);
    }
    return running
      .then(
        (output) => this.completeStep(step, output, startedAt),
        (error: unknown) => this.failThrownStep(step, error, startedAt),
      )
      .catch((error: unknown) => this.recordFailure(step, failureText(error), Date.now() - startedAt));
  }

  private resolveInput(step: RecipeStep, index: number): unknown {
    const parents = parentsOf(this.steps, index);
    if (parents.length === 0) return this.initialData;
    const dataOf = (id: string) => this.completed.get(id)!.data;
    const first = this.byId.get(parents[0])!;
    if (aggregatesOutputsOf(step, first)) {
      if (parents.some((id) => this.byId.get(id)!.outputType !== first.outputType)) {
        throw new RunFault(`Recipe '${this.recipe.id}': step '${step.id}' aggregates mixed parent output types`);
      }
      return parents.map(dataOf);
    }
    const data = dataOf(parents[0]);
    for (const id of parents.slice(1)) {
      if (!sameData(dataOf(id), data)) {
        throw new RunFault(`Recipe '${this.recipe.id}': step '${step.id}' has multiple parents with mismatched outputs`);
      }
    }
    return data;
  }

  private async completeStep(step: RecipeStep, output: StepOutput | undefined, startedAt: number): Promise<StepOutcome> {
    const endedAt = Date.now();
    const executionTime = endedAt - startedAt;
    const success = output?.success === true;
    await this.dispatch(step.id, timingEvent(step.id, startedAt, endedAt, success));
    if (!output || !success) return this.recordFailure(step, output?.error || `Step ${step.name} failed`, executionTime);

    const fetch = this.options.fetchReplicatePredictionForCost;
    const traceContext = { transcriptId: this.executionId, stepId: step.id };
    let metadata = output.metadata;
    if (fetch && isPlainObject(metadata)) {
      try {
        metadata = (await enrichReplicateAiUsageCostsInMetadata(metadata, fetch)) ?? metadata;
      } catch (error) {
        usageTraceLog('step_enrich', 'per-step Replicate cost enrich failed', { error: traceErrorText(error) }, traceContext);
      }
    }
    if (fetch && metadata !== undefined && metadata !== null) await this.dispatchUsage(step, metadata, traceContext);

    this.stepResults.push({
      stepId: step.id,
      stepName: step.name,
      success: true,
      executionTime,
      inputType: step.inputType,
      outputType: step.outputType,
      metadata,
    });
    this.notifyStepResults();
    const completed = { data: output.data, metadata };
    try {
      await this.options.onStepOutput?.(step.id, completed);
    } catch {
      // Deliberately ignored: the step's output callback never fails a run.
    }
    this.log('info', `Step completed successfully: ${step.name}`, { stepId: step.id, executionTime, processingTime: output.processingTime });
    this.completed.set(step.id, completed);
    if (isPlainObject(metadata)) {
      const merged: StepMetadata = { ...metadata };
      delete merged[KIV_EMIT_METADATA_KEY];
      Object.assign(this.runMetadata, merged);
    }
    return { ok: true };
  }

  private async dispatchUsage(step: RecipeStep, metadata: StepMetadata, traceContext: { transcriptId: string; stepId: string }) {
    const rows = usageRowsOf(metadata);
    const billable = rows.filter(shouldDispatchUsageAiEvent);
    usageTraceLog(
      'usage_dispatch',
      `step completed — ${rows.length} aiUsage row(s), ${billable.length} billable for usage.aiEvent`,
      {
        stepName: step.name,
        costs: rows.map((row) => (isPlainObject(row) ? { costUsd: row.costUsd, idempotencyKey: row.idempotencyKey } : {})),
      },
      traceContext,
    );
    if (billable.length > 0) {
      await Promise.all(billable.map((row) => this.dispatch(step.id, { kind: 'usage.aiEvent', value: row })));
    } else if (rows.length > 0) {
      usageTraceLog('usage_dispatch', 'aiUsage rows present but none passed shouldDispatchUsageAiEvent', { stepName: step.name }, traceContext);
    }
  }

  private async failThrownStep(step: RecipeStep, error: unknown, startedAt: number): Promise<StepOutcome> {
    const endedAt = Date.now();
    await this.dispatch(step.id, timingEvent(step.id, startedAt, endedAt, false));
    return this.recordFailure(step, failureText(error), endedAt - startedAt);
  }

  private recordFailure(step: RecipeStep, error: string, executionTime: number): StepOutcome {
    this.failed.add(step.id);
    this.stepResults.push({
      stepId: step.id,
      stepName: step.name,
      success: false,
      executionTime,
      inputType: step.inputType,
      outputType: step.outputType,
      error,
    });
    this.notifyStepResults();
    this.log('error', `Step failed: ${step.name}`, { stepId: step.id, error, executionTime });
    this.progress('ERROR', this.currentStepIndex, { running: [], completed: this.completedIds(), failed: [...this.failed] });
    return { ok: false, error };
  }

  private async succeed(): Promise<RecipeExecutionResult> {
    const { recipe, executionId } = this;
    const terminal = this.steps[this.steps.length - 1];
    const output = this.completed.get(terminal.id);
    if (!output) throw new RunFault(`Recipe '${recipe.id}': terminal step '${terminal.id}' did not produce output`);
    const position = new Map(this.steps.map((step, index) => [step.id, index]));
    const inRecipeOrder = [...this.stepResults].sort((a, b) => position.get(a.stepId)! - position.get(b.stepId)!);
    const total = this.steps.length;
    this.progress('COMPLETED', total - 1, { running: [], completed: this.completedIds(), failed: [] });
    this.log('info', 'Recipe execution completed successfully', { executionTime: this.elapsed(), totalSteps: total });
    try {
      await this.options.onRecipeComplete?.({ data: output.data, executionId, recipeId: recipe.id, stepResults: inRecipeOrder });
    } catch (error) {
      this.log('warn', 'Post-recipe hook failed (recipe still succeeded)', { error: failureText(error) });
    }
    const stepResults = await this.finalCostPass(inRecipeOrder, 'final enrichStepResultsWithReplicateCosts failed');
    return { success: true, data: output.data, executionId, executionTime: this.elapsed(), stepResults, logs: [...this.logs] };
  }

  private async fail(error: string): Promise<RecipeExecutionResult> {
    this.log('error', 'Recipe execution failed', { error, executionTime: this.elapsed() });
    const stepResults = await this.finalCostPass([...this.stepResults], 'final enrich on failed recipe failed');
    return { success: false, error, executionId: this.executionId, executionTime: this.elapsed(), stepResults, logs: [...this.logs] };
  }

  private async finalCostPass(stepResults: StepExecutionResult[], failureMessage: string): Promise<StepExecutionResult[]> {
    const fetch = this.options.fetchReplicatePredictionForCost;
    if (!fetch || stepResults.length === 0) return stepResults;
    try {
      return await enrichStepResultsWithReplicateCosts(stepResults, fetch, FINAL_COST_POLL);
    } catch (error) {
      usageTraceLog('enrich_recipe', failureMessage, { error: traceErrorText(error) }, { transcriptId: this.executionId });
      return stepResults;
    }
  }

  /**
   * Hands the event to the sinks once the run's earlier events are handled:
   * each writes its own snapshot of the record (a chunk's progress, the
   * words), and a write that overtook a later one would leave the older
   * snapshot stored.
   */
  private dispatch(stepId: string, event: MetadataEvent): Promise<void> {
    const handled = this.events.then(() => this.engine.dispatchMetadataEvent(this.executionId, stepId, event));
    this.events = handled;
    return handled;
  }

  private progress(stepOrState: string, index: number, snapshot: StepProgressSnapshot): void {
    const callback = this.options.progressCallback;
    if (callback) callQuietly(() => callback(stepOrState, index, this.steps.length, snapshot));
  }

  private notifyStepResults(): void {
    const callback = this.options.stepResultCallback;
    if (callback) callQuietly(() => callback([...this.stepResults]));
  }

  private completedIds(): string[] {
    return [...this.completed.keys()];
  }

  private elapsed(): number {
    return Date.now() - this.startedAt;
  }

  private log(level: LogLevel, message: string, data?: unknown): void {
    const step = this.steps[this.currentStepIndex];
    const entry: ExecutionLog = { timestamp: new Date(), level, stepId: step?.id, stepName: step?.name, message, data };
    this.logs.push(entry);
    try {
      this.logger(entry);
    } catch {
      // Deliberately ignored: a logger never fails a run.
    }
    writeToConsole(entry);
  }
}

function timingEvent(stepId: string, startedAt: number, endedAt: number, success: boolean): MetadataEvent {
  return { kind: 'timing.step', value: { stepId, queuedAt: startedAt, startedAt, endedAt, durationMs: endedAt - startedAt, success } };
}

/** The same object, or equal JSON text. */
function sameData(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  try {
    return JSON.stringify(a) === JSON.stringify(b);
  } catch {
    return false;
  }
}
