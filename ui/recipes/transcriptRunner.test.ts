import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type FakeRecipeDesk, fakeNative, fakeRecipeDesk, predictionRecord } from '../testing';
import type { Recipe } from './recipeGraph';
import { type AudioLocation, createStepOutput, type RecipeStep, type StepDataType, type StepOutput } from './stepContract';
import { chooseRecipe, executeRecipeForTranscript, joinHintFor, persistTranscriptUsageFromRecipe, STEP_RESULT_DEBOUNCE_MS } from './transcriptRunner';
import { asrIdempotencyKey } from './usage';
import { desktopUsageTraceSink, setUsageTraceSink } from './usageTrace';

const location = (filePath: string, format: AudioLocation['format'] = (filePath.split('.').pop() as AudioLocation['format']) ?? 'mp3'): AudioLocation => ({
  filePath,
  fileName: filePath.split('/').pop()!,
  fileSize: 0,
  format,
  createdAt: new Date('2026-03-02T09:00:00Z'),
});

function stub(id: string, run: () => Promise<StepOutput>, types: [StepDataType, StepDataType] = ['AudioLocationArray', 'WordJsonArray']): RecipeStep {
  return { id, name: `Stub ${id}`, inputType: types[0], outputType: types[1], run };
}

function custom(...steps: RecipeStep[]): Recipe {
  return { id: 'adhoc-1', name: 'Ad-hoc recipe', description: '', steps, inputType: steps[0].inputType, outputType: 'WordJsonArray', costEstimate: 0, executionTimeout: 0 };
}

const words = [
  { start: 0, end: 1, word: 'good', speaker: 'CHANNEL_0' },
  { start: 1, end: 2, word: 'morning', speaker: 'CHANNEL_1' },
];

const usageRow = (predictionId: string) => ({
  idempotencyKey: asrIdempotencyKey('t1', 'transcribe', predictionId),
  kind: 'ASR',
  provider: 'replicate',
  model: 'whisperx',
  costUsd: 0,
  createdAt: '2026-03-02T09:00:00.000Z',
  metadata: { replicate: { predictionId } },
});

let desk: FakeRecipeDesk;

beforeEach(() => {
  for (const method of ['log', 'info', 'warn', 'error'] as const) vi.spyOn(console, method).mockImplementation(() => {});
  setUsageTraceSink(() => {});
  desk = fakeRecipeDesk();
  desk.addTranscript({ id: 't1' });
});
afterEach(() => {
  setUsageTraceSink(desktopUsageTraceSink);
  vi.useRealTimers();
});

/** The record writes of a run in call order: statuses by value, other commands by name. */
const WRITES = new Set([
  'update_transcript_status',
  'update_transcript_step_results',
  'update_transcript_usage_ledger',
  'update_transcript_data',
  'update_transcript_word_counts',
  'update_transcript_error',
  'enqueue_waveform_peaks_for_transcript',
]);
const writes = () =>
  fakeNative.calls
    .filter((call) => WRITES.has(call.command))
    .map((call) => (call.command === 'update_transcript_status' ? `status ${String(call.args.status)}` : call.command.replace('update_transcript_', '')));

describe('choosing the recipe', () => {
  const someCustom = custom(stub('only', async () => createStepOutput([])));
  it.each<[string, { recipeId?: string; input: AudioLocation[]; customRecipe?: Recipe }, string]>([
    ['a .trm with the default recipe runs standard', { recipeId: 'default-transcription', input: [location('/r/day.trm')] }, 'standard-transcription'],
    ['a .TRM in capitals with full context runs standard', { recipeId: 'full-context-transcription', input: [location('/r/DAY.TRM')] }, 'standard-transcription'],
    ['a location of format trm runs standard', { recipeId: 'default-transcription', input: [location('/r/day.bin', 'trm')] }, 'standard-transcription'],
    ['a .trm with a custom recipe runs it as given', { recipeId: 'adhoc-1', input: [location('/r/day.trm')], customRecipe: someCustom }, 'adhoc-1'],
    ['a custom recipe without steps does not count', { recipeId: 'standard-transcription', input: [location('/r/a.mp3')], customRecipe: { ...someCustom, steps: [] } }, 'standard-transcription'],
    ['an unknown id runs the default recipe', { recipeId: 'no-such-recipe', input: [location('/r/a.mp3')] }, 'default-transcription'],
    ['no id runs the default recipe', { input: [location('/r/a.mp3')] }, 'default-transcription'],
    ['full context asked for', { recipeId: 'full-context-transcription', input: [location('/r/a.mp3')] }, 'full-context-transcription'],
    ['standard asked for', { recipeId: 'standard-transcription', input: [location('/r/a.wav')] }, 'standard-transcription'],
  ])('%s', (_, request, recipeId) => {
    expect(chooseRecipe(request).recipe.id).toBe(recipeId);
  });

  it('says when a recording overrides the requested recipe', () => {
    chooseRecipe({ recipeId: 'default-transcription', input: [location('/r/day.trm')] });
    expect(console.info).toHaveBeenCalledWith('[kiv:recipe] TRM input with default-transcription → running standard-transcription (4ch split + mix + channel analysis)');
  });

  it.each([
    [['/r/a.trm', '/r/b.trm', '/r/c.mp3'], /^Multiple TRM files were sorted alphabetically by path/],
    [['/r/a.trm', '/r/b.mp3', '/r/c.wav'], /^2 non-TRM file\(s\) in the selection were ignored/],
    [['/r/a.trm'], null],
    [['/r/a.mp3', '/r/b.mp3'], null],
  ])('notes how %j were joined', (paths, hint) => {
    const text = joinHintFor(paths.map((path) => location(path)));
    if (hint === null) expect(text).toBeNull();
    else expect(text).toMatch(hint);
  });
});

describe('a run for a transcript', () => {
  it('records where a .trm run with the default recipe came from, and runs standard', async () => {
    const input = [location('/r/a.trm'), location('/r/b.trm'), location('/r/c.mp3')];
    await executeRecipeForTranscript({ recipeId: 'default-transcription', input, executionId: 't1' });
    const [first] = desk.timingEvents('t1');
    expect(first).toMatchObject({
      kind: 'recipe.provenance',
      value: {
        requestedRecipeId: 'default-transcription',
        executedRecipeId: 'standard-transcription',
        executedRecipeName: 'Standard Transcription Pipeline',
        customRecipe: false,
        trmFileCount: 2,
        totalSourceFiles: 3,
        sourceFiles: [
          { path: '/r/a.trm', fileName: 'a.trm', format: 'trm' },
          { path: '/r/b.trm', fileName: 'b.trm', format: 'trm' },
          { path: '/r/c.mp3', fileName: 'c.mp3', format: 'mp3' },
        ],
      },
    });
    expect((first.value as { joinHint: string }).joinHint).toMatch(/^Multiple TRM files/);
    // The caller's locations now name the transcript.
    expect(input.map((l) => l.metadata?.transcriptId)).toEqual(['t1', 't1', 't1']);
  });

  it('writes COMPLETED only after the words, counts and ledger are stored', async () => {
    desk.answerPrediction('pred_1', predictionRecord({ id: 'pred_1', status: 'succeeded', usage: { total_cost: 0.02 } }));
    const transcribe = stub('transcribe', async () => createStepOutput(words, { stepId: 'transcribe', metadata: { aiUsage: [usageRow('pred_1')] } }));
    const result = await executeRecipeForTranscript({ recipeId: 'adhoc-1', customRecipe: custom(transcribe), input: [location('/r/a.mp3')], executionId: 't1' });

    expect(result.success).toBe(true);
    expect(typeof result.logs[0].timestamp).toBe('string');
    expect(writes()).toEqual([
      'status transcribe',
      'usage_ledger', // the sink's row as the step ends
      'step_results', // the debounced store, flushed when the run returns
      'step_results',
      'usage_ledger',
      'data',
      'word_counts',
      'status COMPLETED',
      'enqueue_waveform_peaks_for_transcript',
    ]);
    expect(desk.transcript('t1')).toMatchObject({ status: 'COMPLETED', fullText: 'good morning', wordCountInitial: 2, wordCountFinal: 2, totalAiCostUsd: 0.02 });
    expect(desk.ledgerRows('t1')).toHaveLength(1);
    expect(desk.calls('enqueue_waveform_peaks_for_transcript')).toEqual([{ transcriptId: 't1', filePath: null }]);
    expect(desk.timingEvents('t1').map((event) => event.kind ?? event.key)).toEqual(['recipe.provenance', 'timing.step', 'usage.trace', 'usage.trace', 'timing.milestone']);
    expect(desk.timingEvents('t1').at(-1)).toMatchObject({ kind: 'timing.milestone', value: { name: 'recipe.completed', deltaFromCreatedMs: 0 } });
  });

  it('leaves the ledger alone when no step reports usage and still stores the words', async () => {
    const transcribe = stub('transcribe', async () => createStepOutput(words, { stepId: 'transcribe' }));
    await executeRecipeForTranscript({ recipeId: 'adhoc-1', customRecipe: custom(transcribe), input: [location('/r/a.mp3')], executionId: 't1' });
    expect(writes()).toEqual(['status transcribe', 'step_results', 'step_results', 'data', 'word_counts', 'status COMPLETED', 'enqueue_waveform_peaks_for_transcript']);
  });

  it.each<[string, () => Promise<StepOutput>, string[], string]>([
    [
      'a failing step',
      async () => createStepOutput(null, { stepId: 'transcribe', error: 'Chunk 1 failed: Replicate API token not configured' }),
      ['status transcribe', 'step_results', 'step_results', 'error'],
      'Chunk 1 failed: Replicate API token not configured',
    ],
    ['a run whose data is not a word list', async () => createStepOutput({ not: 'a list' }, { stepId: 'transcribe' }), ['status transcribe', 'step_results', 'step_results', 'error'], 'Processing failed'],
  ])('stores %s in order and ends ERROR only with its reason', async (_, run, order, message) => {
    const result = await executeRecipeForTranscript({ recipeId: 'adhoc-1', customRecipe: custom(stub('transcribe', run)), input: [location('/r/a.mp3')], executionId: 't1' });
    expect(writes()).toEqual(order);
    expect(desk.transcript('t1')).toMatchObject({ status: 'ERROR', errorMessage: message });
    expect(result.logs.every((entry) => typeof entry.timestamp === 'string')).toBe(true);
  });

  it('sets ERROR itself when the error cannot be stored', async () => {
    desk.fail('update_transcript_error', 'database is locked');
    const failing = stub('transcribe', async () => createStepOutput(null, { stepId: 'transcribe', error: 'boom' }));
    await executeRecipeForTranscript({ recipeId: 'adhoc-1', customRecipe: custom(failing), input: [location('/r/a.mp3')], executionId: 't1' });
    expect(writes().slice(-2)).toEqual(['error', 'status ERROR']);
    expect(console.error).toHaveBeenCalledWith('Failed to persist transcript error', 'database is locked');
  });

  it('rejects when the words of a successful run cannot be stored', async () => {
    desk.fail('update_transcript_data', 'disk full');
    const transcribe = stub('transcribe', async () => createStepOutput(words, { stepId: 'transcribe' }));
    await expect(executeRecipeForTranscript({ recipeId: 'adhoc-1', customRecipe: custom(transcribe), input: [location('/r/a.mp3')], executionId: 't1' })).rejects.toBe('disk full');
    expect(desk.transcript('t1')?.status).not.toBe('COMPLETED');
  });

  it('creates the transcript from the input when the request names none', async () => {
    const transcribe = stub('transcribe', async () => createStepOutput(words, { stepId: 'transcribe' }));
    const result = await executeRecipeForTranscript({ recipeId: 'adhoc-1', customRecipe: custom(transcribe), input: [location('/r/a.mp3')] });
    expect(desk.calls('process_audio_files')).toEqual([{ request: { files: ['/r/a.mp3'], metadata: { knownSpeakers: [] } } }]);
    expect(result.executionId).toBe('imported-1');
    expect(desk.transcript('imported-1')?.status).toBe('COMPLETED');
  });
});

describe('the step-result store', () => {
  it('stores two results 100 ms apart once, 160 ms after the last', async () => {
    vi.useFakeTimers({ now: new Date('2026-03-02T09:00:00Z') });
    const after = (ms: number, output: () => StepOutput) => () => new Promise<StepOutput>((resolve) => setTimeout(() => resolve(output()), ms));
    const recipe = custom(
      stub('first', async () => createStepOutput(words, { stepId: 'first' })),
      stub('second', after(100, () => createStepOutput(words, { stepId: 'second' })), ['WordJsonArray', 'WordJsonArray']),
      stub('third', after(5000, () => createStepOutput(words, { stepId: 'third' })), ['WordJsonArray', 'WordJsonArray']),
    );
    const run = executeRecipeForTranscript({ recipeId: 'adhoc-1', customRecipe: recipe, input: [location('/r/a.mp3')], executionId: 't1' });
    await vi.advanceTimersByTimeAsync(100 + STEP_RESULT_DEBOUNCE_MS - 1);
    expect(desk.calls('update_transcript_step_results')).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    const stored = desk.calls('update_transcript_step_results');
    expect(stored).toHaveLength(1);
    expect(JSON.parse(String(stored[0].stepResults)).map((r: { stepId: string }) => r.stepId)).toEqual(['first', 'second']);
    await vi.advanceTimersByTimeAsync(5000);
    await run;
  });

  const adapterStep = (metadata: Record<string, unknown>) =>
    stub('chunk-manifest-to-channel-split-adapter', async () => createStepOutput(words, { stepId: 'chunk-manifest-to-channel-split-adapter', metadata }));
  const chunkLists = { mixChunkPaths: ['/s/all_000.mp3', '/s/all_001.mp3'], channelChunkPaths: [['/s/ch0_000.mp3'], [], ['/s/ch2_000.mp3'], ['/s/ch3_000.mp3']], totalDurationSec: 1800 };

  it.each<[string, Record<string, unknown>, string, string[]]>([
    ['names the full-length tracks the adapter hands on',
      { ...chunkLists, allMixPath: '/s/all.mp3', channelPaths: ['/s/ch0.mp3', '/s/ch1.mp3', '/s/ch2.mp3', '/s/ch3.mp3'] },
      '/s/all.mp3', ['/s/ch0.mp3', '/s/ch1.mp3', '/s/ch2.mp3', '/s/ch3.mp3']],
    ['falls back to the first chunks when the adapter names no tracks', chunkLists, '/s/all_000.mp3', ['/s/ch0_000.mp3', '/s/ch2_000.mp3', '/s/ch3_000.mp3']],
  ])('%s', async (_, metadata, allMixPath, channelPaths) => {
    await executeRecipeForTranscript({ recipeId: 'adhoc-1', customRecipe: custom(adapterStep(metadata)), input: [location('/r/a.trm')], executionId: 't1' });
    expect(desk.calls('update_transcript_file_url')).toEqual([{ id: 't1', fileUrl: allMixPath }]);
    expect(desk.calls('update_transcript_channel_files')).toEqual([{ id: 't1', channelFiles: JSON.stringify({ allMixPath, channelPaths, totalDurationSec: 1800 }) }]);
  });

  it('publishes the channel files once even when a later step finished before the store ran', async () => {
    const later = stub('later', async () => createStepOutput(words, { stepId: 'later' }), ['WordJsonArray', 'WordJsonArray']);
    const metadata = { ...chunkLists, allMixPath: '/s/all.mp3', channelPaths: ['/s/ch0.mp3'] };
    await executeRecipeForTranscript({ recipeId: 'adhoc-1', customRecipe: custom(adapterStep(metadata), later), input: [location('/r/a.trm')], executionId: 't1' });
    expect(desk.calls('update_transcript_step_results').length).toBeGreaterThan(0);
    expect(desk.calls('update_transcript_file_url')).toEqual([{ id: 't1', fileUrl: '/s/all.mp3' }]);
    expect(desk.calls('update_transcript_channel_files')).toHaveLength(1);
  });
});

describe('the standard recipe on a recording longer than one chunk', () => {
  it('leaves the record naming full-length tracks that still exist, while the transcribed chunks are gone', async () => {
    const recording = '/rec/hearing.trm';
    desk.setUserSettings({ replicateToken: 'r8_token' });
    desk.addAudio(recording, 2000);
    for (const k of [0, 1, 2]) {
      const id = `pred_chunk_00${k}`;
      desk.answerPrediction(id, predictionRecord({ id, status: 'succeeded', output: { segments: [{ start: 1, end: 2, text: `w${k}` }] } }));
    }
    vi.useFakeTimers({ now: new Date('2026-03-02T09:00:00Z') });
    const run = executeRecipeForTranscript({ recipeId: 'standard-transcription', input: [location(recording)], executionId: 't1' });
    await vi.runAllTimersAsync();
    const result = await run;
    expect(result.error).toBeUndefined();
    const record = desk.transcript('t1')!;
    const files = JSON.parse(record.channelFiles!) as { allMixPath: string; channelPaths: string[] };
    expect(record.fileUrl).toBe(`${recording}.split/all.mp3`);
    expect(files.allMixPath).toBe(record.fileUrl);
    expect(files.channelPaths).toEqual([0, 1, 2, 3].map((n) => `${recording}.split/ch${n}.mp3`));
    for (const path of [files.allMixPath, ...files.channelPaths]) expect(desk.exists(path)).toBe(true);
    const mixChunks = desk.audioChunks('t1').filter((row) => row.channelIndex === -1);
    expect(mixChunks).toHaveLength(3);
    expect(mixChunks.some((row) => desk.exists(row.filePath))).toBe(false);
  });
});

describe('persistTranscriptUsageFromRecipe', () => {
  it.each([
    ['no step results', []],
    ['results without usage', [{ stepId: 's', stepName: 'S', success: true, executionTime: 1, metadata: { wordCount: 2 } }]],
  ])('leaves the ledger unchanged for %s', async (_, results) => {
    await persistTranscriptUsageFromRecipe('t1', results, { recipeId: 'r', executionId: 't1' });
    expect(desk.calls('update_transcript_usage_ledger')).toEqual([]);
  });

  it('writes the rows and a usage trace event', async () => {
    const row = { ...usageRow('pred_9'), costUsd: 0.03 };
    await persistTranscriptUsageFromRecipe('t1', [{ stepId: 'transcribe', stepName: 'T', success: true, executionTime: 1, metadata: { aiUsage: [row] } }], { recipeId: 'r', executionId: 't1' });
    expect(desk.ledgerRows('t1')).toEqual([expect.objectContaining({ idempotencyKey: row.idempotencyKey, recipeIdSnapshot: 'r' })]);
    expect(desk.timingEvents('t1')).toEqual([{ kind: 'usage.trace', value: { phase: 'persist_recipe', totalAiCostUsd: 0.03, eventCount: 1, at: expect.any(Number) } }]);
  });
});
