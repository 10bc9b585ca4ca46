import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { RunReplicateLlmResult, Transcript } from '../../core/commandTypes';
import type { RunLlmRequest } from '../../recipes';
import { getTranscript } from '../../core/desktopCommands';
import { cancelScheduledCloudSync, setCloudSyncStatus } from '../../sync';
import { advance, fakeNative, flush, transcriptRecord, useFakeClock } from '../../testing';
import { ENTITIES_STEP_ID, ENTITIES_SYSTEM_PROMPT, NOT_ENOUGH_TEXT, SUMMARY_STEP_ID, SUMMARY_SYSTEM_PROMPT } from './matterIntel';
import { matterIntelCommands, MatterIntelProvider, type MatterIntelValue, useMatterIntel } from './MatterIntelProvider';
import { cloudSyncLines, MatterPanel } from './MatterPanel';

const llm = vi.hoisted(() => ({ runLlm: vi.fn() }));
vi.mock('../../recipes/llm', () => llm);

const ID = 't-matter';
const textOf = (length: number) => 'The Crown calls Ms Ng. '.repeat(Math.ceil(length / 23)).slice(0, length);

const ENTITIES = {
  court: 'District Court of Queensland',
  judge: 'Smith J',
  matter: 'R v Jones',
  prosecutor: 'Ms Lee',
  defence: 'Mr Patel',
  names: ['Ms Ng', 'Mr Jones'],
  locations: ['Brisbane'],
};

type Reply = string | Error;
/** The model answers each request by its step; calls are counted by step. */
function answer(summary: Reply, entities: Reply) {
  llm.runLlm.mockImplementation(async (request: RunLlmRequest) => {
    const reply = request.stepId === SUMMARY_STEP_ID ? summary : entities;
    if (reply instanceof Error) throw reply;
    return { text: reply, result: {} as RunReplicateLlmResult };
  });
}
const callsFor = (stepId: string) => llm.runLlm.mock.calls.filter(([request]) => (request as RunLlmRequest).stepId === stepId).length;

/** The stored record, as the native table keeps it. */
let stored: Transcript;
function serveTranscript(fields: Partial<Transcript>) {
  stored = transcriptRecord({ id: ID, ...fields });
  fakeNative.handle({
    get_transcript: () => ({ ...stored }),
    update_transcript_case_metadata: ({ caseMetadata }: Record<string, unknown>) => {
      stored = { ...stored, caseMetadata: caseMetadata as string };
    },
    update_transcript_review_metadata: ({ caseTitle }: Record<string, unknown>) => {
      stored = { ...stored, caseTitle: caseTitle as string | null };
    },
    orbet_get_api_key: null,
  });
}
const storedFacts = () => JSON.parse(stored.caseMetadata ?? 'null') as Record<string, unknown>;

let matter: MatterIntelValue;
function Probe() {
  matter = useMatterIntel();
  return null;
}

// The page's wiring: the record in its state, and the re-read handing the
// provider the fresh record, as the proofreader does.
let reloadRecord: () => Promise<void>;
function Page() {
  const [record, setRecord] = useState<Transcript>(stored);
  const reloadTranscript = async (id: string) => {
    const fresh = await getTranscript(id);
    if (fresh) setRecord(fresh);
    return fresh;
  };
  reloadRecord = async () => {
    await reloadTranscript(ID);
  };
  return (
    <MatterIntelProvider transcript={record} operations={{ ...matterIntelCommands, reloadTranscript }}>
      <Probe />
      <MatterPanel />
    </MatterIntelProvider>
  );
}

beforeEach(() => {
  useFakeClock();
  llm.runLlm.mockReset();
});

afterEach(() => {
  cancelScheduledCloudSync();
  setCloudSyncStatus({ syncing: false, label: '', lastSummary: null });
  vi.useRealTimers();
});

async function mount() {
  const view = render(<Page />);
  await flush();
  fireEvent.click(screen.getByRole('button', { name: 'Matter' }));
  return view;
}

describe('useMatterIntel', () => {
  it('fails outside a provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => render(<Probe />)).toThrow('useMatterIntel must be used within MatterIntelProvider');
  });
});

describe('editing the facts', () => {
  it('stores labelled lines as one JSON object after an edit, then syncs 4000 ms later', async () => {
    serveTranscript({ caseMetadata: 'Judge: Smith J\nKnown Speakers: A, B', fullText: 'Short.' });
    await mount();
    expect(matter.fields).toMatchObject({ judge: 'Smith J', knownSpeakers: ['A', 'B'] });
    expect(screen.getByTestId('matter-known-speakers')).toHaveTextContent('Known speakers: A, B');

    const court = screen.getByPlaceholderText('e.g. District Court of Queensland');
    fireEvent.change(court, { target: { value: '  Local Court ' } });
    fireEvent.keyDown(court, { key: 'Enter' });
    fireEvent.blur(court);
    await flush();
    expect(fakeNative.callsOf('update_transcript_case_metadata')).toHaveLength(1);
    expect(storedFacts()).toEqual({ judge: 'Smith J', knownspeakers: 'A, B', court: 'Local Court' });
    expect(fakeNative.callsOf('update_transcript_review_metadata')).toEqual([]);

    await advance(3999);
    expect(fakeNative.callsOf('orbet_get_api_key')).toEqual([]);
    await advance(1);
    expect(fakeNative.callsOf('orbet_get_api_key')).toHaveLength(1);
  });

  it('stores the matter as the case title alone, and an emptied matter as none', async () => {
    serveTranscript({ caseMetadata: '{"matter":"old","other":[1]}' });
    await mount();
    const input = screen.getByPlaceholderText('Matter title or defendant');
    fireEvent.change(input, { target: { value: ' R v Smith ' } });
    fireEvent.blur(input);
    await flush();
    expect(storedFacts()).toEqual({ matter: 'R v Smith', other: [1] });
    expect(fakeNative.callsOf('update_transcript_review_metadata')).toEqual([{ id: ID, caseTitle: 'R v Smith' }]);

    await act(() => matter.setMatter('   '));
    expect(storedFacts()).toEqual({ other: [1] });
    expect(fakeNative.callsOf('update_transcript_review_metadata').at(-1)).toEqual({ id: ID, caseTitle: null });
    // A blur without typing stores nothing.
    fireEvent.blur(screen.getByPlaceholderText('e.g. Smith J'));
    await flush();
    expect(fakeNative.callsOf('update_transcript_case_metadata')).toHaveLength(2);
  });
});

describe('the analysis', () => {
  const fenced = '```json\n' + JSON.stringify(ENTITIES) + '\n```';

  it('starts by itself from 120 characters and stores the summary, names and suggestions', async () => {
    answer('  The Crown opened.  ', fenced);
    serveTranscript({ fullText: textOf(120), caseMetadata: 'Known Speakers: A, B' });
    await mount();
    await flush();

    expect(llm.runLlm).toHaveBeenCalledTimes(2);
    const requests = llm.runLlm.mock.calls.map(([request]) => request as RunLlmRequest);
    expect(requests).toEqual([
      { systemPrompt: SUMMARY_SYSTEM_PROMPT, userText: textOf(120), stepId: SUMMARY_STEP_ID, transcriptId: ID },
      { systemPrompt: ENTITIES_SYSTEM_PROMPT, userText: textOf(120), stepId: ENTITIES_STEP_ID, transcriptId: ID },
    ]);
    const facts = storedFacts();
    expect(facts).toMatchObject({
      knownspeakers: 'A, B',
      court: ENTITIES.court,
      judge: ENTITIES.judge,
      matter: ENTITIES.matter,
      knownSpeakers: ENTITIES.names,
      locations: ENTITIES.locations,
      aiMatterIntel: { summary: 'The Crown opened.', names: ENTITIES.names, courtSuggested: ENTITIES.court, sourceWordCount: 27 },
    });
    expect(fakeNative.callsOf('update_transcript_review_metadata')).toEqual([{ id: ID, caseTitle: 'R v Jones' }]);
    expect(fakeNative.callsOf('get_transcript')).toHaveLength(1);
    expect(matter.analysisPhase).toBe('done');
    expect(screen.getByTestId('matter-summary')).toHaveTextContent('The Crown opened.');
    expect(screen.getByTestId('matter-names')).toHaveTextContent('Ms NgMr Jones');
    expect(screen.getByTestId('matter-locations')).toHaveTextContent('Brisbane');
    expect(screen.getByTestId('matter-title')).toHaveTextContent('R v Jones');

    // The same text with a summary and names is not analysed again unless forced.
    await act(() => matter.runAnalysis(false));
    expect(llm.runLlm).toHaveBeenCalledTimes(2);
    fireEvent.click(screen.getByRole('button', { name: 'Re-analyse' }));
    expect(screen.getByRole('button', { name: 'Analysing…' })).toBeDisabled();
    // A second analysis while one runs is ignored.
    await act(() => matter.runAnalysis(true));
    await flush();
    expect(llm.runLlm).toHaveBeenCalledTimes(4);
  });

  it.each([
    [100, 2],
    [80, 2],
    [79, 0],
  ])('at %i characters starts nothing by itself; "Re-analyse" makes %i model calls', async (length, calls) => {
    answer('Summary.', fenced);
    serveTranscript({ fullText: textOf(length) });
    await mount();
    await advance(10_000);
    expect(llm.runLlm).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Re-analyse' }));
    await flush();
    expect(llm.runLlm).toHaveBeenCalledTimes(calls);
    if (calls === 0) expect(screen.getByTestId('matter-errors')).toHaveTextContent(NOT_ENOUGH_TEXT);
  });

  it("stores a numeric court as the extraction's error and keeps the summary", async () => {
    answer('Summary.', JSON.stringify({ ...ENTITIES, court: 12 }));
    serveTranscript({ fullText: textOf(200) });
    await mount();
    await flush();
    const ai = storedFacts().aiMatterIntel as Record<string, unknown>;
    expect(ai).toMatchObject({ summary: 'Summary.', entitiesError: 'The extraction reply\'s "court" is not a text' });
    expect(ai.names).toBeUndefined();
    expect(storedFacts().court).toBeUndefined();
    expect(screen.getByTestId('matter-errors')).toHaveTextContent('Entities: The extraction reply\'s "court" is not a text');
  });

  it("keeps the transcript's case title", async () => {
    answer('Summary.', fenced);
    serveTranscript({ fullText: textOf(200), caseTitle: 'R v Smith' });
    await mount();
    await flush();
    expect(fakeNative.callsOf('update_transcript_review_metadata')).toEqual([]);
    expect(storedFacts().matter).toBeUndefined();
    expect(matter.fields.matter).toBe('R v Smith');
    expect(screen.getByText('Suggested: R v Jones')).toBeInTheDocument();
  });

  it('starts a failing summary by itself once per text; a reopened page or changed text starts one more', async () => {
    answer(new Error('model unavailable'), fenced);
    serveTranscript({ fullText: textOf(200) });
    const first = await mount();
    await advance(60_000);
    expect(callsFor(SUMMARY_STEP_ID)).toBe(1);
    expect(fakeNative.callsOf('update_transcript_case_metadata')).toHaveLength(1);
    expect(screen.getByTestId('matter-errors')).toHaveTextContent('Summary: model unavailable');
    // Re-reading the record again starts nothing.
    await act(async () => matter.refreshFromTranscript());
    await advance(10_000);
    expect(callsFor(SUMMARY_STEP_ID)).toBe(1);
    first.unmount();

    await mount();
    await advance(10_000);
    expect(callsFor(SUMMARY_STEP_ID)).toBe(2);

    stored = { ...stored, fullText: textOf(300) };
    await act(() => reloadRecord());
    await advance(10_000);
    expect(callsFor(SUMMARY_STEP_ID)).toBe(3);

    fireEvent.click(screen.getByRole('button', { name: 'Re-analyse' }));
    await advance(10_000);
    expect(callsFor(SUMMARY_STEP_ID)).toBe(4);
    expect(callsFor(ENTITIES_STEP_ID)).toBe(4);
  });

  it('lands in the error phase with the message when storing fails', async () => {
    answer('Summary.', fenced);
    serveTranscript({ fullText: textOf(200) });
    fakeNative.handle({
      update_transcript_case_metadata: () => {
        throw 'Failed to update case metadata: disk full';
      },
    });
    await mount();
    await flush();
    expect(matter.analysisPhase).toBe('error');
    expect(matter.analysisError).toBe('Failed to update case metadata: disk full');
    expect(callsFor(SUMMARY_STEP_ID)).toBe(1);
  });
});

describe('"Research search"', () => {
  it('is off without a query and opens only an http or https address from the stored template', async () => {
    serveTranscript({ caseMetadata: '{}' });
    let template: string | null = 'javascript:alert({query})';
    fakeNative.handle({ get_setting: () => template, orbet_open_browser: null });
    await mount();
    const button = screen.getByRole('button', { name: 'Research search' });
    expect(button).toBeDisabled();

    await act(() => matter.setJudge('Smith J'));
    fireEvent.click(button);
    await flush();
    expect(screen.getByTestId('matter-errors')).toHaveTextContent('is not an http or https address');
    expect(fakeNative.callsOf('orbet_open_browser')).toEqual([]);
    expect(fakeNative.callsOf('get_setting')).toEqual([{ key: 'matter.researchSearchUrl' }]);

    template = null;
    fireEvent.click(button);
    await flush();
    expect(fakeNative.callsOf('orbet_open_browser')).toEqual([{ url: 'https://duckduckgo.com/?q=Smith%20J' }]);
    expect(screen.queryByTestId('matter-errors')).toBeNull();
  });
});

describe('the cloud sync lines', () => {
  const at = '2026-03-02T09:00:00.000Z';
  it.each([
    [{ syncing: true, label: '', lastSummary: null }, 'Syncing…', 'Not synced yet'],
    [{ syncing: true, label: 'Syncing cloud data', lastSummary: null }, 'Syncing cloud data', 'Not synced yet'],
    [{ syncing: false, label: '', lastSummary: { at, accepted: { transcripts: 1 }, errors: [] } }, 'Accepted 1 transcript', null],
    [{ syncing: false, label: '', lastSummary: { at, accepted: { transcripts: 3 }, errors: [{ path: 'a', message: 'b' }] } }, 'Accepted 3 transcripts', '1 sync issue(s)'],
    [{ syncing: false, label: '', lastSummary: { at, accepted: {}, errors: [], skipped: true as const } }, 'Skipped: no changes', null],
    [{ syncing: false, label: '', lastSummary: { at, accepted: {}, errors: [], skipped: true as const, reason: 'offline' } }, 'Skipped: offline', null],
    [{ syncing: false, label: '', lastSummary: { at: 'soon', accepted: {}, errors: [] } }, 'Sync completed', 'Last sync time unknown'],
  ])('read %j', (status, first, second) => {
    const lines = cloudSyncLines(status);
    expect(lines[0]).toBe(first);
    expect(lines[1]).toBe(second ?? lines[1]);
    if (second === null) expect(lines[1]).toMatch(/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
  });
});
