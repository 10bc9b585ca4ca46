import { fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { RunReplicateLlmResult, Transcript } from '../core/commandTypes';
import { QA_SYSTEM_PROMPT } from '../editor';
import { fakeNative, flush, renderPage, useFakeClock } from '../testing';
import { TranscriptsList } from './TranscriptsList';
import { qaFailureMessage } from './useRowActions';

const record = (fields: Partial<Transcript>): Transcript =>
  ({ id: 't1', filename: 'Trial day 2.wav', status: 'COMPLETED', createdAt: '2026-03-01T10:00:00+00:00', fullText: 'MR SMITH: Name? WITNESS: Tavrin.',
    rawJson: '[]', renderedText: null, llmScrubbed: null, fileUrl: '/rec/Trial day 2.wav', sourceFilePath: null, channelFiles: null,
    channelPeaksJson: null, stepResults: null, wordCountFinal: 4, wordCountInitial: 4, errorMessage: null, usageEvents: null, ...fields }) as Transcript;

const llmResult = (text: string): RunReplicateLlmResult => ({
  text, predictionId: 'pred_qa_1', metrics: null, usage: { total_cost: 0.003 }, predictionStatus: 'succeeded', predictionCreatedAt: null,
  predictionStartedAt: null, predictionCompletedAt: null, predictionError: null, requestId: null, model: 'meta/meta-llama-3-70b-instruct',
});

let finishRun: (answer: RunReplicateLlmResult | { fails: string }) => void;
let errors: unknown[][];

beforeEach(() => {
  useFakeClock();
  fakeNative.handle({
    get_all_transcripts: [record({})],
    get_user_settings: null,
    get_transcript: record({}),
    update_transcript_usage_ledger: null,
    run_replicate_llm: () =>
      new Promise((resolve, reject) => {
        finishRun = (answer) => ('fails' in answer ? reject(answer.fails) : resolve(answer));
      }),
  });
  errors = [];
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation((...args: unknown[]) => void errors.push(args));
});
afterEach(() => {
  vi.useRealTimers();
});

async function askForQa() {
  renderPage(<TranscriptsList />, { path: '/transcripts' });
  await flush();
  fireEvent.click(screen.getByRole('button', { name: 'More' }));
  fireEvent.click(screen.getByRole('menuitem', { name: 'View Q&A' }));
  await flush();
}

describe('"View Q&A"', () => {
  it('formats the text with the transcript\'s booking, keeps the menu open with a spinner meanwhile, and shows the reply', async () => {
    fakeNative.handle({ get_all_transcripts: [record({ llmScrubbed: 'scrubbed text', renderedText: 'rendered text' })] });
    await askForQa();
    expect(fakeNative.callsOf('run_replicate_llm')).toEqual([{ systemPrompt: QA_SYSTEM_PROMPT, userText: 'scrubbed text', modelVersion: null }]);
    const busy = screen.getByRole('menuitem', { name: 'Q&A…' });
    expect(busy).toBeDisabled();
    expect(screen.getByRole('menu')).toBeInTheDocument();

    finishRun(llmResult('\nQ.  Name?\nA.  Tavrin.\n'));
    await flush();
    expect(screen.queryByRole('menu')).toBeNull();
    const dialog = screen.getByRole('dialog', { name: 'Q&A format' });
    const text = within(dialog).getByRole('textbox', { name: 'Q&A text' });
    expect(text).toHaveValue('Q.  Name?\nA.  Tavrin.');
    expect(text).toHaveAttribute('readonly');
    expect(text).toHaveAttribute('spellcheck', 'false');
    const [ledger] = fakeNative.callsOf('update_transcript_usage_ledger');
    expect(JSON.parse(String(ledger.usageEvents))).toMatchObject([{ kind: 'LLM_COMPLETION', stepIdSnapshot: 'qa-llm-format', transcriptId: 't1' }]);
  });

  it.each([
    ['"Close"', () => fireEvent.click(screen.getByRole('button', { name: 'Close' }))],
    ['"×"', () => fireEvent.click(screen.getByRole('button', { name: 'Close Q&A format' }))],
    ['a click on the overlay', () => fireEvent.click(screen.getByTestId('qa-dialog-backdrop'))],
  ])('closes the dialog with %s', async (_label, close) => {
    await askForQa();
    finishRun(llmResult('Q.  Name?'));
    await flush();
    expect(screen.getByRole('button', { name: 'Close Q&A format' })).toHaveTextContent('×');
    close();
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('shows the page\'s own text for a native failure, and a later success clears it', async () => {
    await askForQa();
    finishRun({ fails: 'LLM prediction timed out after 5 minutes' });
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('Q&A formatting failed');
    expect(errors).toContainEqual(['Q&A format failed:', 'LLM prediction timed out after 5 minutes']);
    expect(screen.queryByRole('menu')).toBeNull();
    expect(screen.queryByRole('dialog')).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'More' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'View Q&A' }));
    await flush();
    finishRun(llmResult('Q.  Name?'));
    await flush();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByRole('dialog', { name: 'Q&A format' })).toBeInTheDocument();
  });

  it('does nothing for a transcript without text', async () => {
    fakeNative.handle({ get_all_transcripts: [record({ fullText: null })] });
    await askForQa();
    expect(fakeNative.callsOf('run_replicate_llm')).toEqual([]);
    expect(screen.getByRole('menuitem', { name: 'View Q&A' })).toBeEnabled();
  });

  it.each<[string, unknown, string]>([
    ['an error object', new Error('Model busy'), 'Model busy'],
    ['an error object without a message', new Error(''), 'Q&A formatting failed'],
    ['a native rejection', 'Replicate API error (402 Payment Required): {}', 'Q&A formatting failed'],
  ])('shows the right text for %s', (_label, reason, shown) => {
    expect(qaFailureMessage(reason)).toBe(shown);
  });
});
