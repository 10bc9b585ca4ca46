import { fireEvent, screen, within } from '@testing-library/react';
import { useParams } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Transcript } from '../core/commandTypes';
import { TRANSCRIPTION_UNAVAILABLE } from '../import';
import { advance, fakeNative, flush, renderPage, useFakeClock } from '../testing';
import { TranscriptsList } from './TranscriptsList';

const record = (fields: Partial<Transcript>): Transcript =>
  ({ id: 't1', filename: 'Hearing.mp3', status: 'COMPLETED', createdAt: '2026-03-01T10:00:00+00:00', fullText: null, rawJson: null,
    renderedText: null, fileUrl: '/rec/Hearing.mp3', sourceFilePath: null, channelFiles: null, channelPeaksJson: null,
    stepResults: null, wordCountFinal: null, wordCountInitial: null, errorMessage: null, ...fields }) as Transcript;

const peaks = { bins: 2, duration: 1, min: [-1, -1], max: [1, 1] };

beforeEach(() => {
  useFakeClock();
  fakeNative.handle({ get_all_transcripts: [], get_user_settings: null, get_waveform_peaks: null, append_transcript_timing_event: null });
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

async function renderLibrary(options: Parameters<typeof renderPage>[1] = {}) {
  const view = renderPage(<TranscriptsList />, { path: '/transcripts', routes: { '/transcripts/:id': <Editor /> }, ...options });
  await flush();
  return view;
}

const calls = (name: string) => fakeNative.callsOf(name);
const count = (label: string) => within(screen.getByTestId(`counter-${label}`)).getByText(/^\d+$/).textContent;

describe('loading', () => {
  it('loads on mount, again every 3000 ms, and keeps the list when a load fails', async () => {
    fakeNative.handle({ get_all_transcripts: [record({ wordCountFinal: 12 })] });
    await renderLibrary();
    expect(screen.getByRole('button', { name: 'Hearing.mp3' })).toBeInTheDocument();
    expect(calls('get_all_transcripts')).toHaveLength(1);

    fakeNative.handle({ get_all_transcripts: [record({ wordCountFinal: 12 }), record({ id: 't2', filename: 'Plea.trm', status: 'ERROR' })] });
    await advance(2999);
    expect(screen.queryByText('Plea.trm')).toBeNull();
    await advance(1);
    expect(screen.getByText('Plea.trm')).toBeInTheDocument();
    expect(count('errors')).toBe('1');

    fakeNative.fail('get_all_transcripts', 'database is locked');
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

  it('counts every row once: seven rows are one done, five working and one error', async () => {
    const statuses = ['COMPLETED', 'ERROR', 'PROCESSING', 'AUDIO_ONLY', 'AUDIO_ONLY', 'speaker-summary', 'CONVERTING_AUDIO'];
    fakeNative.handle({ get_all_transcripts: statuses.map((status, i) => record({ id: `t${i}`, filename: `r${i}.wav`, status })) });
    await renderLibrary();
    expect([count('total'), count('done'), count('working'), count('errors')]).toEqual(['7', '1', '5', '1']);
  });
});

describe('the header and the rows as drawn', () => {
  it.each([
    ['nothing works', ['COMPLETED', 'ERROR'], false],
    ['a record works', ['COMPLETED', 'AUDIO_ONLY'], true],
  ])('pulses the "Working" dot only while something works: %s', async (_, statuses, pulsing) => {
    fakeNative.handle({ get_all_transcripts: statuses.map((status, i) => record({ id: `t${i}`, status })) });
    await renderLibrary();
    const dot = within(screen.getByTestId('counter-working')).getByTestId('counter-dot');
    expect(dot.className.includes('animate-pulse')).toBe(pulsing);
  });

  it('cuts a long name with an ellipsis and gives it whole in the tooltip', async () => {
    const long = `${'Superior Court of the County — Hearing on the motion to suppress '.padEnd(92, 'x')}.wav`;
    fakeNative.handle({ get_all_transcripts: [record({ filename: long })] });
    await renderLibrary();
    const name = screen.getByRole('button', { name: long });
    expect(long).toHaveLength(96);
    expect(name).toHaveAttribute('title', long);
    expect(name.className.split(' ')).toEqual(expect.arrayContaining(['truncate', 'max-w-full']));
  });

  it('gives every column a fixed role: a width for all but the name, and padding on both sides of each cell', async () => {
    fakeNative.handle({ get_all_transcripts: [record({})] });
    await renderLibrary();
    const table = screen.getByTestId('transcripts-table');
    expect(table.className).toContain('table-fixed');
    const widths = Array.from(table.querySelectorAll('col')).map((col) => col.className);
    expect(widths[0]).toBe('');
    expect(widths.slice(1).every((width) => /^w-\d+$/.test(width))).toBe(true);
    for (const cell of table.querySelectorAll('th, td')) expect(cell.className).toContain('px-2');
  });

  it('draws the run summary and the Open button in the tokens whose contrast is checked', async () => {
    fakeNative.handle({ get_all_transcripts: [record({ duration: 95 } as Partial<Transcript>)] });
    await renderLibrary();
    expect(screen.getByTestId('run-summary')).toHaveTextContent('audio 1:35');
    expect(screen.getByTestId('run-summary').className).toContain('text-ink-subtle');
    expect(screen.getByRole('button', { name: 'Open' }).className).toContain('border-line-strong');
  });

  it('closes the row menu on a press beside it and on Escape, and reaches its entries from the keyboard', async () => {
    fakeNative.handle({ get_all_transcripts: [record({})] });
    await renderLibrary();
    const more = screen.getByRole('button', { name: 'More' });
    fireEvent.click(more);
    expect(screen.getByRole('menu')).toBeInTheDocument();
    expect(document.activeElement).toBe(screen.getByRole('menuitem', { name: 'Copy transcript ID' }));
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    expect(document.activeElement).toBe(screen.getByRole('menuitem', { name: 'Copy text' }));
    fireEvent.mouseDown(screen.getByRole('heading', { name: 'Transcripts' }));
    expect(screen.queryByRole('menu')).toBeNull();
    expect(more).toHaveAttribute('aria-expanded', 'false');

    fireEvent.click(more);
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(more);
  });

  it('closes the readiness dialog on Escape as on Cancel', async () => {
    const current = record({ fullText: 'hi' });
    fakeNative.handle({ get_all_transcripts: [current], get_transcript: current, enqueue_waveform_peaks_for_transcript: { scheduled: true } });
    await renderLibrary();
    fireEvent.click(screen.getByRole('button', { name: 'Open' }));
    await flush();
    const dialog = screen.getByRole('dialog', { name: 'Preparing transcript for proofreading…' });
    expect(dialog.contains(document.activeElement)).toBe(true);
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByRole('button', { name: 'Open' })).toBeEnabled();
  });
});

describe('failed records', () => {
  it('shows the reason of a stored service answer, not the answer', async () => {
    const stored = 'Prediction creation failed: 401 Unauthorized - {"title":"Unauthenticated","detail":"Invalid token","status":401}';
    fakeNative.handle({ get_all_transcripts: [record({ status: 'ERROR', filename: 'Day.wav', errorMessage: stored })] });
    await renderLibrary();
    expect(screen.getByTestId('row-error')).toHaveTextContent(/^Prediction creation failed: 401 Unauthorized - Invalid token$/);
  });

  it('shows why a record failed under its name', async () => {
    const reason = "Cannot probe audio: No such file or directory: '/rec/Gone.wav'";
    fakeNative.handle({ get_all_transcripts: [record({ status: 'ERROR', filename: 'Gone.wav', errorMessage: reason }), record({ id: 't2', filename: 'Ok.wav', errorMessage: 'stale' })] });
    await renderLibrary();
    const [failed, done] = screen.getAllByTestId('transcript-row');
    expect(within(failed).getByTestId('status-badge')).toHaveTextContent('Error');
    expect(within(failed).getByTestId('row-error')).toHaveTextContent(reason);
    expect(within(done).queryByTestId('row-error')).toBeNull();
  });
});

describe('job events', () => {
  it('appends one timing.job event per finished job event, listed transcript or not', async () => {
    await renderLibrary();
    fakeNative.emit('kiv:job:progress', { id: 'j1', transcriptId: 'other', kind: 'peaks', status: 'running', pct: 40, queuedAt: 1, startedAt: 2, endedAt: null });
    fakeNative.emit('kiv:job:progress', { id: 'j1', transcriptId: 'other', kind: 'peaks', status: 'done', pct: 100, queuedAt: 1, startedAt: 2, endedAt: 9 });
    fakeNative.emit('kiv:job:progress', { id: 'j1', transcriptId: 'other', kind: 'peaks', status: 'done', pct: 100, queuedAt: 1, startedAt: 2, endedAt: 9 });
    fakeNative.emit('kiv:job:progress', { id: 'j9', kind: 'peaks', status: 'done' });
    await flush();
    const appended = calls('append_transcript_timing_event');
    expect(appended).toHaveLength(2);
    expect(appended[0]).toEqual({
      id: 'other',
      eventJson: JSON.stringify({ kind: 'timing.job', value: { jobId: 'j1', jobKind: 'peaks', queuedAt: 1, startedAt: 2, endedAt: 9, durationMs: 7, success: true } }),
    });
  });
});

describe('debug rows', () => {
  it('shows a run in progress with its activity log while the debug setting is on', async () => {
    fakeNative.handle({
      get_user_settings: { debugConsole: true },
      get_all_transcripts: [record({ status: 'AUDIO_ONLY', filename: 'Day.wav' }), record({ id: 't2', filename: 'Done.wav' })],
    });
    await renderLibrary();
    const rows = screen.getAllByTestId('pipeline-debug-row');
    expect(rows).toHaveLength(1);
    expect(within(rows[0]).getByLabelText('Pipeline activity log')).toHaveTextContent('Day.wav: [');
    expect(rows[0]).toHaveTextContent('2%');

    fakeNative.handle({ get_user_settings: { debugConsole: false } });
    window.dispatchEvent(new Event('focus'));
    await flush();
    expect(screen.queryByTestId('pipeline-debug-row')).toBeNull();
    expect(screen.getAllByTestId('status-badge')[0]).toHaveAttribute('title', expect.stringMatching(/^Phase A of 3 · /));
  });

  it('reads the run from its own steps: the import probe finishing at 100 % does not finish the run', async () => {
    fakeNative.handle({ get_user_settings: { debugConsole: true }, get_all_transcripts: [record({ status: 'PROCESSING', filename: 'Day.wav' })] });
    await renderLibrary();
    fakeNative.emit('kiv:job:progress', { id: 'j', transcriptId: 't1', kind: 'ffprobe', status: 'done', pct: 100, queuedAt: 1, startedAt: 1, endedAt: 2 });
    await advance(3000);
    const row = screen.getByTestId('pipeline-debug-row');
    expect(row).toHaveTextContent('Queued — starting ingestion…2%');
    expect(row).not.toHaveTextContent('100%');
    expect(within(row).getByLabelText('Pipeline activity log').children).toHaveLength(1);
  });
});

describe('opening a transcript', () => {
  it('opens a ready record at once and an error record that has text', async () => {
    fakeNative.handle({ get_all_transcripts: [record({ fullText: 'hi', status: 'ERROR' })], get_transcript: record({ fullText: 'hi', status: 'ERROR' }) });
    const view = await renderLibrary();
    fireEvent.click(screen.getByRole('button', { name: 'Open' }));
    await flush();
    expect(screen.getByRole('heading', { name: 'Editor t1' })).toBeInTheDocument();
    expect(view.path()).toBe('/transcripts/t1');
  });

  it('opens an error record without text at once, where the editor says why it failed', async () => {
    const failed = record({ status: 'ERROR', fullText: null, rawJson: null, errorMessage: 'All 2 chunks failed: Invalid token' });
    fakeNative.handle({ get_all_transcripts: [failed], get_transcript: failed });
    const view = await renderLibrary();
    fireEvent.click(screen.getByRole('button', { name: 'Open' }));
    await flush();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(view.path()).toBe('/transcripts/t1');
  });

  it('waits in the readiness dialog, asks for peaks, polls every 2500 ms and opens once the peaks exist', async () => {
    const current = record({ fullText: 'hi' });
    fakeNative.handle({
      get_all_transcripts: [current],
      get_transcript: current,
      enqueue_waveform_peaks_for_transcript: { scheduled: false, alreadyHasPeaks: false, error: 'ffmpeg crashed' },
    });
    await renderLibrary();
    fireEvent.click(screen.getByRole('button', { name: 'Open' }));
    await flush();

    const dialog = screen.getByRole('dialog', { name: 'Preparing transcript for proofreading…' });
    expect(within(dialog).getByText('50%')).toBeInTheDocument();
    expect(within(dialog).getByTestId('readiness-lines')).toHaveTextContent('Mix waveform peaks: ffmpeg crashed');
    expect(calls('enqueue_waveform_peaks_for_transcript')[0]).toEqual({ transcriptId: 't1', filePath: '/rec/Hearing.mp3' });
    expect(screen.getByRole('button', { name: 'Preparing…' })).toBeDisabled();

    // Any other error than an unsupported file is asked again at the next poll.
    await advance(2500);
    expect(calls('enqueue_waveform_peaks_for_transcript')).toHaveLength(2);

    fakeNative.handle({ get_waveform_peaks: peaks });
    await advance(2499);
    expect(screen.queryByRole('heading', { name: 'Editor t1' })).toBeNull();
    await advance(1);
    expect(screen.getByRole('heading', { name: 'Editor t1' })).toBeInTheDocument();
  });

  it('does not ask again after an unsupported-file answer, shows the slow hint after 60 s, and Cancel stops polling', async () => {
    const current = record({ fullText: 'hi' });
    fakeNative.handle({
      get_all_transcripts: [current],
      get_transcript: current,
      enqueue_waveform_peaks_for_transcript: { scheduled: false, error: 'No readable audio file on disk for waveform peaks' },
    });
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

  it('drops a poll that answers after the dialog closed: no line, no navigation', async () => {
    const current = record({ fullText: 'hi' });
    let answer: (value: unknown) => void = () => {};
    fakeNative.handle({ get_all_transcripts: [current], get_transcript: current, enqueue_waveform_peaks_for_transcript: { scheduled: true } });
    const view = await renderLibrary();
    fireEvent.click(screen.getByRole('button', { name: 'Open' }));
    await flush();
    fakeNative.handle({ get_transcript: () => new Promise((resolve) => { answer = resolve; }), get_waveform_peaks: peaks });
    await advance(2500);
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    answer(current);
    await advance(10_000);
    expect(view.path()).toBe('/transcripts');
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('keeps waiting when the peak commands are not available yet, and Open anyway goes to the editor', async () => {
    const current = record({ fullText: 'hi' });
    fakeNative.handle({ get_all_transcripts: [current], get_transcript: current });
    fakeNative.fail('get_waveform_peaks', 'Command get_waveform_peaks is not available yet');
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
    fakeNative.handle({
      get_all_transcripts: [current],
      get_transcript: current,
      get_waveform_peaks: peaks,
      compute_and_save_all_channel_peaks: () => new Promise(() => {}),
    });
    await renderLibrary();
    fireEvent.click(screen.getByRole('button', { name: 'Open' }));
    await flush();
    await advance(5000);
    expect(calls('compute_and_save_all_channel_peaks')).toHaveLength(1);
    expect(calls('compute_and_save_all_channel_peaks')[0]).toMatchObject({ transcriptId: 't1', maxBinsPerChannel: 1500 });
    expect(within(screen.getByRole('dialog')).getByText('Per‑channel TRM splits & peaks').closest('li')).toHaveAttribute('data-present', 'false');
  });
});

describe('deleting', () => {
  it.each([
    ['Cancel keeps the transcript', false, 0],
    ['OK deletes it and reloads', true, 1],
  ])('asks first: %s', async (_, answer, deletes) => {
    fakeNative.handle({ get_all_transcripts: [record({ filename: 'Sentencing.wav' })], 'plugin:dialog|confirm': answer, delete_transcript: null });
    await renderLibrary();
    fireEvent.click(screen.getByRole('button', { name: 'More' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Delete' }));
    await flush();
    expect(calls('plugin:dialog|confirm')).toEqual([{ title: 'Delete transcript', message: 'Delete “Sentencing.wav” from the library? This cannot be undone.' }]);
    expect(calls('delete_transcript')).toEqual(deletes ? [{ id: 't1' }] : []);
    expect(calls('get_all_transcripts')).toHaveLength(1 + deletes);
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('shows a failed delete', async () => {
    fakeNative.handle({ get_all_transcripts: [record({})], 'plugin:dialog|confirm': true });
    fakeNative.fail('delete_transcript', 'database is locked');
    await renderLibrary();
    fireEvent.click(screen.getByRole('button', { name: 'More' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Delete' }));
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('Failed to delete transcript');
  });
});

describe('the import from Upload Files', () => {
  const upload = async (button: string) => {
    fireEvent.click(screen.getByRole('button', { name: /Upload Files/ }));
    fireEvent.click(screen.getByRole('button', { name: new RegExp(button) }));
    await advance(100);
  };

  it.each([
    ['Listen only', [], 'AUDIO_ONLY listen-only import'],
    ['Transcribe', [TRANSCRIPTION_UNAVAILABLE], 'transcription that is not available yet'],
  ])('%s imports the chosen files (%j shown) and never marks them PROCESSING: %s', async (button, shown) => {
    fakeNative.handle({ select_files: ['/rec/a.wav'], process_audio_files: 'new-id' });
    await renderLibrary();
    fireEvent.click(screen.getByRole('button', { name: /Upload Files/ }));
    expect(screen.queryByRole('button', { name: /Import with subtitles/ })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: new RegExp(button) }));
    await advance(100);
    expect(calls('process_audio_files')).toHaveLength(1);
    expect(calls('process_audio_files')[0]).toMatchObject({ request: { files: ['/rec/a.wav'], metadata: { knownSpeakers: [] }, copySourceAudioToLibrary: false } });
    expect(calls('update_transcript_status')).toHaveLength(0);
    for (const text of shown) expect(screen.getByRole('status')).toHaveTextContent(text);
    if (shown.length === 0) expect(screen.queryByRole('status')).toBeNull();
  });

  it('hands a transcription to the recipe runner given to the page', async () => {
    const runner = vi.fn(async () => {});
    fakeNative.handle({ select_files: ['/rec/a.wav'], process_audio_files: 'new-id', update_transcript_status: null });
    await renderLibrary({ recipeRunner: runner });
    await upload('Transcribe');
    expect(calls('update_transcript_status')).toEqual([{ id: 'new-id', status: 'PROCESSING' }]);
    expect(runner).toHaveBeenCalledWith('default-transcription', [expect.objectContaining({ filePath: '/rec/a.wav', format: 'wav' })], 'new-id');
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('shows why an import failed', async () => {
    fakeNative.handle({ select_files: ['/rec/a.wav'] });
    fakeNative.fail('process_audio_files', 'Failed to copy source audio into library: No space left on device (os error 28)');
    await renderLibrary();
    await upload('Listen only');
    expect(screen.getByRole('status')).toHaveTextContent('Import failed: Failed to copy source audio into library: No space left on device (os error 28)');
  });

  describe('Open with existing transcript', () => {
    const NOTHING = 'No .kiv package selected and no adjacent .kiv.json/.kiv data found for selected audio file(s).';
    const dataFile = JSON.stringify({ words: [{ word: 'Hello', start: 0, end: 1 }] });

    it('opens a chosen package and reloads the list', async () => {
      fakeNative.handle({ select_files: ['/rec/a.wav', '/rec/hearing.KIV'], open_transcript_from_kiv_package: 'pkg-id' });
      await renderLibrary();
      const loads = calls('get_all_transcripts').length;
      await upload('Open with existing transcript');
      expect(calls('open_transcript_from_kiv_package')).toEqual([{ kivPath: '/rec/hearing.KIV' }]);
      expect(calls('process_audio_files')).toHaveLength(0);
      expect(calls('get_all_transcripts').length).toBeGreaterThan(loads);
    });

    it('falls back to the data files beside the chosen audio when the package fails', async () => {
      fakeNative.handle({
        select_files: ['/rec/bad.kiv', '/rec/a.wav', '/rec/b.wav'],
        read_kiv_data_file: ({ audioPath }: { audioPath?: unknown }) => (audioPath === '/rec/b.wav' ? dataFile : null),
        process_audio_files: 'data-id',
        update_transcript_data: null,
        update_transcript_word_counts: null,
        update_transcript_status: null,
        update_transcript_review_metadata: null,
      });
      fakeNative.fail('open_transcript_from_kiv_package', 'Invalid .kiv package: invalid Zip archive: no end record');
      await renderLibrary();
      await upload('Open with existing transcript');
      expect(console.error).toHaveBeenCalledWith('Open from .kiv package failed', 'Invalid .kiv package: invalid Zip archive: no end record');
      expect(calls('read_kiv_data_file')).toEqual([{ audioPath: '/rec/a.wav' }, { audioPath: '/rec/b.wav' }]);
      expect(calls('process_audio_files')).toEqual([{ request: { files: ['/rec/b.wav'], metadata: { knownSpeakers: [] } } }]);
      expect(screen.queryByRole('alert')).toBeNull();
    });

    it('says so when nothing chosen can be opened', async () => {
      fakeNative.handle({ select_files: ['/rec/a.wav'], read_kiv_data_file: null });
      await renderLibrary();
      await upload('Open with existing transcript');
      expect(screen.getByRole('alert')).toHaveTextContent(NOTHING);
    });
  });

  it('imports nothing when the chooser is cancelled', async () => {
    fakeNative.handle({ select_files: [] });
    await renderLibrary();
    await upload('Listen only');
    expect(calls('process_audio_files')).toHaveLength(0);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.queryByRole('status')).toBeNull();
  });
});

describe('the first cloud sync', () => {
  const linked = (marker: string | null) =>
    fakeNative.handle({
      orbet_get_api_key: 'dev-key',
      get_setting: marker,
      save_setting: null,
      orbet_get_base_url: 'http://127.0.0.1:9',
      orbet_run_initial_sync: {},
      orbet_push_local_transcripts: { accepted: { transcripts: 1 }, errors: [] },
      orbet_get_sync_diagnostics: {},
    });

  it('runs unforced once an empty library has loaded, and reloads when it ran', async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    linked(null);
    await renderLibrary();
    expect(calls('orbet_push_local_transcripts')).toHaveLength(1);
    expect(calls('get_all_transcripts')).toHaveLength(2);
  });

  it.each([
    ['the marker is present', null],
    ['the library is not empty', [record({})]],
  ])('does not push or reload when %s', async (_case, list) => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    linked(list ? null : '2026-03-01T08:00:00.000Z');
    if (list) fakeNative.handle({ get_all_transcripts: list });
    await renderLibrary();
    expect(calls('orbet_push_local_transcripts')).toHaveLength(0);
    expect(calls('get_all_transcripts')).toHaveLength(1);
  });

  it('only warns when the sync fails', async () => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    linked(null);
    fakeNative.fail('orbet_run_initial_sync', 'not_connected');
    await renderLibrary();
    expect(warn.mock.calls.find((args) => args[0] === '[TranscriptsList] initial cloud sync failed')?.[1]).toMatchObject({
      message: 'manifest — not_connected',
    });
    expect(screen.getByText('No transcripts yet')).toBeInTheDocument();
  });
});
