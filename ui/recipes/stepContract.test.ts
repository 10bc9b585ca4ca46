import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  AudioLocationSchema,
  createStepInput,
  createStepOutput,
  KivStepResultSchema,
  toWordJsonRuntime,
  type WordJson,
  WordJsonSchema,
} from './stepContract';

beforeEach(() => {
  vi.useFakeTimers({ now: new Date('2026-03-02T09:00:00Z') });
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  return () => vi.useRealTimers();
});

const NOW = '2026-03-02T09:00:00.000Z';

describe('createStepOutput', () => {
  it.each<[string, unknown, Parameters<typeof createStepOutput>[1], boolean, 'log' | 'error', unknown[]]>([
    ['an empty error', ['a', 'b'], { stepId: 'asr', error: '', processingTime: 40, cost: 0.2, metadata: { k: 1 } }, true, 'log',
      [`${NOW} [asr] Step succeeded in 40ms`, { meta: { k: 1 }, dataSummary: 'items=2', cost: 0.2 }]],
    ['no time and no step id', { words: 3 }, {}, true, 'log',
      [`${NOW} Step succeeded in N/Ams`, { meta: undefined, dataSummary: undefined, cost: undefined }]],
    ['an error', null, { stepId: 'asr', error: 'x', metadata: { k: 2 } }, false, 'error', [`${NOW} [asr] Step failed: x`, { meta: { k: 2 } }]],
  ])('with %s', (_label, data, options, success, level, line) => {
    const output = createStepOutput(data, options);
    expect(output).toMatchObject({ data, success, timestamp: new Date(NOW) });
    expect(output.error).toBe(options?.error);
    expect(console[level]).toHaveBeenCalledExactlyOnceWith(...line);
    expect(console[level === 'log' ? 'error' : 'log']).not.toHaveBeenCalled();
  });
});

describe('createStepInput', () => {
  it('wraps the data with the given ids and the time it was made', () => {
    expect(createStepInput([1], { stepId: 's', executionId: 'e', metadata: { a: 1 } })).toEqual({
      data: [1], stepId: 's', executionId: 'e', metadata: { a: 1 }, timestamp: new Date(NOW),
    });
  });
});

describe('the runtime view of words', () => {
  const word = (text: string, speaker?: string, start = 1, end = 1.5): WordJson => ({ start, end, word: text, speaker });

  it('marks a speaker change only between two words that both carry a speaker', () => {
    const view = toWordJsonRuntime([word('a', 'A'), word('b', 'A'), word('c', 'B'), word('d'), word('e', 'A'), word('f', 'B')]);
    expect(view.map((w) => w.isSpeakerChange)).toEqual([false, false, true, false, false, true]);
  });

  it('gives the duration and tells silence from words', () => {
    const view = toWordJsonRuntime([word('  ', undefined, 2, 2.75), word('[silence]'), word('Silence'), word('ok')]);
    expect(view.map((w) => [w.duration, w.isSilence])).toEqual([[0.75, true], [0.5, true], [0.5, false], [0.5, false]]);
  });
});

describe('the record schemas', () => {
  it('make a location with its creation time, taking it from ISO text', () => {
    const base = { filePath: '/rec/a.wav', fileName: 'a.wav', fileSize: 10, format: 'wav' };
    expect(AudioLocationSchema.parse(base).createdAt).toEqual(new Date(NOW));
    expect(AudioLocationSchema.parse({ ...base, createdAt: '2026-01-01T00:00:00Z' }).createdAt).toEqual(new Date('2026-01-01T00:00:00Z'));
  });

  it.each<[string, unknown]>([
    ['a location of size 0', { filePath: '/a', fileName: 'a', fileSize: 0, format: 'mp3' }],
    ['a location of an unknown format', { filePath: '/a', fileName: 'a', fileSize: 1, format: 'flac' }],
  ])('refuse %s', (_label, value) => {
    expect(AudioLocationSchema.safeParse(value).success).toBe(false);
  });

  it.each<[string, unknown, boolean]>([
    ['a full word', { start: 0, end: 0.4, word: 'Yes', speaker: 'CHANNEL_0', confidence: 1, channel: 0, tokenOrigin: 'whisperx', confirmedAs: 'manual' }, true],
    ['a negative start', { start: -0.1, end: 0.4, word: 'Yes' }, false],
    ['a confidence above 1', { start: 0, end: 0.4, word: 'Yes', confidence: 1.2 }, false],
    ['a fractional channel', { start: 0, end: 0.4, word: 'Yes', channel: 1.5 }, false],
  ])('take or refuse %s', (_label, value, accepted) => {
    expect(WordJsonSchema.safeParse(value).success).toBe(accepted);
  });

  it('read a stored step result and refuse one without its name', () => {
    const stored = { stepId: 'a', stepName: 'A', success: false, executionTime: 12, error: 'x' };
    expect(KivStepResultSchema.parse(stored)).toEqual(stored);
    expect(KivStepResultSchema.safeParse({ stepId: 'a', success: true, executionTime: 1 }).success).toBe(false);
  });
});
