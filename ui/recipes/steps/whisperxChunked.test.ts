import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { UserSettings } from '../../core/commandTypes';
import { type FakeRecipeDesk, fakeNative, fakeRecipeDesk, predictionRecord } from '../../testing';
import { type AudioLocation, createStepInput, KIV_EMIT_METADATA_KEY, type MetadataEvent, type StepOutput, type WordJson } from '../stepContract';
import { type AiUsageEvent, mergeUsageEvents } from '../usage';
import { desktopUsageTraceSink, setUsageTraceSink } from '../usageTrace';
import { type ChunkProgressEntry, WhisperXTranscriptionChunkedStep, type WhisperXChunkedOptions } from './whisperxChunked';

const CHUNKS = ['/chunks/chunk_000.mp3', '/chunks/chunk_001.mp3', '/chunks/chunk_002.mp3'];

let desk: FakeRecipeDesk;
let traced: string[];

beforeEach(() => {
  vi.useFakeTimers({ now: new Date('2026-03-02T09:00:00Z') });
  for (const method of ['log', 'info', 'warn', 'error'] as const) vi.spyOn(console, method).mockImplementation(() => {});
  traced = [];
  setUsageTraceSink((line) => void traced.push(line));
  desk = fakeRecipeDesk();
  desk.addTranscript({ id: 't1' });
  desk.setUserSettings({ replicateToken: 'r8_token', segmentSeconds: 600 });
  for (const path of CHUNKS) desk.addAudio(path, 900);
});
afterEach(() => {
  setUsageTraceSink(desktopUsageTraceSink);
  vi.useRealTimers();
});

const location = (fields: Partial<AudioLocation> = {}): AudioLocation => ({
  filePath: '/rec/long.mp3',
  fileName: 'long.mp3',
  fileSize: 100,
  format: 'mp3',
  createdAt: new Date(),
  ...fields,
});

/** Chunk k succeeds after one poll, with the word "w<k>" from 1 s to 2 s of the chunk and a cost of 0.01 × (k + 1). */
function answerChunks(count: number, stem = 'chunk') {
  for (let k = 0; k < count; k += 1) {
    const id = `pred_${stem}_${String(k).padStart(3, '0')}`;
    desk.answerPrediction(
      id,
      predictionRecord({ id, status: 'processing' }),
      predictionRecord({ id, status: 'succeeded', usage: { total_cost: 0.01 * (k + 1) }, output: { segments: [{ start: 1, end: 2, text: `w${k}` }] } }),
    );
  }
}

interface RunOptions {
  options?: WhisperXChunkedOptions;
  executionId?: string;
  metadata?: Record<string, unknown>;
  data?: AudioLocation;
}

async function transcribe({ options, executionId = 't1', metadata = { mixChunkPaths: CHUNKS, totalDurationSec: 2000 }, data = location() }: RunOptions = {}) {
  const pending = new WhisperXTranscriptionChunkedStep(options).run(createStepInput(data, { executionId, metadata }));
  await vi.runAllTimersAsync();
  return pending as Promise<StepOutput<WordJson[]>>;
}

const storedProgress = () => desk.calls('update_transcript_chunk_progress').map((args) => JSON.parse(String(args.chunkProgress)) as ChunkProgressEntry[]);
const span = (entries: ChunkProgressEntry[]) => entries.map((entry) => [entry.startSec, entry.endSec]);
const rowsOf = (output: StepOutput) => (output.metadata?.aiUsage ?? []) as AiUsageEvent[];

describe('the chunk timeline', () => {
  it('takes the chunker’s 900 s chunks over the 600 s setting and shifts each chunk’s words by its start', async () => {
    answerChunks(3);
    const output = await transcribe();
    expect(output.success).toBe(true);
    expect(span(storedProgress().at(-1)!)).toEqual([
      [0, 900],
      [900, 1800],
      [1800, 2000],
    ]);
    expect((output.data as WordJson[]).map((w) => [w.word, w.start, w.end])).toEqual([
      ['w0', 1, 2],
      ['w1', 901, 902],
      ['w2', 1801, 1802],
    ]);
    expect(output.metadata).toMatchObject({ durationSec: 2000, segmentSeconds: 900, chunkCount: 3 });
    expect(output.cost).toBeUndefined();
    expect(desk.calls('segment_audio_file')).toEqual([]);
  });

  it('counts 900 s a chunk when the run metadata has no total', async () => {
    answerChunks(3);
    const output = await transcribe({ metadata: { mixChunkPaths: CHUNKS } });
    expect(output.metadata).toMatchObject({ durationSec: 2700 });
    expect(span(storedProgress().at(-1)!)).toEqual([
      [0, 900],
      [900, 1800],
      [1800, 2700],
    ]);
  });

  it.each<[string, WhisperXChunkedOptions | undefined, number | null, number, number[][]]>([
    ['the default length', undefined, null, 600, [[0, 600], [600, 1000]]],
    ['the setting over the option', { segmentSeconds: 900 }, 300, 300, [[0, 300], [300, 600], [600, 900], [900, 1000]]],
    ['the option without a setting', { segmentSeconds: 900 }, 0, 900, [[0, 900], [900, 1000]]],
  ])('cuts a 1000 s file itself at %s', async (_, options, setting, length, spans) => {
    desk.setUserSettings({ replicateToken: 'r8_token', segmentSeconds: setting });
    desk.addAudio('/rec/long.mp3', 999.6);
    answerChunks(spans.length);
    const output = await transcribe({ options, metadata: {} });
    expect(desk.calls('segment_audio_file')[0]).toEqual({ filePath: '/rec/long.mp3', segmentSeconds: length, transcriptId: 't1' });
    expect(span(storedProgress().at(-1)!)).toEqual(spans);
    expect(output.metadata).toMatchObject({ durationSec: 999.6, segmentSeconds: length, chunkCount: spans.length });
  });

  it('ends chunks a full length after their start when the probe gives no duration', async () => {
    desk.addAudio('/rec/long.mp3', 1000, { probeWithoutDuration: true });
    answerChunks(2);
    await transcribe({ metadata: {} });
    expect(span(storedProgress().at(-1)!)).toEqual([
      [0, 600],
      [600, 1200],
    ]);
  });

  it.each([
    ['the probe', 'ffprobe_audio', 'Failed to run ffprobe: No such file or directory'],
    ['the cut', 'segment_audio_file', 'ffmpeg segment exited with error'],
  ])('fails when %s fails', async (_, command, error) => {
    desk.addAudio('/rec/long.mp3', 1000);
    desk.fail(command, error);
    const output = await transcribe({ metadata: {} });
    expect(output.error).toBe(error);
    expect(output.data).toEqual([]);
  });
});

describe('chunks in flight', () => {
  it.each([
    [undefined, 2],
    [{ concurrency: 1 }, 1],
    [{ concurrency: 0 }, 1],
    [{ concurrency: 5 }, 3],
  ])('with options %o at most %i chunks run at once, started in index order', async (options, most) => {
    answerChunks(3);
    desk.hold('upload_file_to_replicate');
    const pending = new WhisperXTranscriptionChunkedStep(options).run(createStepInput(location(), { executionId: 't1', metadata: { mixChunkPaths: CHUNKS } }));
    await vi.advanceTimersByTimeAsync(0);
    expect(desk.waiting('upload_file_to_replicate')).toBe(most);
    expect(desk.calls('upload_file_to_replicate').map((args) => args.filePath)).toEqual(CHUNKS.slice(0, most));
    desk.release('upload_file_to_replicate', { all: true });
    await vi.runAllTimersAsync();
    expect((await pending).success).toBe(true);
    expect(desk.peakInFlight('upload_file_to_replicate')).toBe(most);
  });

  it('polls each chunk 2500 ms apart', async () => {
    answerChunks(1);
    const pending = new WhisperXTranscriptionChunkedStep().run(createStepInput(location(), { executionId: 't1', metadata: { mixChunkPaths: CHUNKS.slice(0, 1) } }));
    const fetches = () => desk.calls('get_replicate_prediction').length;
    await vi.advanceTimersByTimeAsync(2499);
    expect(fetches()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(fetches()).toBe(1);
    await vi.advanceTimersByTimeAsync(2500);
    expect(fetches()).toBe(3);
    await pending;
  });
});

describe('publishing the chunk progress', () => {
  const statuses = (entries: ChunkProgressEntry[]) => entries.map((entry) => entry.status);

  it.each([
    ['through the emit function of the run', true],
    ['by storing it when there is none', false],
  ])('%s, first with chunk 0 running and at every change after', async (_, withEmit) => {
    answerChunks(3);
    const emitted: MetadataEvent[] = [];
    const metadata: Record<string, unknown> = { mixChunkPaths: CHUNKS, totalDurationSec: 2000 };
    if (withEmit) metadata[KIV_EMIT_METADATA_KEY] = (event: MetadataEvent) => emitted.push(event);
    await transcribe({ options: { concurrency: 1 }, metadata });

    const published = withEmit ? emitted.map((event) => event.value as ChunkProgressEntry[]) : storedProgress();
    if (withEmit) {
      expect(emitted.every((event) => event.kind === 'transcript.chunkProgress')).toBe(true);
      expect(desk.calls('update_transcript_chunk_progress')).toEqual([]);
    }
    expect(published.map(statuses)).toEqual([
      ['RUNNING', 'PENDING', 'PENDING'],
      ['COMPLETED', 'PENDING', 'PENDING'],
      ['COMPLETED', 'RUNNING', 'PENDING'],
      ['COMPLETED', 'COMPLETED', 'PENDING'],
      ['COMPLETED', 'COMPLETED', 'RUNNING'],
      ['COMPLETED', 'COMPLETED', 'COMPLETED'],
    ]);
    expect(published[0][0]).toEqual({ chunkIndex: 0, startSec: 0, endSec: 900, status: 'RUNNING', artifactPath: CHUNKS[0], wordCount: 0, error: null });
    expect(published.at(-1)!.map((entry) => entry.wordCount)).toEqual([1, 1, 1]);
  });

  it('publishes nothing and bills no execution without an execution id', async () => {
    answerChunks(3);
    const output = await transcribe({ executionId: '' });
    expect(output.success).toBe(true);
    expect(desk.calls('update_transcript_chunk_progress')).toEqual([]);
    expect(rowsOf(output).every((row) => row.executionId === null && row.transcriptId === '')).toBe(true);
  });

  it('goes on when storing the progress fails', async () => {
    answerChunks(3);
    desk.fail('update_transcript_chunk_progress', 'database is locked');
    expect((await transcribe()).success).toBe(true);
  });
});

describe('usage rows of the chunks', () => {
  it('records a provisional and a final row per prediction, which merge into one priced row each', async () => {
    answerChunks(3);
    const output = await transcribe({ data: location({ metadata: { transcriptId: 't1' } }) });
    const rows = rowsOf(output);
    expect(rows).toHaveLength(6);
    const merged = mergeUsageEvents([], rows);
    expect(merged.map((row) => [row.metadata?.predictionId, row.stepOrder, row.audioSecondsBilled, row.costUsd])).toEqual([
      ['pred_chunk_000', 0, 900, 0.01],
      ['pred_chunk_001', 1, 900, 0.02],
      ['pred_chunk_002', 2, 200, 0.03],
    ]);
    const provisional = rows.find((row) => row.costUsd === null)!;
    const final = rows.find((row) => row.idempotencyKey === provisional.idempotencyKey && row !== provisional)!;
    expect(provisional).toMatchObject({ id: final.id, clientEventId: final.id, usageStage: 'audio-to-text', providerStatus: 'starting' });
    expect(provisional.idempotencyKey).toMatch(/^asr:t1:whisperx-transcription-chunked:pred_chunk_00\d$/);
    expect(provisional.metadata).not.toHaveProperty('metrics');
    expect(provisional.metadata).not.toHaveProperty('predictTimeSec');
    expect(final.metadata).toMatchObject({ chunkIndex: provisional.stepOrder, usage: { total_cost: expect.any(Number) } });
    expect(traced).toContainEqual(expect.stringContaining('[kiv:usage] whisperx_chunked transcript=t1 step=whisperx-transcription-chunked — chunked ASR finished — 6 usage row(s), 3 with costUsd > 0'));
  });
});

describe('chunks that fail', () => {
  it('leave their stretch without words and their file in place while the step succeeds', async () => {
    answerChunks(3);
    desk.answerPrediction('pred_chunk_001', predictionRecord({ id: 'pred_chunk_001', status: 'failed', error: 'CUDA out of memory' }));
    const output = await transcribe();
    expect(output.success).toBe(true);
    expect((output.data as WordJson[]).map((w) => w.word)).toEqual(['w0', 'w2']);
    const last = storedProgress().at(-1)!;
    expect(last[1]).toMatchObject({ status: 'FAILED', error: 'prediction failed: CUDA out of memory', wordCount: 0 });
    expect(CHUNKS.map((path) => desk.exists(path))).toEqual([false, true, false]);
    expect(desk.calls('delete_file').map((args) => args.path)).toEqual([CHUNKS[0], CHUNKS[2]]);
  });

  it.each<[string, (desk: FakeRecipeDesk) => void, string]>([
    ['there is no token', (d) => d.setUserSettings({ replicateToken: '', segmentSeconds: 600 }), 'Replicate token not configured in settings'],
    ['the service is down', (d) => d.fail('upload_file_to_replicate', 'HTTP error: Connection refused'), 'HTTP error: Connection refused'],
  ])('all of them fail the step, with the first chunk’s error, when %s', async (_, arrange, error) => {
    answerChunks(3);
    arrange(desk);
    const output = await transcribe();
    expect(output.success).toBe(false);
    expect(output.error).toBe(`All 3 chunks failed: ${error}`);
    expect(output.data).toEqual([]);
    expect(storedProgress().at(-1)!.map((entry) => [entry.status, entry.error])).toEqual(CHUNKS.map(() => ['FAILED', error]));
    expect(CHUNKS.every((path) => desk.exists(path))).toBe(true);
  });

  it('succeed with no words when there were no chunks', async () => {
    desk.addAudio('/rec/long.mp3', 10);
    fakeNative.handle({ segment_audio_file: { dir: '/tmp/kiv_chunks_1', files: [], segmentSeconds: 600 } });
    const output = await transcribe({ metadata: {} });
    expect(output.success).toBe(true);
    expect(output.data).toEqual([]);
    expect(output.metadata).toEqual({ durationSec: 10, segmentSeconds: 600, chunkCount: 0 });
  });
});

describe('chunking switched off', () => {
  it('runs the single-file step on the same input and returns its output', async () => {
    desk.setUserSettings({ replicateToken: 'r8_token', enableChunking: false } as Partial<UserSettings>);
    desk.addAudio('/rec/long.mp3', 100);
    desk.answerPrediction('pred_1772442000_long', predictionRecord({ id: 'pred_1772442000_long', status: 'succeeded', output: { segments: [{ start: 0, end: 1, text: 'whole' }] } }));
    const output = await transcribe();
    expect(output.success).toBe(true);
    expect((output.data as WordJson[]).map((w) => w.word)).toEqual(['whole']);
    expect(output.metadata).toMatchObject({ localPath: '/tmp/kiv_uploads/1772442000_long.mp3', predictionId: 'pred_1772442000_long' });
    expect(output.cost).toBe(0.01);
    expect(desk.calls('update_transcript_chunk_progress')).toEqual([]);
  });

  it('keeps its own options when the settings cannot be read', async () => {
    answerChunks(3);
    desk.fail('get_user_settings', 'database is locked', 1);
    const output = await transcribe();
    expect(output.success).toBe(true);
  });
});

describe('the channel of the input', () => {
  it('labels every word with it, whatever WhisperX said', async () => {
    desk.answerPrediction(
      'pred_chunk_000',
      predictionRecord({ id: 'pred_chunk_000', status: 'succeeded', output: { segments: [{ start: 0, end: 1, speaker: 'SPEAKER_00', words: [{ word: 'hi', start: 0, end: 1, speaker: 'SPEAKER_01' }] }] } }),
    );
    const output = await transcribe({ data: location({ metadata: { channelIndex: 2 } }), metadata: { mixChunkPaths: CHUNKS.slice(0, 1) } });
    expect(output.data).toEqual([expect.objectContaining({ word: 'hi', speaker: 'CHANNEL_2', channel: 2 })]);
  });
});
