import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type FakeRecipeDesk, fakeNative, fakeRecipeDesk } from '../../testing';
import { createStepInput, KIV_EMIT_METADATA_KEY, type MetadataEvent, type WordJson } from '../stepContract';
import { SaveTranscriptStep } from './saveTranscript';

let desk: FakeRecipeDesk;

beforeEach(() => {
  vi.useFakeTimers({ now: new Date('2026-03-02T09:30:00Z') });
  for (const method of ['log', 'info', 'warn', 'error'] as const) vi.spyOn(console, method).mockImplementation(() => {});
  desk = fakeRecipeDesk();
  desk.addTranscript({ id: 't1' });
});
afterEach(() => {
  vi.useRealTimers();
});

const words = (count: number): WordJson[] =>
  Array.from({ length: count }, (_, i) => ({ start: i, end: i + 1, word: `w${i}`, speaker: `CHANNEL_${i % 3}` }));

const STORE_COMMANDS = ['update_transcript_data', 'update_transcript_match_percent', 'update_transcript_status', 'update_transcript_word_counts'];
const storeCalls = () => fakeNative.calls.filter((call) => STORE_COMMANDS.includes(call.command));

describe('saving the words', () => {
  it('emits the words and the milestone when the run has a sink, and stores nothing itself', async () => {
    const emitted: MetadataEvent[] = [];
    const list = words(3);
    const output = await new SaveTranscriptStep().run(
      createStepInput(list, { executionId: 't1', metadata: { [KIV_EMIT_METADATA_KEY]: (event: MetadataEvent) => emitted.push(event) } }),
    );
    expect(emitted).toEqual([
      { kind: 'transcript.words', value: list },
      { kind: 'timing.milestone', value: { name: 'transcription.completed', at: Date.parse('2026-03-02T09:30:00Z'), deltaFromCreatedMs: 0 } },
    ]);
    expect(storeCalls()).toEqual([]);
    expect(output.data).toBe(list);
    expect(output.metadata).toEqual({ wordCount: 3, speakerCount: 3 });
  });

  it('stores 1234 words itself without a sink, the count as the match percent text', async () => {
    const list = words(1234);
    const output = await new SaveTranscriptStep().run(createStepInput(list, { executionId: 't1' }));
    expect(storeCalls().map((call) => call.command)).toEqual(STORE_COMMANDS);
    const stored = desk.transcript('t1')!;
    const text = list.map((w) => w.word).join(' ');
    expect(stored).toMatchObject({ fullText: text, renderedText: text, matchPercent: '1234', status: 'COMPLETED', wordCountInitial: 1234, wordCountFinal: 1234 });
    expect(JSON.parse(stored.rawJson!)).toEqual(list);
    expect(output.processingLog).toEqual({
      inputWordCount: 1234,
      outputWordCount: 1234,
      inputSpeakerCount: 3,
      outputSpeakerCount: 3,
      wordLevelModified: false,
      renderedModified: false,
    });
  });

  it.each<[string, string | undefined, () => void, string]>([
    ['without an execution id', undefined, () => {}, 'Error: executionId required'],
    ['when a store command fails', 't1', () => desk.fail('update_transcript_status', 'database is locked'), 'database is locked'],
  ])('fails %s, the words passing on', async (_, executionId, arrange, error) => {
    arrange();
    const list = words(2);
    const output = await new SaveTranscriptStep().run(createStepInput(list, { executionId }));
    expect(output.error).toBe(error);
    expect(output.data).toBe(list);
  });
});
