// Language-model completions for the editor's assists. The native command
// runs the prediction; here the call is booked as one usage row in the
// transcript's ledger. The booking is bookkeeping: its failure is a console
// warning, never a failed completion.
import type { RunReplicateLlmResult } from '../core/commandTypes';
import { runReplicateLlm } from '../core/desktopCommands';
import { randomUuid } from './ids';
import { appendUsageEventsToLedger } from './transcriptRunner';
import { type AiUsageEvent, isPlainObject, LLM_STAGE, llmIdempotencyKey } from './usage';

export { llmIdempotencyKey };

export interface RunLlmRequest {
  systemPrompt: string;
  userText: string;
  stepId?: string;
  transcriptId?: string;
  modelVersion?: string;
}

export interface RunLlmResponse {
  text: string;
  result: RunReplicateLlmResult;
}

export const DEFAULT_LLM_STEP_ID = 'llm-text-completion';

/** Four characters to a token, counted as the page counts string length. */
const estimatedTokens = (characters: number) => Math.max(0, Math.ceil(characters / 4));

const numberOrNull = (value: unknown): number | null => (typeof value === 'number' && Number.isFinite(value) ? value : null);

/** The cost the service reported: `total_cost`, else `cost`, else `billing.total_cost`. */
export function llmCostUsd(usage: unknown): number | null {
  if (!isPlainObject(usage)) return null;
  const billing = isPlainObject(usage.billing) ? usage.billing : {};
  return numberOrNull(usage.total_cost) ?? numberOrNull(usage.cost) ?? numberOrNull(billing.total_cost);
}

/** The usage row of one completion booked for a transcript. */
export function llmUsageEvent(request: RunLlmRequest & { transcriptId: string }, result: RunReplicateLlmResult): AiUsageEvent {
  const id = randomUuid();
  const inputTokens = estimatedTokens(request.systemPrompt.length + request.userText.length);
  const outputTokens = estimatedTokens(result.text.length);
  return {
    id,
    clientEventId: id,
    idempotencyKey: llmIdempotencyKey(request.transcriptId, result.predictionId),
    kind: 'LLM_COMPLETION',
    provider: 'replicate',
    model: result.model,
    createdAt: new Date().toISOString(),
    transcriptId: request.transcriptId,
    executionId: null,
    recipeIdSnapshot: null,
    stepIdSnapshot: request.stepId ?? DEFAULT_LLM_STEP_ID,
    stepOrder: null,
    inputTokens,
    outputTokens,
    totalTokens: inputTokens + outputTokens,
    audioSecondsBilled: null,
    costUsd: llmCostUsd(result.usage),
    externalRequestId: result.requestId ?? null,
    providerStatus: result.predictionStatus ?? null,
    providerCreatedAt: result.predictionCreatedAt ?? null,
    providerStartedAt: result.predictionStartedAt ?? null,
    providerCompletedAt: result.predictionCompletedAt ?? null,
    metadata: {
      predictionId: result.predictionId,
      replicate: {
        predictionId: result.predictionId ?? null,
        requestId: result.requestId ?? null,
        status: result.predictionStatus ?? null,
        createdAt: result.predictionCreatedAt ?? null,
        startedAt: result.predictionStartedAt ?? null,
        completedAt: result.predictionCompletedAt ?? null,
        metrics: result.metrics ?? null,
        usage: result.usage ?? null,
        error: result.predictionError ?? null,
      },
      metrics: result.metrics ?? null,
      usage: result.usage ?? null,
    },
    sourceDevice: 'desktop',
    usageStage: LLM_STAGE,
  };
}

/**
 * Runs one completion; resolves with the text trimmed and the whole result.
 * With a transcript, the call is booked in its usage ledger before resolving.
 * A failed run rejects with the command's error text and books nothing.
 */
export async function runLlm(request: RunLlmRequest): Promise<RunLlmResponse> {
  const result = await runReplicateLlm(request.systemPrompt, request.userText, request.modelVersion);
  const { transcriptId } = request;
  if (transcriptId) {
    try {
      await appendUsageEventsToLedger(transcriptId, [llmUsageEvent({ ...request, transcriptId }, result)]);
    } catch (reason) {
      console.warn(`AI usage ledger append (${request.stepId ?? DEFAULT_LLM_STEP_ID}) skipped`, reason);
    }
  }
  return { text: result.text.trim(), result };
}
