import { describe, expect, it } from 'vitest';
import type { Transcript } from '../core/commandTypes';
import {
  aiUsageCell, createBrowserSampleMixPeaks, createBrowserSampleTranscript, jobTimingEvent, libraryCounts, nextJobPercent,
  readinessOf, readinessPercent, sourceAudioPath, synthesizeSamplePeaks, visibleTranscripts, wordsCell,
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

  it('counts over the whole list: only exact COMPLETED is done, every other status is working', () => {
    expect(libraryCounts(library)).toEqual({ total: 6, done: 1, working: 5, errors: 1 });
    expect(libraryCounts([])).toEqual({ total: 0, done: 0, working: 0, errors: 0 });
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
    [{ fileUrl: null, channelFiles: JSON.stringify({ allMixPath: '/s/mix.mp3', channelPaths: ['/s/c1.mp3'] }) }, '/s/mix.mp3'],
    [{ fileUrl: null, channelFiles: JSON.stringify({ channelPaths: ['/s/c1.mp3'] }) }, '/s/c1.mp3'],
    [{ fileUrl: null, channelFiles: 'nope' }, null],
  ])('source path of %j', (fields, path) => {
    expect(sourceAudioPath(fields)).toBe(path);
  });
});

describe('readiness', () => {
  const peaks = { bins: 2, duration: 1, min: [-1, -1], max: [1, 1] };
  const trmFiles = JSON.stringify({ channelPaths: ['/s/trm_split/a/1.mp3', '/s/trm_split/a/2.mp3', '/s/trm_split/a/3.mp3', '/s/trm_split/a/4.mp3'] });
  const record = (fields: Partial<Transcript>) =>
    ({ id: 't', filename: 'a.mp3', status: 'COMPLETED', fullText: 'hi', rawJson: null, renderedText: null, channelFiles: null, channelPeaksJson: null, fileUrl: null, sourceFilePath: null, ...fields }) as Transcript;

  it.each([
    ['text and peaks', {}, peaks, { ready: true, allowOpenDespiteError: false, hasChannelData: true, isTRM: false }],
    ['no peaks', {}, null, { ready: false, hasWaveformPeaks: false }],
    ['empty peaks', {}, { ...peaks, min: [] }, { ready: false, hasWaveformPeaks: false }],
    ['no text', { fullText: '' }, peaks, { ready: false, hasText: false }],
    ['an error with text opens despite it', { status: 'error' }, peaks, { ready: false, allowOpenDespiteError: true }],
    ['an error without text waits', { status: 'ERROR', fullText: null }, peaks, { ready: false, allowOpenDespiteError: false }],
    ['a TRM with three peak channels for four paths', { channelFiles: trmFiles, channelPeaksJson: '{"0":1,"1":1,"2":1}' }, peaks, { isTRM: true, hasChannelData: false, ready: false }],
    ['a TRM with all four', { channelFiles: trmFiles, channelPeaksJson: '{"0":1,"1":1,"2":1,"3":1}' }, peaks, { isTRM: true, hasChannelData: true, ready: true }],
    ['a TRM with unreadable peaks', { filename: 'x.trm', channelFiles: trmFiles, channelPeaksJson: '{' }, peaks, { hasChannelData: false }],
  ])('%s', (_, fields, cached, expected) => {
    expect(readinessOf(record(fields), cached)).toMatchObject(expected);
  });

  it('rates the checklist, counting the channel data only for a TRM', () => {
    expect(readinessPercent(readinessOf(record({}), null))).toBe(50);
    expect(readinessPercent(readinessOf(record({ channelFiles: trmFiles }), peaks))).toBe(67);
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

  it.each([
    [undefined, 42.4, 42],
    [60, 20, 60],
    [undefined, 180, 100],
    [5, -3, 5],
    [7, Number.NaN, 7],
  ])('keeps the highest percentage: stored %s, event %s', (stored, pct, next) => {
    expect(nextJobPercent(stored, pct)).toBe(next);
  });
});

describe('the built-in sample', () => {
  it('is a completed four-channel record with six words and full peaks', () => {
    const sample = createBrowserSampleTranscript();
    expect(sample).toMatchObject({ id: '__kiv_browser_sample__', status: 'COMPLETED', wordCountFinal: 6, duration: 5 });
    expect(sample.fullText).toBe('Browser sample four channels waveforms overlay');
    expect(Object.keys(JSON.parse(sample.channelPeaksJson ?? '{}'))).toEqual(['0', '1', '2', '3']);
    expect(JSON.parse(sample.channelConfig ?? '[]').map((c: { label: string }) => c.label)).toEqual(['Alice', 'Bob', 'Casey', 'Dana']);
  });

  it('draws each channel between 0.02 and 1 and the mix as their envelope', () => {
    const channel = synthesizeSamplePeaks(2);
    expect(channel.max).toHaveLength(1500);
    expect(channel.max.every((f) => f >= 0.02 && f <= 1)).toBe(true);
    expect(channel.min[10]).toBe(-channel.max[10]);
    const mix = createBrowserSampleMixPeaks();
    expect(mix.bins).toBe(1500);
    expect(mix.max[700]).toBe(Math.max(...[0, 1, 2, 3].map((c) => synthesizeSamplePeaks(c).max[700])));
  });
});
