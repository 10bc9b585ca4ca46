// The steps together under the engine, in the order of the standard pipeline,
// on the fake native side: the run metadata carries the chunk lists and the
// audio path from step to step, and the stored volume data reaches the
// speaker assignment.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type FakeRecipeDesk, fakeRecipeDesk, predictionRecord } from '../../testing';
import { RecipeEngine } from '../engine';
import type { Recipe } from '../recipeGraph';
import type { MetadataEvent, RecipeStep, WordJson } from '../stepContract';
import { desktopUsageTraceSink, setUsageTraceSink } from '../usageTrace';
import { ChunkManifestToChannelSplitAdapter, MultiTrmChannelChunkerStep } from './channelChunker';
import { ChannelBasedSpeakerAssignmentStep } from './channelSpeakers';
import { ChannelVolumeAnalysisStep, type ChannelVolumeEntry, type OvertalkRegion } from './channelVolume';
import { ActivityToAudioLocationAdapter, ChannelSplitToAudioLocationAdapter } from './locationAdapters';
import { SaveTranscriptStep } from './saveTranscript';
import type { ChunkProgressEntry } from './whisperxChunked';
import { WhisperXTranscriptionChunkedStep } from './whisperxChunked';
import { AudioActivityScannerStep, SpeakerSummaryStep } from './wordSteps';

const RECORDING = '/rec/hearing.trm';
const SPLIT = `${RECORDING}.split`;
const chunkFile = (track: string, k: number) => `${SPLIT}/${track}.mp3.chunks/chunk_${String(k).padStart(3, '0')}.mp3`;

let desk: FakeRecipeDesk;

beforeEach(() => {
  vi.useFakeTimers({ now: new Date('2026-03-02T09:00:00Z') });
  for (const method of ['log', 'info', 'warn', 'error'] as const) vi.spyOn(console, method).mockImplementation(() => {});
  setUsageTraceSink(() => {});
  desk = fakeRecipeDesk();
  desk.addTranscript({ id: 't1' });
  desk.setUserSettings({ replicateToken: 'r8_token', segmentSeconds: 600 });
  desk.addAudio(RECORDING, 2000);
  // Channel 0 speaks in the first chunk, channel 1 in the second, both in the third.
  const levels = [
    [0.5, 0, 0.5],
    [0, 0.5, 0.5],
    [0, 0, 0],
    [0, 0, 0],
  ];
  const durations = [900, 900, 200];
  levels.forEach((perChunk, channel) =>
    perChunk.forEach((level, k) =>
      desk.answerChannelPeaks(chunkFile(`ch${channel}`, k), { bins: 2, duration: durations[k], min: [-level, -level], max: [level, level] }),
    ),
  );
});
afterEach(() => {
  setUsageTraceSink(desktopUsageTraceSink);
  vi.useRealTimers();
});

function answerMixChunks() {
  for (let k = 0; k < 3; k += 1) {
    const id = `pred_chunk_${String(k).padStart(3, '0')}`;
    desk.answerPrediction(
      id,
      predictionRecord({ id, status: 'processing' }),
      predictionRecord({ id, status: 'succeeded', usage: { total_cost: 0.01 }, output: { segments: [{ start: 1, end: 2, text: `w${k}`, speaker: 'SPEAKER_00' }] } }),
    );
  }
}

function standardPipeline(): Recipe {
  const steps: RecipeStep[] = [
    new MultiTrmChannelChunkerStep(),
    new ChunkManifestToChannelSplitAdapter(),
    new ChannelVolumeAnalysisStep(),
    new ChannelSplitToAudioLocationAdapter(),
    new AudioActivityScannerStep(),
    new ActivityToAudioLocationAdapter(),
    Object.assign(new WhisperXTranscriptionChunkedStep({ segmentSeconds: 900, concurrency: 2 }), { dependsOn: ['activity-to-audio-location-adapter'] }),
    new SpeakerSummaryStep(),
    new ChannelBasedSpeakerAssignmentStep(),
    new SaveTranscriptStep(),
  ];
  return { id: 'pipeline', name: 'Pipeline', description: '', steps, inputType: 'AudioLocationArray', outputType: 'WordJsonArray', costEstimate: 0, executionTimeout: 0 };
}

async function runPipeline() {
  const engine = new RecipeEngine();
  engine.registerRecipe(standardPipeline());
  const events: MetadataEvent[] = [];
  engine.registerMetadataSink({ id: 'recording', handle: async (event) => void events.push(event) });
  const pending = engine.executeRecipe('pipeline', [{ filePath: RECORDING, fileName: 'hearing.trm', fileSize: 0, format: 'trm', createdAt: new Date() }], {
    executionId: 't1',
  });
  await vi.runAllTimersAsync();
  return { result: await pending, events };
}

describe('the steps of the standard pipeline together', () => {
  it('split, chunk, transcribe chunk by chunk onto one timeline, measure the channels and label the words by channel', async () => {
    answerMixChunks();
    const { result, events } = await runPipeline();
    expect(result.error).toBeUndefined();
    expect(result.stepResults.map((step) => [step.stepId, step.success])).toEqual(standardPipeline().steps.map((step) => [step.id, true]));

    expect(desk.audioChunks('t1')).toHaveLength(15);
    expect(
      desk
        .audioChunks('t1')
        .filter((row) => row.channelIndex === -1)
        .map((row) => [row.globalStartSec, row.globalEndSec]),
    ).toEqual([
      [0, 900],
      [900, 1800],
      [1800, 2000],
    ]);

    const volume = JSON.parse(desk.transcript('t1')!.channelVolumeData!) as ChannelVolumeEntry[];
    // Two bins for each full chunk and, at the same width, one for the 200 s chunk.
    expect(volume.map((entry) => entry.rms.length)).toEqual([5, 5, 5, 5]);
    const overtalk = JSON.parse(desk.transcript('t1')!.overtalkRegions!) as OvertalkRegion[];
    expect(overtalk).toEqual([{ start: (4 * 2000) / 5, end: 2000, channels: [0, 1] }]);

    // The activity adapter found the full-length mix the channel-split adapter left in the run metadata.
    expect(desk.calls('ffprobe_audio').map((args) => args.filePath)).toContain(`${SPLIT}/all.mp3`);
    const words = result.data as WordJson[];
    expect(words.map((w) => [w.word, w.start, w.speaker, w.channel])).toEqual([
      ['w0', 1, 'CHANNEL_0', 0],
      ['w1', 901, 'CHANNEL_1', 1],
      ['w2', 1801, 'CHANNEL_0', 0],
    ]);
    const saved = events.filter((event) => event.kind === 'transcript.words');
    expect(saved.map((event) => event.value)).toEqual([words]);
    const progress = events.filter((event) => event.kind === 'transcript.chunkProgress').map((event) => event.value as ChunkProgressEntry[]);
    expect(progress[0].map((entry) => entry.status)).toEqual(['RUNNING', 'PENDING', 'PENDING']);
    expect(progress.at(-1)!.map((entry) => entry.status)).toEqual(['COMPLETED', 'COMPLETED', 'COMPLETED']);
  });

  it('with chunking switched off sends the whole mix in one prediction, not its first chunk', async () => {
    desk.setUserSettings({ replicateToken: 'r8_token', enableChunking: false });
    // The plain step uploads a copy of the file it is given.
    desk.answerPrediction('pred_1772442000_all', predictionRecord({ id: 'pred_1772442000_all', status: 'succeeded', output: { segments: [{ start: 1950, end: 1951, text: 'adjourned' }] } }));
    const { result } = await runPipeline();
    expect(result.error).toBeUndefined();
    expect(desk.calls('copy_file_to_uploads').map((args) => args.sourcePath)).toEqual([`${SPLIT}/all.mp3`]);
    expect((result.data as WordJson[]).map((w) => [w.word, w.start])).toEqual([['adjourned', 1950]]);
  });

  it('ends in an error, with no words saved, when every chunk fails', async () => {
    desk.setUserSettings({ replicateToken: '' });
    const { result, events } = await runPipeline();
    expect(result.success).toBe(false);
    expect(result.error).toBe('All 3 chunks failed: Replicate token not configured in settings');
    expect(events.some((event) => event.kind === 'transcript.words')).toBe(false);
    const progress = events.filter((event) => event.kind === 'transcript.chunkProgress').map((event) => event.value as ChunkProgressEntry[]);
    expect(progress.at(-1)!.map((entry) => entry.status)).toEqual(['FAILED', 'FAILED', 'FAILED']);
  });
});
