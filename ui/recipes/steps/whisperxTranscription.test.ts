import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type FakeRecipeDesk, fakeNative, fakeRecipeDesk, predictionRecord } from '../../testing';
import { type AudioLocation, createStepInput, type RecipeStep, type StepOutput, type WordJson } from '../stepContract';
import type { AiUsageEvent } from '../usage';
import { desktopUsageTraceSink, setUsageTraceSink } from '../usageTrace';
import { WHISPERX_MODEL_ID } from '../whisperxConfig';
import { WhisperXTranscriptionChunkedStep } from './whisperxChunked';
import { casePrompt, WhisperXTranscriptionStep } from './whisperxTranscription';

const TOKEN = 'r8_9f3kSECRETreplicate';
const HF_TOKEN = 'hf_7QpSECREThugging';
const COPY = '/tmp/kiv_uploads/1772442000_a.mp3';
const PREDICTION = 'pred_1772442000_a';

let desk: FakeRecipeDesk;
let traced: string[];

beforeEach(() => {
  vi.useFakeTimers({ now: new Date('2026-03-02T09:00:00Z') });
  for (const method of ['log', 'info', 'warn', 'error', 'debug'] as const) vi.spyOn(console, method).mockImplementation(() => {});
  traced = [];
  setUsageTraceSink((line) => void traced.push(line));
  desk = fakeRecipeDesk();
  desk.setUserSettings({ replicateToken: TOKEN, hfToken: HF_TOKEN });
  desk.addAudio('/rec/a.mp3', 90);
});
afterEach(() => {
  setUsageTraceSink(desktopUsageTraceSink);
  vi.useRealTimers();
});

const location = (fields: Partial<AudioLocation> = {}): AudioLocation => ({
  filePath: '/rec/a.mp3',
  fileName: 'a.mp3',
  fileSize: 100,
  format: 'mp3',
  duration: 90,
  createdAt: new Date(),
  ...fields,
});

const finished = predictionRecord({
  id: PREDICTION,
  status: 'succeeded',
  output: {
    segments: [
      { start: 5, end: 6, text: 'later', speaker: 'SPEAKER_01' },
      { start: 1, end: 2, text: 'first', speaker: 'SPEAKER_00' },
    ],
  },
  metrics: { predict_time: 12.5 },
  usage: { total_cost: 0.0123 },
  startedAt: '2026-03-02T09:00:01Z',
  completedAt: '2026-03-02T09:00:09Z',
  requestId: 'req_final',
});

async function transcribe(data: unknown, run: { executionId?: string } = { executionId: 't1' }): Promise<StepOutput<WordJson[]>> {
  const pending = new WhisperXTranscriptionStep().run(createStepInput(data, { executionId: run.executionId, stepId: 'whisperx-transcription' }));
  await vi.runAllTimersAsync();
  return pending as Promise<StepOutput<WordJson[]>>;
}

describe('transcribing one file', () => {
  it('polls every 3000 ms and returns the final record’s words in time order with one usage row', async () => {
    desk.answerPrediction(PREDICTION, predictionRecord({ id: PREDICTION, status: 'processing' }), finished);
    const pending = new WhisperXTranscriptionStep().run(createStepInput(location(), { executionId: 't1' }));
    const fetches = () => desk.calls('get_replicate_prediction').length;
    await vi.advanceTimersByTimeAsync(2999);
    expect(fetches()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(fetches()).toBe(1);
    await vi.advanceTimersByTimeAsync(3000);
    // The poll that saw it succeed, then the final fetch.
    expect(fetches()).toBe(3);
    const output = await pending;

    expect(output.success).toBe(true);
    expect((output.data as WordJson[]).map((w) => [w.word, w.start, w.speaker])).toEqual([
      ['first', 1, 'SPEAKER_00'],
      ['later', 5, 'SPEAKER_01'],
    ]);
    expect(output.cost).toBe(0.01);
    const row = output.metadata?.aiUsage as AiUsageEvent;
    expect(output.metadata).toEqual({
      inputFile: 'a.mp3',
      wordCount: 2,
      localPath: COPY,
      audioUrl: 'https://files.inference.test/1772442000_a.mp3',
      predictionId: PREDICTION,
      aiUsage: row,
    });
    expect(row).toMatchObject({
      clientEventId: row.id,
      idempotencyKey: `asr:t1:whisperx-transcription:${PREDICTION}`,
      kind: 'ASR',
      provider: 'replicate',
      model: WHISPERX_MODEL_ID,
      createdAt: '2026-03-02T09:00:06.000Z',
      transcriptId: 't1',
      executionId: 't1',
      recipeIdSnapshot: null,
      stepIdSnapshot: 'whisperx-transcription',
      stepOrder: null,
      audioSecondsBilled: 90,
      costUsd: 0.0123,
      externalRequestId: 'req_final',
      providerStatus: 'succeeded',
      providerCreatedAt: '2026-03-02T09:00:00Z',
      providerStartedAt: '2026-03-02T09:00:01Z',
      providerCompletedAt: '2026-03-02T09:00:09Z',
      sourceDevice: 'desktop',
    });
    expect(row.id).toMatch(/^[0-9a-f-]{36}$/);
    expect(row.metadata).toMatchObject({
      predictionId: PREDICTION,
      replicate: { predictionId: PREDICTION, requestId: 'req_final', status: 'succeeded', usage: { total_cost: 0.0123 } },
      metrics: { predict_time: 12.5 },
      usage: { total_cost: 0.0123 },
      predictTimeSec: 12.5,
    });
    expect(traced).toContainEqual(
      expect.stringMatching(
        new RegExp(`^\\[kiv:usage\\] whisperx_step transcript=t1 step=whisperx-transcription prediction=${PREDICTION} — prediction succeeded — aiUsage attached to step metadata `),
      ),
    );
  });

  it.each<[string, string | undefined, Record<string, unknown> | undefined, string, string | null]>([
    ['the run’s id', 't1', { transcriptId: 't9' }, 't1', 't1'],
    ['the location’s transcript id without a run id', undefined, { transcriptId: 't9' }, 't9', null],
    ['"unknown" without either', undefined, undefined, 'unknown', null],
  ])('bills %s', async (_, executionId, metadata, transcriptId, rowExecutionId) => {
    desk.answerPrediction(PREDICTION, finished);
    const output = await transcribe(location({ metadata }), { executionId });
    expect(output.metadata?.aiUsage).toMatchObject({ transcriptId, executionId: rowExecutionId });
  });

  it('logs the case prompt but creates the prediction with an empty one', async () => {
    desk.answerPrediction(PREDICTION, finished);
    await transcribe(location({ metadata: { flsMetadata: { case_number: 'CR-17', judge: 'Smith J', location: 'Perth' } } }));
    const line = vi.mocked(console.log).mock.calls.find(([text]) => String(text) === '[WhisperX Transcription] Creating prediction with body');
    expect(line?.[1]).toMatchObject({
      casePrompt: "You're a transcriptionist for Australian Courts, verbatim required.. Case: CR-17. Judge: Smith J.",
      input: { audio_file: 'https://files.inference.test/1772442000_a.mp3', language: 'en', batch_size: 2 },
    });
    expect(desk.calls('create_replicate_prediction')[0]).toMatchObject({ prompt: '' });
    expect(desk.calls('create_replicate_prediction')[0]).not.toHaveProperty('caseMetadata');
  });

  it('fails without a token, before any prediction', async () => {
    desk.setUserSettings({ replicateToken: '' });
    const output = await transcribe(location());
    expect(output.error).toBe('Replicate token not configured in settings');
    expect(output.data).toEqual([]);
    expect(output.metadata).toEqual({ inputFile: 'a.mp3', failed: true, localPath: '/rec/a.mp3' });
    expect(desk.calls('create_replicate_prediction')).toEqual([]);
  });

  it.each([
    ['a failed prediction', () => desk.answerPrediction(PREDICTION, predictionRecord({ id: PREDICTION, status: 'failed', error: 'CUDA out of memory' })), /^prediction failed: CUDA out of memory$/],
    ['a refused creation', () => desk.fail('create_replicate_prediction', 'Replicate API error: 422 Unprocessable Entity - bad version'), /^Replicate API error: 422/],
    [
      'a creation refused with a JSON answer',
      () => desk.fail('create_replicate_prediction', 'Prediction creation failed: 401 Unauthorized - {"title":"Unauthenticated","detail":"Invalid token","status":401}'),
      /^Prediction creation failed: 401 Unauthorized - Invalid token$/,
    ],
  ])('fails on %s', async (_, arrange, error) => {
    arrange();
    const output = await transcribe(location());
    expect(output.error).toMatch(error);
    expect(output.metadata).toMatchObject({ failed: true });
  });
});

describe('the upload copy', () => {
  const callOrder = () => fakeNative.calls.map((call) => call.command).filter((command) => ['upload_file_to_replicate', 'delete_file'].includes(command));

  it('is deleted once the upload has answered, the path staying in the metadata', async () => {
    desk.answerPrediction(PREDICTION, finished);
    const output = await transcribe(location());
    expect(callOrder()).toEqual(['upload_file_to_replicate', 'delete_file']);
    expect(desk.calls('delete_file')).toEqual([{ path: COPY }]);
    expect(desk.exists(COPY)).toBe(false);
    expect(output.metadata?.localPath).toBe(COPY);
  });

  it('is deleted when the upload fails too', async () => {
    desk.fail('upload_file_to_replicate', 'File upload failed: 401 Unauthorized - invalid token');
    const output = await transcribe(location());
    expect(output.error).toBe('File upload failed: 401 Unauthorized - invalid token');
    expect(callOrder()).toEqual(['upload_file_to_replicate', 'delete_file']);
    expect(desk.exists(COPY)).toBe(false);
  });

  it('does not fail the step when it cannot be deleted', async () => {
    desk.answerPrediction(PREDICTION, finished);
    desk.fail('delete_file', 'Permission denied (os error 13)');
    const output = await transcribe(location());
    expect(output.success).toBe(true);
  });
});

describe('the case prompt', () => {
  it.each<[Record<string, unknown> | undefined, string]>([
    [undefined, "You're a transcriptionist for Australian Courts, verbatim required.."],
    [{ case_number: 'CR-1', defendant: 'J. Doe', judge: 'Smith J', prosecutor: 'DPP', matter: 'Assault' },
      "You're a transcriptionist for Australian Courts, verbatim required.. Case: CR-1. Defendant: J. Doe. Judge: Smith J. Prosecutor: DPP. Matter: Assault."],
  ])('of %o', (facts, prompt) => {
    expect(casePrompt(facts)).toBe(prompt);
  });
});

describe('no log line holds a token', () => {
  it.each<[string, () => RecipeStep, Record<string, unknown>]>([
    ['one file', () => new WhisperXTranscriptionStep(), {}],
    ['chunked', () => new WhisperXTranscriptionChunkedStep(), { mixChunkPaths: ['/chunks/chunk_000.mp3'], totalDurationSec: 90 }],
  ])('%s', async (_, makeStep, metadata) => {
    desk.addAudio('/chunks/chunk_000.mp3', 90);
    desk.answerPrediction(PREDICTION, predictionRecord({ id: PREDICTION, status: 'processing' }), finished);
    desk.answerPrediction('pred_chunk_000', predictionRecord({ id: 'pred_chunk_000', status: 'processing' }), { ...finished, id: 'pred_chunk_000' });
    // A transient failure first, so the retry warning is logged too.
    desk.fail('create_replicate_prediction', 'Replicate API error: 502 Bad Gateway - ', 1);
    const pending = makeStep().run(createStepInput(location(), { executionId: 't1', metadata }));
    await vi.runAllTimersAsync();
    expect((await pending).success).toBe(true);

    const consoleLines = (['log', 'info', 'warn', 'error', 'debug'] as const).flatMap((method) =>
      vi.mocked(console[method]).mock.calls.map((args) => args.map((arg) => (typeof arg === 'string' ? arg : JSON.stringify(arg))).join(' ')),
    );
    const lines = [...consoleLines, ...traced, ...desk.traceLog.map((entry) => entry.line)];
    expect(lines.length).toBeGreaterThan(3);
    expect(lines.some((line) => line.includes('attempt 1 of 3'))).toBe(true);
    for (const secret of [TOKEN, HF_TOKEN]) expect(lines.filter((line) => line.includes(secret))).toEqual([]);
    // The token did reach the service, through the command alone.
    expect(desk.calls('create_replicate_prediction').at(-1)).toMatchObject({ apiToken: TOKEN, hfToken: HF_TOKEN });
  });
});
