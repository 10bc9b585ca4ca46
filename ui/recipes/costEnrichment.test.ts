import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  type CostPollOptions,
  enrichReplicateAiUsageCostsInMetadata,
  enrichStepResultsWithReplicateCosts,
  type FetchPredictionForCost,
  type PredictionCostFacts,
} from './costEnrichment';
import type { StepExecutionResult } from './stepContract';
import { desktopUsageTraceSink, setUsageTraceSink } from './usageTrace';

const START = Date.parse('2026-03-02T09:00:00Z');
let traced: string[];

beforeEach(() => {
  vi.useFakeTimers({ now: START });
  traced = [];
  setUsageTraceSink((line) => void traced.push(line));
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => {
  setUsageTraceSink(desktopUsageTraceSink);
  vi.useRealTimers();
});

const serviceRow = (predictionId: string | undefined, extra: Record<string, unknown> = {}) => ({
  idempotencyKey: `asr:t1:asr:${predictionId}`,
  kind: 'ASR',
  provider: 'replicate',
  transcriptId: 't1',
  costUsd: null,
  metadata: { chunkIndex: 0, replicate: predictionId ? { predictionId, status: 'succeeded' } : {} },
  ...extra,
});

/** A lookup answering in turn (the last answer repeats), noting when it was asked, in ms after the start. */
function lookup(...answers: Array<PredictionCostFacts | null | Error>) {
  const askedAt: number[] = [];
  const fetch: FetchPredictionForCost = async () => {
    askedAt.push(Date.now() - START);
    const answer = answers.length > 1 ? answers.shift()! : answers[0];
    if (answer instanceof Error) throw answer;
    return answer;
  };
  return { fetch, askedAt };
}

async function enrich(metadata: Record<string, unknown>, fetch: FetchPredictionForCost, options?: CostPollOptions) {
  const pending = enrichReplicateAiUsageCostsInMetadata(metadata, fetch, options);
  await vi.runAllTimersAsync();
  return pending;
}

describe('pricing the rows of one step', () => {
  it.each<[string, Array<PredictionCostFacts | null | Error>, CostPollOptions | undefined, number[], number | null]>([
    ['stops at the first positive price', [null, new Error('HTTP 502'), { usage: { total_cost: 0.02 } }, { usage: { total_cost: 9 } }], undefined,
      [0, 900, 1800], 0.02],
    ['tries 5 times 900 ms apart by default', [null], undefined, [0, 900, 1800, 2700, 3600], null],
    ['goes on past a zero price', [{ usage: { total_cost: 0 } }, { usage: { total_cost: 0.5 } }], undefined, [0, 900], 0.5],
    ['takes the final pass’s 8 attempts 1200 ms apart', [null], { pollAttempts: 8, pollDelayMs: 1200 },
      [0, 1200, 2400, 3600, 4800, 6000, 7200, 8400], null],
    ['makes at least one attempt, without a negative wait', [null], { pollAttempts: 0, pollDelayMs: -5 }, [0], null],
    ['waits no time at a delay of 0', [null], { pollAttempts: 3, pollDelayMs: 0 }, [0, 0, 0], null],
  ])('%s', async (_label, answers, options, askedAt, price) => {
    const poll = lookup(...answers);
    const priced = await enrich({ aiUsage: [serviceRow('p1')] }, poll.fetch, options);
    expect(poll.askedAt).toEqual(askedAt);
    expect((priced!.aiUsage as Array<{ costUsd: unknown }>)[0].costUsd).toBe(price);
    expect(traced.at(-1)).toContain(price === null ? 'enrichment finished without costUsd' : 'enrichment finished with cost');
  });

  it('keeps the latest facts the service gave and notes the answer that priced the row', async () => {
    const poll = lookup(
      { usage: { units: 3 }, metrics: null, requestId: 'req-1' },
      { usage: null, metrics: { predict_time: 40 }, requestId: '' },
    );
    const priced = await enrich({ aiUsage: [serviceRow('p1', { model: 'victor/whisperx' })], other: 'kept' }, poll.fetch);
    type PricedRow = { costUsd: number; externalRequestId: string; metadata: Record<string, unknown> };
    const [row] = priced!.aiUsage as PricedRow[];
    expect(priced!.other).toBe('kept');
    expect(row.costUsd).toBeCloseTo(0.039, 12);
    expect(row.externalRequestId).toBe('req-1');
    expect(row.metadata.replicate).toEqual({ predictionId: 'p1', status: 'succeeded', usage: { units: 3 }, metrics: { predict_time: 40 }, requestId: 'req-1' });
    expect(row.metadata.replicatePay).toEqual({
      predictionId: 'p1', requestId: 'req-1', usage: { units: 3 }, metrics: { predict_time: 40 }, polledAt: '2026-03-02T09:00:00.900Z', pollAttempt: 2,
    });
    expect(row.metadata.chunkIndex).toBe(0);
  });

  it('leaves the rows it was given untouched', async () => {
    const row = serviceRow('p1');
    const before = structuredClone(row);
    await enrich({ aiUsage: row }, lookup({ usage: { total_cost: 1 } }).fetch);
    expect(row).toEqual(before);
  });

  it('keeps a row’s earlier cost and request id when the service never answers', async () => {
    const priced = await enrich({ aiUsage: [serviceRow('p1', { costUsd: 0.3, externalRequestId: 'req-0' })] }, lookup(null).fetch);
    expect((priced!.aiUsage as Array<Record<string, unknown>>)[0]).toMatchObject({ costUsd: 0.3, externalRequestId: 'req-0' });
  });

  it('polls only service rows with a prediction id, row after row, and keeps the shape of aiUsage', async () => {
    const asked: string[] = [];
    const fetch: FetchPredictionForCost = async (id) => (asked.push(id), { usage: { total_cost: id === 'p1' ? 0.1 : 0.2 } });
    const rows = [serviceRow('p1'), { idempotencyKey: 'local', kind: 'OTHER', provider: 'local' }, serviceRow(undefined), 'junk', serviceRow('p2')];
    const priced = await enrich({ aiUsage: rows }, fetch);
    expect(asked).toEqual(['p1', 'p2']);
    expect((priced!.aiUsage as unknown[]).map((r) => (typeof r === 'object' ? (r as { costUsd?: unknown }).costUsd : r))).toEqual([0.1, undefined, null, 'junk', 0.2]);
    expect(traced).toContain('[kiv:usage] enrich_metadata transcript=t1 — replicate row skipped — no predictionId in metadata {"idempotencyKey":"asr:t1:asr:undefined","provider":"replicate"}');

    const single = await enrich({ aiUsage: serviceRow('p1') }, fetch);
    expect(single!.aiUsage).toMatchObject({ idempotencyKey: 'asr:t1:asr:p1', costUsd: 0.1 });
  });

  it.each<[string, Record<string, unknown> | undefined, 'same' | 'nothing']>([
    ['no metadata', undefined, 'nothing'],
    ['no rows', { aiUsage: [] }, 'nothing'],
    ['no row of the service', { aiUsage: [{ idempotencyKey: 'k', kind: 'OTHER', provider: 'local' }] }, 'same'],
  ])('gives back %s unpriced', async (_label, metadata, expected) => {
    const poll = lookup({ usage: { total_cost: 1 } });
    const priced = await enrich(metadata as Record<string, unknown>, poll.fetch);
    if (expected === 'same') expect(priced).toBe(metadata);
    else expect(priced).toBeUndefined();
    expect(poll.askedAt).toEqual([]);
  });

  it('traces its decisions with the prediction and the row’s transcript', async () => {
    await enrich({ aiUsage: [serviceRow('p1', { costUsd: 0.01 })] }, lookup({ usage: { total_cost: 0.02 } }).fetch);
    expect(traced).toEqual([
      '[kiv:usage] enrich_metadata transcript=t1 prediction=p1 — polling Replicate for cost (up to 5 attempts) {"predictionId":"p1","priorCostUsd":0.01}',
      '[kiv:usage] enrich_metadata transcript=t1 prediction=p1 — resolved costUsd from Replicate usage {"costUsd":0.02,"pollAttempt":1}',
      '[kiv:usage] enrich_metadata transcript=t1 prediction=p1 — enrichment finished with cost {"costUsd":0.02,"usageSummary":{"keys":["total_cost"],"total_cost":0.02}}',
    ]);
  });
});

describe('pricing a run’s step results', () => {
  const result = (stepId: string, metadata?: Record<string, unknown>): StepExecutionResult => ({ stepId, stepName: stepId, success: true, executionTime: 1, metadata });

  it('prices each step in turn and keeps every result, also one whose pricing fails', async () => {
    const broken = serviceRow('p2');
    Object.defineProperty(broken, 'metadata', { get: () => { throw new Error('unreadable row'); } });
    const results = [result('split'), result('asr', { aiUsage: [serviceRow('p1')] }), result('llm', { aiUsage: [broken] }), result('save', { words: 3 })];
    const pending = enrichStepResultsWithReplicateCosts(results, lookup({ usage: { total_cost: 0.4 } }).fetch, { pollAttempts: 8, pollDelayMs: 1200 });
    await vi.runAllTimersAsync();
    const priced = await pending;

    expect(priced[0]).toBe(results[0]);
    expect((priced[1].metadata!.aiUsage as Array<{ costUsd: number }>)[0].costUsd).toBe(0.4);
    expect(priced[2]).toBe(results[2]);
    expect(priced[3]).toBe(results[3]);
    expect(traced).toContain('[kiv:usage] enrich_recipe — final cost pass over 4 step result(s) {"pollAttempts":8,"pollDelayMs":1200}');
    expect(traced).toContain('[kiv:usage] enrich_recipe — step metadata enriched {"stepId":"asr"}');
    expect(traced).toContain('[kiv:usage] enrich_recipe — step enrich failed {"stepId":"llm","error":"unreadable row"}');
    expect(traced.filter((line) => line.includes('"stepId":"save"'))).toEqual([]);
  });
});
