// Pricing of the usage rows a step reports: the service often knows a
// prediction's cost only some time after it finished, so each row of the
// service is polled a few times, a fixed wait apart, until a positive price
// turns up. Rows are polled one after another, steps one after another.

import { replicateCostFromPrediction, summarizeReplicateUsage } from './pricing';
import type { StepExecutionResult, StepMetadata } from './stepContract';
import { isPlainObject, usageRowsOf } from './usage';
import { traceErrorText, usageTraceLog } from './usageTrace';

/** What the cost lookup knows of one prediction; null when it knows nothing. */
export interface PredictionCostFacts {
  usage?: unknown;
  metrics?: unknown;
  requestId?: string | null;
}
export type FetchPredictionForCost = (predictionId: string) => Promise<PredictionCostFacts | null>;

export interface CostPollOptions {
  pollAttempts?: number;
  pollDelayMs?: number;
}

export const STEP_COST_POLL = { pollAttempts: 5, pollDelayMs: 900 } as const;
export const FINAL_COST_POLL = { pollAttempts: 8, pollDelayMs: 1200 } as const;

// A timer, so tests move the clock instead of waiting.
const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

const nonEmptyText = (value: unknown): value is string => typeof value === 'string' && value !== '';
const present = (value: unknown) => value !== null && value !== undefined;

async function priceRow(
  row: Record<string, unknown>,
  predictionId: string,
  fetch: FetchPredictionForCost,
  attempts: number,
  delayMs: number,
): Promise<Record<string, unknown>> {
  const transcriptId = typeof row.transcriptId === 'string' ? row.transcriptId : null;
  const context = { predictionId, transcriptId };
  usageTraceLog('enrich_metadata', `polling Replicate for cost (up to ${attempts} attempts)`, { predictionId, priorCostUsd: row.costUsd }, context);

  const sourceMetadata = row.metadata as Record<string, unknown>;
  const replicate = { ...(sourceMetadata.replicate as Record<string, unknown>) };
  const metadata: Record<string, unknown> = { ...sourceMetadata, replicate };
  const priced: Record<string, unknown> = { ...row, metadata };
  let requestId: string | null = nonEmptyText(row.externalRequestId)
    ? row.externalRequestId
    : nonEmptyText(replicate.requestId)
      ? replicate.requestId
      : null;
  let usage: unknown = null;
  let metrics: unknown = null;

  for (let attempt = 1; attempt <= attempts; attempt += 1) {
    if (attempt > 1) await wait(delayMs);
    let answer: PredictionCostFacts | null = null;
    try {
      answer = await fetch(predictionId);
    } catch {
      // A failed lookup only uses up the attempt.
    }
    if (!answer) continue;
    if (present(answer.usage)) usage = answer.usage;
    if (present(answer.metrics)) metrics = answer.metrics;
    if (nonEmptyText(answer.requestId)) requestId = answer.requestId;
    const price = replicateCostFromPrediction(
      {
        usage: answer.usage,
        metrics: answer.metrics,
        model: typeof row.model === 'string' ? row.model : null,
        audioSecondsBilled: typeof row.audioSecondsBilled === 'number' ? row.audioSecondsBilled : null,
      },
      context,
    );
    if (typeof price === 'number') priced.costUsd = price;
    if (requestId !== null) priced.externalRequestId = requestId;
    if (usage !== null) replicate.usage = usage;
    if (metrics !== null) replicate.metrics = metrics;
    if (requestId !== null) replicate.requestId = requestId;
    metadata.replicatePay = { predictionId, requestId, usage, metrics, polledAt: new Date().toISOString(), pollAttempt: attempt };
    if (typeof price === 'number' && price > 0) {
      usageTraceLog('enrich_metadata', 'resolved costUsd from Replicate usage', { costUsd: price, pollAttempt: attempt }, context);
      break;
    }
  }

  const costUsd = priced.costUsd;
  const withCost = typeof costUsd === 'number' && costUsd > 0;
  usageTraceLog(
    'enrich_metadata',
    withCost ? 'enrichment finished with cost' : 'enrichment finished without costUsd',
    { costUsd, usageSummary: summarizeReplicateUsage(replicate.usage) },
    context,
  );
  return priced;
}

/**
 * The metadata with its service rows priced; the same metadata when no row
 * needed pricing; undefined when there are no rows (or no metadata).
 */
export async function enrichReplicateAiUsageCostsInMetadata(
  metadata: StepMetadata | null | undefined,
  fetch: FetchPredictionForCost,
  options: CostPollOptions = {},
): Promise<StepMetadata | undefined> {
  if (!isPlainObject(metadata)) return undefined;
  const rows = usageRowsOf(metadata);
  if (rows.length === 0) {
    usageTraceLog('enrich_metadata', 'no metadata.aiUsage rows to enrich');
    return undefined;
  }
  const attempts = Math.max(1, options.pollAttempts ?? STEP_COST_POLL.pollAttempts);
  const delayMs = Math.max(0, options.pollDelayMs ?? STEP_COST_POLL.pollDelayMs);

  let polled = false;
  const next: unknown[] = [];
  for (const row of rows) {
    if (!isPlainObject(row) || row.provider !== 'replicate') {
      next.push(row);
      continue;
    }
    const replicate = isPlainObject(row.metadata) && isPlainObject(row.metadata.replicate) ? row.metadata.replicate : null;
    const predictionId = replicate?.predictionId;
    if (!nonEmptyText(predictionId)) {
      usageTraceLog(
        'enrich_metadata',
        'replicate row skipped — no predictionId in metadata',
        { idempotencyKey: row.idempotencyKey, provider: row.provider },
        { transcriptId: typeof row.transcriptId === 'string' ? row.transcriptId : null },
      );
      next.push(row);
      continue;
    }
    polled = true;
    next.push(await priceRow(row, predictionId, fetch, attempts, delayMs));
  }
  if (!polled) return metadata;
  const aiUsage = Array.isArray(metadata.aiUsage) ? next : next.length === 1 ? next[0] : next;
  return { ...metadata, aiUsage };
}

/** The step results with each step's metadata priced in turn; a failing step keeps its result. */
export async function enrichStepResultsWithReplicateCosts(
  stepResults: readonly StepExecutionResult[],
  fetch: FetchPredictionForCost,
  options: CostPollOptions = {},
): Promise<StepExecutionResult[]> {
  usageTraceLog('enrich_recipe', `final cost pass over ${stepResults.length} step result(s)`, {
    pollAttempts: options.pollAttempts,
    pollDelayMs: options.pollDelayMs,
  });
  const priced: StepExecutionResult[] = [];
  for (const result of stepResults) {
    if (!isPlainObject(result.metadata)) {
      priced.push(result);
      continue;
    }
    try {
      const metadata = await enrichReplicateAiUsageCostsInMetadata(result.metadata, fetch, options);
      if (result.metadata.aiUsage !== undefined) {
        usageTraceLog('enrich_recipe', metadata ? 'step metadata enriched' : 'step unchanged after enrich', { stepId: result.stepId });
      }
      priced.push(metadata ? { ...result, metadata } : result);
    } catch (error) {
      usageTraceLog('enrich_recipe', 'step enrich failed', { stepId: result.stepId, error: traceErrorText(error) });
      priced.push(result);
    }
  }
  return priced;
}
