import { describe, expect, it } from 'vitest';
import {
  aiUsageCell, formatPipelineActivityLine, jobTimingEvent, libraryCounts, nextActivityLogs, sourceAudioPath, visibleTranscripts, wordsCell,
} from './libraryModel';

// The library as loaded: newest first.
const library = [
  { id: 'e', filename: 'Sentencing.mp3', status: 'PROCESSING', createdAt: '2026-03-05T10:00:00+00:00' },
  { id: 'd', filename: 'bail hearing.trm', status: 'ERROR', createdAt: '2026-03-04T10:00:00+00:00' },
  { id: 'c', filename: 'Arraignment.wav', status: 'COMPLETED', createdAt: '2026-03-03T10:00:00+00:00' },
  { id: 'b', filename: 'arraignment-2.wav', status: 'CONVERTING_AUDIO', createdAt: '2026-03-03T10:00:00+00:00' },
  { id: 'a', filename: 'Plea.m4a', status: 'completed', createdAt: '2026-03-01T10:00:00+00:00' },
  { id: 'f', filename: 'Trial day 1.trm', status: 'AUDIO_ONLY', createdAt: '2026-02-01T10:00:00+00:00' },
];

describe('the shown rows', () => {
  it.each([
    ['the default: every row, newest first', '', 'all', 'date', 'desc', ['e', 'd', 'c', 'b', 'a', 'f']],
    ['oldest first, equal times keeping the loaded order', '', 'all', 'date', 'asc', ['f', 'a', 'c', 'b', 'd', 'e']],
    ['search ignores case', 'ARRAIGN', 'all', 'date', 'desc', ['c', 'b']],
    ['the filter matches the status exactly', '', 'COMPLETED', 'date', 'desc', ['c']],
    ['Converting shows only CONVERTING_AUDIO, not runs of the recipe runner', '', 'CONVERTING_AUDIO', 'date', 'desc', ['b']],
    ['search and filter together', 'trm', 'ERROR', 'date', 'desc', ['d']],
    ['by name, locale order ignoring case', '', 'all', 'name', 'asc', ['b', 'c', 'd', 'a', 'e', 'f']],
    ['by status, descending', '', 'all', 'status', 'desc', ['e', 'd', 'b', 'c', 'a', 'f']],
    ['nothing matches', 'zzz', 'all', 'date', 'desc', []],
  ] as const)('%s', (_, search, filter, key, direction, ids) => {
    expect(visibleTranscripts(library, search, filter, key, direction).map((t) => t.id)).toEqual(ids);
  });

  it('reads the database time text as UTC beside RFC 3339', () => {
    const mixed = [
      { id: 'old', filename: 'a', status: 'X', createdAt: '2026-03-01 09:00:00' },
      { id: 'new', filename: 'b', status: 'X', createdAt: '2026-03-01T09:30:00+00:00' },
      { id: 'mid', filename: 'c', status: 'X', createdAt: '2026-03-01 09:15:00' },
    ];
    expect(visibleTranscripts(mixed, '', 'all', 'date', 'desc').map((t) => t.id)).toEqual(['new', 'mid', 'old']);
  });

  it.each([
    ['the sample library', library, { total: 6, done: 1, working: 4, errors: 1 }],
    ['seven rows: one done, one failed, five at work', ['COMPLETED', 'ERROR', 'PROCESSING', 'AUDIO_ONLY', 'speaker-summary', 'completed', 'Error']
      .map((status) => ({ status })), { total: 7, done: 1, working: 5, errors: 1 }],
    ['an empty library', [], { total: 0, done: 0, working: 0, errors: 0 }],
  ])('counts each row once over the whole list: %s', (_, list, counts) => {
    // Only the exact "COMPLETED" is done and the exact "ERROR" an error; every other status is at work.
    expect(libraryCounts(list)).toEqual(counts);
    expect(counts.done + counts.working + counts.errors).toBe(counts.total);
  });
});

describe('row cells', () => {
  it.each([
    [{ wordCountFinal: 12, wordCountInitial: 10 }, '12'],
    [{ wordCountFinal: 0, wordCountInitial: 10 }, '10'],
    [{ wordCountFinal: null, wordCountInitial: 0 }, '--'],
  ])('words of %j', (counts, text) => {
    expect(wordsCell(counts)).toBe(text);
  });

  it.each([
    [{ totalAiCostUsd: 0.12345 }, '$0.1235'],
    [{ totalAiCostUsd: null, total_ai_cost_usd: 2 }, '$2.0000'],
    [{ totalAiCostUsd: 0, totalInputTokens: 1200 }, '1200↓ 0↑ tok'],
    [{ total_output_tokens: 7 }, '0↓ 7↑ tok'],
    [{}, '—'],
  ])('AI usage of %j', (fields, text) => {
    expect(aiUsageCell(fields as never)).toBe(text);
  });

  it.each([
    [{ fileUrl: '/a/x.mp3', channelFiles: null }, '/a/x.mp3'],
    [{ fileUrl: '/s/mix.mp3', sourceFilePath: '/in/Trial day 1.trm', channelFiles: JSON.stringify({ allMixPath: '/s/mix.mp3' }) }, '/in/Trial day 1.trm'],
    [{ fileUrl: '/a/x.mp3', sourceFilePath: ' ', channelFiles: null }, '/a/x.mp3'],
    [{ fileUrl: null, channelFiles: JSON.stringify({ allMixPath: '/s/mix.mp3', channelPaths: ['/s/c1.mp3'] }) }, '/s/mix.mp3'],
    [{ fileUrl: null, channelFiles: JSON.stringify({ channelPaths: ['/s/c1.mp3'] }) }, '/s/c1.mp3'],
    [{ fileUrl: null, channelFiles: 'nope' }, null],
  ])('source path of %j', (fields, path) => {
    expect(sourceAudioPath(fields)).toBe(path);
  });
});

describe('job events', () => {
  it.each([
    ['a finished job', { id: 'j1', kind: 'peaks', status: 'done', queuedAt: 100, startedAt: 150, endedAt: 400 },
      { jobId: 'j1', jobKind: 'peaks', queuedAt: 100, startedAt: 150, endedAt: 400, durationMs: 250, success: true }],
    ['a failed job without times', { status: 'FAILED' },
      { jobId: 'unknown', jobKind: 'unknown', queuedAt: 1000, startedAt: 1000, endedAt: 1000, durationMs: 0, success: false }],
    ['a cancelled job that never started', { id: 'j2', kind: 'ffprobe', status: 'cancelled', queuedAt: 10, startedAt: null, endedAt: 30 },
      { jobId: 'j2', jobKind: 'ffprobe', queuedAt: 10, startedAt: 10, endedAt: 30, durationMs: 20, success: false }],
  ] as const)('%s gives a timing.job event', (_, snapshot, value) => {
    const event = jobTimingEvent(snapshot as never, 1000);
    expect(event).toEqual({ kind: 'timing.job', value });
    expect(Object.keys((event as { value: object }).value)).toEqual(['jobId', 'jobKind', 'queuedAt', 'startedAt', 'endedAt', 'durationMs', 'success']);
  });

  it('gives nothing while the job runs', () => {
    expect(jobTimingEvent({ status: 'running' }, 0)).toBeNull();
  });
});

describe('activity lines of the debug rows', () => {
  const run = (fields: object) => ({ id: 't1', filename: 'Day.wav', status: 'AUDIO_ONLY', stepResults: null, chunkProgress: null, channelFiles: null, ...fields });

  it('gives a run its phase, headline and detail lines, and an ended run none', () => {
    expect(formatPipelineActivityLine(run({ status: 'CONVERTING_AUDIO' }), '09:00:00')).toBe(
      '[09:00:00] Day.wav: [A · Audio cleaning] · CONVERTING_AUDIO · Encoding / normalizing audio (often one MP3 per channel + a mix for WhisperX)',
    );
    expect(formatPipelineActivityLine(run({ status: 'COMPLETED' }), '09:00:00')).toBeNull();
  });

  it('adds a line when the change key moves, never the same line twice, and drops an ended run', () => {
    const first = nextActivityLogs({}, {}, [run({})], '09:00:00');
    expect(first.logs).toEqual({ t1: ['[09:00:00] Day.wav: [A · Audio cleaning] · AUDIO_ONLY'] });
    // The same record again: nothing changes, and the very same object comes back.
    expect(nextActivityLogs(first.logs, first.keys, [run({})], '09:00:03').logs).toBe(first.logs);
    const moved = nextActivityLogs(first.logs, first.keys, [run({ status: 'whisperx-transcription' })], '09:00:06');
    expect(moved.logs.t1).toHaveLength(2);
    const ended = nextActivityLogs(moved.logs, moved.keys, [run({ status: 'COMPLETED' })], '09:00:09');
    expect(ended.logs).toEqual({});
    expect(ended.keys).toEqual({});
  });

  it('keeps the last 18 lines', () => {
    let state = { logs: {}, keys: {} } as ReturnType<typeof nextActivityLogs>;
    for (let step = 0; step < 20; step++) state = nextActivityLogs(state.logs, state.keys, [run({ status: `adhoc_step_${step}` })], 't');
    expect(state.logs.t1).toHaveLength(18);
    expect(state.logs.t1[17]).toContain('adhoc_step_19');
  });
});
