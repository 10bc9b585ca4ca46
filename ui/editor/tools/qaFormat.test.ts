import { readFileSync } from 'node:fs';
import path from 'node:path';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { type FakeRecipeDesk, fakeNative, fakeRecipeDesk } from '../../testing';
import { formatAsQa, QA_SYSTEM_PROMPT } from './qaFormat';

// A copy of the prompt as the examination rules give it, kept apart from the code.
const PROMPT_COPY = readFileSync(path.join(import.meta.dirname, 'fixtures/qa-system-prompt.txt'), 'utf8');

const reply = (text: string) => ({
  text, predictionId: 'pred_qa', metrics: null, usage: { total_cost: 0.001 }, predictionStatus: 'succeeded', predictionCreatedAt: null,
  predictionStartedAt: null, predictionCompletedAt: null, predictionError: null, requestId: null, model: 'meta/meta-llama-3-70b-instruct',
});

let desk: FakeRecipeDesk;
beforeEach(() => {
  desk = fakeRecipeDesk();
  desk.addTranscript({ id: 't1' });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

describe('formatAsQa', () => {
  it('sends the fixed prompt byte for byte with the text unchanged', async () => {
    fakeNative.handle({ run_replicate_llm: reply('Q.  Where were you?\nA.  Home.') });
    expect(QA_SYSTEM_PROMPT).toBe(PROMPT_COPY);
    expect(QA_SYSTEM_PROMPT.startsWith('You are a court transcriptionist assistant.')).toBe(true);
    expect(QA_SYSTEM_PROMPT.endsWith("'Here is the cleaned transcript:'.")).toBe(true);
    await formatAsQa('  MR SMITH: Where were you?\nWITNESS: Home.  ');
    expect(fakeNative.callsOf('run_replicate_llm')).toEqual([
      { systemPrompt: PROMPT_COPY, userText: '  MR SMITH: Where were you?\nWITNESS: Home.  ', modelVersion: null },
    ]);
  });

  it('trims the reply and keeps everything inside it, an introduction too', async () => {
    fakeNative.handle({ run_replicate_llm: reply('\n\nHere is the cleaned transcript:\nQ.  Name?\nA.  Tavrin.\n\n  ') });
    expect(await formatAsQa('x')).toBe('Here is the cleaned transcript:\nQ.  Name?\nA.  Tavrin.');
  });

  it('books the run under "qa-llm-format" only when a transcript is given, with the chosen model', async () => {
    fakeNative.handle({ run_replicate_llm: reply('A.') });
    await formatAsQa('text');
    expect(desk.calls('update_transcript_usage_ledger')).toEqual([]);
    await formatAsQa('text', { transcriptId: 't1', modelVersion: 'acme/court-model' });
    expect(fakeNative.callsOf('run_replicate_llm')[1].modelVersion).toBe('acme/court-model');
    expect(desk.ledgerRows('t1')).toMatchObject([{ kind: 'LLM_COMPLETION', stepIdSnapshot: 'qa-llm-format', idempotencyKey: 'llm:t1:pred_qa' }]);
  });

  it('rejects with the run\'s error text, as plain text', async () => {
    fakeNative.fail('run_replicate_llm', 'LLM prediction failed: CUDA out of memory');
    await expect(formatAsQa('x', { transcriptId: 't1' })).rejects.toBe('LLM prediction failed: CUDA out of memory');
    expect(desk.ledgerRows('t1')).toEqual([]);
  });
});
