import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { RunReplicateLlmResult } from '../core/commandTypes';
import { type FakeRecipeDesk, fakeNative, fakeRecipeDesk } from '../testing';
import { llmIdempotencyKey, runLlm } from './llm';

const result = (fields: Partial<RunReplicateLlmResult> = {}): RunReplicateLlmResult => ({
  text: '  Q.  Your name?\nA.  Tavrin.\n\n',
  predictionId: 'pred_llm_1',
  metrics: { predict_time: 2.5 },
  usage: { total_cost: 0.0042 },
  predictionStatus: 'succeeded',
  predictionCreatedAt: '2026-03-02T09:00:00Z',
  predictionStartedAt: '2026-03-02T09:00:01Z',
  predictionCompletedAt: '2026-03-02T09:00:04Z',
  predictionError: null,
  requestId: 'req_abc',
  model: 'meta/meta-llama-3-70b-instruct',
  ...fields,
});

let desk: FakeRecipeDesk;
let warnings: unknown[][];

beforeEach(() => {
  desk = fakeRecipeDesk();
  desk.addTranscript({ id: 't1' });
  fakeNative.handle({ run_replicate_llm: result() });
  warnings = [];
  vi.spyOn(console, 'warn').mockImplementation((...args: unknown[]) => void warnings.push(args));
});

describe('runLlm', () => {
  it('sends the prompt and text, resolves with the trimmed text and the whole result, and books one row', async () => {
    const answer = await runLlm({ systemPrompt: 'S'.repeat(1000), userText: 'u'.repeat(3001), transcriptId: 't1' });
    expect(fakeNative.callsOf('run_replicate_llm')).toEqual([{ systemPrompt: 'S'.repeat(1000), userText: 'u'.repeat(3001), modelVersion: null }]);
    expect(answer).toEqual({ text: 'Q.  Your name?\nA.  Tavrin.', result: result() });

    const [row] = desk.ledgerRows('t1');
    expect(desk.ledgerRows('t1')).toHaveLength(1);
    expect(row.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(row).toEqual({
      id: row.id,
      clientEventId: row.id,
      idempotencyKey: 'llm:t1:pred_llm_1',
      kind: 'LLM_COMPLETION',
      provider: 'replicate',
      model: 'meta/meta-llama-3-70b-instruct',
      createdAt: expect.stringMatching(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/),
      transcriptId: 't1',
      executionId: null,
      recipeIdSnapshot: null,
      stepIdSnapshot: 'llm-text-completion',
      stepOrder: null,
      // 4001 characters in; the 30 characters of the reply as returned, before trimming.
      inputTokens: 1001,
      outputTokens: 8,
      totalTokens: 1009,
      audioSecondsBilled: null,
      costUsd: 0.0042,
      externalRequestId: 'req_abc',
      providerStatus: 'succeeded',
      providerCreatedAt: '2026-03-02T09:00:00Z',
      providerStartedAt: '2026-03-02T09:00:01Z',
      providerCompletedAt: '2026-03-02T09:00:04Z',
      metadata: {
        predictionId: 'pred_llm_1',
        replicate: {
          predictionId: 'pred_llm_1', requestId: 'req_abc', status: 'succeeded', createdAt: '2026-03-02T09:00:00Z',
          startedAt: '2026-03-02T09:00:01Z', completedAt: '2026-03-02T09:00:04Z', metrics: { predict_time: 2.5 },
          usage: { total_cost: 0.0042 }, error: null,
        },
        metrics: { predict_time: 2.5 },
        usage: { total_cost: 0.0042 },
      },
      sourceDevice: 'desktop',
      usageStage: 'text-to-text',
    });
    expect(desk.transcript('t1')).toMatchObject({ totalLlmCostUsd: 0.0042, totalInputTokens: 1001, totalOutputTokens: 8 });
  });

  it('passes the model and the caller\'s step on', async () => {
    fakeNative.handle({ run_replicate_llm: result({ model: 'acme/small-model' }) });
    await runLlm({ systemPrompt: '', userText: '', stepId: 'matter-intel', transcriptId: 't1', modelVersion: 'acme/small-model' });
    expect(fakeNative.callsOf('run_replicate_llm')[0].modelVersion).toBe('acme/small-model');
    expect(desk.ledgerRows('t1')[0]).toMatchObject({ model: 'acme/small-model', stepIdSnapshot: 'matter-intel', inputTokens: 0 });
  });

  it.each<[string, unknown, number | null]>([
    ['total_cost', { total_cost: 0.01, cost: 0.5, billing: { total_cost: 0.9 } }, 0.01],
    ['cost when total_cost is no number', { total_cost: '0.01', cost: 0.02 }, 0.02],
    ['billing.total_cost last', { billing: { total_cost: 0.03 } }, 0.03],
    ['nothing numeric', { total_cost: null, cost: '1', billing: { total_cost: '2' } }, null],
    ['no usage at all', null, null],
    ['a usage that is no object', [0.5], null],
  ])('takes the cost from %s', async (_label, usage, costUsd) => {
    fakeNative.handle({ run_replicate_llm: result({ usage: usage as RunReplicateLlmResult['usage'] }) });
    await runLlm({ systemPrompt: 's', userText: 'u', transcriptId: 't1' });
    expect(desk.ledgerRows('t1')[0].costUsd).toBe(costUsd);
  });

  it('books nothing without a transcript', async () => {
    const answer = await runLlm({ systemPrompt: 's', userText: 'u' });
    expect(answer.text).toBe('Q.  Your name?\nA.  Tavrin.');
    expect(desk.calls('get_transcript')).toEqual([]);
    expect(desk.calls('update_transcript_usage_ledger')).toEqual([]);
  });

  it('rejects with the command\'s error text and books nothing when the run fails', async () => {
    fakeNative.fail('run_replicate_llm', 'LLM prediction timed out after 5 minutes');
    await expect(runLlm({ systemPrompt: 's', userText: 'u', transcriptId: 't1' })).rejects.toBe('LLM prediction timed out after 5 minutes');
    expect(desk.calls('update_transcript_usage_ledger')).toEqual([]);
  });

  it.each([['get_transcript'], ['update_transcript_usage_ledger']])('still returns the text when the booking fails at %s, with a warning', async (command) => {
    desk.fail(command, 'database is locked');
    const answer = await runLlm({ systemPrompt: 's', userText: 'u', stepId: 'qa-llm-format', transcriptId: 't1' });
    expect(answer.text).toBe('Q.  Your name?\nA.  Tavrin.');
    expect(warnings).toEqual([['AI usage ledger append (qa-llm-format) skipped', 'database is locked']]);
  });

  it('keeps both rows of two overlapping bookings of one transcript', async () => {
    let n = 0;
    fakeNative.handle({ run_replicate_llm: () => result({ predictionId: `pred_${(n += 1)}` }) });
    desk.hold('get_transcript');
    const both = Promise.all([
      runLlm({ systemPrompt: 's', userText: 'first', transcriptId: 't1' }),
      runLlm({ systemPrompt: 's', userText: 'second', transcriptId: 't1' }),
    ]);
    await vi.waitFor(() => expect(desk.waiting('get_transcript')).toBe(1));
    desk.release('get_transcript', { all: true });
    await both;
    expect(desk.ledgerRows('t1').map((row) => row.idempotencyKey).sort()).toEqual([llmIdempotencyKey('t1', 'pred_1'), llmIdempotencyKey('t1', 'pred_2')]);
  });
});
