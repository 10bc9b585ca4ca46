// The price of one call of the inference service from what the service
// reports, first rule that gives a positive amount: the reported cost, the
// inference time at the GPU rate, the billed audio minutes. Every guess is
// written to the usage trace.

import { isPlainObject } from './usage';
import { usageTraceLog } from './usageTrace';

/** US dollars per second of inference time on the transcription service's GPU. */
export const REPLICATE_L40S_USD_PER_SEC = 0.000975;
export const DEFAULT_COST_PER_AUDIO_MINUTE = 0.01;

// Model identifiers that run on the GPU of that rate.
const L40S_MODEL_MARKERS = ['whisperx', 'l40', 'a40-large'];

export interface PricingContext {
  predictionId?: string | null;
  transcriptId?: string | null;
}

export interface PredictionCostInput {
  usage?: unknown;
  metrics?: unknown;
  model?: string | null;
  audioSecondsBilled?: number | null;
  costPerAudioMinute?: number | null;
}

const nonNegative = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value) && value >= 0;
const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

/** Inference seconds: `predict_time`, else `total_time` (either spelling); null when neither is a number ≥ 0. */
export function replicatePredictTimeSeconds(metrics: unknown): number | null {
  if (!isPlainObject(metrics)) return null;
  for (const key of ['predict_time', 'predictTime', 'total_time', 'totalTime']) {
    if (nonNegative(metrics[key])) return metrics[key];
  }
  return null;
}

/** The cost fields of a usage payload, for trace lines only. */
export function summarizeReplicateUsage(usage: unknown): Record<string, unknown> {
  if (!isPlainObject(usage)) return { shape: typeof usage, raw: usage };
  return {
    keys: Object.keys(usage),
    total_cost: usage.total_cost,
    cost: usage.cost,
    billing_total_cost: isPlainObject(usage.billing) ? usage.billing.total_cost : undefined,
  };
}

const traceContext = (context: PricingContext) => ({ predictionId: context.predictionId, transcriptId: context.transcriptId });

/** The first number among `total_cost`, `cost` and `billing.total_cost`; null for none. */
export function replicateUsageCostUsd(usage: unknown, context: PricingContext = {}): number | null {
  if (usage === null || usage === undefined) return null;
  if (!isPlainObject(usage)) {
    if (context.predictionId) {
      usageTraceLog('parse_cost', 'usage payload is not an object', { usageType: typeof usage }, traceContext(context));
    }
    return null;
  }
  const billing = isPlainObject(usage.billing) ? usage.billing.total_cost : undefined;
  const cost = [usage.total_cost, usage.cost, billing].find(finite);
  if (cost !== undefined) return cost;
  if (context.predictionId) {
    usageTraceLog('parse_cost', 'no parseable USD field on Replicate usage', { usageSummary: summarizeReplicateUsage(usage) }, traceContext(context));
  }
  return null;
}

function ratePerSecondFor(model: unknown): number | null {
  if (typeof model !== 'string' || model === '') return REPLICATE_L40S_USD_PER_SEC;
  const id = model.toLowerCase();
  return L40S_MODEL_MARKERS.some((marker) => id.includes(marker)) ? REPLICATE_L40S_USD_PER_SEC : null;
}

/** US dollars for one prediction, or null when no rule gives a positive amount. */
export function replicateCostFromPrediction(input: PredictionCostInput, context: PricingContext = {}): number | null {
  const trace = traceContext(context);
  const reported = replicateUsageCostUsd(input.usage, context);
  if (reported !== null && reported > 0) return reported;

  const predictSec = replicatePredictTimeSeconds(input.metrics);
  const ratePerSec = ratePerSecondFor(input.model);
  if (predictSec !== null && ratePerSec !== null) {
    const costUsd = predictSec * ratePerSec;
    if (costUsd > 0) {
      usageTraceLog('parse_cost', 'estimated costUsd from metrics.predict_time', { predictSec, ratePerSec, costUsd }, trace);
      return costUsd;
    }
  }

  const audioSecondsBilled = input.audioSecondsBilled;
  const costPerMinute = input.costPerAudioMinute ?? DEFAULT_COST_PER_AUDIO_MINUTE;
  if (finite(audioSecondsBilled) && audioSecondsBilled > 0 && finite(costPerMinute) && costPerMinute > 0) {
    const costUsd = (audioSecondsBilled / 60) * costPerMinute;
    usageTraceLog('parse_cost', 'estimated costUsd from audio duration', { audioSecondsBilled, costPerMinute, costUsd }, trace);
    return costUsd;
  }

  if (context.predictionId && (input.usage === null || input.usage === undefined)) {
    usageTraceLog(
      'parse_cost',
      'Replicate usage null — could not estimate cost (no predict_time or audio duration)',
      { predictSec, usageSummary: summarizeReplicateUsage(input.usage) },
      trace,
    );
  }
  return null;
}
