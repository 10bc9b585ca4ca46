import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { JsonValue } from '../../core/commandTypes';
import { type FakeRecipeDesk, fakeRecipeDesk, predictionRecord } from '../../testing';
import type { WordJson } from '../stepContract';
import { whisperxModelVersion } from '../whisperxConfig';
import { stepLog } from './stepSupport';
import { createPredictionWithRetry, isTransientFailure, pollPredictionToEnd, type SegmentWordOptions, whisperxSegmentsToWords } from './whisperxService';

let desk: FakeRecipeDesk;

beforeEach(() => {
  vi.useFakeTimers();
  for (const method of ['log', 'info', 'warn', 'error'] as const) vi.spyOn(console, method).mockImplementation(() => {});
  desk = fakeRecipeDesk();
});
afterEach(() => {
  vi.useRealTimers();
});

const word = (start: number, end: number, text: string, extra: Partial<WordJson> = {}): WordJson => ({
  start,
  end,
  word: text,
  ...extra,
  punctuation: '',
  isFiller: false,
  isCorrected: false,
  tokenOrigin: 'whisperx',
});
const single: SegmentWordOptions = { offset: 0, missingEndAt: 'segmentStart' };

describe('segments to words', () => {
  it.each<[string, unknown, SegmentWordOptions, WordJson[]]>([
    ['words with times, speakers and scores',
      { segments: [{ start: 1, end: 3, text: 'yes sir', speaker: 'SPEAKER_01', words: [
        { word: ' yes ', start: 1, end: 1.5, score: 0.9 },
        { text: 'sir', start: '2', end: '3', speaker: 'SPEAKER_02', confidence: 0.7, score: 0.1 },
      ] }] },
      single,
      [word(1, 1.5, 'yes', { speaker: 'SPEAKER_01', confidence: 0.9 }), word(2, 3, 'sir', { speaker: 'SPEAKER_02', confidence: 0.7 })]],
    ['entries without times take the segment’s, empty entries are skipped',
      { segments: [{ start: 4, end: 5, words: [{ word: 'um' }, { word: '   ' }, { start: 4.5, word: 'ok' }] }] },
      single,
      [word(4, 5, 'um'), word(4.5, 5, 'ok')]],
    ['a segment without words shares its stretch among the pieces of its text',
      { segments: [{ start: 3, end: 6, text: '  one two  three ', speaker: 'SPEAKER_00' }] },
      single,
      [word(3, 4, 'one', { speaker: 'SPEAKER_00' }), word(4, 5, 'two', { speaker: 'SPEAKER_00' }), word(5, 6, 'three', { speaker: 'SPEAKER_00' })]],
    ['the chunk offset moves every time onto the timeline',
      { segments: [{ start: 1, end: 2, words: [{ word: 'a', start: 1, end: 1.5 }, { word: 'b' }] }, { start: 3, end: 4, text: 'c' }] },
      { offset: 900, missingEndAt: 'offset' },
      [word(901, 901.5, 'a'), word(901, 902, 'b'), word(903, 904, 'c')]],
    ['a channel overrides every speaker label',
      { segments: [{ start: 0, end: 2, speaker: 'SPEAKER_01', words: [{ word: 'a', start: 0, end: 1, speaker: 'SPEAKER_00' }] }, { start: 2, end: 3, text: 'b' }] },
      { offset: 0, channelIndex: 2, missingEndAt: 'segmentStart' },
      [word(0, 1, 'a', { speaker: 'CHANNEL_2', channel: 2 }), word(2, 3, 'b', { speaker: 'CHANNEL_2', channel: 2 })]],
    ['a segment without an end ends at its start for one file',
      { segments: [{ start: 7, text: 'late' }] }, single, [word(7, 7, 'late')]],
    ['a segment without an end ends at the offset for a chunk',
      { segments: [{ start: 7, words: [{ word: 'late', start: 7 }] }] }, { offset: 1800, missingEndAt: 'offset' }, [word(1807, 1800, 'late')]],
    ['no segment list, or empty text, gives nothing',
      { segments: [{ start: 1, end: 2, text: '   ' }, 'noise'] }, single, []],
  ])('%s', (_, output, options, words) => {
    expect(whisperxSegmentsToWords(output, options)).toEqual(words);
  });

  it('reads an output without segments as no words', () => {
    expect(whisperxSegmentsToWords(null, single)).toEqual([]);
    expect(whisperxSegmentsToWords({ segments: 'none' }, single)).toEqual([]);
  });
});

describe('which creation failures are tried again', () => {
  it.each([
    ['Replicate API error: 502 Bad Gateway - ', true],
    ['Replicate API error: 503 Service Unavailable - ', true],
    ['HTTP error: Operation timed out after 30000 milliseconds', true],
    ['HTTP error: Couldn\'t resolve host (ENOTFOUND)', true],
    ['Temporarily unavailable', true],
    ['HTTP error: Network is unreachable', true],
    ['Replicate token not configured', false],
    ['Replicate API error: 422 Unprocessable Entity - invalid version', false],
  ])('%s → %s', (text, transient) => {
    expect(isTransientFailure(text)).toBe(transient);
  });
});

describe('creating a prediction', () => {
  const settings = { replicateToken: 'r8_token', hfToken: 'hf_token' } as never;

  it('tries a transient failure again after 2 s and then 4 s', async () => {
    desk.fail('create_replicate_prediction', 'Replicate API error: 502 Bad Gateway - ', 2);
    const pending = createPredictionWithRetry('https://files/a.mp3', settings, stepLog('[test]'));
    const attempts = () => desk.calls('create_replicate_prediction').length;
    await vi.advanceTimersByTimeAsync(0);
    expect(attempts()).toBe(1);
    await vi.advanceTimersByTimeAsync(1999);
    expect(attempts()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(attempts()).toBe(2);
    await vi.advanceTimersByTimeAsync(3999);
    expect(attempts()).toBe(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(attempts()).toBe(3);
    await expect(pending).resolves.toMatchObject({ id: 'pred_a', status: 'starting' });
    expect(desk.calls('create_replicate_prediction')[0]).toEqual({
      audioUrl: 'https://files/a.mp3',
      modelVersion: whisperxModelVersion(),
      apiToken: 'r8_token',
      hfToken: 'hf_token',
      prompt: '',
    });
    expect(console.warn).toHaveBeenCalledWith(expect.stringContaining('attempt 1 of 3'));
    expect(console.warn).toHaveBeenCalledWith(expect.stringContaining('attempt 2 of 3'));
  });

  it.each([
    ['a refusal is not tried again', 'Replicate token not configured', 1],
    ['the third transient failure ends it', 'Replicate API error: 504 Gateway Timeout - ', 3],
  ])('%s', async (_, error, attempts) => {
    desk.fail('create_replicate_prediction', error);
    const pending = createPredictionWithRetry('https://files/a.mp3', settings, stepLog('[test]'));
    const outcome = expect(pending).rejects.toBe(error);
    await vi.runAllTimersAsync();
    await outcome;
    expect(desk.calls('create_replicate_prediction')).toHaveLength(attempts);
  });

  it('needs the user’s token', async () => {
    await expect(createPredictionWithRetry('https://files/a.mp3', null, stepLog('[test]'))).rejects.toThrow('Replicate token not configured in settings');
    expect(desk.calls('create_replicate_prediction')).toEqual([]);
  });
});

describe('polling a prediction', () => {
  it('asks again 2500 ms apart while it runs, then fetches the finished prediction once more', async () => {
    const finished = predictionRecord({ id: 'p1', status: 'succeeded', output: { segments: [{ start: 0, end: 1, text: 'final' }] } });
    desk.answerPrediction('p1', predictionRecord({ id: 'p1', status: 'processing' }), predictionRecord({ id: 'p1', status: 'succeeded' }), finished);
    const pending = pollPredictionToEnd(predictionRecord({ id: 'p1', status: 'starting' }), 2500);
    const fetches = () => desk.calls('get_replicate_prediction').length;
    await vi.advanceTimersByTimeAsync(2499);
    expect(fetches()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(fetches()).toBe(1);
    await vi.advanceTimersByTimeAsync(2500);
    await expect(pending).resolves.toEqual(finished);
    expect(fetches()).toBe(3);
  });

  it('fetches at once a prediction created finished', async () => {
    desk.answerPrediction('p1', predictionRecord({ id: 'p1', status: 'succeeded' }));
    await expect(pollPredictionToEnd(predictionRecord({ id: 'p1', status: 'succeeded' }), 3000)).resolves.toMatchObject({ status: 'succeeded' });
    expect(desk.calls('get_replicate_prediction')).toHaveLength(1);
  });

  it.each<[string, JsonValue, string]>([
    ['failed', null, 'prediction failed'],
    ['canceled', null, 'prediction canceled'],
    ['failed', 'CUDA out of memory', 'prediction failed: CUDA out of memory'],
    ['failed', { detail: 'Invalid token' }, 'prediction failed: Invalid token'],
  ])('a prediction that ends %s with the error %j fails with %j', async (status, error, message) => {
    desk.answerPrediction('p1', predictionRecord({ id: 'p1', status, error }));
    const pending = pollPredictionToEnd(predictionRecord({ id: 'p1', status: 'processing' }), 3000);
    const outcome = expect(pending).rejects.toThrow(new Error(message));
    await vi.runAllTimersAsync();
    await outcome;
  });

  it('ends on a failed request', async () => {
    desk.answerPrediction('p1', { fails: 'Prediction fetch failed: 500 Internal Server Error - ' });
    const pending = pollPredictionToEnd(predictionRecord({ id: 'p1', status: 'processing' }), 3000);
    const outcome = expect(pending).rejects.toBe('Prediction fetch failed: 500 Internal Server Error - ');
    await vi.runAllTimersAsync();
    await outcome;
  });
});
