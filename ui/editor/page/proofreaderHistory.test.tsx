// The proofreader page's word-list undo and redo: each operation the page
// performs is one step back to the exact list before it, the step is stored
// like any edit, and the history belongs to one transcript.

import { act, configure, fireEvent, screen, waitFor } from '@testing-library/react';
import { useNavigate } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Transcript } from '../../core/commandTypes';
import { setToolsPanelOpen, setToolsPanelTab } from '../../core/pageStores';
import type { ChannelConfigEntry } from '../../playback';
import { fakeNative, renderPage, transcriptRecord } from '../../testing';
import { type EditorWord, PARAGRAPH_BREAK_MARK } from '../../transcript';
import { ProofreaderPage } from './ProofreaderPage';
import type { SpeakerRenameRequest } from '../surface/UnifiedTranscript';

configure({ asyncUtilTimeout: 10_000 });

// The surface and the bar stand in as probes that keep the props the page hands them.
const probe = vi.hoisted(() => ({
  bar: null as null | { onChannelConfigChange(config: ChannelConfigEntry[]): void },
  editor: null as null | {
    words: readonly EditorWord[];
    setLocalWords(words: EditorWord[]): void;
    onWordsChange(words: EditorWord[]): void;
    onSpeakerRenameFromTranscript(request: SpeakerRenameRequest): void;
  },
  sync: null as null | { get(): { seek(time: number, origin: string): void; setSelection(range: { start: number; end: number } | null, origin: string): void } },
}));

vi.mock('../../playback', async (original) => {
  const playback = await original<typeof import('../../playback')>();
  return {
    ...playback,
    StickyProofreaderBar: (props: NonNullable<typeof probe.bar>) => {
      probe.bar = props;
      probe.sync = playback.useAudioSyncStore();
      return null;
    },
  };
});
vi.mock('../surface/UnifiedTranscript', () => ({
  UnifiedTranscript: (props: NonNullable<typeof probe.editor>) => {
    probe.editor = props;
    return <p data-testid="words">{props.words.map((word) => word.word).join(' ')}</p>;
  },
}));

const WORDS: EditorWord[] = [
  { word: 'Good', start: 1, end: 1.4, speaker: 'Judge', channel: 0 },
  { word: 'morning', start: 1.5, end: 2, speaker: 'Judge', channel: 0 },
  { word: 'yes', start: 3, end: 3.3, speaker: 'Counsel', channel: 1 },
  { word: 'sir', start: 3.4, end: 3.8, speaker: 'Counsel', channel: 1 },
  // A second paragraph of the same speaker, kept apart by its break mark.
  { word: 'thank', start: 4, end: 4.3, speaker: `Counsel${PARAGRAPH_BREAK_MARK}`, channel: 1 },
  { word: 'you', start: 4.4, end: 4.8, speaker: 'Counsel', channel: 1 },
];
const OTHER: EditorWord[] = [{ word: 'Other', start: 0, end: 0.5, speaker: 'Clerk', channel: 0 }];
const CHANNELS: ChannelConfigEntry[] = [
  { index: 0, label: 'Judge', path: '/rec/ch1.mp3', enabled: true, volume: 1 },
  { index: 1, label: 'Counsel', path: '/rec/ch2.mp3', enabled: true, volume: 1 },
];

const records = new Map<string, Transcript>();

function serve() {
  for (const [id, words] of [
    ['t1', WORDS],
    ['t2', OTHER],
  ] as const) {
    records.set(id, transcriptRecord({ id, filename: `${id}.wav`, status: 'COMPLETED', fileUrl: `/rec/${id}.wav`, duration: 10, rawJson: JSON.stringify(words) }));
  }
  fakeNative.handle({
    get_transcript: ({ id }: Record<string, unknown>) => records.get(id as string) ?? null,
    get_audio_chunks: [],
    get_waveform_peaks: null,
    compute_and_save_waveform_peaks: { bins: 2, duration: 10, min: [-1, -1], max: [1, 1] },
    update_transcript_review_metadata: null,
    update_transcript_channel_config: null,
    update_transcript_data: null,
    get_user_settings: null,
    ensure_trm_playback_assets: { repaired: false, message: '' },
  });
}

// A way to another transcript inside the same router, so the page changes its record as it does in the application.
function GoTo({ id }: { id: string }) {
  const navigate = useNavigate();
  return (
    <button type="button" onClick={() => navigate(`/transcripts/${id}`)}>
      go {id}
    </button>
  );
}

const open = () =>
  renderPage(
    <>
      <ProofreaderPage />
      <GoTo id="t2" />
    </>,
    { path: '/transcripts/t1', route: '/transcripts/:id' },
  );

const shown = () => probe.editor!.words;
const saves = () => fakeNative.callsOf('update_transcript_data') as { transcriptId?: string; id?: string; rawJson: string }[];
const savedList = (index: number) => JSON.parse(saves()[index].rawJson) as EditorWord[];
const press = (init: KeyboardEventInit) => fireEvent.keyDown(document.body, init);
const UNDO = { key: 'z', code: 'KeyZ', ctrlKey: true };
const REDO_SHIFT_Z = { key: 'Z', code: 'KeyZ', ctrlKey: true, shiftKey: true };
const REDO_Y = { key: 'y', code: 'KeyY', ctrlKey: true };

async function loaded() {
  await waitFor(() => expect(screen.getByTestId('words')).toHaveTextContent('Good morning yes sir thank you'));
}

function openStructure() {
  act(() => {
    setToolsPanelOpen(true);
    setToolsPanelTab('structure');
  });
}

async function atPlayhead(time: number, button: string) {
  openStructure();
  act(() => probe.sync!.get().seek(time, 'text'));
  const control = await screen.findByRole('button', { name: button });
  await waitFor(() => expect(control).toBeEnabled());
  fireEvent.click(control);
}

// The Enter split and a segment's commit reach the page the same way: the list shown, then saved.
const publish = (next: EditorWord[]) =>
  act(() => {
    probe.editor!.setLocalWords(next);
    probe.editor!.onWordsChange(next);
  });

beforeEach(() => {
  probe.bar = probe.editor = probe.sync = null;
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
  localStorage.clear();
  sessionStorage.clear();
  serve();
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('the word list undo and redo', () => {
  it.each<[string, () => Promise<void> | void, KeyboardEventInit]>([
    [
      'a committed segment correction (text and times)',
      () => publish(shown().map((word, i) => (i === 1 ? { ...word, word: 'evening', start: 1.6, end: 2.3 } : word))),
      REDO_SHIFT_Z,
    ],
    [
      'an Enter split handing the tail to the next speaker',
      () => publish(shown().map((word, i) => (i === 1 ? { ...word, speaker: 'Counsel', channel: 1 } : word))),
      REDO_Y,
    ],
    ['a merge with the next paragraph', () => atPlayhead(3.2, 'Merge with next'), REDO_SHIFT_Z],
    ['a split at the playhead', () => atPlayhead(1.45, 'Split at playhead'), REDO_Y],
    [
      'a speaker rename of one segment',
      () => act(() => probe.editor!.onSpeakerRenameFromTranscript({ newLabel: 'Court', scope: 'segment', channelIndex: 0, originalLabel: 'Judge', globalWordIndices: [0, 1] })),
      REDO_SHIFT_Z,
    ],
    [
      'a speaker rename of all on a channel',
      () => act(() => probe.editor!.onSpeakerRenameFromTranscript({ newLabel: 'Defence', scope: 'allChannel', channelIndex: 1, originalLabel: 'Counsel', globalWordIndices: [2, 3] })),
      REDO_Y,
    ],
    [
      'confirming the selected words',
      async () => {
        act(() => probe.sync!.get().setSelection({ start: 0.9, end: 2.1 }, 'text'));
        fireEvent.keyDown(window, { key: 'k', code: 'KeyK', ctrlKey: true });
        await screen.findByRole('dialog', { name: 'Command palette' });
        fireEvent.click(document.querySelector('[data-command-id="confirm-word-selection"]')!);
      },
      REDO_SHIFT_Z,
    ],
    [
      'a channel relabel',
      () => {
        act(() => probe.bar!.onChannelConfigChange(CHANNELS));
        act(() => probe.bar!.onChannelConfigChange(CHANNELS.map((entry) => (entry.index === 1 ? { ...entry, label: 'Prosecutor' } : entry))));
      },
      REDO_Y,
    ],
  ])('Ctrl+Z after %s gives back the list before it, stored; redo the list after it', async (_what, operate, redo) => {
    open();
    await loaded();
    const before = shown();
    await operate();
    await waitFor(() => expect(saves()).toHaveLength(1));
    const after = shown();
    expect(after).not.toEqual(before);
    expect(savedList(0)).toEqual(after);

    press(UNDO);
    await waitFor(() => expect(saves()).toHaveLength(2));
    expect(shown()).toBe(before);
    expect(savedList(1)).toEqual(before);

    press(redo);
    await waitFor(() => expect(saves()).toHaveLength(3));
    expect(shown()).toBe(after);
    expect(savedList(2)).toEqual(after);
  });

  it('steps back over several operations in order, and a new edit after an undo leaves nothing to redo', async () => {
    open();
    await loaded();
    const loadedList = shown();
    await atPlayhead(3.2, 'Merge with next');
    await waitFor(() => expect(saves()).toHaveLength(1));
    const merged = shown();
    publish(merged.map((word, i) => (i === 0 ? { ...word, word: 'Fine', end: 1.3 } : word)));
    await waitFor(() => expect(saves()).toHaveLength(2));

    press(UNDO);
    await waitFor(() => expect(shown()).toBe(merged));
    press(UNDO);
    await waitFor(() => expect(shown()).toBe(loadedList));
    // Nothing older: the press does nothing and stores nothing.
    press(UNDO);
    await waitFor(() => expect(saves()).toHaveLength(4));
    expect(shown()).toBe(loadedList);

    publish(loadedList.map((word, i) => (i === 5 ? { ...word, word: 'kindly' } : word)));
    await waitFor(() => expect(saves()).toHaveLength(5));
    const edited = shown();
    press(REDO_Y);
    press(REDO_SHIFT_Z);
    expect(shown()).toBe(edited);
    expect(saves()).toHaveLength(5);
  });

  it('offers Undo and Redo in the command palette, each enabled while it has a step', async () => {
    open();
    await loaded();
    // Each look opens the palette afresh; running an entry closes it.
    const entry = async (id: 'undo' | 'redo') => {
      if (!screen.queryByRole('dialog', { name: 'Command palette' })) fireEvent.keyDown(window, { key: 'k', code: 'KeyK', ctrlKey: true });
      await screen.findByRole('dialog', { name: 'Command palette' });
      return document.querySelector<HTMLElement>(`[data-command-id="${id}"]`)!;
    };
    const close = () => fireEvent.keyDown(window, { key: 'k', code: 'KeyK', ctrlKey: true });
    expect(await entry('undo')).toHaveAttribute('aria-disabled', 'true');
    expect(await entry('redo')).toHaveAttribute('aria-disabled', 'true');
    close();
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Command palette' })).toBeNull());

    const before = shown();
    await atPlayhead(3.2, 'Merge with next');
    await waitFor(() => expect(saves()).toHaveLength(1));
    const undo = await entry('undo');
    expect(undo).toHaveAttribute('aria-disabled', 'false');
    fireEvent.click(undo);
    await waitFor(() => expect(shown()).toBe(before));
    await waitFor(() => expect(saves()).toHaveLength(2));
    expect(await entry('redo')).toHaveAttribute('aria-disabled', 'false');
    expect(await entry('undo')).toHaveAttribute('aria-disabled', 'true');
  });

  it('keeps the history with its transcript: on another one, undo touches nothing', async () => {
    const view = open();
    await loaded();
    await atPlayhead(3.2, 'Merge with next');
    await waitFor(() => expect(saves()).toHaveLength(1));

    fireEvent.click(screen.getByRole('button', { name: 'go t2' }));
    await waitFor(() => expect(screen.getByTestId('words')).toHaveTextContent('Other'));
    expect(view.path()).toBe('/transcripts/t2');
    const other = shown();
    press(UNDO);
    press(REDO_Y);
    expect(shown()).toBe(other);
    expect(saves()).toHaveLength(1);
  });
});
