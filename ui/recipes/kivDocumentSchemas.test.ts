import { describe, expect, it } from 'vitest';
import { ChannelPeaksSidecarSchema, KivTranscriptDocumentSchema, WaveformPeaksSidecarSchema } from './index';

const peaks = { bins: 2, duration: 1.5, min: [-0.5, -0.25], max: [0.5, 0.25] };
const word = { start: 0.5, end: 0.9, word: 'Good' };
const paragraph = { speaker: 'SPEAKER_00', start: 0.5, end: 0.9 };
const minimal = { audioPath: '/rec/hearing.mp3', words: [word], paragraphs: [paragraph] };

describe('WaveformPeaksSidecarSchema and ChannelPeaksSidecarSchema', () => {
  it.each([
    ['the four keys', peaks, true],
    ['empty lists', { ...peaks, bins: 0, min: [], max: [] }, true],
    ['bins missing', { duration: 1, min: [], max: [] }, false],
    ['a null bin, as a stored non-finite value reads', { ...peaks, min: [null, 0] }, false],
    ['duration as text', { ...peaks, duration: '1.5' }, false],
    ['not an object', [2, 1.5, [], []], false],
  ])('%s', (_label, value, valid) => {
    expect(WaveformPeaksSidecarSchema.safeParse(value).success).toBe(valid);
    expect(ChannelPeaksSidecarSchema.safeParse({ '0': value }).success).toBe(valid);
  });

  it('takes any text as a channel key and no value but peaks', () => {
    expect(ChannelPeaksSidecarSchema.safeParse({}).success).toBe(true);
    expect(ChannelPeaksSidecarSchema.safeParse({ '0': peaks, mix: peaks }).success).toBe(true);
    expect(ChannelPeaksSidecarSchema.safeParse({ '0': peaks, '1': null }).success).toBe(false);
  });
});

describe('KivTranscriptDocumentSchema', () => {
  it.each([
    ['the required keys only', minimal, true],
    ['version 2 with every optional key', {
      ...minimal,
      version: 2,
      subtitlePath: '/rec/hearing.srt',
      caseMetadata: { caseNumber: 'CR-1' },
      scheduledStartAt: '2024-03-05T09:00:00+00:00',
      duration: 12.5,
      selectionHistory: [{ any: 'thing' }],
      checkpoints: [],
      stepResults: [{ stepId: 's', stepName: 'Step', success: true, executionTime: 5, metadata: { a: 1 } }],
      status: 'COMPLETED',
      reviewerStatus: 'in_review',
      progressPercent: 40,
      channelFiles: { allMixPath: '/m.mp3' },
      activityAnalysis: {},
      waveformPeaks: peaks,
      channelPeaks: { '0': peaks },
      recipeId: 'saved:1',
      updatedAt: '2024-03-05T10:00:00+00:00',
    }, true],
    ['version 0, which the native reader accepts', { ...minimal, version: 0 }, false],
    ['a fractional version', { ...minimal, version: 1.5 }, false],
    ['audioPath missing, which the native reader reads as empty', { words: [], paragraphs: [] }, false],
    ['words missing', { audioPath: '', paragraphs: [] }, false],
    ['paragraphs missing', { audioPath: '', words: [] }, false],
    ['an optional key as null', { ...minimal, status: null }, false],
    ['waveformPeaks as null', { ...minimal, waveformPeaks: null }, false],
    ['a word without its text', { ...minimal, words: [{ start: 0, end: 1 }] }, false],
    ['a word before zero', { ...minimal, words: [{ ...word, start: -1 }] }, false],
    ['a confidence above 1', { ...minimal, words: [{ ...word, confidence: 1.5 }] }, false],
    ['an unknown confirmation kind', { ...minimal, words: [{ ...word, confirmedAs: 'guessed' }] }, false],
    ['a fractional channel', { ...minimal, words: [{ ...word, channel: 0.5 }] }, false],
    ['a paragraph without its speaker', { ...minimal, paragraphs: [{ start: 0, end: 1 }] }, false],
    ['case metadata as a list', { ...minimal, caseMetadata: [] }, false],
    ['a step result without success', { ...minimal, stepResults: [{ stepId: 's', stepName: 'S', executionTime: 1 }] }, false],
  ])('%s', (_label, value, valid) => {
    expect(KivTranscriptDocumentSchema.safeParse(value).success).toBe(valid);
  });

  it('defaults the version to 1 and drops the keys it does not declare, audioChunks among them', () => {
    const parsed = KivTranscriptDocumentSchema.parse({ ...minimal, audioChunks: [{ channelIndex: 0 }], extra: 1 });
    expect(parsed.version).toBe(1);
    expect(parsed).not.toHaveProperty('audioChunks');
    expect(parsed).not.toHaveProperty('extra');
  });
});
