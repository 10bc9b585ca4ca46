import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Transcript } from '../core/commandTypes';
import { fakeNative, transcriptRecord } from '../testing';
import { channelPeaksKey, type TranscriptMediaOptions, useTranscriptMedia } from './transcriptMedia';

const ID = 't1';
const TEXTS = { notFoundText: 'nothing here', loadFailedText: 'could not read' };
const TWO = JSON.stringify({ allMixPath: '/split/mix.mp3', channelPaths: ['/split/ch1.mp3', '/split/ch2.mp3'] });
const THREE = JSON.stringify({ allMixPath: '/split/mix.mp3', channelPaths: ['/split/ch1.mp3', '/split/ch2.mp3', '/split/ch3.mp3'] });
const PEAK = { min: [-0.1, -0.2], max: [0.1, 0.2], duration: 100 };
const peaksOf = (duration: number) => ({ bins: 4, duration, min: [-0.5, -0.4, -0.3, -0.2], max: [0.5, 0.4, 0.3, 0.2] });

let stored: Transcript;
let cachedPeaks: unknown;

/** Serves one record and the mix peak cache; a computation stores what it returns. */
function serve(fields: Partial<Transcript>, extra: Record<string, unknown> = {}) {
  stored = transcriptRecord({ id: ID, filename: 'hearing.wav', fileUrl: '/rec/hearing.wav', duration: 100, ...fields });
  fakeNative.handle({
    get_transcript: ({ id }: Record<string, unknown>) => (id === ID ? stored : null),
    get_waveform_peaks: () => cachedPeaks,
    compute_and_save_waveform_peaks: () => {
      cachedPeaks = peaksOf(100);
      return cachedPeaks;
    },
    compute_and_save_all_channel_peaks: null,
    ...extra,
  });
}

const load = (options: Partial<TranscriptMediaOptions> = {}) =>
  renderHook(() => useTranscriptMedia(ID, { ...TEXTS, resolveFileUrl: false, ...options }));

const channelRequests = () => fakeNative.callsOf('compute_and_save_all_channel_peaks');

beforeEach(() => {
  cachedPeaks = null;
  sessionStorage.clear();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'time').mockImplementation(() => {});
  vi.spyOn(console, 'timeEnd').mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('the record', () => {
  it.each([
    ['no record', () => serve({}, { get_transcript: null }), 'nothing here'],
    ['a failed read', () => fakeNative.fail('get_transcript', 'database locked'), 'could not read'],
  ])('with %s gives the error and asks for no peaks', async (_what, prepare, text) => {
    prepare();
    const { result } = load();
    expect(result.current.loading).toBe(true);
    await waitFor(() => expect(result.current.loading).toBe(false));
    expect(result.current.error).toBe(text);
    expect(result.current.record).toBeNull();
    expect(fakeNative.callsOf('get_waveform_peaks')).toEqual([]);
    expect(channelRequests()).toEqual([]);
  });

  it('logs a failed read under the error text', async () => {
    fakeNative.fail('get_transcript', 'database locked');
    const { result } = load();
    await waitFor(() => expect(result.current.error).toBe('could not read'));
    expect(console.error).toHaveBeenCalledWith('could not read', 'database locked');
  });

  it('hands the loaded record over once, not again on a reload', async () => {
    serve({});
    const onLoaded = vi.fn();
    const { result } = load({ onLoaded });
    await waitFor(() => expect(result.current.record?.id).toBe(ID));
    await act(() => result.current.reload());
    expect(onLoaded).toHaveBeenCalledTimes(1);
    expect(onLoaded).toHaveBeenCalledWith(expect.objectContaining({ id: ID }));
  });

  it('reads and computes nothing for a record the page made itself', async () => {
    const local = { record: transcriptRecord({ id: ID, channelFiles: TWO }), mixPeaks: peaksOf(5) };
    const { result } = load({ local });
    await waitFor(() => expect(result.current.mixPeaks?.duration).toBe(5));
    expect(result.current.record).toBe(local.record);
    expect(fakeNative.calls).toEqual([]);
  });
});

describe('mix peaks', () => {
  it('draws stored peaks as they are', async () => {
    serve({});
    cachedPeaks = peaksOf(42);
    const { result } = load();
    await waitFor(() => expect(result.current.mixPeaks?.duration).toBe(42));
    expect(fakeNative.callsOf('compute_and_save_waveform_peaks')).toEqual([]);
  });

  it('computes missing peaks once and reads them back afterwards', async () => {
    serve({});
    const { result } = load();
    await waitFor(() => expect(result.current.mixPeaks?.duration).toBe(100));
    expect(fakeNative.callsOf('compute_and_save_waveform_peaks')).toEqual([{ transcriptId: ID, filePath: '/rec/hearing.wav', maxBins: 4000 }]);
    // A record read again with the same audio asks for nothing; a retry reads the stored peaks.
    await act(() => result.current.reload());
    act(() => result.current.retryWaveform());
    await waitFor(() => expect(fakeNative.callsOf('get_waveform_peaks')).toHaveLength(2));
    await waitFor(() => expect(result.current.mixPeaks?.duration).toBe(100));
    expect(fakeNative.callsOf('compute_and_save_waveform_peaks')).toHaveLength(1);
  });

  it.each([
    [false, 1],
    [true, 2],
  ])('with mixPeaksFollowRecord %s, a record read again with the same audio reads the peaks %i time(s)', async (follow, reads) => {
    serve({});
    cachedPeaks = peaksOf(42);
    const { result } = load({ mixPeaksFollowRecord: follow });
    await waitFor(() => expect(result.current.mixPeaks?.duration).toBe(42));
    await act(() => result.current.reload());
    await waitFor(() => expect(fakeNative.callsOf('get_waveform_peaks')).toHaveLength(reads));
    await act(async () => {});
    expect(fakeNative.callsOf('get_waveform_peaks')).toHaveLength(reads);
  });

  it.each([
    ['Unsupported codec: AVI container', 'Unsupported codec: AVI container'],
    ['decoder crashed', 'Waveform unavailable for this file format'],
  ])('a failed computation ("%s") leaves no peaks and says "%s"', async (failure, shown) => {
    serve({});
    fakeNative.fail('compute_and_save_waveform_peaks', failure);
    const { result } = load();
    await waitFor(() => expect(result.current.waveformMessage).toBe(shown));
    expect(result.current.mixPeaks).toBeNull();
    expect(console.warn).toHaveBeenCalledWith('Failed to compute waveform peaks', failure);
  });
});

describe('channel peaks', () => {
  it.each([
    ['every channel has stored peaks', 0, JSON.stringify({ 0: PEAK, 1: PEAK }), null],
    ['more stored peaks than paths', 0, JSON.stringify({ 0: PEAK, 1: PEAK, 2: PEAK }), null],
    ['this window computed them for these paths', 0, JSON.stringify({ 0: PEAK, 1: PEAK }), '/split/mix.mp3\n/split/ch1.mp3|/split/ch2.mp3'],
    ['this window computed them for other paths', 1, JSON.stringify({ 0: PEAK, 1: PEAK }), '/old/mix.mp3\n/old/ch1.mp3'],
    ['the second channel has none', 1, JSON.stringify({ 0: PEAK }), null],
    ['a channel has empty bins', 1, JSON.stringify({ 0: PEAK, 1: { ...PEAK, min: [], max: [] } }), null],
    ['none are stored', 1, null, null],
  ])('when %s: %d computations', async (_what, computations, channelPeaksJson, windowKey) => {
    if (windowKey) sessionStorage.setItem(channelPeaksKey(ID), windowKey);
    serve({ channelFiles: TWO, channelPeaksJson });
    cachedPeaks = peaksOf(100);
    const { result } = load();
    // The mix peaks arrive after the channel peaks were decided on.
    await waitFor(() => expect(result.current.mixPeaks).not.toBeNull());
    await waitFor(() => expect(fakeNative.callsOf('get_transcript')).toHaveLength(1 + computations));
    expect(channelRequests()).toEqual(
      new Array(computations).fill({ transcriptId: ID, channelPaths: ['/split/ch1.mp3', '/split/ch2.mp3'], maxBinsPerChannel: 1500 }),
    );
  });

  it('asks once per channel path set, however often the record is read again', async () => {
    // The second file never decodes: each computation stores the first channel only.
    serve(
      { channelFiles: TWO },
      {
        compute_and_save_all_channel_peaks: () => {
          stored = { ...stored, channelPeaksJson: JSON.stringify({ 0: PEAK }) };
          return null;
        },
      },
    );
    const { result } = load();
    await waitFor(() => expect(fakeNative.callsOf('get_transcript')).toHaveLength(2));
    await waitFor(() => expect(result.current.record?.channelPeaksJson).toBe(JSON.stringify({ 0: PEAK })));
    await waitFor(() => expect(sessionStorage.getItem(channelPeaksKey(ID))).toBe('/split/mix.mp3\n/split/ch1.mp3|/split/ch2.mp3'));
    await act(() => result.current.reload());
    await act(() => result.current.reload());
    expect(channelRequests()).toHaveLength(1);

    // New paths are a new set, asked for once.
    stored = { ...stored, channelFiles: THREE };
    await act(() => result.current.reload());
    await waitFor(() => expect(channelRequests()).toHaveLength(2));
    expect(channelRequests()[1]).toEqual({ transcriptId: ID, channelPaths: ['/split/ch1.mp3', '/split/ch2.mp3', '/split/ch3.mp3'], maxBinsPerChannel: 1500 });
    await waitFor(() => expect(fakeNative.callsOf('get_transcript')).toHaveLength(6));
    await act(() => result.current.reload());
    expect(channelRequests()).toHaveLength(2);
  });

  it.each(['error', 'warn'] as const)('logs a failed computation at the "%s" level and does not ask again', async (level) => {
    serve({ channelFiles: TWO });
    fakeNative.fail('compute_and_save_all_channel_peaks', 'no such file');
    const { result } = load({ channelFailureLevel: level });
    await waitFor(() => expect(console[level]).toHaveBeenCalledWith('Channel peaks compute failed:', 'no such file'));
    await act(() => result.current.reload());
    expect(channelRequests()).toHaveLength(1);
    expect(sessionStorage.getItem(channelPeaksKey(ID))).toBeNull();
  });
});
