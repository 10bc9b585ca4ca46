import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type FakeRecipeDesk, fakeRecipeDesk } from '../../testing';
import { type ChannelChunkManifest, createStepInput } from '../stepContract';
import { ChunkManifestToChannelSplitAdapter, MultiTrmChannelChunkerStep } from './channelChunker';

let desk: FakeRecipeDesk;

beforeEach(() => {
  vi.useFakeTimers();
  for (const method of ['log', 'info', 'warn', 'error'] as const) vi.spyOn(console, method).mockImplementation(() => {});
  desk = fakeRecipeDesk();
  desk.addTranscript({ id: 't1' });
});
afterEach(() => {
  vi.useRealTimers();
});

const chunk = (data: unknown, run: { executionId?: string } = { executionId: 't1' }) =>
  new MultiTrmChannelChunkerStep().run(createStepInput(data, { executionId: run.executionId, stepId: 'multi-trm-channel-chunker' }));

const rowsOf = (channelIndex: number) =>
  desk
    .audioChunks('t1')
    .filter((row) => row.channelIndex === channelIndex)
    .map((row) => [row.chunkIndex, row.globalStartSec, row.globalEndSec, row.durationSec]);

describe('the chunker picks its input', () => {
  it.each<[string, unknown, string[], number, number]>([
    ['recordings only, other audio ignored', ['/rec/b.trm', { filePath: '/rec/a.TRM' }, '/rec/extra.mp3'], ['/rec/a.TRM', '/rec/b.trm'], 2, 0],
    ['generic audio when there is no recording', [{ filePath: '/rec/talk.wav' }], ['/rec/talk.wav'], 0, 1],
  ])('%s', async (_, data, split, trmCount, genericFileCount) => {
    for (const item of data as unknown[]) desk.addAudio(typeof item === 'string' ? item : (item as { filePath: string }).filePath, 100);
    const output = await chunk(data);
    expect(output.success).toBe(true);
    expect(desk.calls('split_audio_channels').map((args) => args.filePath)).toEqual(split);
    expect(output.metadata).toMatchObject({ trmCount, genericFileCount });
  });

  it.each<[string, unknown]>([
    ['an empty list', []],
    ['no list at all', { filePath: '/rec/a.trm' }],
    ['only unsupported files', ['/rec/notes.txt', '/rec/a.trm.bak']],
  ])('fails on %s with an empty manifest', async (_, data) => {
    const output = await chunk(data);
    expect(output.error).toBe('No TRM or supported audio files provided');
    expect(output.data).toEqual({ totalDurationSec: 0, mixChunkPaths: [], channelChunkPaths: [[], [], [], []], transcriptId: 't1' });
    expect(desk.calls('split_audio_channels')).toEqual([]);
  });

  it('gives a stereo file its two tracks and the mix for the two missing channels', async () => {
    desk.addAudio('/rec/stereo.wav', 120);
    desk.addAudio('/out/all.mp3', 120);
    desk.addAudio('/out/left.mp3', 120);
    desk.addAudio('/out/right.mp3', 120);
    desk.answerSplit('/rec/stereo.wav', { all: '/out/all.mp3', channels: ['/out/left.mp3', '/out/right.mp3'], channelCount: 2 });
    const output = await chunk(['/rec/stereo.wav']);
    expect(desk.calls('segment_audio_file').map((args) => args.filePath)).toEqual([
      '/out/all.mp3',
      '/out/left.mp3',
      '/out/right.mp3',
      '/out/all.mp3',
      '/out/all.mp3',
    ]);
    expect((output.data as ChannelChunkManifest).channelChunkPaths.map((files) => files.length)).toEqual([1, 1, 1, 1]);
  });

  it('joins several generic files before probing and splitting them once', async () => {
    desk.addAudio('/rec/2.mp3', 500);
    desk.addAudio('/rec/1.mp3', 700);
    const output = await chunk(['/rec/2.mp3', '/rec/1.mp3']);
    expect(desk.calls('concatenate_audio_files')[0]).toEqual({ filePaths: ['/rec/1.mp3', '/rec/2.mp3'] });
    expect(desk.calls('split_audio_channels')).toHaveLength(1);
    expect(output.data).toMatchObject({ totalDurationSec: 1200 });
  });
});

describe('the chunk timeline', () => {
  it('cuts a 2000 s total at 900 s into the same three stretches for the mix and each channel', async () => {
    desk.addAudio('/rec/a.trm', 1200);
    desk.addAudio('/rec/b.trm', 800);
    const output = await chunk(['/rec/b.trm', '/rec/a.trm']);
    const expected = [
      [0, 0, 900, 900],
      [1, 900, 1800, 900],
      [2, 1800, 2000, 200],
    ];
    for (const channel of [-1, 0, 1, 2, 3]) expect(rowsOf(channel)).toEqual(expected);
    // The recordings are joined in sorted order, mix first, before cutting.
    expect(desk.calls('concatenate_audio_files')[0]).toEqual({ filePaths: ['/rec/a.trm.split/all.mp3', '/rec/b.trm.split/all.mp3'] });
    expect(desk.calls('segment_audio_file')[0]).toMatchObject({ segmentSeconds: 900, transcriptId: 't1' });
    const manifest = output.data as ChannelChunkManifest;
    expect(manifest.totalDurationSec).toBe(2000);
    expect(manifest.mixChunkPaths).toHaveLength(3);
    // The joined full-length tracks the chunks were cut from.
    expect(manifest.allMixPath).toBe('/tmp/kiv_concat/all+all.mp3');
    expect(manifest.channelPaths).toEqual([0, 1, 2, 3].map((n) => `/tmp/kiv_concat/ch${n}+ch${n}.mp3`));
    expect(desk.audioChunks('t1').every((row) => row.sourceFile === null)).toBe(true);
    expect(output.metadata).toEqual({ trmCount: 2, genericFileCount: 0, totalDurationSec: 2000, mixChunkCount: 3, channelChunkCounts: [3, 3, 3, 3] });
  });

  it('names the split tracks of a single recording as its full-length tracks', async () => {
    desk.addAudio('/rec/a.trm', 1000);
    const manifest = (await chunk(['/rec/a.trm'])).data as ChannelChunkManifest;
    expect(manifest.allMixPath).toBe('/rec/a.trm.split/all.mp3');
    expect(manifest.channelPaths).toEqual([0, 1, 2, 3].map((n) => `/rec/a.trm.split/ch${n}.mp3`));
    expect(manifest.mixChunkPaths).toEqual(['/rec/a.trm.split/all.mp3.chunks/chunk_000.mp3', '/rec/a.trm.split/all.mp3.chunks/chunk_001.mp3']);
  });

  it('ends every chunk a full length after its start when the probe gives no duration', async () => {
    desk.addAudio('/rec/a.trm', 2000, { probeWithoutDuration: true });
    await chunk(['/rec/a.trm']);
    const expected = [
      [0, 0, 900, 900],
      [1, 900, 1800, 900],
      [2, 1800, 2700, 900],
    ];
    for (const channel of [-1, 0, 1, 2, 3]) expect(rowsOf(channel)).toEqual(expected);
    expect(desk.audioChunks('t1').every((row) => row.durationSec > 0)).toBe(true);
  });

  it('stores nothing without an execution id and names no transcript', async () => {
    desk.addAudio('/rec/a.trm', 100);
    const output = await chunk(['/rec/a.trm'], {});
    expect(desk.calls('save_audio_chunks')).toEqual([]);
    expect((output.data as ChannelChunkManifest).transcriptId).toBe('');
    expect(desk.calls('split_audio_channels')[0]).not.toHaveProperty('transcriptId');
  });
});

describe('the chunker in flight', () => {
  it('probes at most 3 and splits at most 2 recordings at once, the manifest in sorted order whatever the finishing order', async () => {
    const names = ['e', 'c', 'a', 'd', 'b'];
    for (const name of names) desk.addAudio(`/rec/${name}.trm`, 60);
    desk.hold('ffprobe_audio').hold('split_audio_channels');
    const pending = chunk(names.map((name) => `/rec/${name}.trm`));
    await vi.advanceTimersByTimeAsync(0);
    expect(desk.waiting('ffprobe_audio')).toBe(3);
    desk.release('ffprobe_audio', { all: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(desk.waiting('split_audio_channels')).toBe(2);
    desk.release('split_audio_channels', { all: true });
    const output = await pending;
    expect(desk.peakInFlight('ffprobe_audio')).toBe(3);
    expect(desk.peakInFlight('split_audio_channels')).toBe(2);
    expect(desk.calls('concatenate_audio_files')[0].filePaths).toEqual(['a', 'b', 'c', 'd', 'e'].map((n) => `/rec/${n}.trm.split/all.mp3`));
    expect((output.data as ChannelChunkManifest).totalDurationSec).toBe(300);
  });

  it('cuts the four channel lists at the same time', async () => {
    desk.addAudio('/rec/a.trm', 100);
    desk.hold('segment_audio_file');
    const pending = chunk(['/rec/a.trm']);
    await vi.advanceTimersByTimeAsync(0);
    expect(desk.waiting('segment_audio_file')).toBe(1);
    desk.release('segment_audio_file');
    await vi.advanceTimersByTimeAsync(0);
    expect(desk.waiting('segment_audio_file')).toBe(4);
    desk.release('segment_audio_file', { all: true });
    await pending;
  });
});

describe('the chunker on failure', () => {
  it.each<[string, (desk: FakeRecipeDesk) => void, string]>([
    ['a failing split', (d) => d.fail('split_audio_channels', 'ffmpeg all-mix WAV exited with error'), 'ffmpeg all-mix WAV exited with error'],
    ['a failing cut', (d) => d.fail('segment_audio_file', 'ffmpeg segment exited with error'), 'ffmpeg segment exited with error'],
    ['a split of generic audio without a mix', (d) => d.answerSplit('/rec/a.mp3', { channels: ['/x/0.mp3'] }), 'split_audio_channels returned no combined mix path'],
  ])('%s gives its error and an empty manifest', async (_, arrange, error) => {
    desk.addAudio('/rec/a.mp3', 100);
    arrange(desk);
    const output = await chunk(['/rec/a.mp3']);
    expect(output.error).toBe(error);
    expect(output.data).toEqual({ totalDurationSec: 0, mixChunkPaths: [], channelChunkPaths: [[], [], [], []], transcriptId: 't1' });
  });

  it('goes on when the chunk rows cannot be stored', async () => {
    desk.addAudio('/rec/a.trm', 100);
    desk.fail('save_audio_chunks', 'database is locked');
    const output = await chunk(['/rec/a.trm']);
    expect(output.success).toBe(true);
    expect(console.warn).toHaveBeenCalledWith(expect.stringContaining('[multi-trm-channel-chunker]'), 'database is locked');
  });
});

describe('the manifest as a channel split', () => {
  const adapt = (manifest: ChannelChunkManifest) => new ChunkManifestToChannelSplitAdapter().run(createStepInput(manifest, { executionId: 't1' }));

  it.each<[string, ChannelChunkManifest, string, string[]]>([
    ['presents the full-length tracks the chunks were cut from',
      { totalDurationSec: 2000, mixChunkPaths: ['/m/0.mp3', '/m/1.mp3'], channelChunkPaths: [['/c0/0.mp3'], ['/c1/0.mp3'], ['/c2/0.mp3', '/c2/1.mp3'], ['/c3/0.mp3']], transcriptId: 't1', allMixPath: '/m.mp3', channelPaths: ['/c0.mp3', '/c1.mp3', '/c2.mp3', '/c3.mp3'] },
      '/m.mp3', ['/c0.mp3', '/c1.mp3', '/c2.mp3', '/c3.mp3']],
    ['takes the first chunks from a manifest that names no full-length tracks',
      { totalDurationSec: 2000, mixChunkPaths: ['/m/0.mp3', '/m/1.mp3'], channelChunkPaths: [['/c0/0.mp3'], ['/c1/0.mp3'], ['/c2/0.mp3', '/c2/1.mp3'], ['/c3/0.mp3']], transcriptId: 't1' },
      '/m/0.mp3', ['/c0/0.mp3', '/c1/0.mp3', '/c2/0.mp3', '/c3/0.mp3']],
    ['gives empty texts for empty lists',
      { totalDurationSec: 0, mixChunkPaths: [], channelChunkPaths: [[], [], [], []], transcriptId: '' }, '', ['', '', '', '']],
  ])('%s', async (_, manifest, allMixPath, channelPaths) => {
    const output = await adapt(manifest);
    expect(output.success).toBe(true);
    expect(output.data).toEqual({ allMixPath, channelPaths, probe: { format: { duration: manifest.totalDurationSec } } });
    expect(output.metadata).toEqual({
      totalDurationSec: manifest.totalDurationSec,
      mixChunkPaths: manifest.mixChunkPaths,
      channelChunkPaths: manifest.channelChunkPaths,
      transcriptId: manifest.transcriptId,
      allMixPath,
      channelPaths,
    });
  });
});
