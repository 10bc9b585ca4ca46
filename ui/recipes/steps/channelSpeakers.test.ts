import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type FakeRecipeDesk, fakeRecipeDesk } from '../../testing';
import { createStepInput, type WordJson } from '../stepContract';
import { ChannelBasedSpeakerAssignmentStep } from './channelSpeakers';
import type { ChannelVolumeEntry } from './channelVolume';

let desk: FakeRecipeDesk;
const step = new ChannelBasedSpeakerAssignmentStep();

beforeEach(() => {
  vi.useFakeTimers();
  for (const method of ['log', 'info', 'warn', 'error'] as const) vi.spyOn(console, method).mockImplementation(() => {});
  desk = fakeRecipeDesk();
});
afterEach(() => {
  vi.useRealTimers();
});

const word = (start: number, end: number, text = 'w', speaker?: string): WordJson => ({ start, end, word: text, ...(speaker ? { speaker } : {}) });

describe('one word to a channel', () => {
  // Four bins over 40 s: 10 s each.
  const entries: ChannelVolumeEntry[] = [
    { ch: 0, rms: [0.5, 0, 0.2, 0] },
    { ch: 1, rms: [0.1, 0.4, 0.2, 0] },
    { ch: 2, rms: [0, 0.1, 0, 0] },
  ];

  it.each<[string, WordJson, readonly ChannelVolumeEntry[], number]>([
    ['the loudest channel at the word’s middle wins', word(10, 14), entries, 1],
    ['a tie goes to the lowest channel', word(20, 24), entries, 0],
    ['silence at the word’s time gives channel 0', word(30, 34), entries, 0],
    ['a middle past the estimated duration takes the last bin', word(60, 70), [{ ch: 3, rms: [0, 0, 0, 0.3] }], 3],
    ['a series shorter than the bin count counts as silent there', word(30, 34), [{ ch: 1, rms: [0.9] }, { ch: 2, rms: [0, 0, 0, 0.1] }], 2],
    ['a channel above 3 widens the vector', word(0, 2), [{ ch: 0, rms: [0.1, 0, 0, 0] }, { ch: 5, rms: [0.2, 0, 0, 0] }], 5],
    ['entries with a negative channel are skipped', word(0, 2), [{ ch: -1, rms: [0.9, 0, 0, 0] }, { ch: 2, rms: [0.1, 0, 0, 0] }], 2],
  ])('%s', (_, input, volume, channel) => {
    const assigned = step.assignSpeakerForWord(input, volume, 4, 40);
    expect(assigned).toEqual({ ...input, speaker: `CHANNEL_${channel}`, channel });
  });

  it.each<[WordJson[], number]>([
    [[word(0, 1), word(1, 7.5)], 7.5],
    [[word(0, 0)], 1],
    [[], 1],
  ])('estimates the duration of %o as %f', (words, duration) => {
    expect(step.estimateDuration(words)).toBe(duration);
  });
});

describe('the speaker assignment', () => {
  const words = [word(0, 1, 'yes', 'SPEAKER_00'), word(1, 2, 'no', 'SPEAKER_00'), word(3, 4, 'maybe', 'SPEAKER_01')];
  const run = (executionId?: string) => step.run(createStepInput(words, { executionId }));

  it('labels every word by its channel and counts the labels', async () => {
    desk.addTranscript({ id: 't1', channelVolumeData: JSON.stringify([{ ch: 0, rms: [0.4, 0.1] }, { ch: 1, rms: [0.1, 0.4] }]) });
    const output = await run('t1');
    expect((output.data as WordJson[]).map((w) => [w.word, w.speaker, w.channel])).toEqual([
      ['yes', 'CHANNEL_0', 0],
      ['no', 'CHANNEL_0', 0],
      ['maybe', 'CHANNEL_1', 1],
    ]);
    expect(output.metadata).toEqual({ channelCount: 2, wordCount: 3, speakerDistribution: { CHANNEL_0: 2, CHANNEL_1: 1 } });
    expect(words[0].speaker).toBe('SPEAKER_00');
  });

  it.each<[string, string | undefined, string | null | undefined, string]>([
    ['without an execution id', undefined, undefined, 'no transcript id'],
    ['without stored volume data', 't1', null, 'no channel volume data'],
    ['with an empty list stored', 't1', '[]', 'empty channel volume data'],
    ['with text that is not JSON', 't1', '{not json', 'JSON'],
    ['with JSON that is not a list', 't1', '{"ch":0}', 'channel volume data is not a list'],
  ])('skips %s, passing the words on unchanged', async (_, executionId, stored, reason) => {
    desk.addTranscript({ id: 't1', channelVolumeData: stored ?? null });
    const output = await run(executionId);
    expect(output.success).toBe(true);
    expect(output.data).toBe(words);
    expect(output.metadata).toMatchObject({ skipped: true, reason: expect.stringContaining(reason) });
  });

  describe('over a recording that runs on after the speech', () => {
    // Ten bins over 100 s: channel 0 speaks to 30 s, channel 1 to 70 s, then the room is quiet.
    const volume = JSON.stringify([
      { ch: 0, rms: [0.5, 0.5, 0.5, 0, 0, 0, 0, 0, 0, 0] },
      { ch: 1, rms: [0, 0, 0, 0.5, 0.5, 0.5, 0.5, 0, 0, 0] },
    ]);
    const turns = [word(1, 2, 'good'), word(14, 15, 'morning'), word(28, 29.5, 'counsel'), word(31, 32, 'thank'), word(50, 51, 'you'), word(68, 70, 'honour')];
    const expected = [['good', 0], ['morning', 0], ['counsel', 0], ['thank', 1], ['you', 1], ['honour', 1]];

    it.each<[string, Record<string, unknown>, number | null]>([
      ['the run’s total duration', { totalDurationSec: 100 }, null],
      ['the transcript’s recorded duration', {}, 100],
      ['the run’s total duration before the recorded one', { totalDurationSec: 100 }, 250],
    ])('maps each word onto the bins by %s', async (_, metadata, duration) => {
      desk.addTranscript({ id: 't1', duration, channelVolumeData: volume });
      const output = await step.run(createStepInput(turns, { executionId: 't1', metadata }));
      expect((output.data as WordJson[]).map((w) => [w.word, w.channel])).toEqual(expected);
    });
  });

  it.each<[string, unknown, unknown, number]>([
    ['the run’s total', 100, 80, 100],
    ['the recorded duration without a run total', undefined, 80, 80],
    ['the last word’s end when neither is a positive number', 0, null, 4],
    ['the last word’s end for a total that is no number', '100', Number.NaN, 4],
  ])('takes as the recording’s length %s', (_, runTotal, recorded, seconds) => {
    expect(step.recordingDuration(runTotal, recorded, words)).toBe(seconds);
  });

  it('skips when the transcript cannot be read', async () => {
    desk.fail('get_transcript', 'database is locked');
    const output = await run('t1');
    expect(output.metadata).toEqual({ skipped: true, reason: 'database is locked' });
  });
});
