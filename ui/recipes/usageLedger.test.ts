import { beforeEach, describe, expect, it } from 'vitest';
import { type FakeRecipeDesk, fakeRecipeDesk } from '../testing';
import type { AiUsageEvent } from './usage';
import { updateUsageLedger, type UsageLedgerWrite } from './usageLedger';

const row = (idempotencyKey: string, fields: Partial<AiUsageEvent> = {}) =>
  ({ idempotencyKey, kind: 'ASR', provider: 'replicate', createdAt: '2026-03-02T09:00:00Z', costUsd: 0.01, ...fields }) as AiUsageEvent;
const keysOf = (rows: Array<Record<string, unknown>>) => rows.map((r) => r.idempotencyKey);

let desk: FakeRecipeDesk;
beforeEach(() => {
  desk = fakeRecipeDesk();
  desk.addTranscript({ id: 't1' });
});

describe('the ledger update', () => {
  it('merges the rows into the stored ledger and writes it whole with its totals', async () => {
    desk.addTranscript({ id: 't1', usageEvents: JSON.stringify([row('asr:1', { createdAt: '2026-03-02T08:00:00Z' })]) });
    const llm = row('llm:1', { kind: 'LLM_COMPLETION', costUsd: 0.002, inputTokens: 100, outputTokens: 20, createdAt: '2026-03-02T09:30:00Z' });
    await updateUsageLedger('t1', [llm]);
    const [write] = desk.calls('update_transcript_usage_ledger');
    expect(keysOf(JSON.parse(String(write.usageEvents)))).toEqual(['asr:1', 'llm:1']);
    expect(write).toMatchObject({
      id: 't1', totalAiCostUsd: 0.012, totalInputTokens: 100, totalOutputTokens: 20, lastAiUsageAt: '2026-03-02T09:30:00Z',
      totalAsrCostUsd: 0.01, totalLlmCostUsd: 0.002, costByStageJson: '{"audio-to-text":0.01,"text-to-text":0.002}',
    });
  });

  it('writes an empty ledger with null totals', async () => {
    await updateUsageLedger('t1', []);
    expect(desk.calls('update_transcript_usage_ledger')).toEqual([{
      id: 't1', usageEvents: '[]', totalAiCostUsd: null, totalInputTokens: null, totalOutputTokens: null, lastAiUsageAt: null,
      totalAsrCostUsd: null, totalLlmCostUsd: null, costByStageJson: null,
    }]);
  });

  it.each<[string, Record<string, unknown>, string[]]>([
    ['a stored list', { usageEvents: JSON.stringify([row('old')]) }, ['old', 'new']],
    ['the snake_case column', { usageEvents: null, usage_events: JSON.stringify([row('old')]) }, ['old', 'new']],
    ['empty text', { usageEvents: '' }, ['new']],
    ['text that is not JSON', { usageEvents: '[{' }, ['new']],
    ['JSON that is no list', { usageEvents: '{"idempotencyKey":"old"}' }, ['new']],
  ])('reads %s as the stored rows', async (_label, stored, keys) => {
    desk.addTranscript({ id: 't1', ...stored });
    await updateUsageLedger('t1', [row('new', { createdAt: '2026-03-02T10:00:00Z' })]);
    expect(keysOf(desk.ledgerRows('t1'))).toEqual(keys);
  });

  it('leaves one row, the later copy, for an event delivered twice', async () => {
    await updateUsageLedger('t1', [row('asr:1', { costUsd: null })]);
    await updateUsageLedger('t1', [row('asr:1', { costUsd: 0.05 })]);
    expect(desk.ledgerRows('t1').map((r) => [r.idempotencyKey, r.costUsd])).toEqual([['asr:1', 0.05]]);
    expect(desk.transcript('t1')?.totalAiCostUsd).toBe(0.05);
  });

  it('keeps both sides of two overlapping bookings of one transcript', async () => {
    await Promise.all([
      updateUsageLedger('t1', [row('asr:t1:chunk0:p1')]),
      updateUsageLedger('t1', [row('asr:t1:chunk1:p2')]),
      updateUsageLedger('t1', [row('llm:t1:p3', { kind: 'LLM_COMPLETION' })]),
    ]);
    expect(keysOf(desk.ledgerRows('t1')).sort()).toEqual(['asr:t1:chunk0:p1', 'asr:t1:chunk1:p2', 'llm:t1:p3']);
    expect(desk.transcript('t1')?.totalAiCostUsd).toBeCloseTo(0.03, 12);
  });

  it('does not hold up the bookings of another transcript', async () => {
    desk.addTranscript({ id: 't2' });
    desk.fail('get_transcript', 'database is locked', 1);
    const first = updateUsageLedger('t1', [row('a')]);
    const other = updateUsageLedger('t2', [row('b')]);
    await expect(first).rejects.toBe('database is locked');
    await other;
    expect(keysOf(desk.ledgerRows('t2'))).toEqual(['b']);
  });

  it.each([['get_transcript'], ['update_transcript_usage_ledger']])('rejects when %s fails, and the next booking still runs', async (command) => {
    desk.fail(command, 'database is locked', 1);
    const failed = updateUsageLedger('t1', [row('a')]);
    const next = updateUsageLedger('t1', [row('b')]);
    await expect(failed).rejects.toBe('database is locked');
    await next;
    expect(keysOf(desk.ledgerRows('t1'))).toEqual(['b']);
  });

  it('shows the merged ledger to the caller before it is written', async () => {
    desk.addTranscript({ id: 't1', usageEvents: JSON.stringify([row('a')]) });
    let seen: [UsageLedgerWrite, number] | undefined;
    const written = await updateUsageLedger('t1', [row('b')], {
      beforeWrite: (write) => {
        seen = [write, desk.calls('update_transcript_usage_ledger').length];
      },
    });
    expect(seen![1]).toBe(0);
    expect(seen![0]).toBe(written);
    expect(keysOf(written.merged as unknown as Array<Record<string, unknown>>)).toEqual(['a', 'b']);
    expect(written.rollUp.totalAiCostUsd).toBe(0.02);
  });
});
