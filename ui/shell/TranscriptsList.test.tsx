import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useParams } from 'react-router';
import { beforeEach, afterEach, describe, expect, it, vi } from 'vitest';
import * as bridge from '../core/bridge';
import type { Transcript } from '../core/commandTypes';
import { TRANSCRIPTION_UNAVAILABLE } from '../import/importFlow';
import { TranscriptsList } from './TranscriptsList';

vi.mock('../core/bridge', () => ({ invoke: vi.fn(), listen: vi.fn(), transportKind: vi.fn(() => 'http') }));
const invoke = vi.mocked(bridge.invoke);
const listen = vi.mocked(bridge.listen);

type Handler = (args: Record<string, unknown>) => unknown;
let handlers: Record<string, Handler>;
let events: Map<string, (payload: unknown) => void>;

const record = (fields: Partial<Transcript>): Transcript =>
  ({ id: 't1', filename: 'Hearing.mp3', status: 'COMPLETED', createdAt: '2026-03-01T10:00:00+00:00', fullText: null, rawJson: null,
    renderedText: null, fileUrl: '/rec/Hearing.mp3', sourceFilePath: null, channelFiles: null, channelPeaksJson: null,
    stepResults: null, wordCountFinal: null, wordCountInitial: null, ...fields }) as Transcript;

const peaks = { bins: 2, duration: 1, min: [-1, -1], max: [1, 1] };

beforeEach(() => {
  vi.useFakeTimers();
  handlers = { get_all_transcripts: () => [], get_user_settings: () => null, get_waveform_peaks: () => null };
  invoke.mockReset();
  invoke.mockImplementation(async (name, args) => {
    const handler = handlers[name];
    if (!handler) throw `Command ${name} is not available yet`;
    return handler(args ?? {}) as never;
  });
  events = new Map();
  listen.mockReset();
  listen.mockImplementation((event, handler) => {
    events.set(event, handler as (payload: unknown) => void);
    return () => events.delete(event);
  });
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
});

function Editor() {
  return <h1>Editor {useParams().id}</h1>;
}

async function renderLibrary() {
  const view = render(
    <MemoryRouter initialEntries={['/transcripts']}>
      <Routes>
        <Route path="/transcripts" element={<TranscriptsList />} />
        <Route path="/transcripts/:id" element={<Editor />} />
      </Routes>
    </MemoryRouter>,
  );
  await flush();
  return view;
}

const flush = () => act(async () => { await vi.advanceTimersByTimeAsync(0); });
const advance = (ms: number) => act(async () => { await vi.advanceTimersByTimeAsync(ms); });
const calls = (name: string) => invoke.mock.calls.filter(([command]) => command === name);

describe('loading', () => {
  it('loads on mount, again every 3000 ms, and keeps the list when a load fails', async () => {
    handlers.get_all_transcripts = () => [record({ wordCountFinal: 12 })];
    await renderLibrary();
    expect(screen.getByRole('button', { name: 'Hearing.mp3' })).toBeInTheDocument();
    expect(calls('get_all_transcripts')).toHaveLength(1);

    handlers.get_all_transcripts = () => [record({ wordCountFinal: 12 }), record({ id: 't2', filename: 'Plea.trm', status: 'ERROR' })];
    await advance(2999);
    expect(screen.queryByText('Plea.trm')).toBeNull();
    await advance(1);
    expect(screen.getByText('Plea.trm')).toBeInTheDocument();
    expect(within(screen.getByTestId('counter-errors')).getByText('1')).toBeInTheDocument();

    handlers.get_all_transcripts = () => { throw 'database is locked'; };
    await advance(3000);
    expect(screen.getByRole('alert')).toHaveTextContent('Failed to load transcripts');
    expect(screen.getByText('Plea.trm')).toBeInTheDocument();
  });

  it('tells an empty library from filters that hide everything', async () => {
    await renderLibrary();
    expect(screen.getByText('No transcripts yet')).toBeInTheDocument();
    fireEvent.change(screen.getByLabelText('Search transcripts'), { target: { value: 'x' } });
    expect(screen.getByText('No transcripts match your filters')).toBeInTheDocument();
  });
});

describe('job events', () => {
  it('appends one timing.job event per finished job event, listed transcript or not', async () => {
    handlers.append_transcript_timing_event = () => null;
    await renderLibrary();
    const emit = events.get('kiv:job:progress');
    if (!emit) throw new Error('no job listener');
    await act(async () => {
      emit({ id: 'j1', transcriptId: 'other', kind: 'peaks', status: 'running', pct: 40, queuedAt: 1, startedAt: 2, endedAt: null });
      emit({ id: 'j1', transcriptId: 'other', kind: 'peaks', status: 'done', pct: 100, queuedAt: 1, startedAt: 2, endedAt: 9 });
      emit({ id: 'j1', transcriptId: 'other', kind: 'peaks', status: 'done', pct: 100, queuedAt: 1, startedAt: 2, endedAt: 9 });
      emit({ id: 'j9', kind: 'peaks', status: 'done' });
    });
    const appended = calls('append_transcript_timing_event');
    expect(appended).toHaveLength(2);
    expect(appended[0][1]).toEqual({
      id: 'other',
      eventJson: JSON.stringify({ kind: 'timing.job', value: { jobId: 'j1', jobKind: 'peaks', queuedAt: 1, startedAt: 2, endedAt: 9, durationMs: 7, success: true } }),
    });
  });
});

describe('debug rows', () => {
  it('shows a run in progress with its job percentage and activity log while the debug setting is on', async () => {
    handlers.get_user_settings = () => ({ debugConsole: true });
    handlers.get_all_transcripts = () => [record({ status: 'AUDIO_ONLY', filename: 'Day.wav' }), record({ id: 't2', filename: 'Done.wav' })];
    await renderLibrary();
    const rows = screen.getAllByTestId('pipeline-debug-row');
    expect(rows).toHaveLength(1);
    expect(within(rows[0]).getByLabelText('Pipeline activity log')).toHaveTextContent('Day.wav: [');
    await act(async () => {
      events.get('kiv:job:progress')?.({ id: 'j', transcriptId: 't1', kind: 'ffprobe', status: 'running', pct: 100, queuedAt: 1, startedAt: 1, endedAt: null });
    });
    expect(screen.getByTestId('pipeline-debug-row')).toHaveTextContent('100%');
    // The line does not hold the percentage, so the same line is not repeated.
    expect(within(screen.getByTestId('pipeline-debug-row')).getByLabelText('Pipeline activity log').children).toHaveLength(1);

    handlers.get_user_settings = () => ({ debugConsole: false });
    await act(async () => { window.dispatchEvent(new Event('focus')); });
    await flush();
    expect(screen.queryByTestId('pipeline-debug-row')).toBeNull();
    expect(screen.getAllByTestId('status-badge')[0]).toHaveAttribute('title', expect.stringMatching(/^Phase A of 3 · /));
  });
});

describe('opening a transcript', () => {
  it('opens a ready record at once and an error record that has text', async () => {
    handlers.get_all_transcripts = () => [record({ fullText: 'hi', status: 'ERROR' })];
    handlers.get_transcript = () => record({ fullText: 'hi', status: 'ERROR' });
    await renderLibrary();
    fireEvent.click(screen.getByRole('button', { name: 'Open' }));
    await flush();
    expect(screen.getByRole('heading', { name: 'Editor t1' })).toBeInTheDocument();
  });

  it('waits in the readiness dialog, asks for peaks, polls every 2500 ms and opens once the peaks exist', async () => {
    const current = record({ fullText: 'hi' });
    handlers.get_all_transcripts = () => [current];
    handlers.get_transcript = () => current;
    handlers.enqueue_waveform_peaks_for_transcript = () => ({ scheduled: false, alreadyHasPeaks: false, error: 'ffmpeg crashed' });
    await renderLibrary();
    fireEvent.click(screen.getByRole('button', { name: 'Open' }));
    await flush();

    const dialog = screen.getByRole('dialog', { name: 'Preparing transcript for proofreading…' });
    expect(within(dialog).getByText('50%')).toBeInTheDocument();
    expect(within(dialog).getByTestId('readiness-lines')).toHaveTextContent('Mix waveform peaks: ffmpeg crashed');
    expect(calls('enqueue_waveform_peaks_for_transcript')[0][1]).toEqual({ transcriptId: 't1', filePath: '/rec/Hearing.mp3' });
    expect(screen.getByRole('button', { name: 'Preparing…' })).toBeDisabled();

    // Any other error than an unsupported file is asked again at the next poll.
    await advance(2500);
    expect(calls('enqueue_waveform_peaks_for_transcript')).toHaveLength(2);

    handlers.get_waveform_peaks = () => peaks;
    await advance(2499);
    expect(screen.queryByRole('heading', { name: 'Editor t1' })).toBeNull();
    await advance(1);
    expect(screen.getByRole('heading', { name: 'Editor t1' })).toBeInTheDocument();
  });

  it('does not ask again after an unsupported-file answer, shows the slow hint after 60 s, and Cancel stops polling', async () => {
    const current = record({ fullText: 'hi' });
    handlers.get_all_transcripts = () => [current];
    handlers.get_transcript = () => current;
    handlers.enqueue_waveform_peaks_for_transcript = () => ({ scheduled: false, error: 'No readable audio file on disk for waveform peaks' });
    await renderLibrary();
    fireEvent.click(screen.getByRole('button', { name: 'Open' }));
    await flush();
    await advance(62_500);
    expect(calls('enqueue_waveform_peaks_for_transcript')).toHaveLength(1);
    const dialog = screen.getByRole('dialog');
    expect(dialog).toHaveTextContent('Waveform peaks may be unavailable for this file format. Open anyway to read/edit text.');

    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    const polls = calls('get_transcript').length;
    await advance(10_000);
    expect(calls('get_transcript')).toHaveLength(polls);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByRole('button', { name: 'Open' })).toBeEnabled();
  });

  it('keeps waiting when the peak commands are not available yet, and Open anyway goes to the editor', async () => {
    const current = record({ fullText: 'hi' });
    handlers.get_all_transcripts = () => [current];
    handlers.get_transcript = () => current;
    delete handlers.get_waveform_peaks;
    await renderLibrary();
    fireEvent.click(screen.getByRole('button', { name: 'Open' }));
    await flush();
    await advance(2500);
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByText('Waveform peaks').closest('li')).toHaveAttribute('data-present', 'false');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Open anyway' }));
    await flush();
    expect(screen.getByRole('heading', { name: 'Editor t1' })).toBeInTheDocument();
  });

  it('requests the channel peaks of a four-channel record with three of four channels once', async () => {
    const files = JSON.stringify({ channelPaths: ['/s/trm_split/a/1.mp3', '/s/trm_split/a/2.mp3', '/s/trm_split/a/3.mp3', '/s/trm_split/a/4.mp3'] });
    const current = record({ filename: 'Day.trm', fullText: 'hi', channelFiles: files, channelPeaksJson: '{"0":{},"1":{},"2":{}}' });
    handlers.get_all_transcripts = () => [current];
    handlers.get_transcript = () => current;
    handlers.get_waveform_peaks = () => peaks;
    handlers.compute_and_save_all_channel_peaks = () => new Promise(() => {});
    await renderLibrary();
    fireEvent.click(screen.getByRole('button', { name: 'Open' }));
    await flush();
    await advance(5000);
    expect(calls('compute_and_save_all_channel_peaks')).toHaveLength(1);
    expect(calls('compute_and_save_all_channel_peaks')[0][1]).toMatchObject({ transcriptId: 't1', maxBinsPerChannel: 1500 });
    expect(within(screen.getByRole('dialog')).getByText('Per‑channel TRM splits & peaks').closest('li')).toHaveAttribute('data-present', 'false');
  });
});

describe('the import from Upload Files', () => {
  it.each([
    ['Listen only', [], 'AUDIO_ONLY listen-only import'],
    ['Transcribe', [TRANSCRIPTION_UNAVAILABLE], 'transcription that is not available yet'],
  ])('%s imports the chosen files (%j shown) and never marks them PROCESSING: %s', async (button, shown) => {
    handlers.select_files = () => ['/rec/a.wav'];
    handlers.process_audio_files = () => 'new-id';
    await renderLibrary();
    fireEvent.click(screen.getByRole('button', { name: /Upload Files/ }));
    expect(screen.queryByRole('button', { name: /Import with subtitles/ })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: new RegExp(button) }));
    await advance(100);
    expect(calls('process_audio_files')).toHaveLength(1);
    expect(calls('process_audio_files')[0][1]).toMatchObject({ request: { files: ['/rec/a.wav'], metadata: { knownSpeakers: [] }, copySourceAudioToLibrary: false } });
    expect(calls('update_transcript_status')).toHaveLength(0);
    for (const text of shown) expect(screen.getByRole('status')).toHaveTextContent(text);
    if (shown.length === 0) expect(screen.queryByRole('status')).toBeNull();
  });

  it('imports nothing when the chooser is cancelled', async () => {
    handlers.select_files = () => [];
    await renderLibrary();
    fireEvent.click(screen.getByRole('button', { name: /Upload Files/ }));
    fireEvent.click(screen.getByRole('button', { name: /Listen only/ }));
    await advance(100);
    expect(calls('process_audio_files')).toHaveLength(0);
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
