import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type FakeRecipeDesk, fakeRecipeDesk, fakeNative } from '../testing';
import { createDesktopMetadataSink } from './metadataSink';
import type { MetadataEvent } from './stepContract';
import { asrIdempotencyKey } from './usage';
import { desktopUsageTraceSink, setUsageTraceSink } from './usageTrace';

const context = { transcriptId: 't1', stepId: 'whisperx-transcription-chunked', executionId: 't1' };
const NOW = Date.parse('2026-03-02T09:00:00Z');

let desk: FakeRecipeDesk;
let traces: string[];

beforeEach(() => {
  vi.useFakeTimers({ now: NOW, toFake: ['Date'] });
  vi.spyOn(console, 'info').mockImplementation(() => {});
  traces = [];
  setUsageTraceSink((line) => {
    traces.push(line);
  });
  desk = fakeRecipeDesk();
  desk.addTranscript({ id: 't1' });
});
afterEach(() => {
  setUsageTraceSink(desktopUsageTraceSink);
  vi.useRealTimers();
});

const handle = (event: MetadataEvent) => createDesktopMetadataSink().handle(event, context);
const milestone = (name: string) => ({ id: 't1', eventJson: JSON.stringify({ kind: 'timing.milestone', value: { name, at: NOW, deltaFromCreatedMs: 0 } }) });
const timing = (event: unknown) => ({ id: 't1', eventJson: JSON.stringify(event) });
/** The calls the sink made, in order, as [command, args]. */
const written = () => fakeNative.calls.filter((call) => call.command !== 'get_transcript').map((call) => [call.command, call.args]);

const usageRow = (predictionId: string, costUsd: number) => ({
  idempotencyKey: asrIdempotencyKey('t1', context.stepId, predictionId),
  kind: 'ASR',
  provider: 'replicate',
  model: 'whisperx',
  costUsd,
  createdAt: '2026-03-02T09:00:00.000Z',
  metadata: { replicate: { predictionId } },
});

const words = [
  { start: 0, end: 1, word: 'a' },
  { start: 1, end: 2, word: 'b' },
  { start: 2, end: 3, word: 'c' },
];

describe('the desktop metadata sink', () => {
  it('is called "desktop-metadata"', () => {
    expect(createDesktopMetadataSink().id).toBe('desktop-metadata');
  });

  it.each<[string, MetadataEvent, Array<[string, unknown]>]>([
    [
      'chunk progress with a completed chunk, then the first-chunk milestone',
      { kind: 'transcript.chunkProgress', value: [{ chunkIndex: 0, status: 'PENDING' }, { chunkIndex: 1, status: 'completed' }] },
      [
        ['update_transcript_chunk_progress', { id: 't1', chunkProgress: JSON.stringify([{ chunkIndex: 0, status: 'PENDING' }, { chunkIndex: 1, status: 'completed' }]) }],
        ['append_transcript_timing_event', milestone('transcription.firstChunk')],
      ],
    ],
    [
      'chunk progress without a completed chunk, no milestone',
      { kind: 'transcript.chunkProgress', value: [{ chunkIndex: 0, status: 'RUNNING' }] },
      [['update_transcript_chunk_progress', { id: 't1', chunkProgress: JSON.stringify([{ chunkIndex: 0, status: 'RUNNING' }]) }]],
    ],
    [
      'three words: texts, the count as match percent, the counts',
      { kind: 'transcript.words', value: words },
      [
        ['update_transcript_data', { id: 't1', fullText: 'a b c', rawJson: JSON.stringify(words), renderedText: 'a b c' }],
        ['update_transcript_match_percent', { id: 't1', matchPercent: '3' }],
        ['update_transcript_word_counts', { id: 't1', initial: 3, finalCount: 3 }],
      ],
    ],
    [
      'no words',
      { kind: 'transcript.words', value: [] },
      [
        ['update_transcript_data', { id: 't1', fullText: '', rawJson: '[]', renderedText: '' }],
        ['update_transcript_match_percent', { id: 't1', matchPercent: '0' }],
        ['update_transcript_word_counts', { id: 't1', initial: 0, finalCount: 0 }],
      ],
    ],
    [
      'a file URL, then the playable milestone',
      { kind: 'audio.fileUrl', value: '/rec/all.mp3' },
      [
        ['update_transcript_file_url', { id: 't1', fileUrl: '/rec/all.mp3' }],
        ['append_transcript_timing_event', milestone('audio.playable')],
      ],
    ],
    ['channel files', { kind: 'audio.channelFiles', value: { allMixPath: '/m.mp3' } }, [['update_transcript_channel_files', { id: 't1', channelFiles: '{"allMixPath":"/m.mp3"}' }]]],
    ['a probe', { kind: 'audio.probe', value: { format: { duration: '1' } } }, [['update_transcript_audio_analysis', { id: 't1', audioAnalysis: '{"format":{"duration":"1"}}' }]]],
    ['a duration', { kind: 'audio.duration', value: 12 }, []],
    ['a channel configuration', { kind: 'audio.channelConfig', value: [{ ch: 0 }] }, [['update_transcript_channel_config', { id: 't1', channelConfig: '[{"ch":0}]' }]]],
    ['mix peaks', { kind: 'peaks.mix', value: { bins: 2 } }, []],
    [
      'channel peaks, then the first-peaks milestone',
      { kind: 'peaks.channels', value: { '0': { bins: 2 } } },
      [
        ['update_transcript_channel_peaks', { id: 't1', channelPeaksJson: '{"0":{"bins":2}}' }],
        ['append_transcript_timing_event', milestone('peaks.first')],
      ],
    ],
    ['overtalk regions', { kind: 'overtalk.regions', value: [{ start: 1, end: 2, channels: [0, 1] }] }, [['update_transcript_overtalk_regions', { id: 't1', overtalkRegions: '[{"start":1,"end":2,"channels":[0,1]}]' }]]],
    ['a step timing', { kind: 'timing.step', value: { stepId: 's' } }, [['append_transcript_timing_event', timing({ kind: 'timing.step', value: { stepId: 's' } })]]],
    ['a job timing', { kind: 'timing.job', value: { jobId: 'j' } }, [['append_transcript_timing_event', timing({ kind: 'timing.job', value: { jobId: 'j' } })]]],
    ['a milestone', { kind: 'timing.milestone', value: { name: 'm', at: 5 } }, [['append_transcript_timing_event', timing({ kind: 'timing.milestone', value: { name: 'm', at: 5 } })]]],
    ['a telemetry entry', { kind: 'telemetry.append', value: { key: 'k', payload: { n: 1 } } }, [['append_transcript_timing_event', timing({ key: 'k', payload: { n: 1 } })]]],
    ['an unknown kind', { kind: 'audio.somethingElse', value: 1 }, []],
  ])('%s', async (_, event, calls) => {
    await handle(event);
    expect(written()).toEqual(calls);
  });

  it('ends an event at a failing write and lets the error out', async () => {
    desk.fail('update_transcript_data', 'database is locked');
    await expect(handle({ kind: 'transcript.words', value: words })).rejects.toBe('database is locked');
    expect(desk.calls('update_transcript_match_percent')).toEqual([]);
  });

  it('ignores a failing file-URL write and still records the milestone', async () => {
    desk.fail('update_transcript_file_url', 'database is locked');
    await handle({ kind: 'audio.fileUrl', value: '/rec/all.mp3' });
    expect(desk.calls('append_transcript_timing_event')).toEqual([milestone('audio.playable')]);
  });

  it('keeps one ledger row for one usage event delivered twice, and traces each write', async () => {
    const row = usageRow('pred_1', 0.01);
    await handle({ kind: 'usage.aiEvent', value: row });
    await handle({ kind: 'usage.aiEvent', value: row });
    await vi.waitFor(() => expect(desk.calls('append_transcript_timing_event')).toHaveLength(2));
    expect(desk.ledgerRows('t1')).toEqual([expect.objectContaining({ idempotencyKey: row.idempotencyKey, costUsd: 0.01, stepIdSnapshot: context.stepId })]);
    expect(desk.transcript('t1')).toMatchObject({ totalAiCostUsd: 0.01, costByStageJson: JSON.stringify({ 'audio-to-text': 0.01 }) });
    expect(desk.timingEvents('t1')).toEqual([
      { kind: 'usage.trace', value: { phase: 'ledger_sink', totalAiCostUsd: 0.01, eventCount: 1, at: NOW } },
      { kind: 'usage.trace', value: { phase: 'ledger_sink', totalAiCostUsd: 0.01, eventCount: 1, at: NOW } },
    ]);
    expect(traces.filter((line) => line.includes('writing usage ledger from usage.aiEvent'))).toHaveLength(2);
  });

  it.each([
    ['a row without its key', { kind: 'ASR', provider: 'replicate' }, '{"rawKeys":["kind","provider"]}'],
    ['a value that is not an object', 'oops', '{"rawKeys":[]}'],
  ])('skips %s and traces its keys', async (_, value, data) => {
    await handle({ kind: 'usage.aiEvent', value });
    expect(desk.calls('update_transcript_usage_ledger')).toEqual([]);
    expect(traces).toEqual([
      `[kiv:usage] ledger_sink transcript=t1 step=${context.stepId} — usage.aiEvent could not be parsed — skipped ${data}`,
    ]);
  });

  it('never lets a failed ledger write out', async () => {
    desk.fail('update_transcript_usage_ledger', 'disk full');
    await expect(handle({ kind: 'usage.aiEvent', value: usageRow('pred_1', 0.01) })).resolves.toBeUndefined();
    expect(traces.at(-1)).toContain('update_transcript_usage_ledger failed {"error":"disk full"}');
  });
});
