import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type FakeRecipeDesk, fakeNative, fakeRecipeDesk, predictionRecord } from '../testing';
import { adHocStepsKey, appendAdHocStep, getAdHocSteps, transcribeAudioFile, transcribeTimeRange } from './adHocTranscription';
import { createStepOutput, type StepInput, type WordJson } from './stepContract';
import { WhisperXTranscriptionStep } from './steps/whisperxTranscription';

const RECORDING = '/rec/Hearing 1.wav';
const segmentPath = (from: number, to: number) => `/tmp/kiv_audio/kiv_seg_${from}_${to}.wav`;
const predictionFor = (file: string) => `pred_1772442000_${file.split('/').pop()!.replace(/\.wav$/, '')}`;

let desk: FakeRecipeDesk;
let fileSize: unknown;

beforeEach(() => {
  vi.useFakeTimers({ now: new Date('2026-03-02T09:00:00Z') });
  for (const method of ['log', 'info', 'warn', 'error'] as const) vi.spyOn(console, method).mockImplementation(() => {});
  desk = fakeRecipeDesk();
  desk.setUserSettings({ replicateToken: 'r8_unit', hfToken: 'hf_unit' });
  fileSize = 48_000;
  fakeNative.handle({
    get_file_size: () => fileSize,
    extract_audio_segment: ({ startSec, endSec }: Record<string, unknown>) => desk.addAudio(segmentPath(Number(startSec), Number(endSec)), Number(endSec) - Number(startSec)),
  });
  localStorage.clear();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

/** The stand-in's answer for a file: these words, one segment each, times relative to the file. */
function recognises(file: string, words: Array<[string, number, number]>) {
  desk.answerPrediction(
    predictionFor(file),
    predictionRecord({
      id: predictionFor(file),
      status: 'succeeded',
      output: { segments: words.map(([text, start, end]) => ({ text, start, end, speaker: 'SPEAKER_00' })) },
      usage: { total_cost: 0.002 },
    }),
  );
}

async function settled<T>(pending: Promise<T>): Promise<T> {
  // Marked as handled now: a rejection may come while the timers run, before the caller awaits it.
  pending.catch(() => {});
  await vi.runAllTimersAsync();
  return pending;
}

describe('transcribeTimeRange', () => {
  it.each([
    ['an end equal to the start', 5, 5],
    ['an end before the start', 8, 3],
    ['a range wholly before 0', -4, -1],
    ['a start that is no number', Number.NaN, 3],
  ])('returns no words and calls nothing for %s', async (_label, start, end) => {
    expect(await transcribeTimeRange(RECORDING, start, end)).toEqual([]);
    expect(fakeNative.calls).toEqual([]);
  });

  it('cuts the range, transcribes the cut, puts the words on the file\'s timeline and removes the cut', async () => {
    recognises(segmentPath(60, 62.5), [['objection', 1.2, 1.5], ['sustained', 1.6, 2.1]]);
    const words = await settled(transcribeTimeRange(RECORDING, 60, 62.5));
    expect(fakeNative.callsOf('extract_audio_segment')).toEqual([{ filePath: RECORDING, startSec: 60, endSec: 62.5 }]);
    expect(words.map((w) => [w.word, w.start, w.end, w.speaker])).toEqual([
      ['objection', 61.2, 61.5, 'SPEAKER_00'],
      ['sustained', 61.6, expect.closeTo(62.1, 9), 'SPEAKER_00'],
    ]);
    expect(desk.exists(segmentPath(60, 62.5))).toBe(false);
    // A re-transcription is not booked on any transcript.
    expect(desk.calls('update_transcript_usage_ledger')).toEqual([]);
  });

  it('clamps a start before 0 and shifts words without times from the range start', async () => {
    const odd = [{ word: 'untimed' }, { word: 'no end', start: 0.5 }] as unknown as WordJson[];
    vi.spyOn(WhisperXTranscriptionStep.prototype, 'run').mockResolvedValue(createStepOutput(odd));
    const words = await transcribeTimeRange(RECORDING, -2, 4);
    expect(fakeNative.callsOf('extract_audio_segment')).toEqual([{ filePath: RECORDING, startSec: 0, endSec: 4 }]);
    expect(words).toEqual([{ word: 'untimed', start: 0, end: 0 }, { word: 'no end', start: 0.5, end: 0.5 }]);
  });

  it('removes the cut when the transcription fails, and rejects with the step\'s text', async () => {
    desk.setUserSettings({ replicateToken: null });
    await expect(settled(transcribeTimeRange(RECORDING, 10, 12))).rejects.toThrow(/^Replicate token not configured in settings/);
    expect(desk.calls('delete_file').map((call) => call.path)).toContain(segmentPath(10, 12));
    expect(desk.exists(segmentPath(10, 12))).toBe(false);
  });

  it('rejects with the cut\'s error text and has nothing to remove', async () => {
    fakeNative.fail('extract_audio_segment', 'ffmpeg exited with error');
    await expect(transcribeTimeRange(RECORDING, 1, 2)).rejects.toBe('ffmpeg exited with error');
    expect(desk.calls('delete_file')).toEqual([]);
  });
});

describe('transcribeAudioFile', () => {
  it.each<[string, unknown, number]>([
    ['a size of 0 as 1', 0, 1],
    ['a real size unchanged', 48_000, 48_000],
  ])('hands the step the file with %s, as a WAV of its own run', async (_label, reported, sent) => {
    fileSize = reported;
    const run = vi.spyOn(WhisperXTranscriptionStep.prototype, 'run').mockResolvedValue(createStepOutput([]));
    await transcribeAudioFile('/tmp/boost/ch 2.wav');
    const input = run.mock.calls[0][0] as StepInput<Record<string, unknown>>;
    expect(input.data).toEqual({ filePath: '/tmp/boost/ch 2.wav', fileName: 'ch 2.wav', fileSize: sent, format: 'wav', createdAt: new Date('2026-03-02T09:00:00Z') });
    expect(input.executionId).toBe(`boost_${Date.parse('2026-03-02T09:00:00Z')}`);
    expect(input.metadata).toBeUndefined();
  });

  it.each([
    ['C:\\rec\\take.wav', 'take.wav'],
    ['/tmp/dir/', 'channel.wav'],
  ])('names %s as %s', async (file, name) => {
    const run = vi.spyOn(WhisperXTranscriptionStep.prototype, 'run').mockResolvedValue(createStepOutput([]));
    await transcribeAudioFile(file);
    expect((run.mock.calls[0][0].data as { fileName: string }).fileName).toBe(name);
  });

  it('returns the words relative to the file and the empty list for data that is no list', async () => {
    desk.addAudio('/tmp/ch1.wav', 3);
    recognises('/tmp/ch1.wav', [['your', 0.2, 0.4], ['honour', 0.4, 0.9]]);
    expect((await settled(transcribeAudioFile('/tmp/ch1.wav'))).map((w) => [w.word, w.start, w.end])).toEqual([['your', 0.2, 0.4], ['honour', 0.4, 0.9]]);
    vi.spyOn(WhisperXTranscriptionStep.prototype, 'run').mockResolvedValue(createStepOutput({ not: 'a list' } as unknown as WordJson[]));
    expect(await transcribeAudioFile('/tmp/ch1.wav')).toEqual([]);
  });

  it('rejects with the size read\'s error text', async () => {
    fakeNative.fail('get_file_size', 'Failed to stat file: No such file or directory');
    await expect(transcribeAudioFile('/gone.wav')).rejects.toBe('Failed to stat file: No such file or directory');
  });
});

describe('the ad-hoc step store', () => {
  const miniTranscribe = { title: 'Mini Transcribe', description: 'Ad-hoc selection transcription', input: { start: 12.5, end: 19 }, output: {}, metadata: { kind: 'mini-transcribe' } };

  it('writes a list of one record on the first append, and reads it back', async () => {
    const record = await appendAdHocStep('t1', miniTranscribe);
    expect(record).toEqual({ id: expect.stringMatching(/^adhoc_1772442000000_[0-9a-z]{5}$/), transcriptId: 't1', status: 'PENDING', createdAt: '2026-03-02T09:00:00.000Z', ...miniTranscribe });
    expect(JSON.parse(localStorage.getItem('kivaro.transcript_steps.t1')!)).toEqual([record]);
    expect(await getAdHocSteps('t1')).toEqual([record]);
    expect(await getAdHocSteps('t2')).toEqual([]);
    // Offered to the native side too, which refuses; the refusal changes nothing.
    expect(fakeNative.callsOf('update_adhoc_steps')).toEqual([{ transcriptId: 't1', stepsJson: JSON.stringify([record]) }]);
  });

  it.each([
    ['text that is not JSON', '[{"id":'],
    ['JSON that is no list', '{"id":"x"}'],
    ['blank text', '  '],
  ])('reads %s as no records and overwrites it with the next append', async (_label, stored) => {
    localStorage.setItem(adHocStepsKey('t1'), stored);
    expect(await getAdHocSteps('t1')).toEqual([]);
    const record = await appendAdHocStep('t1', miniTranscribe);
    expect(JSON.parse(localStorage.getItem(adHocStepsKey('t1'))!)).toEqual([record]);
  });

  it('takes a list the native side answers with, as JSON text', async () => {
    localStorage.setItem(adHocStepsKey('t1'), '[]');
    fakeNative.handle({ get_adhoc_steps: JSON.stringify([{ id: 'adhoc_native' }]) });
    expect(await getAdHocSteps('t1')).toEqual([{ id: 'adhoc_native' }]);
    fakeNative.handle({ get_adhoc_steps: 'not a list' });
    expect(await getAdHocSteps('t1')).toEqual([]);
  });

  it('keeps both records of two appends at once, in call order', async () => {
    const [first, second] = await Promise.all([
      appendAdHocStep('t1', { ...miniTranscribe, input: { start: 1, end: 2 } }),
      appendAdHocStep('t1', { ...miniTranscribe, input: { start: 3, end: 4 } }),
    ]);
    expect((await getAdHocSteps('t1')).map((record) => record.id)).toEqual([first.id, second.id]);
  });

  it('rejects an append the storage refuses, and the next append still runs', async () => {
    const setItem = vi.spyOn(Storage.prototype, 'setItem').mockImplementationOnce(() => {
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    });
    await expect(appendAdHocStep('t1', miniTranscribe)).rejects.toThrow('The quota has been exceeded.');
    expect(fakeNative.callsOf('update_adhoc_steps')).toEqual([]);
    setItem.mockRestore();
    await appendAdHocStep('t1', miniTranscribe);
    expect(await getAdHocSteps('t1')).toHaveLength(1);
  });

  it('reads an unreadable storage as no records', async () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('The operation is insecure.', 'SecurityError');
    });
    expect(await getAdHocSteps('t1')).toEqual([]);
  });
});
