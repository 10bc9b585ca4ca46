import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import * as bridge from '../core/bridge';
import { FileDropZone, NATIVE_DROP_EVENT } from './FileDropZone';
import { ImportOptionsModal } from './ImportOptionsModal';

vi.mock('../core/bridge', () => ({ invoke: vi.fn(), listen: vi.fn(), transportKind: vi.fn(() => 'http') }));
const invoke = vi.mocked(bridge.invoke);
const listen = vi.mocked(bridge.listen);

type Handler = (args: Record<string, unknown>) => unknown;
let handlers: Record<string, Handler>;
let events: Map<string, (payload: unknown) => void>;
const calls = (name: string) => invoke.mock.calls.filter(([command]) => command === name).map(([, args]) => args);

beforeEach(() => {
  handlers = { process_audio_files: () => 'T1', open_transcript_from_kiv_package: () => 'T9', probe_adjacent_kiv_data: () => null };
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
  vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => setTimeout(() => cb(0), 0));
});

const settle = () => act(async () => { await new Promise((resolve) => setTimeout(resolve, 20)); });

function drag(type: string, types: string[]) {
  const event = new Event(type, { bubbles: true, cancelable: true });
  Object.defineProperty(event, 'dataTransfer', { value: { types, files: [] } });
  act(() => { window.dispatchEvent(event); });
  return event;
}

async function nativeDrop(paths: string[]) {
  await act(async () => { events.get(NATIVE_DROP_EVENT)?.({ paths }); });
}

describe('drag feedback', () => {
  it('shows the overlay only for files and keeps it over nested elements until the last leave', () => {
    render(<FileDropZone><p>page</p></FileDropZone>);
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
});

describe('taking a drop', () => {
  it('opens a single package directly, without the dialog', async () => {
    render(<FileDropZone><p>page</p></FileDropZone>);
    await nativeDrop(['/cases/Day 1.KIV']);
    expect(calls('open_transcript_from_kiv_package')).toEqual([{ kivPath: '/cases/Day 1.KIV' }]);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('ignores files it cannot import and offers the dialog for the rest', async () => {
    render(<FileDropZone><p>page</p></FileDropZone>);
    await nativeDrop(['/x/notes.txt']);
    expect(screen.queryByRole('dialog')).toBeNull();
    await nativeDrop(['/x/notes.txt', '/x/a.kiv', '/x/a.mp3']);
    expect(screen.getByRole('dialog')).toHaveTextContent('Joining 2 files into one transcript.');
    expect(calls('open_transcript_from_kiv_package')).toEqual([]);
  });

  it('imports a subtitle pair as a completed transcript and never copies it', async () => {
    handlers.read_text_file = () => '1\n00:00:00,000 --> 00:00:01,000\nAll rise\n';
    handlers.update_transcript_data = () => null;
    handlers.update_transcript_word_counts = () => null;
    handlers.update_transcript_status = () => null;
    render(<FileDropZone><p>page</p></FileDropZone>);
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
    render(<FileDropZone><p>page</p></FileDropZone>);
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
});
