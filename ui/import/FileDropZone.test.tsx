import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { advance, fakeNative, flush, useFakeClock } from '../testing';
import { DROP_WITHOUT_PATHS, FileDropZone, NATIVE_DRAG_EVENT, NATIVE_DROP_EVENT, NATIVE_DROP_WAIT_MS, OVERLAY_SHOWN_LINE } from './FileDropZone';
import { BOOST_FAILED } from './importFlow';
import { ImportOptionsModal } from './ImportOptionsModal';
import { type RecipeRunner, RecipeRunnerProvider } from '../recipes';

const calls = (name: string) => fakeNative.callsOf(name);

beforeEach(() => {
  useFakeClock();
  fakeNative.handle({ process_audio_files: 'T1', open_transcript_from_kiv_package: 'T9', probe_adjacent_kiv_data: null });
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
});

// Long enough for the waits for paint (two animation frames, then a timer).
const settle = () => advance(100);

function drag(type: string, types: string[], files: Array<{ name: string; path?: string }> = []) {
  const event = new Event(type, { bubbles: true, cancelable: true });
  Object.defineProperty(event, 'dataTransfer', { value: { types, files } });
  act(() => { window.dispatchEvent(event); });
  return event;
}

async function nativeDrop(paths: unknown) {
  act(() => fakeNative.emit(NATIVE_DROP_EVENT, { paths }));
  await flush();
}

// Without a runner handed in, as a page gets none in these tests unless one asks for it.
const renderZone = (runner: RecipeRunner | null = null) =>
  render(
    <RecipeRunnerProvider runner={runner}>
      <FileDropZone><p>page</p></FileDropZone>
    </RecipeRunnerProvider>,
  );

describe('drag feedback', () => {
  it('shows the overlay only for files and keeps it over nested elements until the last leave', () => {
    renderZone();
    expect(drag('dragenter', ['text/plain', 'text/uri-list']).defaultPrevented).toBe(true);
    expect(screen.queryByTestId('drop-overlay')).toBeNull();
    drag('dragleave', []);
    drag('dragenter', ['Files']);
    drag('dragenter', ['Files']);
    drag('dragleave', ['Files']);
    expect(screen.getByTestId('drop-overlay')).toHaveTextContent('Drop Audio Files Here');
    drag('dragleave', ['Files']);
    expect(screen.queryByTestId('drop-overlay')).toBeNull();
  });

  // WebKitGTK names a dragged file "text/uri-list", like a dragged link; the window shell tells them apart.
  it('shows the overlay while the window says files are over it, though the page events name no files', async () => {
    renderZone();
    drag('dragenter', ['text/uri-list', 'text/html']);
    drag('dragover', ['text/uri-list', 'text/html']);
    expect(screen.queryByTestId('drop-overlay')).toBeNull();
    act(() => fakeNative.emit(NATIVE_DRAG_EVENT, { over: true }));
    expect(screen.getByTestId('drop-overlay')).toHaveAttribute('data-layer', 'drop');
    expect(console.log).toHaveBeenCalledWith(OVERLAY_SHOWN_LINE);
    // It also sends a leave for every enter as the pointer crosses the page; only the shell's word ends the drag.
    drag('dragenter', ['text/uri-list']);
    drag('dragleave', ['text/uri-list']);
    drag('dragleave', ['text/uri-list']);
    expect(screen.getByTestId('drop-overlay')).toBeInTheDocument();
    act(() => fakeNative.emit(NATIVE_DRAG_EVENT, { over: false }));
    expect(screen.queryByTestId('drop-overlay')).toBeNull();

    act(() => fakeNative.emit(NATIVE_DRAG_EVENT, { over: true }));
    await nativeDrop(['/m/a.mp3']);
    expect(screen.queryByTestId('drop-overlay')).toBeNull();
    expect(screen.getByRole('dialog')).toHaveTextContent('How would you like to process?');
  });
});

describe('taking a drop', () => {
  it('opens a single package directly, without the dialog', async () => {
    renderZone();
    await nativeDrop(['/cases/Day 1.KIV']);
    expect(calls('open_transcript_from_kiv_package')).toEqual([{ kivPath: '/cases/Day 1.KIV' }]);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.queryByRole('status')).toBeNull();
  });

  it.each([
    ['failing', 'Not a Kivaro package: /cases/a.kiv', 'Could not open the package: Not a Kivaro package: /cases/a.kiv'],
  ])('says so when opening a package is %s', async (_, error, notice) => {
    fakeNative.fail('open_transcript_from_kiv_package', error);
    renderZone();
    await nativeDrop(['/cases/a.kiv']);
    expect(screen.getByRole('status')).toHaveTextContent(notice);
  });

  it('ignores files it cannot import and offers the dialog for the rest', async () => {
    renderZone();
    await nativeDrop(['/x/notes.txt']);
    expect(screen.queryByRole('dialog')).toBeNull();
    await nativeDrop(['/x/notes.txt', '/x/a.kiv', '/x/a.mp3']);
    expect(screen.getByRole('dialog')).toHaveTextContent('Joining 2 files into one transcript.');
    expect(calls('open_transcript_from_kiv_package')).toEqual([]);
  });

  it('takes the paths of dropped files that carry them', async () => {
    renderZone();
    drag('drop', ['Files'], [{ name: 'a.mp3', path: '/m/a.mp3' }]);
    await flush();
    expect(screen.getByRole('dialog')).toHaveTextContent('How would you like to process?');
  });

  describe('a drop without paths', () => {
    const pathless = () => drag('drop', ['Files'], [{ name: 'a.mp3' }]);

    it('says so when the window sends no paths after it', async () => {
      renderZone();
      pathless();
      await advance(NATIVE_DROP_WAIT_MS - 1);
      expect(screen.queryByRole('status')).toBeNull();
      await advance(1);
      expect(screen.getByRole('status')).toHaveTextContent(DROP_WITHOUT_PATHS);
      expect(screen.queryByRole('dialog')).toBeNull();
    });

    it.each([
      ['after', false],
      ['before', true],
    ])('takes the paths the window sends %s it', async (_, nativeFirst) => {
      renderZone();
      if (nativeFirst) await nativeDrop(['/m/a.mp3']);
      pathless();
      if (!nativeFirst) await nativeDrop(['/m/a.mp3']);
      await advance(NATIVE_DROP_WAIT_MS * 2);
      expect(screen.queryByRole('status')).toBeNull();
      expect(screen.getByRole('dialog')).toBeInTheDocument();
    });

    it.each([[[]], [undefined]])('says so when the window sends %j as paths', async (paths) => {
      renderZone();
      await nativeDrop(paths);
      expect(screen.getByRole('status')).toHaveTextContent(DROP_WITHOUT_PATHS);
    });
  });

  it('imports a subtitle pair as a completed transcript and never copies it', async () => {
    fakeNative.handle({
      read_text_file: '1\n00:00:00,000 --> 00:00:01,000\nAll rise\n',
      update_transcript_data: null,
      update_transcript_word_counts: null,
      update_transcript_status: null,
    });
    renderZone();
    await nativeDrop(['/m/a.mp3', '/m/a.srt']);
    fireEvent.click(screen.getByLabelText(/Keep a copy/));
    fireEvent.click(screen.getByRole('button', { name: /Import with subtitles/ }));
    await settle();
    expect(calls('process_audio_files')).toEqual([{ request: { files: ['/m/a.mp3'], metadata: { knownSpeakers: [] } } }]);
    expect(calls('update_transcript_status')).toEqual([{ id: 'T1', status: 'COMPLETED' }]);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it.each([
    ['Listen only', true, undefined, null],
    ['Transcribe', false, true, 'Transcription is not available yet'],
  ])('%s imports the dropped files (copy %s)', async (button, copy, skipSplit, notice) => {
    renderZone();
    await nativeDrop(['/m/x.srt']);
    expect(screen.queryByRole('button', { name: /Import with subtitles/ })).toBeNull();
    if (copy) fireEvent.click(screen.getByLabelText(/Keep a copy/));
    fireEvent.click(screen.getByRole('button', { name: new RegExp(button) }));
    await settle();
    const request: Record<string, unknown> = { files: ['/m/x.srt'], metadata: { knownSpeakers: [] }, copySourceAudioToLibrary: copy };
    if (skipSplit) request.skipTrmBackgroundSplit = true;
    expect(calls('process_audio_files')).toEqual([{ request }]);
    expect(calls('update_transcript_status')).toEqual([]);
    if (notice) expect(screen.getByRole('status')).toHaveTextContent(notice);
    else expect(screen.queryByRole('status')).toBeNull();
  });

  it('hands a dropped recording to the recipe runner after marking it PROCESSING', async () => {
    fakeNative.handle({ update_transcript_status: null, get_user_settings: null });
    const runner = vi.fn(async () => {});
    renderZone(runner);
    await nativeDrop(['/m/Day.trm']);
    fireEvent.click(screen.getByRole('button', { name: /Transcribe/ }));
    await settle();
    expect(calls('process_audio_files')).toEqual([
      { request: { files: ['/m/Day.trm'], metadata: { knownSpeakers: [] }, copySourceAudioToLibrary: false, skipTrmBackgroundSplit: true } },
    ]);
    expect(calls('update_transcript_status')).toEqual([{ id: 'T1', status: 'PROCESSING' }]);
    expect(runner).toHaveBeenCalledWith('default-transcription', [expect.objectContaining({ filePath: '/m/Day.trm', format: 'trm' })], 'T1');
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('says when the channel boost failed and imports the dropped file as it is', async () => {
    fakeNative.fail('remix_with_channel_boosts', 'ffmpeg exited with status 1');
    renderZone();
    await nativeDrop(['/m/Day.trm']);
    fireEvent.click(screen.getByRole('button', { name: /channel volume boost/ }));
    fireEvent.change(screen.getByLabelText('Ch 4'), { target: { value: '200' } });
    fireEvent.click(screen.getByRole('button', { name: /Transcribe/ }));
    await settle();
    expect(calls('remix_with_channel_boosts')).toEqual([{ filePath: '/m/Day.trm', boosts: [1, 1, 1, 2] }]);
    expect(calls('process_audio_files')[0]).toMatchObject({ request: { files: ['/m/Day.trm'] } });
    // Both are told: the boost failed, and the transcription cannot start yet.
    expect(screen.getAllByRole('status').map((s) => s.textContent)).toEqual([
      expect.stringContaining(BOOST_FAILED),
      expect.stringContaining('Transcription is not available yet'),
    ]);
  });

  it('shows why a dropped import failed', async () => {
    fakeNative.fail('process_audio_files', 'Cannot import audio: No such file or directory: "/m/x.wav"');
    renderZone();
    await nativeDrop(['/m/x.wav']);
    fireEvent.click(screen.getByRole('button', { name: /Listen only/ }));
    await settle();
    expect(screen.getByRole('status')).toHaveTextContent('Import failed: Cannot import audio: No such file or directory: "/m/x.wav"');
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('ImportOptionsModal', () => {
  it.each([
    [[], null],
    [['150'], [1.5, 1, 1, 1]],
  ])('reports channel boosts only when a slider moved (%j)', (moves, boosts) => {
    const onSelect = vi.fn();
    render(<ImportOptionsModal isOpen onClose={() => {}} onSelect={onSelect} />);
    fireEvent.click(screen.getByRole('button', { name: /channel volume boost/ }));
    for (const value of moves) fireEvent.change(screen.getByLabelText('Ch 1'), { target: { value } });
    if (moves.length) expect(screen.getByText('150%')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: /Transcribe/ }));
    expect(onSelect).toHaveBeenCalledWith('default-transcription', boosts ? { channelBoosts: boosts, audioPath: '' } : {});
  });

  it('offers a TRM selection its own texts and resets after a choice', () => {
    const onClose = vi.fn();
    const { rerender } = render(<ImportOptionsModal isOpen filePaths={['/r/a.trm', '/r/b.mp3']} onClose={onClose} onSelect={() => {}} />);
    const dialog = screen.getByRole('dialog');
    expect(dialog).toHaveTextContent('TRM detected (4-channel).');
    expect(dialog).toHaveTextContent('Standard pipeline: 4ch split per TRM, join');
    fireEvent.click(within(dialog).getByLabelText(/Keep a copy/));
    fireEvent.click(within(dialog).getByRole('button', { name: /Listen only/ }));
    expect(onClose).toHaveBeenCalledOnce();
    rerender(<ImportOptionsModal isOpen filePaths={['/r/a.trm']} onClose={onClose} onSelect={() => {}} />);
    expect(screen.getByLabelText(/Keep a copy/)).not.toBeChecked();
    expect(screen.getByRole('dialog')).toHaveTextContent('TRM 4-channel file detected.');
  });

  it.each([
    ['macOS', 'MacIntel', 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15', 'Copies the primary file into Application Support so playback'],
    ['Linux', 'Linux x86_64', 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 'Copies the primary file into ~/.local/share/Kivaro (or $XDG_DATA_HOME/Kivaro) so playback'],
  ])('names the data folder of %s in the library-copy note', (_os, platform, userAgent, note) => {
    vi.spyOn(navigator, 'platform', 'get').mockReturnValue(platform);
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(userAgent);
    render(<ImportOptionsModal isOpen onClose={() => {}} onSelect={() => {}} />);
    expect(screen.getByLabelText(/Keep a copy/).closest('label')).toHaveTextContent(note);
  });

  it('closes on Escape as on its cross, reporting no choice, and hands the focus back', () => {
    const onClose = vi.fn();
    const onSelect = vi.fn();
    render(<><button type="button">Upload Files</button><ImportOptionsModal isOpen={false} onClose={onClose} onSelect={onSelect} /></>);
    const opener = screen.getByRole('button', { name: 'Upload Files' });
    opener.focus();
    const { unmount } = render(<ImportOptionsModal isOpen onClose={onClose} onSelect={onSelect} />);
    const dialog = screen.getByRole('dialog', { name: 'How would you like to process?' });
    expect(dialog.contains(document.activeElement)).toBe(true);
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledOnce();
    expect(onSelect).not.toHaveBeenCalled();
    unmount();
    expect(document.activeElement).toBe(opener);
  });

  it.each([
    [['/court/A|B hearing.mp3']],
    [['/court/a.mp3', '/court/b|c.mp3', '/court/notes.srt']],
  ])('probes for a data file with the paths as given: %j', async (paths) => {
    fakeNative.handle({ probe_adjacent_kiv_data: '/court/a.kiv' });
    render(<ImportOptionsModal isOpen offerDataFile filePaths={paths} onClose={() => {}} onSelect={() => {}} />);
    await settle();
    expect(calls('probe_adjacent_kiv_data')).toEqual([{ paths: paths.filter((p) => !p.endsWith('.srt')) }]);
    expect(screen.getByRole('button', { name: /Open with existing transcript/ })).toBeInTheDocument();
  });
});

describe('opening an existing transcript beside a dropped file', () => {
  it('offers the data file found beside the audio and opens it with the dropped audio', async () => {
    fakeNative.handle({
      probe_adjacent_kiv_data: '/court/b.mp3',
      read_kiv_data_file: JSON.stringify({ words: [{ word: 'Hi' }], status: 'HUMAN_EDITING' }),
      update_transcript_data: null,
      update_transcript_word_counts: null,
      update_transcript_status: null,
      update_transcript_review_metadata: null,
    });
    renderZone();
    await nativeDrop(['/court/a.mp3', '/court/b.mp3']);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: /Open with existing transcript/ }));
    await settle();
    expect(calls('read_kiv_data_file')).toEqual([{ audioPath: '/court/b.mp3' }]);
    expect(calls('process_audio_files')).toEqual([{ request: { files: ['/court/b.mp3'], metadata: { knownSpeakers: [] } } }]);
    expect(calls('update_transcript_status')).toEqual([{ id: 'T1', status: 'HUMAN_EDITING' }]);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('tells a failed open like any failed drop', async () => {
    fakeNative.handle({ probe_adjacent_kiv_data: '/court/a.mp3', read_kiv_data_file: null });
    renderZone();
    await nativeDrop(['/court/a.mp3']);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: /Open with existing transcript/ }));
    await settle();
    expect(console.error).toHaveBeenCalledWith('Failed to process dropped files:', expect.any(Error));
    expect(screen.getByRole('status')).toHaveTextContent('Import failed: No .kiv.json file found next to this audio file');
  });
});
