// The pipeline steps on the real native side: a four-channel recording just
// over one chunk long, generated with ffmpeg, is imported, split, cut into
// 900-second chunks, transcribed chunk by chunk by the inference stand-in,
// measured per channel, labelled by channel and saved. The steps run in node
// and reach `kivaro --bridge` through the page's own bridge module over HTTP.

import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { inspect } from 'node:util';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import type { AudioChunkRow, Transcript } from '../core/commandTypes';
import type { ChannelChunkManifest, RecipeStep, StepMetadata, StepOutput, WordJson } from '../recipes/stepContract';
import type { ChannelVolumeEntry, OvertalkRegion } from '../recipes/steps/channelVolume';
import type { ChunkProgressEntry } from '../recipes/steps/whisperxChunked';
import { type RunningStandIn, type StandInRequest, startInferenceStandIn } from './inferenceStandIn';
import { type IsolatedHome, isolatedHome, type RunningBridge, startBridge } from './nativeBridge';

// Far longer than the run takes; it only keeps a broken run from hanging.
const RUN_LIMIT_MS = 300_000;

const TOTAL_SEC = 1000;
const BINS_PER_CHUNK = 200;
const REPLICATE_TOKEN = `r8_e2e${randomBytes(8).toString('hex')}`;
const HF_TOKEN = `hf_e2e${randomBytes(8).toString('hex')}`;

// What the stand-in hears in each uploaded chunk, by the chunk's file name.
const CHUNK_WORDS: Record<string, string[]> = {
  'chunk_000.mp3': ['may', 'it', 'please'],
  'chunk_001.mp3': ['the', 'court', 'resumes'],
};

// A tone of its own per channel, at 8 kHz in FLAC (about 1 MB):
// channel 0 at 0–60 s, channel 1 at 30–88 s and from 880 s to the end,
// channel 2 at 600–700 s, channel 3 silent. Only channels 0 and 1 ever
// sound together.
function fourChannelRecording(file: string): void {
  const tone = (hz: number, seconds: number) => `sine=f=${hz}:r=8000:d=${seconds},volume=4`;
  const graph = [
    `${tone(300, 60)},apad=whole_dur=${TOTAL_SEC}[c0]`,
    `${tone(500, 58)},adelay=30s[a1]`,
    `anullsrc=r=8000:cl=mono:d=792[s1]`,
    `${tone(500, TOTAL_SEC - 880)}[b1]`,
    `[a1][s1][b1]concat=n=3:v=0:a=1[c1]`,
    `${tone(700, 100)},adelay=600s,apad=whole_dur=${TOTAL_SEC}[c2]`,
    `anullsrc=r=8000:cl=mono:d=${TOTAL_SEC}[c3]`,
    `[c0][c1][c2][c3]join=inputs=4:channel_layout=quad[out]`,
  ].join(';');
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-filter_complex', graph, '-map', '[out]', '-c:a', 'flac', '-sample_fmt', 's16', '-f', 'flac', file]);
}

const sha256 = (file: string) => createHash('sha256').update(readFileSync(file)).digest('hex');

/** Runs of consecutive bins above the overtalk threshold, as [first, last]. */
function loudRuns(rms: readonly number[], threshold = 0.05): [number, number][] {
  const runs: [number, number][] = [];
  rms.forEach((value, bin) => {
    if (value <= threshold) return;
    const last = runs.at(-1);
    if (last && last[1] === bin - 1) last[1] = bin;
    else runs.push([bin, bin]);
  });
  return runs;
}

function filesNamed(root: string, name: string): string[] {
  return readdirSync(root, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile() && entry.name === name)
    .map((entry) => path.join(entry.parentPath, entry.name));
}

let home: IsolatedHome;
let standIn: RunningStandIn;
let bridge: RunningBridge;
const pageLog: string[] = [];

// What the run left behind, read by the checks below.
interface RunFacts {
  manifest: ChannelChunkManifest;
  mixChunkHashes: Map<string, string>;
  transcribed: StepOutput<WordJson[]>;
  volume: StepOutput;
  labelled: WordJson[];
  record: Transcript;
  chunkRows: AudioChunkRow[];
  requests: StandInRequest[];
}
let run: RunFacts;

beforeAll(async () => {
  home = await isolatedHome('kivaro-recipe-e2e-');
  const media = path.join(home.root, 'media');
  await mkdir(media, { recursive: true });
  const recording = path.join(media, 'Hearing 1.trm');
  fourChannelRecording(recording);

  standIn = await startInferenceStandIn({ token: REPLICATE_TOKEN });
  await standIn.script({ words: CHUNK_WORDS });
  bridge = await startBridge({
    ...home.bridgeOptions,
    // KIV_DEBUG turns the native log on, into a file too, so the token check reads every line.
    env: { ...home.bridgeOptions.env, KIV_INFERENCE_BASE_URL: standIn.baseUrl, KIV_DEBUG: '1' },
  });

  // The page's bridge module picks its transport from `window` when it loads:
  // a page served by the bridge, with the run's token in its address.
  vi.stubGlobal('window', {
    location: { search: `?token=${encodeURIComponent(bridge.token)}&fileKey=${encodeURIComponent(bridge.fileKey)}` },
    fetch: (input: string, init: RequestInit) => fetch(new URL(input, bridge.origin), init),
  });
  for (const method of ['log', 'info', 'warn', 'error'] as const) {
    vi.spyOn(console, method).mockImplementation((...args: unknown[]) => {
      pageLog.push(args.map((arg) => (typeof arg === 'string' ? arg : inspect(arg, { depth: null }))).join(' '));
    });
  }

  const commands = await import('../core/desktopCommands');
  const { createStepInput } = await import('../recipes/stepContract');
  const { ChunkManifestToChannelSplitAdapter, MultiTrmChannelChunkerStep } = await import('../recipes/steps/channelChunker');
  const { ChannelVolumeAnalysisStep } = await import('../recipes/steps/channelVolume');
  const { ChannelSplitToAudioLocationAdapter } = await import('../recipes/steps/locationAdapters');
  const { WhisperXTranscriptionChunkedStep } = await import('../recipes/steps/whisperxChunked');
  const { ChannelBasedSpeakerAssignmentStep } = await import('../recipes/steps/channelSpeakers');
  const { SaveTranscriptStep } = await import('../recipes/steps/saveTranscript');

  // A segment length of 600 s in the settings must not re-cut the chunker's 900-second chunks.
  await commands.updateUserSettings({
    email: null,
    replicateToken: REPLICATE_TOKEN,
    hfToken: HF_TOKEN,
    defaultPromptId: null,
    debugConsole: false,
    exportTemplate: null,
    exportTemplateWord: null,
    exportBlankLineBetweenParagraphs: false,
    splitTrmChannels: true,
    enableChunking: true,
    prioritizeFirst20m: true,
    segmentSeconds: 600,
    defaultRecipeId: null,
    enableSummariesGlossary: false,
    guessSpeakerNames: false,
    regexRecipesJson: null,
  });

  const transcriptId = await commands.processAudioFiles({
    files: [recording],
    metadata: { knownSpeakers: [] } as unknown as Parameters<typeof commands.processAudioFiles>[0]['metadata'],
    copySourceAudioToLibrary: false,
    skipTrmBackgroundSplit: true,
  });

  // As the engine does: each step takes the previous one's data and the
  // run's metadata as merged so far. No emit function, so the steps store
  // their progress and words themselves.
  const runMetadata: StepMetadata = {};
  const runStep = async <T,>(step: RecipeStep, data: unknown): Promise<StepOutput<T>> => {
    const output = await step.run(createStepInput(data, { metadata: { ...runMetadata }, stepId: step.id, executionId: transcriptId }));
    if (!output.success) throw new Error(`${step.id} failed: ${output.error}\n--- bridge output ---\n${bridge.output()}`);
    Object.assign(runMetadata, output.metadata ?? {});
    return output as StepOutput<T>;
  };

  const imported = await commands.getTranscript(transcriptId);
  const location = { filePath: imported!.fileUrl!, fileName: 'Hearing 1.trm', fileSize: 0, format: 'trm', createdAt: new Date() };
  const chunked = await runStep<ChannelChunkManifest>(new MultiTrmChannelChunkerStep(), [location]);
  const manifest = chunked.data;
  // Both read now: the transcription deletes each mix chunk it has done, and
  // a read of the chunk rows that finds a file missing drops them all.
  const chunkRows = await commands.getAudioChunks(transcriptId);
  const mixChunkHashes = new Map(manifest.mixChunkPaths.map((file) => [path.basename(file), sha256(file)]));
  const split = await runStep(new ChunkManifestToChannelSplitAdapter(), manifest);
  const volume = await runStep(new ChannelVolumeAnalysisStep(), split.data);
  const mixLocation = await runStep(new ChannelSplitToAudioLocationAdapter(), volume.data);
  const transcribed = await runStep<WordJson[]>(new WhisperXTranscriptionChunkedStep({ segmentSeconds: 900, concurrency: 2 }), mixLocation.data);
  const labelled = await runStep<WordJson[]>(new ChannelBasedSpeakerAssignmentStep(), transcribed.data);
  await runStep(new SaveTranscriptStep(), labelled.data);

  run = {
    manifest,
    mixChunkHashes,
    transcribed,
    volume,
    labelled: labelled.data,
    record: (await commands.getTranscript(transcriptId))!,
    chunkRows,
    requests: await standIn.requests(),
  };
}, RUN_LIMIT_MS);

afterAll(async () => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  await bridge?.stop();
  await standIn?.stop();
  await home?.remove();
});

describe('the pipeline steps on a four-channel recording of 1000 s, through the bridge and the inference stand-in', () => {
  it('splits the recording and stores its chunks: the mix (−1) and four channels, 0–900 and 900–1000', () => {
    const { manifest, record, chunkRows } = run;
    expect(manifest.totalDurationSec).toBeCloseTo(TOTAL_SEC, 1);
    expect(manifest.mixChunkPaths.map((file) => path.basename(file))).toEqual(['chunk_000.mp3', 'chunk_001.mp3']);
    expect(manifest.channelChunkPaths.map((files) => files.length)).toEqual([2, 2, 2, 2]);
    // Five different tracks, each cut in two.
    expect(new Set([...manifest.mixChunkPaths, ...manifest.channelChunkPaths.flat()]).size).toBe(10);
    // The split points the record at its mix.
    expect(record.fileUrl).toMatch(/all_mix\.mp3$/);
    expect(record.channelFiles).toBeTruthy();

    const end = manifest.totalDurationSec;
    const rows = [...chunkRows].sort((a, b) => a.channelIndex - b.channelIndex || a.chunkIndex - b.chunkIndex);
    expect(rows.map((row) => [row.channelIndex, row.chunkIndex, row.globalStartSec, row.globalEndSec, row.durationSec])).toEqual(
      [-1, 0, 1, 2, 3].flatMap((channel) => [
        [channel, 0, 0, 900, 900],
        [channel, 1, 900, end, end - 900],
      ]),
    );
    const tracks = [manifest.mixChunkPaths, ...manifest.channelChunkPaths];
    expect(rows.map((row) => row.filePath)).toEqual(tracks.flat());
  });

  it('transcribes the mix chunk by chunk onto one timeline, the second chunk 900 s on', () => {
    const { transcribed, record, manifest } = run;
    expect(transcribed.data.map((word) => [word.word, word.start, word.end, word.tokenOrigin])).toEqual([
      ['may', 0, 0.4, 'whisperx'],
      ['it', 0.5, 0.9, 'whisperx'],
      ['please', 1, 1.4, 'whisperx'],
      ['the', 900, 900.4, 'whisperx'],
      ['court', 900.5, 900.9, 'whisperx'],
      ['resumes', 901, 901.4, 'whisperx'],
    ]);
    expect(transcribed.metadata).toMatchObject({ chunkCount: 2, segmentSeconds: 900, durationSec: manifest.totalDurationSec });
    // A provisional and a final row per prediction, under one key each.
    const usage = transcribed.metadata!.aiUsage as { idempotencyKey: string; costUsd: number | null }[];
    expect(usage).toHaveLength(4);
    expect(new Set(usage.map((row) => row.idempotencyKey)).size).toBe(2);

    const progress = JSON.parse(record.chunkProgress!) as ChunkProgressEntry[];
    expect(progress).toEqual([
      { chunkIndex: 0, startSec: 0, endSec: 900, status: 'COMPLETED', artifactPath: manifest.mixChunkPaths[0], wordCount: 3, error: null },
      { chunkIndex: 1, startSec: 900, endSec: Math.ceil(manifest.totalDurationSec), status: 'COMPLETED', artifactPath: manifest.mixChunkPaths[1], wordCount: 3, error: null },
    ]);
    // A transcribed chunk's file goes; the channel chunks stay for playback.
    expect(manifest.mixChunkPaths.filter((file) => existsSync(file))).toEqual([]);
    expect(manifest.channelChunkPaths.flat().every((file) => existsSync(file))).toBe(true);
  });

  it('stores each channel’s loudness over both chunks and the overtalk of channels 0 and 1', () => {
    const { record, volume, manifest } = run;
    const entries = JSON.parse(record.channelVolumeData!) as ChannelVolumeEntry[];
    // The first chunk's 200 bins span 4.5 s each; the 100-second second chunk
    // is brought to bins of the same width (22 of them), so the series lays
    // evenly over the whole recording.
    const secondChunkBins = Math.round((manifest.totalDurationSec - 900) / (900 / BINS_PER_CHUNK));
    const binCount = BINS_PER_CHUNK + secondChunkBins;
    expect(entries.map((entry) => [entry.ch, entry.rms.length])).toEqual([0, 1, 2, 3].map((ch) => [ch, binCount]));
    expect(entries.map((entry) => loudRuns(entry.rms))).toEqual([
      [[0, 13]], // 0–60 s
      [
        [6, 19], // 30–88 s
        [195, binCount - 1], // 880 s to the end
      ],
      [[133, 155]], // 600–700 s
      [],
    ]);

    const width = manifest.totalDurationSec / binCount;
    const regions = JSON.parse(record.overtalkRegions!) as OvertalkRegion[];
    expect(regions).toHaveLength(1);
    expect(regions[0].channels).toEqual([0, 1]);
    expect(regions[0].start).toBeCloseTo(6 * width, 6);
    expect(regions[0].end).toBeCloseTo(14 * width, 6);
    expect(volume.metadata).toMatchObject({ channelCount: 4, durationSec: manifest.totalDurationSec, overtalkRegions: regions });
  });

  it('labels each word with the loudest channel at its time and saves the words', () => {
    const { labelled, record } = run;
    // The bins are laid over the recording's length: the first chunk's words
    // fall in the first bins, where channel 0 sounds, the second chunk's
    // (900 s on) in the last ones, where channel 1 does.
    expect(labelled.map((word) => [word.word, word.speaker, word.channel])).toEqual([
      ['may', 'CHANNEL_0', 0],
      ['it', 'CHANNEL_0', 0],
      ['please', 'CHANNEL_0', 0],
      ['the', 'CHANNEL_1', 1],
      ['court', 'CHANNEL_1', 1],
      ['resumes', 'CHANNEL_1', 1],
    ]);
    expect(record.status).toBe('COMPLETED');
    expect(JSON.parse(record.rawJson!)).toEqual(labelled);
    expect(record.fullText).toBe('may it please the court resumes');
    expect(record.matchPercent).toBe('6');
    expect([record.wordCountInitial, record.wordCountFinal]).toEqual([6, 6]);
  });

  it('uploads each mix chunk once and creates and polls its prediction with the user’s token', async () => {
    const { requests, mixChunkHashes } = run;
    const { whisperxModelVersion } = await import('../recipes/whisperxConfig');
    const uploads = requests.filter((request) => request.method === 'POST' && request.target === '/v1/files');
    expect(uploads.map((upload) => upload.parts.map((part) => [part.name, part.fileName])).sort()).toEqual([
      [['content', 'chunk_000.mp3']],
      [['content', 'chunk_001.mp3']],
    ]);
    // The very bytes of the mix chunks, not of a channel's chunk of the same name.
    for (const upload of uploads) expect(upload.parts[0].sha256).toBe(mixChunkHashes.get(upload.parts[0].fileName));

    const creations = requests.filter((request) => request.method === 'POST' && request.target === '/v1/predictions');
    expect(creations).toHaveLength(2);
    for (const creation of creations) {
      expect(creation.json).toMatchObject({ version: whisperxModelVersion(), input: { huggingface_access_token: '<redacted>' } });
    }
    const audioUrls = creations.map((creation) => (creation.json as { input: { audio_file: string } }).input.audio_file);
    expect(new Set(audioUrls).size).toBe(2);
    for (const url of audioUrls) expect(url).toMatch(new RegExp(`^${standIn.baseUrl}/v1/files/f\\d+$`));
    expect(requests.filter((request) => request.method === 'GET' && request.target.startsWith('/v1/predictions/')).length).toBeGreaterThanOrEqual(4);

    expect(requests.map((request) => request.headers.authorization)).toEqual(requests.map(() => 'Token <accepted>'));
  });

  it('keeps both tokens out of the bridge’s log and the steps’ log lines', () => {
    const logFiles = filesNamed(home.root, 'kivaro.log');
    expect(logFiles).toHaveLength(1);
    const nativeLog = readFileSync(logFiles[0], 'utf8') + bridge.output();
    // The log saw the run, so its silence about the tokens means something.
    expect(nativeLog).toContain('split_audio_channels');
    expect(pageLog.join('\n')).toContain('[whisperx-transcription-chunked]');
    for (const token of [REPLICATE_TOKEN, HF_TOKEN]) {
      expect(nativeLog.includes(token), 'a token in the bridge log').toBe(false);
      expect(pageLog.some((line) => line.includes(token)), 'a token in a step log line').toBe(false);
    }
  });
});
