import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { StepExecutionResult } from './stepContract';
import {
  type AiUsageEvent,
  asrIdempotencyKey,
  collectAiUsageFromStepResults,
  getPredictionIdFromUsageRow,
  llmIdempotencyKey,
  mergeUsageEvents,
  parseAiUsageEventRecord,
  rollUpUsageFromEvents,
  shouldDispatchUsageAiEvent,
} from './usage';

const NOW = '2026-03-02T09:00:00.000Z';

beforeEach(() => {
  vi.useFakeTimers({ now: new Date(NOW) });
  return () => vi.useRealTimers();
});

const row = (fields: Partial<AiUsageEvent>) => ({ kind: 'ASR', provider: 'replicate', ...fields }) as AiUsageEvent;

describe('idempotency keys', () => {
  it('name the transcript, the step and the prediction of a transcription, the transcript and prediction of a language-model call', () => {
    expect(asrIdempotencyKey('t1', 'whisperx', 'p9')).toBe('asr:t1:whisperx:p9');
    expect(llmIdempotencyKey('t1', 'p9')).toBe('llm:t1:p9');
  });
});

describe('parseAiUsageEventRecord', () => {
  const context = { transcriptId: 't1', executionId: 'e1', stepId: 'asr', stepOrder: 3 };

  it('fills every field of a minimal row, in the record’s order', () => {
    const parsed = parseAiUsageEventRecord({ idempotencyKey: 'k1', kind: 'ASR', provider: 'replicate' }, context);
    expect(parsed).toEqual({
      id: 'evt_k1', clientEventId: 'evt_k1', idempotencyKey: 'k1', kind: 'ASR', provider: 'replicate', model: null, createdAt: NOW,
      transcriptId: 't1', executionId: 'e1', recipeIdSnapshot: null, stepIdSnapshot: 'asr', stepOrder: 3,
      inputTokens: null, outputTokens: null, totalTokens: null, audioSecondsBilled: null, costUsd: null, externalRequestId: null,
      providerStatus: null, providerCreatedAt: null, providerStartedAt: null, providerCompletedAt: null, metadata: null,
      sourceDevice: 'desktop', usageStage: 'audio-to-text',
    });
    expect(Object.keys(parsed!)).toEqual([
      'id', 'clientEventId', 'idempotencyKey', 'kind', 'provider', 'model', 'createdAt', 'transcriptId', 'executionId', 'recipeIdSnapshot',
      'stepIdSnapshot', 'stepOrder', 'inputTokens', 'outputTokens', 'totalTokens', 'audioSecondsBilled', 'costUsd', 'externalRequestId',
      'providerStatus', 'providerCreatedAt', 'providerStartedAt', 'providerCompletedAt', 'metadata', 'sourceDevice', 'usageStage',
    ]);
  });

  it('keeps what the row gives over the context', () => {
    const parsed = parseAiUsageEventRecord(
      { idempotencyKey: 'k1', kind: 'LLM_COMPLETION', provider: 'replicate', clientEventId: 'c1', transcriptId: 't2', stepOrder: 0,
        costUsd: 0.5, inputTokens: 10, sourceDevice: 'web', usageStage: 'summary', createdAt: '2026-01-01T00:00:00Z', extra: true },
      context,
    );
    expect(parsed).toMatchObject({ id: 'c1', clientEventId: 'c1', transcriptId: 't2', executionId: 'e1', stepOrder: 0, costUsd: 0.5,
      inputTokens: 10, sourceDevice: 'web', usageStage: 'summary', createdAt: '2026-01-01T00:00:00Z' });
    expect(parsed).not.toHaveProperty('extra');
  });

  it.each([
    ['LLM_COMPLETION', 'text-to-text'],
    ['LLM_EMBEDDING', 'embedding'],
    ['IMAGE_OR_AUDIO_MODEL', 'audio-to-text'],
    ['OTHER', null],
  ])('gives a row of kind %s the stage %s', (kind, stage) => {
    expect(parseAiUsageEventRecord({ idempotencyKey: 'k', kind, provider: 'replicate' })?.usageStage).toBe(stage);
  });

  it.each<[string, unknown]>([
    ['a list', []],
    ['text', 'row'],
    ['a row without a key', { kind: 'ASR', provider: 'replicate' }],
    ['a row with a numeric kind', { idempotencyKey: 'k', kind: 1, provider: 'replicate' }],
    ['a row without a provider', { idempotencyKey: 'k', kind: 'ASR' }],
  ])('rejects %s', (_label, value) => {
    expect(parseAiUsageEventRecord(value, context)).toBeNull();
  });
});

describe('collectAiUsageFromStepResults', () => {
  it('normalises the rows of every step in order, with the step’s id and position', () => {
    const results: StepExecutionResult[] = [
      { stepId: 'split', stepName: 'Split', success: true, executionTime: 1 },
      { stepId: 'asr', stepName: 'ASR', success: true, executionTime: 1, metadata: { aiUsage: [{ idempotencyKey: 'a', kind: 'ASR', provider: 'replicate' }, 'junk'] } },
      { stepId: 'llm', stepName: 'LLM', success: true, executionTime: 1, metadata: { aiUsage: { idempotencyKey: 'b', kind: 'LLM_COMPLETION', provider: 'replicate', stepIdSnapshot: 'own' } } },
      { stepId: 'none', stepName: 'None', success: true, executionTime: 1, metadata: { other: 1 } },
    ];
    const rows = collectAiUsageFromStepResults(results, { recipeId: 'standard', transcriptId: 't1', executionId: 't1' });
    expect(rows.map((r) => [r.idempotencyKey, r.stepIdSnapshot, r.stepOrder, r.recipeIdSnapshot, r.transcriptId])).toEqual([
      ['a', 'asr', 1, 'standard', 't1'],
      ['b', 'own', 2, 'standard', 't1'],
    ]);
  });
});

describe('mergeUsageEvents', () => {
  it('keeps one row per key, the incoming copy winning whatever its time, oldest first', () => {
    const stored = [row({ idempotencyKey: 'a', createdAt: '2026-03-02T09:00:05Z', costUsd: 0.01 }), row({ idempotencyKey: 'b', createdAt: '2026-03-02T09:00:01Z' })];
    const incoming = [row({ idempotencyKey: 'a', createdAt: '2026-03-02T08:00:00Z', costUsd: 0.02 }), row({ idempotencyKey: 'c', createdAt: '2026-03-02T09:00:03Z' })];
    expect(mergeUsageEvents(stored, incoming).map((r) => [r.idempotencyKey, r.costUsd ?? null])).toEqual([['a', 0.02], ['b', null], ['c', null]]);
  });

  it('keeps rows of equal time in the order their key was first seen, and drops rows without a key', () => {
    const at = '2026-03-02T09:00:00Z';
    const stored = [row({ idempotencyKey: 'z', createdAt: at }), row({ idempotencyKey: 'y', createdAt: at }), row({ createdAt: at })];
    const incoming = [row({ idempotencyKey: 'x', createdAt: '2026-03-02T09:00:00.000+00:00' }), row({ idempotencyKey: 'z', createdAt: at, costUsd: 1 })];
    expect(mergeUsageEvents(stored, incoming).map((r) => [r.idempotencyKey, r.costUsd ?? null])).toEqual([['z', 1], ['y', null], ['x', null]]);
  });

  it('compares times as times, not as text', () => {
    const rows = [row({ idempotencyKey: 'later', createdAt: '2026-03-02T10:00:00+02:00' }), row({ idempotencyKey: 'earlier', createdAt: '2026-03-02T09:00:00Z' })];
    expect(mergeUsageEvents([], rows).map((r) => r.idempotencyKey)).toEqual(['later', 'earlier']);
  });
});

describe('rollUpUsageFromEvents', () => {
  it('sums costs and tokens overall and by stage', () => {
    const rollUp = rollUpUsageFromEvents([
      row({ idempotencyKey: 'a', kind: 'ASR', costUsd: 0.01, createdAt: '2026-03-02T09:00:00Z' }),
      row({ idempotencyKey: 'b', kind: 'LLM_COMPLETION', costUsd: 0.002, inputTokens: 100, outputTokens: 20, createdAt: '2026-03-02T09:05:00Z' }),
    ]);
    expect(rollUp).toEqual({
      totalAiCostUsd: 0.012, totalInputTokens: 100, totalOutputTokens: 20, lastAiUsageAt: '2026-03-02T09:05:00Z',
      totalAsrCostUsd: 0.01, totalLlmCostUsd: 0.002,
      costByStage: { 'audio-to-text': 0.01, 'text-to-text': 0.002 },
      costByStageJson: { 'audio-to-text': 0.01, 'text-to-text': 0.002 },
      tokensByStage: { 'audio-to-text': { in: 0, out: 0 }, 'text-to-text': { in: 100, out: 20 } },
    });
  });

  it('gives nulls and an empty map for an empty ledger', () => {
    expect(rollUpUsageFromEvents([])).toEqual({
      totalAiCostUsd: null, totalInputTokens: null, totalOutputTokens: null, lastAiUsageAt: null, totalAsrCostUsd: null,
      totalLlmCostUsd: null, costByStage: {}, costByStageJson: null, tokensByStage: {},
    });
  });

  it('counts a row without a stage of its kind under "other", stages at 0 too, and what is not a number as 0', () => {
    const rollUp = rollUpUsageFromEvents([
      row({ idempotencyKey: 'a', kind: 'OTHER', usageStage: null, costUsd: 0.3 }),
      row({ idempotencyKey: 'b', kind: 'ASR', costUsd: '0.5' as unknown as number, inputTokens: NaN }),
      row({ idempotencyKey: 'c', kind: 'OTHER', usageStage: 'embedding' }),
    ]);
    expect(rollUp.costByStage).toEqual({ other: 0.3, 'audio-to-text': 0, embedding: 0 });
    expect([rollUp.totalAiCostUsd, rollUp.totalAsrCostUsd, rollUp.totalInputTokens]).toEqual([0.3, null, null]);
  });

  it('takes the greatest time as text', () => {
    const rollUp = rollUpUsageFromEvents([
      row({ idempotencyKey: 'a', createdAt: '2026-03-02T09:00:00Z' }),
      row({ idempotencyKey: 'b', createdAt: '2026-03-02T10:00:00+02:00' }),
    ]);
    expect(rollUp.lastAiUsageAt).toBe('2026-03-02T10:00:00+02:00');
  });
});

describe('billable rows', () => {
  it.each<[string, unknown, string | undefined, boolean]>([
    ['a nested prediction id', { metadata: { replicate: { predictionId: 'p1' }, predictionId: 'p0' } }, 'p1', true],
    ['a flat prediction id', { metadata: { replicate: { predictionId: '' }, predictionId: 'p0' } }, 'p0', true],
    ['only a request id', { externalRequestId: 'req-1', metadata: {} }, undefined, true],
    ['an empty request id', { externalRequestId: '', metadata: { predictionId: 7 } }, undefined, false],
    ['neither', { idempotencyKey: 'k' }, undefined, false],
    ['no object', 'p1', undefined, false],
  ])('%s', (_label, value, predictionId, billable) => {
    expect(getPredictionIdFromUsageRow(value)).toBe(predictionId);
    expect(shouldDispatchUsageAiEvent(value)).toBe(billable);
  });
});
