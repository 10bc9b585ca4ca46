import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type FakeRecipeDesk, fakeRecipeDesk } from '../../testing';
import { createStepInput, type WordJson } from '../stepContract';
import { AudioActivityScannerStep, SpeakerSummaryStep, SpellingLocationCheckStep } from './wordSteps';

let desk: FakeRecipeDesk;

beforeEach(() => {
  vi.useFakeTimers({ now: new Date('2026-03-02T09:00:00Z') });
  for (const method of ['log', 'info', 'warn', 'error'] as const) vi.spyOn(console, method).mockImplementation(() => {});
  desk = fakeRecipeDesk();
});
afterEach(() => {
  vi.useRealTimers();
});

const word = (start: number, end: number, text: string, speaker?: string): WordJson => ({ start, end, word: text, ...(speaker === undefined ? {} : { speaker }) });

describe('the speaker summary', () => {
  it('groups A, A, B, A into three segments and counts each speaker', async () => {
    const words = [word(1.2, 1.5, 'good', 'A'), word(1.5, 2.5, 'morning', 'A'), word(3, 4, 'hello', 'B'), word(5, 6.25, 'sit', 'A')];
    const output = await new SpeakerSummaryStep().run(createStepInput(words));
    expect(output.data).toBe(words);
    const { humanReadableTranscript, perSpeakerStats } = output.metadata?.speakerSummary as Record<string, Record<string, unknown>>;
    expect(humanReadableTranscript).toMatchObject({
      speakerList: ['A', 'B'],
      totalDuration: 5.05,
      totalWords: 4,
      renderedText: '[1200:2500] A: good morning\n[3000:4000] B: hello\n[5000:6250] A: sit',
    });
    expect((humanReadableTranscript.segments as unknown[]).length).toBe(3);
    expect(perSpeakerStats).toEqual({
      A: { segmentCount: 2, wordCount: 3, speakingSeconds: 1.3 + 1.25 },
      B: { segmentCount: 1, wordCount: 1, speakingSeconds: 1 },
    });
    expect(output.processingLog).toEqual({
      stepName: 'Speaker Summary',
      inputWordCount: 4,
      outputWordCount: 4,
      inputSpeakerCount: 2,
      outputSpeakerCount: 2,
      wordLevelModified: false,
      renderedModified: false,
    });
  });

  it.each<[string, unknown, Record<string, unknown>, Record<string, unknown>]>([
    ['no words', undefined, { speakerList: [], totalDuration: 0, totalWords: 0 }, {}],
    ['words without a speaker', [word(2, 1, 'odd')], { speakerList: [], totalDuration: 0 }, { UNKNOWN: { segmentCount: 1, wordCount: 1, speakingSeconds: 0 } }],
  ])('of %s', async (_, data, transcript, stats) => {
    const output = await new SpeakerSummaryStep().run(createStepInput(data));
    const summary = output.metadata?.speakerSummary as Record<string, unknown>;
    expect(summary.humanReadableTranscript).toMatchObject(transcript);
    expect(summary.perSpeakerStats).toEqual(stats);
  });
});

describe('the activity scan', () => {
  it.each([
    [3600, 600],
    [120.5, 120.5],
  ])('of a %f s file scans %f s and finds no intervals', async (seconds, scanDuration) => {
    desk.addAudio('/chunks/chunk_000.mp3', seconds);
    const output = await new AudioActivityScannerStep().run(createStepInput({ filePath: '/chunks/chunk_000.mp3', fileName: 'chunk_000.mp3' }));
    expect(output.data).toEqual({ firstSpeechStart: 0, recordingStartTime: '2026-03-02T09:00:00.000Z', activityIntervals: [], silencePeriods: [] });
    expect(output.metadata).toMatchObject({ duration: seconds, scanDuration, inputFile: 'chunk_000.mp3' });
  });

  it('fails the run when the probe fails', async () => {
    const output = await new AudioActivityScannerStep().run(createStepInput({ filePath: '/missing.mp3', fileName: 'missing.mp3' }));
    expect(output.error).toMatch(/^Failed to run ffprobe/);
    expect(output.data).toEqual({ firstSpeechStart: 0, activityIntervals: [], silencePeriods: [] });
  });
});

describe('the spelling and place check', () => {
  const words = Array.from({ length: 205 }, (_, i) => word(i, i + 1, `w${i}`));

  it.each<[string, Record<string, unknown>, Record<string, unknown> | undefined]>([
    ['without case facts', {}, undefined],
    ['with the recording’s facts', { flsMetadata: { case_number: 'CR-9', magistrate: 'Jones M', location: 'Perth', matter: 'Theft' }, caseMetadata: { judge: 'ignored' } },
      { caseNumber: 'CR-9', matter: 'Theft', location: 'Perth', judge: 'Jones M', prosecutor: undefined, defendant: undefined }],
    ['with the transcript’s facts', { caseMetadata: { caseNumber: 'CR-2', judge: 'Smith J', defendant: 'Doe' } },
      { caseNumber: 'CR-2', matter: undefined, location: undefined, judge: 'Smith J', prosecutor: undefined, defendant: 'Doe' }],
  ])('returns the words unchanged with its request %s', async (_, metadata, caseMetadata) => {
    const output = await new SpellingLocationCheckStep().run(createStepInput(words, { metadata }));
    expect(output.data).toBe(words);
    const check = output.metadata?.spellingLocationCheck as { request: Record<string, unknown>; suggestions: unknown[]; appliedCount: number };
    expect(check.request.transcriptExcerpt).toBe(words.slice(0, 200).map((w) => w.word).join(' '));
    expect(check.request.focus).toBe('all');
    expect(check.request.caseMetadata).toEqual(caseMetadata);
    expect('caseMetadata' in check.request).toBe(caseMetadata !== undefined);
    expect(check).toMatchObject({ suggestions: [], appliedCount: 0 });
    expect(output.processingLog).toMatchObject({ inputWordCount: 205, outputWordCount: 205, inputSpeakerCount: 0, outputSpeakerCount: 0 });
  });
});
