import { act, configure, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import type { Transcript } from '../../core/commandTypes';
import { chooseExportAction, getPageHeader, getToolsPanel, setToolsPanelOpen, setToolsPanelTab } from '../../core/pageStores';
import { setAdminModeAllowed, setAdminModeEnabled } from '../../sync';
import { fakeNative, renderPage, transcriptRecord } from '../../testing';
import type { EditorWord } from '../../transcript';
import type { TimeRange } from '../../playback';
import { ProofreaderPage } from './ProofreaderPage';

configure({ asyncUtilTimeout: 10_000 });

/** The page's range operations, as its hooks hand them to the views. */
interface PageActions {
  addCheckpoint(time: number, note?: string): void;
  retranscribe(range: TimeRange, channelIndex: number | null): Promise<void>;
  computeConfirm(range: TimeRange): EditorWord[] | null;
  computeRemoveProof(range: TimeRange): EditorWord[] | null;
  computeRenameRange(range: TimeRange, label: string): EditorWord[] | null;
  computeConvertToQa(range: TimeRange): Promise<EditorWord[] | null>;
  applyWords(next: EditorWord[] | null, policy: 'record' | 'skip'): Promise<void>;
}

// The page's own rules are under test here; the bar and the surface have tests of their own,
// so they stand in as probes that keep the props the page hands them.
const probe = vi.hoisted(() => ({
  bar: null as null | Record<string, unknown>,
  // How often the bar and the header hook ran: the page body renders both every time it renders.
  renders: { bar: 0, header: 0 },
  editor: null as null | {
    words: readonly EditorWord[];
    setLocalWords(words: EditorWord[]): void;
    onWordsChange(words: EditorWord[]): void;
    onWordClick(event: { shiftKey: boolean }, start: number, end: number, info?: { blockFirstWordStart: number; blockIndex: number }): void;
  },
  actions: null as PageActions | null,
  sync: null as null | { get(): { currentTime: number; selection: { start: number; end: number } | null; seek(time: number, origin: string): void } },
}));

vi.mock('../../playback', async (original) => {
  const playback = await original<typeof import('../../playback')>();
  return {
    ...playback,
    StickyProofreaderBar: (props: Record<string, unknown>) => {
      probe.bar = props;
      probe.renders.bar++;
      probe.sync = playback.useAudioSyncStore();
      return <div data-testid="bar">{String(props.transcriptSaveStatusLine ?? '')}</div>;
    },
  };
});
// The operations the page's hooks return, gathered as the page renders.
const keepOperations = vi.hoisted(
  () =>
    <M extends object>(module: M, hook: keyof M): M => ({
      ...module,
      [hook]: (...args: unknown[]) => {
        const operations = (module[hook] as (...args: unknown[]) => object)(...args);
        probe.actions = { ...probe.actions, ...operations } as PageActions;
        return operations;
      },
    }),
);
vi.mock('./useReviewMetadata', async (original) => keepOperations(await original<typeof import('./useReviewMetadata')>(), 'useReviewMetadata'));
vi.mock('./useAlternatives', async (original) => keepOperations(await original<typeof import('./useAlternatives')>(), 'useAlternatives'));
vi.mock('./useRangeOperations', async (original) => keepOperations(await original<typeof import('./useRangeOperations')>(), 'useRangeOperations'));
vi.mock('./useProofreaderHeader', async (original) => {
  const header = await original<typeof import('./useProofreaderHeader')>();
  return {
    ...header,
    useProofreaderHeader: (...args: Parameters<typeof header.useProofreaderHeader>) => {
      probe.renders.header++;
      return header.useProofreaderHeader(...args);
    },
  };
});
vi.mock('../surface/UnifiedTranscript', () => ({
  UnifiedTranscript: (props: NonNullable<typeof probe.editor>) => {
    probe.editor = props;
    return <p data-testid="words">{props.words.map((word) => word.word).join(' ')}</p>;
  },
}));
vi.mock('../../recipes', async (original) => ({
  ...(await original<typeof import('../../recipes')>()),
  transcribeTimeRange: vi.fn(),
  runLlm: vi.fn(),
}));
vi.mock('../tools/qaFormat', () => ({ formatAsQa: vi.fn() }));

const { runLlm, transcribeTimeRange } = await import('../../recipes');
const { formatAsQa } = await import('../tools/qaFormat');

const ID = 't1';
let stored: Transcript;

const WORDS = [
  { word: 'Good', start: 1, end: 1.4, speaker: 'Judge', channel: 0 },
  { word: 'morning', start: 1.5, end: 2, speaker: 'Judge', channel: 0 },
  { word: 'yes', start: 3, end: 3.3, speaker: 'Counsel', channel: 1 },
  { word: 'sir', start: 3.4, end: 3.8, speaker: 'Counsel', channel: 1 },
];

function serve(fields: Partial<Transcript> = {}) {
  stored = transcriptRecord({
    id: ID,
    filename: 'hearing.wav',
    status: 'COMPLETED',
    fileUrl: '/rec/hearing.wav',
    duration: 10,
    rawJson: JSON.stringify(WORDS),
    wordCountInitial: 4,
    wordCountFinal: 4,
    ...fields,
  });
  fakeNative.handle({
    get_transcript: ({ id }: Record<string, unknown>) => (id === ID ? stored : null),
    get_audio_chunks: [],
    get_waveform_peaks: null,
    compute_and_save_waveform_peaks: { bins: 2, duration: 10, min: [-1, -1], max: [1, 1] },
    update_transcript_review_metadata: null,
    update_transcript_data: ({ rawJson, fullText }: Record<string, unknown>) => {
      stored = { ...stored, rawJson: rawJson as string, fullText: fullText as string };
      return null;
    },
    get_user_settings: null,
    ensure_trm_playback_assets: { repaired: false, message: '' },
  });
}

const open = (id = ID) => renderPage(<ProofreaderPage />, { path: `/transcripts/${id}`, route: '/transcripts/:id', routes: { '/transcripts': <p>the list</p> } });

const shownWords = () => screen.getByTestId('words').textContent;
const reviewUpdates = () => fakeNative.callsOf('update_transcript_review_metadata') as Record<string, unknown>[];
const dataSaves = () => fakeNative.callsOf('update_transcript_data').map((args) => JSON.parse((args as { rawJson: string }).rawJson) as EditorWord[]);

beforeEach(() => {
  probe.bar = probe.editor = probe.actions = null;
  probe.renders = { bar: 0, header: 0 };
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
  localStorage.clear();
  sessionStorage.clear();
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function loaded() {
  await waitFor(() => expect(shownWords()).toBe('Good morning yes sir'));
  await waitFor(() => expect(probe.actions).not.toBeNull());
}

describe('loading', () => {
  it.each([
    ['no record', () => serve(), 'missing', 'Transcript not found'],
    ['a failed read', () => fakeNative.fail('get_transcript', 'database locked'), ID, 'Failed to load transcript'],
  ])('with %s shows the error and the way back', async (_what, prepare, id, text) => {
    prepare();
    open(id);
    expect(screen.getByText('Loading transcript…')).toBeInTheDocument();
    await waitFor(() => expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Error'));
    expect(screen.getByText(text)).toBeInTheDocument();
    expect(screen.getByRole('link', { name: 'Back to Transcripts' })).toHaveAttribute('href', '/transcripts');
    expect(getToolsPanel().available).toBe(false);
  });

  it('logs the artifact check of the record', async () => {
    serve({ channelFiles: '{not json', wordCountInitial: null, wordCountFinal: null });
    open();
    await loaded();
    expect(console.warn).toHaveBeenCalledWith('[kiv:fe] transcript artifact check', [
      'channelFiles JSON invalid',
      'status COMPLETED but no word counts (word JSON may be missing)',
    ]);
  });
});

describe('mix peaks', () => {
  const CHUNKS = [0, 1].map((chunkIndex) => ({
    id: `c${chunkIndex}`,
    transcriptId: ID,
    channelIndex: -1,
    chunkIndex,
    filePath: `/rec/mix_chunk_${chunkIndex}.wav`,
    globalStartSec: chunkIndex * 5,
    globalEndSec: chunkIndex * 5 + 5,
    durationSec: 5,
    sourceFile: null,
    createdAt: null,
  }));
  const peaks = (duration: number) => ({ bins: 2, duration, min: [-0.5, -0.5], max: [0.5, 0.5] });

  it.each([
    ['the stored peaks of the same chunk paths', '/rec/mix_chunk_0.wav|/rec/mix_chunk_1.wav', peaks(10), 0],
    ['no key of this window', null, peaks(10), 1],
    ['stored peaks more than 1.5 s off the chunk total', '/rec/mix_chunk_0.wav|/rec/mix_chunk_1.wav', peaks(12), 1],
  ])('with mix chunks and %s: %s stitched computations', async (_what, key, stored, computations) => {
    serve();
    if (key) sessionStorage.setItem(`kiv_proof_mix_wave_paths_${ID}`, key);
    fakeNative.handle({
      get_audio_chunks: CHUNKS,
      get_waveform_peaks: stored,
      compute_stitched_waveform_peaks_for_mix_chunks: peaks(10.2),
      save_waveform_peaks: null,
    });
    open();
    await loaded();
    await waitFor(() => expect((probe.bar!.peaks as { duration: number } | null)?.duration).toBe(computations ? 10.2 : stored.duration));
    const calls = fakeNative.callsOf('compute_stitched_waveform_peaks_for_mix_chunks');
    expect(calls).toHaveLength(computations);
    if (computations) {
      expect(calls[0]).toMatchObject({ chunkFilePaths: CHUNKS.map((chunk) => chunk.filePath), channelIndex: 0, binsPerChunk: 500 });
      await waitFor(() => expect(sessionStorage.getItem(`kiv_proof_mix_wave_paths_${ID}`)).toBe('/rec/mix_chunk_0.wav|/rec/mix_chunk_1.wav'));
      expect(fakeNative.callsOf('save_waveform_peaks')).toHaveLength(1);
    }
  });

  it.each([
    ['Unsupported codec: AVI container', 'Unsupported codec: AVI container'],
    ['decoder crashed', 'Waveform unavailable for this file format'],
  ])('a failed computation ("%s") shows "%s" in the Audio tab', async (failure, shown) => {
    serve();
    fakeNative.fail('compute_and_save_waveform_peaks', failure);
    open();
    await loaded();
    act(() => {
      setToolsPanelOpen(true);
      setToolsPanelTab('channels');
    });
    expect(await screen.findByText(shown)).toBeInTheDocument();
    expect(screen.getByText('Waveform issue')).toBeInTheDocument();
  });
});

describe('polling while the transcript is processed', () => {
  it('reads the record every 2000 ms, takes its words, and stops at COMPLETED', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    serve({ status: 'PROCESSING', rawJson: JSON.stringify(WORDS.slice(0, 1)) });
    open();
    await waitFor(() => expect(shownWords()).toBe('Good'));
    expect(screen.getByText(/Processing… transcript updates continuously/)).toBeInTheDocument();
    const reads = () => fakeNative.callsOf('get_transcript').length;
    const before = reads();
    stored = { ...stored, rawJson: JSON.stringify(WORDS.slice(0, 2)) };
    await act(async () => vi.advanceTimersByTimeAsync(2000));
    expect(reads()).toBe(before + 1);
    await waitFor(() => expect(shownWords()).toBe('Good morning'));
    stored = { ...stored, status: 'COMPLETED', rawJson: JSON.stringify(WORDS) };
    await act(async () => vi.advanceTimersByTimeAsync(2000));
    await waitFor(() => expect(shownWords()).toBe('Good morning yes sir'));
    expect(screen.queryByText(/Processing…/)).toBeNull();
    const after = reads();
    await act(async () => vi.advanceTimersByTimeAsync(6000));
    expect(reads()).toBe(after);
  });
});

describe('saving the words', () => {
  it('pauses the audio, resumes 0.35 s earlier once, and shows the status line', async () => {
    serve();
    open();
    await loaded();
    const audio = document.createElement('audio');
    audio.currentTime = 2;
    const pause = vi.spyOn(audio, 'pause').mockImplementation(() => {});
    (probe.bar!.onAudioRef as (element: HTMLAudioElement) => void)(audio);
    await act(async () => probe.editor!.onWordsChange(probe.editor!.words.map((word, i) => (i === 0 ? { ...word, word: 'Goode' } : word))));
    await waitFor(() => expect(screen.getByTestId('bar').textContent).toMatch(/^Saved \d{1,2}:\d{2}:\d{2}$/));
    expect(pause).toHaveBeenCalled();
    const onBeforePlay = probe.bar!.onBeforePlay as () => number | null;
    expect(onBeforePlay()).toBeCloseTo(1.65, 6);
    expect(onBeforePlay()).toBeNull();
    const [saved] = dataSaves();
    expect(saved.map((word) => word.word)).toEqual(['Goode', 'morning', 'yes', 'sir']);
    // Only the edited word counts as the user's; the others keep their times.
    expect(saved[0].tokenOrigin).toBe('user');
    expect(saved.slice(1).map((word) => [word.start, word.end, word.tokenOrigin])).toEqual(WORDS.slice(1).map((word) => [word.start, word.end, undefined]));
  });

  it('shows "Save failed" when the write fails, keeping the list', async () => {
    serve();
    open();
    await loaded();
    fakeNative.fail('update_transcript_data', 'disk full');
    await act(async () => probe.editor!.onWordsChange(probe.editor!.words.slice(1)));
    await waitFor(() => expect(screen.getByTestId('bar')).toHaveTextContent('Save failed'));
    expect(shownWords()).toBe('morning yes sir');
  });

  it('keeps unsaved changes when a record with the same word JSON replaces it, and writes them when the page closes', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    serve({ status: 'PROCESSING', rawJson: JSON.stringify(WORDS.map((word) => ({ ...word, confirmed: true }))) });
    const view = open();
    await loaded();
    await act(async () => probe.actions!.applyWords(probe.actions!.computeRemoveProof({ start: 0, end: 2.5 }), 'skip'));
    expect(probe.editor!.words.map((word) => word.confirmed)).toEqual([false, false, true, true]);
    stored = { ...stored, progressPercent: 50 };
    await act(async () => vi.advanceTimersByTimeAsync(2000));
    await waitFor(() => expect(screen.getByText('50%')).toBeInTheDocument());
    expect(probe.editor!.words.map((word) => word.confirmed)).toEqual([false, false, true, true]);
    expect(dataSaves()).toEqual([]);
    view.unmount();
    await waitFor(() => expect(dataSaves()).toHaveLength(1));
    expect(dataSaves()[0].map((word) => word.confirmed)).toEqual([false, false, true, true]);
  });
});

describe('a confirmation of the listen trail', () => {
  // As the trail hands them: new records of the heard words, nothing else of them changed.
  const heard = (words: readonly EditorWord[], count: number) =>
    words.map((word, i) => (i < count ? { ...word, confirmed: true, confirmedAt: '2026-01-05T10:00:00.000Z', confirmedAs: 'listen' } : word));
  const confirmedMarks = (list: readonly EditorWord[]) => list.map((word) => word.confirmed === true);

  it('renders nothing page-wide but the surface, which follows it; a text change reaches the bar and the header', async () => {
    serve();
    open();
    await loaded();
    const before = { ...probe.renders };
    for (let count = 1; count <= 4; count++) {
      const next = heard(probe.editor!.words, count);
      await act(async () => probe.editor!.setLocalWords(next));
      expect(probe.editor!.words).toBe(next);
    }
    expect(probe.renders).toEqual(before);
    expect(confirmedMarks(probe.editor!.words)).toEqual([true, true, true, true]);

    await act(async () => probe.editor!.onWordsChange(probe.editor!.words.map((word, i) => (i === 0 ? { ...word, word: 'Goode' } : word))));
    await waitFor(() => expect(probe.bar!.firstWordsByChannel).toEqual({ '0': { start: 1, text: 'Goode morning' }, '1': { start: 3, text: 'yes sir' } }));
    expect(probe.renders.bar).toBeGreaterThan(before.bar);
    expect(probe.renders.header).toBeGreaterThan(before.header);
    await waitFor(() => expect(dataSaves()).toHaveLength(1));
    expect(confirmedMarks(dataSaves()[0])).toEqual([true, true, true, true]);
  });

  it('is kept by the operations that run after it: a rename from the transcript, a range rename and a split', async () => {
    serve();
    open();
    await loaded();
    await act(async () => probe.editor!.setLocalWords(heard(probe.editor!.words, 2)));
    const rename = probe.editor as unknown as { onSpeakerRenameFromTranscript(request: Record<string, unknown>): void };
    act(() => rename.onSpeakerRenameFromTranscript({ scope: 'global', newLabel: 'Court', originalLabel: 'Judge', channelIndex: 0, globalWordIndices: [0, 1] }));
    await waitFor(() => expect(dataSaves()).toHaveLength(1));
    expect(dataSaves()[0].map((word) => `${word.speaker}/${String(word.confirmed === true)}`)).toEqual(['Court/true', 'Court/true', 'Counsel/false', 'Counsel/false']);

    await act(async () => probe.editor!.setLocalWords(heard(probe.editor!.words, 3)));
    await act(async () => probe.actions!.applyWords(probe.actions!.computeRenameRange({ start: 3, end: 4 }, 'Witness'), 'record'));
    await waitFor(() => expect(dataSaves()).toHaveLength(2));
    expect(dataSaves()[1].map((word) => `${word.speaker}/${String(word.confirmed === true)}`)).toEqual(['Court/true', 'Court/true', 'Witness/true', 'Witness/false']);

    await act(async () => probe.editor!.setLocalWords(heard(probe.editor!.words, 4)));
    act(() => {
      probe.sync!.get().seek(1.5, 'test');
      setToolsPanelOpen(true);
      setToolsPanelTab('structure');
    });
    fireEvent.click(await screen.findByRole('button', { name: /Split at playhead/ }));
    await waitFor(() => expect(dataSaves()).toHaveLength(3));
    expect(dataSaves()[2].map((word) => word.speaker)).toEqual(['Court', 'Court\u200B', 'Witness', 'Witness']);
    expect(confirmedMarks(dataSaves()[2])).toEqual([true, true, true, true]);
  });
});

describe('an export while the last edit is being stored', () => {
  const edited = () => probe.editor!.words.map((word, i) => (i === 0 ? { ...word, word: 'Goode' } : word));
  // A segment that is still being typed in: it commits its edit when it loses focus, as the surface's segments do.
  const typingInSegment = () => {
    const segment = document.createElement('div');
    segment.setAttribute('data-segment-namespace', 'ProofreadSegment-0');
    segment.tabIndex = 0;
    segment.addEventListener('blur', () => probe.editor!.onWordsChange(edited()), { once: true });
    document.body.append(segment);
    onTestFinished(() => segment.remove());
    segment.focus();
  };
  const offersKiv = () => getPageHeader().exportActions.some((entry) => entry.id === 'save-kiv');

  it.each([
    ['a save of the edit is in flight', () => probe.editor!.onWordsChange(edited())],
    ['the edit is still in its segment', typingInSegment],
  ])('writes the .kiv package from the stored edit when %s', async (_, edit) => {
    serve();
    const held: (() => void)[] = [];
    const packaged: string[] = [];
    fakeNative.handle({
      update_transcript_data: ({ rawJson }: Record<string, unknown>) =>
        new Promise<null>((resolve) =>
          held.push(() => {
            stored = { ...stored, rawJson: rawJson as string };
            resolve(null);
          }),
        ),
      // The package is built from the stored record.
      export_transcript_to_kiv_package: () => {
        packaged.push(stored.rawJson ?? '');
        return '/out/hearing.kiv';
      },
      'plugin:dialog|message': null,
    });
    open();
    await loaded();
    await act(async () => edit());

    expect(offersKiv()).toBe(true);
    act(() => chooseExportAction('save-kiv'));
    await waitFor(() => expect(held.length + packaged.length).toBeGreaterThan(0));
    await act(async () => held.splice(0).forEach((land) => land()));
    await waitFor(() => expect(packaged).toHaveLength(1));
    expect(packaged.map((rawJson) => (JSON.parse(rawJson) as EditorWord[]).map((word) => word.word))).toEqual([['Goode', 'morning', 'yes', 'sir']]);
  });
});

describe('the export menu’s choice', () => {
  it('copies the formatted text before the choice returns, so the clipboard sees the user’s gesture', async () => {
    serve();
    fakeNative.handle({ 'plugin:dialog|message': null });
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    onTestFinished(() => void Reflect.deleteProperty(navigator, 'clipboard'));
    open();
    await loaded();
    await waitFor(() => expect(getPageHeader().exportActions.map((entry) => entry.id)).toContain('copy-speaker-text'));
    act(() => {
      chooseExportAction('copy-speaker-text');
      expect(writeText).toHaveBeenCalledTimes(1);
    });
    expect(writeText.mock.calls[0][0]).toContain('Good morning');
  });
});

describe('a click on a word', () => {
  it('seeks 0.2 s before the word or its block, and Shift grows the selection from the anchor', async () => {
    serve();
    open();
    await loaded();
    const click = (shiftKey: boolean, start: number, end: number, info?: { blockFirstWordStart: number; blockIndex: number }) =>
      act(() => probe.editor!.onWordClick({ shiftKey }, start, end, info));
    click(false, 3.4, 3.8);
    expect(probe.sync!.get().currentTime).toBeCloseTo(3.2, 6);
    click(false, 3.4, 3.8, { blockFirstWordStart: 3, blockIndex: 1 });
    expect(probe.sync!.get().currentTime).toBeCloseTo(2.8, 6);
    click(true, 1.5, 2);
    expect(probe.sync!.get().selection).toEqual({ start: 1.5, end: 2 });
    click(true, 3.4, 3.8);
    expect(probe.sync!.get().selection).toEqual({ start: 1.5, end: 3.8 });
    click(false, 1, 1.4);
    expect(probe.sync!.get().selection).toBeNull();
  });
});

describe('review metadata, one key a change', () => {
  it('a checkpoint sends only checkpointsJson, sorted by time', async () => {
    serve({ checkpointsJson: JSON.stringify([{ id: 'cp_1', time: 5 }]) });
    open();
    await loaded();
    act(() => probe.actions!.addCheckpoint(2, 'objection'));
    await waitFor(() => expect(reviewUpdates().some((update) => 'checkpointsJson' in update)).toBe(true));
    const update = reviewUpdates().find((entry) => 'checkpointsJson' in entry)!;
    expect(Object.keys(update).sort()).toEqual(['checkpointsJson', 'id']);
    const list = JSON.parse(update.checkpointsJson as string) as { id: string; time: number; note?: string }[];
    expect(list.map((entry) => [entry.time, entry.note])).toEqual([
      [2, 'objection'],
      [5, undefined],
    ]);
    expect(list[0].id).toMatch(/^cp_\d+_[0-9a-z]{5}$/);
  });

  it('session notes send only notesJson, 800 ms after the last key', async () => {
    serve({ notesJson: JSON.stringify({ proofreaderSummary: 'earlier' }) });
    open();
    await loaded();
    await waitFor(() => expect(reviewUpdates()).toHaveLength(1));
    act(() => {
      setToolsPanelOpen(true);
    });
    const notes = await screen.findByLabelText('Session notes (yours)');
    expect(notes).toHaveValue('earlier');
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    fireEvent.change(notes, { target: { value: 'earlier, then' } });
    await act(async () => vi.advanceTimersByTimeAsync(500));
    fireEvent.change(notes, { target: { value: 'earlier, then more' } });
    await act(async () => vi.advanceTimersByTimeAsync(799));
    expect(reviewUpdates()).toHaveLength(1);
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(reviewUpdates()).toHaveLength(2);
    expect(reviewUpdates()[1]).toEqual({ id: ID, notesJson: JSON.stringify({ proofreaderSummary: 'earlier, then more' }) });
  });
});

describe('alternatives', () => {
  it('a channel alternative replaces only that channel’s words in its range, and leaves the list', async () => {
    serve({
      channelFiles: JSON.stringify({ allMixPath: '/rec/mix.wav', channelPaths: ['/rec/ch1.wav', '/rec/ch2.wav'] }),
      rawJson: JSON.stringify([...WORDS, { word: 'over', start: 1.6, end: 1.9, speaker: 'Counsel', channel: 1 }]),
    });
    vi.mocked(transcribeTimeRange).mockResolvedValue([{ word: 'Goodness', start: 1, end: 1.9 }]);
    open();
    await waitFor(() => expect(probe.actions).not.toBeNull());
    await act(async () => probe.actions!.retranscribe({ start: 2.1, end: 0.9 }, 0));
    expect(transcribeTimeRange).toHaveBeenCalledWith('/rec/ch1.wav', 0.9, 2.1);
    expect(screen.getByTestId('alt-toast')).toHaveTextContent('Goodness');
    expect(screen.getByTestId('alt-toast')).toHaveTextContent('0.9s – 2.1s');
    const stored = JSON.parse(reviewUpdates().find((update) => 'selectionHistoryJson' in update)!.selectionHistoryJson as string);
    expect(stored[0]).toMatchObject({ kind: 'alt-transcription', source: 'channel', channelIndex: 0, range: { start: 0.9, end: 2.1 } });
    expect(stored[0].words[0]).toMatchObject({ word: 'Goodness', channel: 0 });

    await act(async () => screen.getByRole('button', { name: 'Use this wording' }).click());
    await waitFor(() => expect(dataSaves()).toHaveLength(1));
    expect(dataSaves()[0].map((word) => word.word)).toEqual(['Goodness', 'over', 'yes', 'sir']);
    expect(screen.queryByTestId('alt-toast')).toBeNull();
    const histories = reviewUpdates().filter((update) => 'selectionHistoryJson' in update);
    expect(histories[histories.length - 1].selectionHistoryJson).toBe('[]');
  });

  it('a re-transcription without words changes nothing', async () => {
    serve();
    vi.mocked(transcribeTimeRange).mockResolvedValue([]);
    open();
    await loaded();
    await act(async () => probe.actions!.retranscribe({ start: 1, end: 2 }, null));
    expect(screen.queryByTestId('alt-toast')).toBeNull();
    expect(reviewUpdates().some((update) => 'selectionHistoryJson' in update)).toBe(false);
  });
});

describe('Q&A and proof on a range', () => {
  it('converts the range into Q. and A. lines over its span and saves', async () => {
    serve();
    vi.mocked(formatAsQa).mockResolvedValue('Q. Good morning?\nA. Yes sir.');
    open();
    await loaded();
    await act(async () => probe.actions!.applyWords(await probe.actions!.computeConvertToQa({ start: 0, end: 5 }), 'record'));
    expect(formatAsQa).toHaveBeenCalledWith('Good morning yes sir', { transcriptId: ID });
    const [saved] = dataSaves();
    expect(saved.map((word) => word.word)).toEqual(['Q.', 'Good', 'morning?', 'A.', 'Yes', 'sir.']);
    expect(saved[0].start).toBeCloseTo(1, 6);
    expect(saved[saved.length - 1].end).toBeCloseTo(3.8, 6);
  });

  it('computes the next list without storing it, and applyWords stores it by its undo policy', async () => {
    serve({ rawJson: JSON.stringify(WORDS.map((word) => ({ ...word, confirmed: true }))) });
    vi.mocked(formatAsQa).mockResolvedValue('Q. Good morning?');
    open();
    await loaded();
    const shown = () => probe.editor!.words.map((word) => `${word.word}/${word.speaker}/${word.confirmed}`);
    const before = shown();
    const unproofed = probe.actions!.computeRemoveProof({ start: 0, end: 2.5 });
    expect(probe.actions!.computeRenameRange({ start: 0, end: 2.5 }, '  ')).toBeNull();
    const qa = await act(async () => probe.actions!.computeConvertToQa({ start: 0, end: 2.5 }));
    expect(qa!.map((word) => word.word)).toEqual(['Q.', 'Good', 'morning?', 'yes', 'sir']);
    expect(shown()).toEqual(before);

    // 'skip': shown, unsaved, no step of the history.
    await act(async () => probe.actions!.applyWords(unproofed, 'skip'));
    expect(shown()).toEqual(['Good/Judge/false', 'morning/Judge/false', 'yes/Counsel/true', 'sir/Counsel/true']);
    expect(dataSaves()).toEqual([]);
    await act(async () => probe.actions!.applyWords(null, 'record'));
    expect(dataSaves()).toEqual([]);

    // 'record': saved with its status, one step back to the list it replaced.
    await act(async () => probe.actions!.applyWords(probe.actions!.computeRenameRange({ start: 2.5, end: 4 }, 'Witness'), 'record'));
    expect(dataSaves().map((list) => list.map((word) => `${word.speaker}/${word.confirmed}`))).toEqual([['Judge/false', 'Judge/false', 'Witness/true', 'Witness/true']]);
    await waitFor(() => expect(screen.getByTestId('bar').textContent).toMatch(/^Saved /));
    fireEvent.keyDown(document.body, { key: 'z', code: 'KeyZ', ctrlKey: true });
    await waitFor(() => expect(dataSaves()).toHaveLength(2));
    expect(dataSaves()[1].map((word) => `${word.speaker}/${word.confirmed}`)).toEqual(['Judge/false', 'Judge/false', 'Counsel/true', 'Counsel/true']);
  });

  it('confirms the words of a range as manual and saves', async () => {
    serve();
    open();
    await loaded();
    await act(async () => probe.actions!.applyWords(probe.actions!.computeConfirm({ start: 2.5, end: 4 }), 'record'));
    const [saved] = dataSaves();
    expect(saved.map((word) => word.confirmedAs ?? null)).toEqual([null, null, 'manual', 'manual']);
  });
});

describe('the tools panel', () => {
  it('is published with its tabs; without admin mode an admin tab falls back to "Session"', async () => {
    serve();
    const view = open();
    await loaded();
    expect(getToolsPanel()).toMatchObject({ available: true, open: false, tab: 'session', filename: 'hearing.wav' });
    act(() => {
      setToolsPanelOpen(true);
      setToolsPanelTab('debug');
    });
    const dialog = await screen.findByRole('dialog', { name: 'Proofreader tools' });
    expect([...dialog.querySelectorAll('[role=tab]')].map((tab) => tab.textContent)).toEqual([
      'Session',
      'Audio',
      'TRM',
      'Structure',
      'Text cleanup',
      'Telemetry',
    ]);
    await waitFor(() => expect(getToolsPanel().tab).toBe('session'));
    expect(screen.getByLabelText('Session notes (yours)')).toBeInTheDocument();
    view.unmount();
    expect(getToolsPanel().available).toBe(false);
  });

  it('publishes the header and the panel as plain data: both survive a structured clone', async () => {
    serve();
    open();
    await loaded();
    await waitFor(() => expect(getPageHeader().exportActions.length).toBeGreaterThan(0));
    act(() => setToolsPanelOpen(true));
    await screen.findByRole('dialog', { name: 'Proofreader tools' });
    for (const record of [getPageHeader(), getToolsPanel()]) expect(structuredClone(record)).toEqual(record);
  });

  it('offers "Peaks (admin)" and "Debug" in admin mode', async () => {
    serve();
    fakeNative.handle({ save_setting: null, read_text_file: '' });
    setAdminModeAllowed(true);
    await setAdminModeEnabled(true);
    try {
      open();
      await loaded();
      act(() => {
        setToolsPanelOpen(true);
        setToolsPanelTab('debug');
      });
      const dialog = await screen.findByRole('dialog', { name: 'Proofreader tools' });
      expect([...dialog.querySelectorAll('[role=tab]')].map((tab) => tab.textContent)).toEqual([
        'Session',
        'Audio',
        'TRM',
        'Structure',
        'Text cleanup',
        'Telemetry',
        'Peaks (admin)',
        'Debug',
      ]);
      expect(screen.getByRole('tab', { name: 'Debug' })).toHaveAttribute('aria-selected', 'true');
    } finally {
      setAdminModeAllowed(false);
    }
  });
});

describe('the hosted pieces', () => {
  it('a rename from the transcript waits for the save in flight, lands after it, and leaves the audio playing', async () => {
    serve();
    const held: (() => void)[] = [];
    fakeNative.handle({
      update_transcript_data: ({ rawJson }: Record<string, unknown>) =>
        new Promise<null>((resolve) =>
          held.push(() => {
            stored = { ...stored, rawJson: rawJson as string };
            resolve(null);
          }),
        ),
    });
    open();
    await loaded();
    const audio = document.createElement('audio');
    const pause = vi.spyOn(audio, 'pause').mockImplementation(() => {});
    (probe.bar!.onAudioRef as (element: HTMLAudioElement) => void)(audio);
    await act(async () => probe.editor!.onWordsChange(probe.editor!.words.map((word, i) => (i === 0 ? { ...word, word: 'Goode' } : word))));
    await waitFor(() => expect(held).toHaveLength(1));
    const rename = probe.editor as unknown as { onSpeakerRenameFromTranscript(request: Record<string, unknown>): void };
    act(() => rename.onSpeakerRenameFromTranscript({ scope: 'global', newLabel: 'Court', originalLabel: 'Judge', channelIndex: 0, globalWordIndices: [0, 1] }));
    expect(shownWords()).toBe('Goode morning yes sir');
    // One write in flight: the rename waits for the edit.
    await act(async () => new Promise((resolve) => setTimeout(resolve, 50)));
    expect(held).toHaveLength(1);
    await act(async () => held[0]());
    await waitFor(() => expect(held).toHaveLength(2));
    await act(async () => held[1]());
    const saves = dataSaves();
    expect(saves.map((list) => list.map((word) => `${word.word}/${word.speaker}`))).toEqual([
      ['Goode/Judge', 'morning/Judge', 'yes/Counsel', 'sir/Counsel'],
      ['Goode/Court', 'morning/Court', 'yes/Counsel', 'sir/Counsel'],
    ]);
    expect(pause).toHaveBeenCalledTimes(1);
  });

  it('Cmd/Ctrl+K opens the palette, whose checkpoint entry stores the checkpoint', async () => {
    serve();
    open();
    await loaded();
    act(() => probe.sync!.get().seek(4.5, 'text'));
    fireEvent.keyDown(window, { key: 'k', code: 'KeyK', ctrlKey: true });
    fireEvent.click(await screen.findByText('Add checkpoint at current time'));
    await waitFor(() => expect(reviewUpdates().some((update) => 'checkpointsJson' in update)).toBe(true));
    const update = reviewUpdates().find((entry) => 'checkpointsJson' in entry)!;
    expect((JSON.parse(update.checkpointsJson as string) as { time: number }[]).map((entry) => entry.time)).toEqual([4.5]);
  });

  it('the matter panel and the Structure tab are on the page', async () => {
    serve();
    open();
    await loaded();
    expect(screen.getByRole('button', { name: /Matter/ })).toBeInTheDocument();
    act(() => {
      setToolsPanelOpen(true);
      setToolsPanelTab('structure');
    });
    expect(await screen.findByText(/Split at playhead/)).toBeInTheDocument();
  });

  it('the matter analysis re-reads the record, and the page takes it without rebuilding its words', async () => {
    const long = Array.from({ length: 30 }, (_, i) => ({ word: `word${i}`, start: i, end: i + 0.5, speaker: 'Judge' }));
    serve({ rawJson: JSON.stringify(long), fullText: long.map((word) => word.word).join(' '), duration: 40 });
    fakeNative.handle({
      update_transcript_case_metadata: ({ caseMetadata }: Record<string, unknown>) => {
        stored = { ...stored, caseMetadata: caseMetadata as string };
        return null;
      },
    });
    vi.mocked(runLlm).mockResolvedValue({ text: 'A short hearing.' } as Awaited<ReturnType<typeof runLlm>>);
    open();
    await waitFor(() => expect(probe.editor?.words).toHaveLength(30));
    const shown = probe.editor!.words;
    await waitFor(() => expect(String((probe.bar!.transcript as Transcript).caseMetadata ?? '')).toContain('A short hearing.'));
    expect(probe.editor!.words).toBe(shown);
  });
});

describe('audio that cannot be played', () => {
  const MISSING = 'Could not load audio for playback. Try Rebuild TRM audio, restore files, or open a .kiv package.';
  const UNRESOLVED = 'Could not resolve playable audio. Restore the media at its saved path, re-import with library copy, or use a .kiv package.';
  const banner = () => screen.queryByRole('heading', { name: 'Audio unavailable' })?.closest('[role="alert"]') ?? null;

  // The element the bar would render, failing as WebKit and Chromium fail a 404 of the file server.
  async function failingElement() {
    await waitFor(() => expect(probe.bar?.audioSrc).toBeTruthy());
    const audio = document.createElement('audio');
    Object.defineProperty(audio, 'error', { configurable: true, value: { code: 4, message: 'MEDIA_ELEMENT_ERROR: Format error' } });
    const load = vi.spyOn(audio, 'load').mockImplementation(() => {});
    act(() => (probe.bar!.onAudioRef as (element: HTMLAudioElement | null) => void)(audio));
    return { audio, load };
  }

  it.each<[string, Partial<Transcript>, () => Promise<void>]>([
    ['no address can be made', { fileUrl: null }, async () => {}],
    ['the audio element fails to load the address', {}, async () => {
      fireEvent.error((await failingElement()).audio);
    }],
  ])('says "Audio unavailable" with its repair when %s', async (_what, fields, fail) => {
    serve(fields);
    open();
    await loaded();
    await fail();
    await waitFor(() => expect(banner()).not.toBeNull());
    expect(banner()).toHaveTextContent(MISSING);
    expect(banner()).toHaveTextContent('Tip: export or share a self-contained .kiv package so paths and media stay together.');
    expect(screen.getByRole('button', { name: 'Rebuild TRM / retry audio' })).toBeInTheDocument();
  });

  it('a retry repairs, loads the failed element again, and a file still missing says so again', async () => {
    serve();
    open();
    await loaded();
    const { audio, load } = await failingElement();
    fireEvent.error(audio);
    fireEvent.click(await screen.findByRole('button', { name: 'Rebuild TRM / retry audio' }));
    await waitFor(() => expect(load).toHaveBeenCalledTimes(1));
    expect(fakeNative.callsOf('ensure_trm_playback_assets').length).toBeGreaterThanOrEqual(1);
    expect(banner()).toBeNull();
    fireEvent.error(audio);
    await waitFor(() => expect(banner()).toHaveTextContent(UNRESOLVED));
  });
});

describe('a failed run', () => {
  it.each<[string, string | null, string]>([
    ['its stored reason', 'All 2 chunks failed: Invalid token', 'All 2 chunks failed: Invalid token'],
    ['the reason of a stored service answer', 'Prediction creation failed: 401 Unauthorized - {"detail":"Invalid token"}', 'Prediction creation failed: 401 Unauthorized - Invalid token'],
    ['the run’s own text when no reason was stored', null, 'Processing failed'],
  ])('without words opens on %s, with the way back', async (_what, errorMessage, text) => {
    serve({ status: 'ERROR', errorMessage, rawJson: null, fullText: null, wordCountInitial: null, wordCountFinal: null });
    open();
    await waitFor(() => expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Error'));
    expect(screen.getByText(text)).toBeInTheDocument();
    expect(screen.getByRole('link', { name: 'Back to Transcripts' })).toHaveAttribute('href', '/transcripts');
    expect(screen.queryByTestId('words')).toBeNull();
    expect(screen.queryByText(/Processing… transcript updates continuously/)).toBeNull();
  });

  it('with words keeps them to proofread under the reason', async () => {
    serve({ status: 'ERROR', errorMessage: 'All 2 chunks failed: Invalid token' });
    open();
    await loaded();
    const shown = screen.getByTestId('proofreader-run-error');
    expect(shown).toHaveTextContent('All 2 chunks failed: Invalid token');
    expect(within(shown).getByRole('link', { name: 'Back to Transcripts' })).toHaveAttribute('href', '/transcripts');
  });
});
