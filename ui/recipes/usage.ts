// Usage rows: one `AiUsageEvent` per billed call of the inference service.
// Rows are normalised here, merged into a transcript's ledger by their
// idempotency key, and rolled up into totals per transcript and per stage.
// Nothing here throws on bad input.

import type { StepExecutionResult } from './stepContract';

export const AI_USAGE_KINDS = ['ASR', 'LLM_COMPLETION', 'LLM_EMBEDDING', 'IMAGE_OR_AUDIO_MODEL', 'OTHER'] as const;
export type AiUsageKind = (typeof AI_USAGE_KINDS)[number];

/** One billed call, as normalised (fields in this order). */
export interface AiUsageEvent {
  id: string;
  clientEventId: string;
  idempotencyKey: string;
  kind: AiUsageKind | (string & {});
  provider: string;
  model: string | null;
  createdAt: string;
  transcriptId: string | null;
  executionId: string | null;
  recipeIdSnapshot: string | null;
  stepIdSnapshot: string | null;
  stepOrder: number | null;
  inputTokens: number | null;
  outputTokens: number | null;
  totalTokens: number | null;
  audioSecondsBilled: number | null;
  costUsd: number | null;
  externalRequestId: string | null;
  providerStatus: string | null;
  providerCreatedAt: string | null;
  providerStartedAt: string | null;
  providerCompletedAt: string | null;
  metadata: Record<string, unknown> | null;
  sourceDevice: string;
  usageStage: string | null;
}

export interface UsageRollUp {
  totalAiCostUsd: number | null;
  totalInputTokens: number | null;
  totalOutputTokens: number | null;
  lastAiUsageAt: string | null;
  totalAsrCostUsd: number | null;
  totalLlmCostUsd: number | null;
  /** One key for every stage seen, also at 0. */
  costByStage: Record<string, number>;
  /** The same map as written to the ledger, or null when it has no key. */
  costByStageJson: Record<string, number> | null;
  tokensByStage: Record<string, { in: number; out: number }>;
}

export const ASR_STAGE = 'audio-to-text';
export const LLM_STAGE = 'text-to-text';
const OTHER_STAGE = 'other';

const STAGE_OF_KIND: Readonly<Record<string, string>> = {
  ASR: ASR_STAGE,
  IMAGE_OR_AUDIO_MODEL: ASR_STAGE,
  LLM_COMPLETION: LLM_STAGE,
  LLM_EMBEDDING: 'embedding',
};

export const asrIdempotencyKey = (transcriptId: string, stepId: string, predictionId: string) =>
  `asr:${transcriptId}:${stepId}:${predictionId}`;
export const llmIdempotencyKey = (transcriptId: string, predictionId: string) => `llm:${transcriptId}:${predictionId}`;

export const isPlainObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);
const nonEmptyText = (value: unknown): value is string => typeof value === 'string' && value !== '';
const textOr = <F>(value: unknown, fallback: F): string | F => (typeof value === 'string' ? value : fallback);
const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

/** The rows a step's metadata carries under `aiUsage`: a list, one row as a list of one, or none. */
export function usageRowsOf(metadata: unknown): unknown[] {
  if (!isPlainObject(metadata)) return [];
  const rows = metadata.aiUsage;
  if (rows === undefined || rows === null) return [];
  return Array.isArray(rows) ? rows : [rows];
}

export interface UsageRowContext {
  transcriptId?: string | null;
  executionId?: string | null;
  stepId?: string | null;
  stepOrder?: number | null;
  recipeId?: string | null;
}

/** A normalised row, or null for a value that is not an object or lacks its key, kind or provider text. */
export function parseAiUsageEventRecord(value: unknown, context: UsageRowContext = {}): AiUsageEvent | null {
  if (!isPlainObject(value)) return null;
  const { idempotencyKey, kind, provider } = value;
  if (!nonEmptyText(idempotencyKey) || !nonEmptyText(kind) || !nonEmptyText(provider)) return null;
  const id = textOr(value.id, null) ?? textOr(value.clientEventId, null) ?? `evt_${idempotencyKey}`;
  // Token, audio and cost fields are kept as given: the roll-up counts what is not a number as 0.
  const kept = (key: string) => (value[key] === undefined ? null : (value[key] as number | null));
  return {
    id,
    clientEventId: textOr(value.clientEventId, id),
    idempotencyKey,
    kind,
    provider,
    model: textOr(value.model, null),
    createdAt: textOr(value.createdAt, null) ?? new Date().toISOString(),
    transcriptId: textOr(value.transcriptId, null) ?? context.transcriptId ?? null,
    executionId: textOr(value.executionId, null) ?? context.executionId ?? null,
    recipeIdSnapshot: textOr(value.recipeIdSnapshot, null) ?? context.recipeId ?? null,
    stepIdSnapshot: textOr(value.stepIdSnapshot, null) ?? context.stepId ?? null,
    stepOrder: typeof value.stepOrder === 'number' ? value.stepOrder : typeof context.stepOrder === 'number' ? context.stepOrder : null,
    inputTokens: kept('inputTokens'),
    outputTokens: kept('outputTokens'),
    totalTokens: kept('totalTokens'),
    audioSecondsBilled: kept('audioSecondsBilled'),
    costUsd: kept('costUsd'),
    externalRequestId: textOr(value.externalRequestId, null),
    providerStatus: textOr(value.providerStatus, null),
    providerCreatedAt: textOr(value.providerCreatedAt, null),
    providerStartedAt: textOr(value.providerStartedAt, null),
    providerCompletedAt: textOr(value.providerCompletedAt, null),
    metadata: isPlainObject(value.metadata) ? value.metadata : null,
    sourceDevice: textOr(value.sourceDevice, 'desktop'),
    usageStage: textOr(value.usageStage, null) ?? STAGE_OF_KIND[kind] ?? null,
  };
}

/** The normalised rows of all steps, in step-result order; rows that cannot be normalised are skipped. */
export function collectAiUsageFromStepResults(
  stepResults: readonly StepExecutionResult[],
  context: { recipeId?: string | null; transcriptId?: string | null; executionId?: string | null },
): AiUsageEvent[] {
  return stepResults.flatMap((result, stepOrder) => {
    if (!isPlainObject(result.metadata)) return [];
    const rowContext = { ...context, stepId: result.stepId, stepOrder };
    return usageRowsOf(result.metadata)
      .map((row) => parseAiUsageEventRecord(row, rowContext))
      .filter((row): row is AiUsageEvent => row !== null);
  });
}

const timeOf = (row: { createdAt?: unknown }) => {
  const time = typeof row.createdAt === 'string' ? Date.parse(row.createdAt) : NaN;
  // An unreadable time sorts last rather than breaking the order of the others.
  return Number.isNaN(time) ? Infinity : time;
};

/**
 * The ledger after adding rows: one row per idempotency key, an incoming row
 * replacing a stored one whatever their times, oldest first (rows of equal
 * time in the order their key was first seen). Rows without a key are dropped.
 */
export function mergeUsageEvents<T extends { idempotencyKey?: unknown; createdAt?: unknown }>(
  existing: readonly T[],
  incoming: readonly T[],
): T[] {
  const byKey = new Map<string, T>();
  for (const row of [...existing, ...incoming]) {
    if (isPlainObject(row) && nonEmptyText(row.idempotencyKey)) byKey.set(row.idempotencyKey, row);
  }
  // Map keeps the position of a key's first entry when its value is replaced; the sort is stable.
  return [...byKey.values()].sort((a, b) => {
    const [ta, tb] = [timeOf(a), timeOf(b)];
    return ta < tb ? -1 : ta > tb ? 1 : 0;
  });
}

const positiveOrNull = (value: number) => (value > 0 ? value : null);

/** Totals of a ledger; a missing or non-numeric cost or token count counts as 0. */
export function rollUpUsageFromEvents(events: readonly Partial<AiUsageEvent>[]): UsageRollUp {
  let cost = 0;
  let input = 0;
  let output = 0;
  let lastAiUsageAt: string | null = null;
  const costByStage: Record<string, number> = {};
  const tokensByStage: Record<string, { in: number; out: number }> = {};
  for (const event of events) {
    if (!isPlainObject(event)) continue;
    const rowCost = finite(event.costUsd) ? event.costUsd : 0;
    const rowIn = finite(event.inputTokens) ? event.inputTokens : 0;
    const rowOut = finite(event.outputTokens) ? event.outputTokens : 0;
    cost += rowCost;
    input += rowIn;
    output += rowOut;
    if (typeof event.createdAt === 'string' && (lastAiUsageAt === null || event.createdAt > lastAiUsageAt)) lastAiUsageAt = event.createdAt;
    const stage = (nonEmptyText(event.usageStage) ? event.usageStage : STAGE_OF_KIND[String(event.kind)]) ?? OTHER_STAGE;
    costByStage[stage] = (costByStage[stage] ?? 0) + rowCost;
    const tokens = (tokensByStage[stage] ??= { in: 0, out: 0 });
    tokens.in += rowIn;
    tokens.out += rowOut;
  }
  return {
    totalAiCostUsd: positiveOrNull(cost),
    totalInputTokens: positiveOrNull(input),
    totalOutputTokens: positiveOrNull(output),
    lastAiUsageAt,
    totalAsrCostUsd: positiveOrNull(costByStage[ASR_STAGE] ?? 0),
    totalLlmCostUsd: positiveOrNull(costByStage[LLM_STAGE] ?? 0),
    costByStage,
    costByStageJson: Object.keys(costByStage).length > 0 ? { ...costByStage } : null,
    tokensByStage,
  };
}

/** `metadata.replicate.predictionId`, else `metadata.predictionId`; non-empty texts only. */
export function getPredictionIdFromUsageRow(row: unknown): string | undefined {
  if (!isPlainObject(row) || !isPlainObject(row.metadata)) return undefined;
  const { metadata } = row;
  const nested = isPlainObject(metadata.replicate) ? metadata.replicate.predictionId : undefined;
  if (nonEmptyText(nested)) return nested;
  return nonEmptyText(metadata.predictionId) ? metadata.predictionId : undefined;
}

/** A row worth a "usage.aiEvent": it names a prediction or a request of the service. */
export function shouldDispatchUsageAiEvent(row: unknown): boolean {
  return isPlainObject(row) && (getPredictionIdFromUsageRow(row) !== undefined || nonEmptyText(row.externalRequestId));
}
