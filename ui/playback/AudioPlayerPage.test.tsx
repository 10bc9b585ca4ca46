import { act, configure, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Transcript } from '../core/commandTypes';
import { fakeNative, renderPage, transcriptRecord } from '../testing';
import { AudioPlayerPage } from './AudioPlayerPage';
import { recordCanvases } from './waveformTestCanvas';

// The page's chains of native answers can take a while on a loaded machine.
configure({ asyncUtilTimeout: 10_000 });

const ID = 't1';
let stored: Transcript;

function peaksOf(bins: number, values = bins, duration = 100) {
  return { bins, duration, min: new Array(values).fill(-0.5), max: new Array(values).fill(0.5) };
}

function serve(fields: Partial<Transcript>, extra: Record<string, unknown> = {}) {
  stored = transcriptRecord({ id: ID, filename: 'hearing.wav', status: 'AUDIO_ONLY', fileUrl: '/rec/hearing.wav', duration: 100, ...fields });
  fakeNative.handle({
    get_transcript: ({ id }: Record<string, unknown>) => (id === ID ? stored : null),
    get_waveform_peaks: peaksOf(4000),
    update_transcript_review_metadata: null,
    compute_and_save_waveform_peaks: peaksOf(4000),
    ffprobe_audio: { format: {}, streams: [] },
    ...extra,
  });
}

const openPlayer = (id = ID) => renderPage(<AudioPlayerPage />, { path: `/audio-player/${id}`, route: '/audio-player/:id', routes: { '/transcripts': <p>the list</p> } });

async function settle() {
  // Lets the page's chains of native answers run out.
  for (let i = 0; i < 5; i++) {
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
  }
}

beforeEach(() => {
  recordCanvases();
  vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(() => Promise.resolve());
  vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(() => {});
  vi.spyOn(HTMLMediaElement.prototype, 'load').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
});

// Clicks the single-file waveform at a fraction of its width (100 px wide on screen).
function clickWaveform(fraction: number) {
  const canvas = screen.getByTestId('single-waveform');
  vi.spyOn(canvas, 'getBoundingClientRect').mockReturnValue({ left: 0, top: 0, width: 100, height: 128, right: 100, bottom: 128, x: 0, y: 0, toJSON: () => ({}) });
  fireEvent.mouseDown(canvas, { clientX: fraction * 100 });
  fireEvent.mouseUp(canvas, { clientX: fraction * 100 });
  fireEvent.click(canvas, { clientX: fraction * 100 });
}

async function waveformDrawn() {
  await waitFor(() => screen.getByTestId('single-waveform'));
  await waitFor(() => expect(screen.queryByText('Loading waveform…')).toBeNull());
}

const reviewUpdates = () => fakeNative.callsOf('update_transcript_review_metadata');

describe('loading the record', () => {
  it.each([
    ['no record', () => serve({}), 'missing', 'Audio file not found'],
    ['a failed read', () => fakeNative.fail('get_transcript', 'database locked'), ID, 'Failed to load audio file'],
  ])('with %s shows the error and the way back', async (_what, prepare, id, text) => {
    prepare();
    const view = openPlayer(id);
    expect(screen.getByText('Loading audio…')).toBeInTheDocument();
    await waitFor(() => expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Error'));
    expect(screen.getByText(text)).toBeInTheDocument();
    fireEvent.click(screen.getByRole('link', { name: 'Back to List' }));
    expect(view.path()).toBe('/transcripts');
  });

  it('shows the name, the badge, the audio information and the listen-only offer', async () => {
    serve({ createdAt: 'not a time', duration: 125.7 });
    const view = openPlayer();
    await waitFor(() => expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('hearing.wav'));
    expect(screen.getByTestId('source-format-badge')).toHaveTextContent('Audio (WAV)');
    expect(screen.getByTestId('audio-information')).toHaveTextContent('Status:AUDIO_ONLYDuration:2m 5sCreated:Unknown');
    expect(screen.getByText('This audio file is in listen-only mode. To generate a transcript, you can:')).toBeInTheDocument();
    expect(screen.queryByText('Direct TRM Playback Enabled')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Upload a new copy with transcription enabled' }));
    expect(view.path()).toBe('/transcripts');
  });
});

describe('the single-file player', () => {
  it('selects by dragging, and "Transcribe Selection" confirms the length and points to the recipes', async () => {
    serve({});
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(true);
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    openPlayer();
    await waveformDrawn();
    expect(screen.getByRole('button', { name: 'Transcribe Selection' })).toBeDisabled();
    const canvas = screen.getByTestId('single-waveform');
    vi.spyOn(canvas, 'getBoundingClientRect').mockReturnValue({ left: 0, top: 0, width: 100, height: 128, right: 100, bottom: 128, x: 0, y: 0, toJSON: () => ({}) });
    fireEvent.mouseDown(canvas, { clientX: 60 });
    fireEvent.mouseMove(canvas, { clientX: 40 });
    fireEvent.mouseUp(canvas, { clientX: 40 });
    expect(screen.getByTestId('selection-active')).toHaveTextContent('Start: 00:40.000 (40.00s)End: 01:00.000 (60.00s)Duration: 20.0s');
    expect(screen.getByTestId('single-readouts')).toHaveTextContent('Start 00:00.000→End 01:40.000Duration 1m 40s');
    fireEvent.click(screen.getByRole('button', { name: 'Transcribe Selection' }));
    expect(confirm).toHaveBeenCalledWith('Transcribe selection from 20.0s?');
    expect(alert).toHaveBeenCalledWith('To transcribe this audio, go back and process it with a transcription recipe');
    expect(screen.getAllByRole('option').map((option) => option.textContent)).toEqual(['0.5×', '0.75×', '1×', '1.25×', '1.5×', '2×']);
  });
});

describe('mix peaks', () => {
  it.each([
    ['valid cached peaks are drawn as they are', peaksOf(4000), 0],
    ['cached peaks with 3999 of 4000 values are computed again', peaksOf(4000, 3999), 1],
    ['no cached peaks are computed', null, 1],
  ])('%s', async (_what, cached, computes) => {
    serve({}, { get_waveform_peaks: cached });
    openPlayer();
    await waveformDrawn();
    await settle();
    expect(fakeNative.callsOf('compute_and_save_waveform_peaks')).toEqual(
      new Array(computes).fill({ transcriptId: ID, filePath: '/rec/hearing.wav', maxBins: 4000 }),
    );
  });

  it('leaves the waveform empty when the computation fails', async () => {
    serve({}, { get_waveform_peaks: null });
    fakeNative.fail('compute_and_save_waveform_peaks', 'decode failed');
    openPlayer();
    await settle();
    expect(screen.getByText('Loading waveform…')).toBeInTheDocument();
    expect(console.warn).toHaveBeenCalledWith('Failed to compute waveform peaks', 'decode failed');
  });
});

describe('checkpoints and the recording start', () => {
  const stamps = JSON.stringify([
    { id: 'a', time: 10 },
    { id: 'b', time: 50, note: 'objection' },
  ]);

  it.each([
    ['with a note', 'witness enters', { note: 'witness enters' }],
    ['after Cancel in the note prompt, without a note', null, {}],
    ['with an empty answer, without a note', '', {}],
  ])('adds one at 30 s among 10 s and 50 s %s, sending only checkpointsJson', async (_what, answer, note) => {
    serve({ checkpointsJson: stamps });
    const prompt = vi.spyOn(window, 'prompt').mockReturnValue(answer);
    openPlayer();
    await waveformDrawn();
    clickWaveform(0.3);
    fireEvent.click(screen.getByRole('button', { name: 'Add Checkpoint' }));
    expect(prompt).toHaveBeenCalledWith('Add a note for this checkpoint (optional):');
    expect(reviewUpdates()).toHaveLength(1);
    const [update] = reviewUpdates();
    expect(Object.keys(update).sort()).toEqual(['checkpointsJson', 'id']);
    const list = JSON.parse(update.checkpointsJson as string);
    expect(list.map((checkpoint: { time: number }) => checkpoint.time)).toEqual([10, 30, 50]);
    expect(list[1]).toEqual({ id: expect.stringMatching(/^cp_\d+_[0-9a-z]{5}$/), time: 30, ...note });
    expect(list[2]).toEqual({ id: 'b', time: 50, note: 'objection' });
  });

  it('deletes from the insights drawer, storing the list without it', async () => {
    serve({ checkpointsJson: stamps });
    openPlayer();
    await waitFor(() => screen.getByRole('button', { name: 'Show Insights' }));
    fireEvent.click(screen.getByRole('button', { name: 'Show Insights' }));
    expect(screen.getAllByTestId('insights-checkpoint')).toHaveLength(2);
    fireEvent.click(screen.getAllByTitle('Delete checkpoint')[0]);
    expect(reviewUpdates()).toEqual([{ id: ID, checkpointsJson: '[{"id":"b","time":50,"note":"objection"}]' }]);
    expect(screen.getAllByTestId('insights-checkpoint')).toHaveLength(1);
    expect(screen.getByRole('button', { name: 'Hide Insights' })).toBeInTheDocument();
  });

  it('offers the recording time of the file name and stores it alone as ISO UTC', async () => {
    serve({ filename: 'court_20240314-0905_room2.wav' });
    openPlayer();
    await waitFor(() => screen.getByText('Recording Time Detected'));
    await waveformDrawn();
    expect(screen.getByTestId('single-readouts')).toHaveTextContent('Start 00:00.000');
    fireEvent.click(screen.getByRole('button', { name: 'Set Start Time' }));
    const iso = new Date(2024, 2, 14, 9, 5, 0).toISOString();
    expect(reviewUpdates()).toEqual([{ id: ID, scheduledStartAt: iso }]);
    expect(screen.queryByText('Recording Time Detected')).toBeNull();
    // The read-outs now show the wall-clock time.
    expect(screen.getByTestId('single-readouts')).toHaveTextContent('Start 09:05:00.000');
  });

  it('keeps a change on screen when storing it fails', async () => {
    serve({ checkpointsJson: stamps });
    fakeNative.fail('update_transcript_review_metadata', 'disk full');
    vi.spyOn(window, 'prompt').mockReturnValue(null);
    openPlayer();
    await waveformDrawn();
    fireEvent.click(screen.getByRole('button', { name: 'Add Checkpoint' }));
    await settle();
    expect(console.error).toHaveBeenCalledWith('Failed to persist checkpoints', 'disk full');
    fireEvent.click(screen.getByRole('button', { name: 'Show Insights' }));
    expect(screen.getAllByTestId('insights-checkpoint')).toHaveLength(3);
  });
});

describe('channel peaks', () => {
  const two = JSON.stringify({ allMixPath: '/split/mix.mp3', channelPaths: ['/split/ch1.mp3', '/split/ch2.mp3'] });
  const peak = { min: [-0.1, -0.2], max: [0.1, 0.2], duration: 100 };

  it('asks once for a channel set that the native side cannot complete', async () => {
    // The second file does not decode: the computation stores the first channel only.
    serve(
      { channelFiles: two, fileUrl: '/rec/court.trm' },
      {
        compute_and_save_all_channel_peaks: () => {
          stored = { ...stored, channelPeaksJson: JSON.stringify({ 0: peak }) };
          return null;
        },
      },
    );
    openPlayer();
    await waitFor(() => expect(fakeNative.callsOf('get_transcript').length).toBeGreaterThanOrEqual(2), { timeout: 10_000 });
    await settle();
    expect(fakeNative.callsOf('compute_and_save_all_channel_peaks')).toEqual([
      { transcriptId: ID, channelPaths: ['/split/ch1.mp3', '/split/ch2.mp3'], maxBinsPerChannel: 1500 },
    ]);
    expect(fakeNative.callsOf('get_transcript')).toHaveLength(2);
  });

  it.each([
    ['all channels have peaks', JSON.stringify({ 0: peak, 1: peak })],
    ['more peaks than paths', JSON.stringify({ 0: peak, 1: peak, 2: peak })],
  ])('does not ask when %s', async (_what, channelPeaksJson) => {
    serve({ channelFiles: two, channelPeaksJson }, { compute_and_save_all_channel_peaks: null });
    openPlayer();
    await waitFor(() => screen.getByTestId('channel-files-player'));
    await settle();
    expect(fakeNative.callsOf('compute_and_save_all_channel_peaks')).toEqual([]);
  });

  it('logs a failed computation and keeps the page', async () => {
    serve({ channelFiles: two });
    fakeNative.fail('compute_and_save_all_channel_peaks', 'no such file');
    openPlayer();
    await settle();
    expect(console.error).toHaveBeenCalledWith('Channel peaks compute failed:', 'no such file');
    expect(fakeNative.callsOf('compute_and_save_all_channel_peaks')).toHaveLength(1);
    expect(screen.getByTestId('channel-files-player')).toBeInTheDocument();
  });
});

describe('the player for the kind of audio', () => {
  it.each([
    ['channel files with a .trm file', { channelFiles: JSON.stringify({ channelPaths: ['/s/a.mp3'] }), fileUrl: '/rec/court.trm' }, 'channel-files-player', true],
    ['a .trm file without channel files', { fileUrl: '/rec/court.trm' }, 'trm-player-or-error', true],
    ['channel files that are no JSON', { channelFiles: '{nope', fileUrl: '/rec/a.wav' }, 'single-file-player', false],
    ['a WAV file', { fileUrl: '/rec/a.wav' }, 'single-file-player', false],
  ])('%s', async (_what, fields, player, trmPanels) => {
    serve(fields);
    openPlayer();
    await waitFor(() => screen.getByTestId('audio-information'));
    await settle();
    if (player === 'trm-player-or-error') {
      // jsdom has no audio graph: the recording player says so in its place.
      expect(screen.getByText('Failed to initialize audio system')).toBeInTheDocument();
    } else {
      expect(screen.getByTestId(player)).toBeInTheDocument();
    }
    expect(screen.queryByText('Direct TRM Playback Enabled') !== null).toBe(trmPanels);
    expect(screen.queryByTestId('trm-metadata-panel') !== null).toBe(trmPanels);
    expect(fakeNative.callsOf('ffprobe_audio')).toEqual(trmPanels ? [{ filePath: '/rec/court.trm' }] : []);
  });
});
