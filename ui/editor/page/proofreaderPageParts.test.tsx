// The proofreader page with its real parts: the transcript surface on
// ProseMirror and the sticky bar with its mixer. What is under test is how
// the page joins them: an edit waiting for its commit when the page goes, the
// keyboard across the bar, the gutter and the segments, the record's stored
// review data reaching the views, and the stored channel peaks being read.

import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PageStore } from '../../core/pageStore';
import { setToolsPanelOpen, setToolsPanelTab } from '../../core/pageStores';
import type { AudioSyncValue } from '../../playback';
import { setAdminModeAllowed, setAdminModeEnabled } from '../../sync';
import { fakeNative, renderPage, transcriptRecord } from '../../testing';
import type { EditorWord } from '../../transcript';
import { ProofreaderPage } from './ProofreaderPage';

// The bar as it is, with a handle on the shared playback state beside it.
const probe = vi.hoisted(() => ({ sync: null as null | PageStore<AudioSyncValue> }));
vi.mock('../../playback', async (original) => {
  const playback = await original<typeof import('../../playback')>();
  return {
    ...playback,
    StickyProofreaderBar: (props: Parameters<typeof playback.StickyProofreaderBar>[0]) => {
      probe.sync = playback.useAudioSyncStore();
      return <playback.StickyProofreaderBar {...props} />;
    },
  };
});

const ID = 't1';
const PATHS = [0, 1, 2, 3].map((i) => `/rec/split/ch${i + 1}.mp3`);
const LABELS = ['Judge', 'Counsel', 'Witness', 'Clerk'];
const PEAKS = { bins: 2, duration: 60, min: [-0.5, -0.5], max: [0.5, 0.5] };

/** One word a second, a paragraph of two words per speaker turn. */
function paragraphs(count: number, channels = true): EditorWord[] {
  return Array.from({ length: count * 2 }, (_, i) => {
    const turn = Math.floor(i / 2) % 2;
    return { word: `w${i}`, start: i, end: i + 0.5, speaker: LABELS[turn], ...(channels ? { channel: turn } : {}) };
  });
}

interface Served {
  words?: EditorWord[];
  channelPeaks?: boolean;
  fields?: Record<string, unknown>;
}

// A four-channel recording split into channel files, with its labels set (no naming gate) and its mix peaks stored.
function serve({ words = paragraphs(2), channelPeaks = true, fields = {} }: Served = {}) {
  const record = transcriptRecord({
    id: ID,
    filename: 'hearing.trm',
    status: 'COMPLETED',
    fileUrl: '/rec/hearing.trm',
    duration: 60,
    rawJson: JSON.stringify(words),
    wordCountInitial: words.length,
    wordCountFinal: words.length,
    channelFiles: JSON.stringify({ allMixPath: '/rec/split/mix.mp3', channelPaths: PATHS }),
    channelConfig: JSON.stringify(PATHS.map((path, index) => ({ index, label: LABELS[index], path, enabled: true, volume: 1 }))),
    channelPeaksJson: channelPeaks ? JSON.stringify(Object.fromEntries(PATHS.map((_, i) => [String(i), PEAKS]))) : null,
    ...fields,
  });
  fakeNative.handle({
    get_transcript: record,
    get_audio_chunks: [],
    get_waveform_peaks: PEAKS,
    ensure_trm_playback_assets: { repaired: false, message: '' },
    update_transcript_data: null,
    update_transcript_review_metadata: null,
    update_transcript_channel_config: null,
    get_user_settings: null,
    compute_and_save_all_channel_peaks: null,
    compute_and_save_waveform_peaks: PEAKS,
    compute_waveform_peaks_for_channel: PEAKS,
  });
}

const open = () => renderPage(<ProofreaderPage />, { path: `/transcripts/${ID}`, route: '/transcripts/:id' });

const editors = () => [...document.querySelectorAll<HTMLElement>('[data-segment-namespace]')];
const block = (index: number) => document.querySelector<HTMLElement>(`section[data-proofreader-block-index="${index}"]`)!;
const sync = () => probe.sync!.get();
const savedTexts = () => fakeNative.callsOf('update_transcript_data').map((args) => args.fullText);

async function loaded() {
  await waitFor(() => expect(editors().length).toBeGreaterThan(0));
  await waitFor(() => expect(screen.getAllByRole('slider', { name: /^Volume for / })).toHaveLength(4));
}

// Types at the end of the segment's text the way the browser does: the text changes and the editor reads it back.
async function typeInto(editor: HTMLElement, text: string) {
  editor.focus();
  const walker = document.createTreeWalker(editor, NodeFilter.SHOW_TEXT);
  let last: Text | null = null;
  while (walker.nextNode()) last = walker.currentNode as Text;
  last!.data += text;
  await act(async () => {});
  expect(editor.textContent).toMatch(new RegExp(`${text}$`));
}

// The editor asks where its caret is after each change; a document without layout has none.
const RANGE_BOXES = { getClientRects: () => [] as unknown as DOMRectList, getBoundingClientRect: () => new DOMRect() };
beforeAll(() => {
  for (const [name, value] of Object.entries(RANGE_BOXES)) Object.defineProperty(Range.prototype, name, { value, configurable: true });
});
afterAll(() => {
  for (const name of Object.keys(RANGE_BOXES)) Reflect.deleteProperty(Range.prototype, name);
});

beforeEach(() => {
  vi.stubGlobal('Audio', function Audio() {
    return document.createElement('audio');
  } as unknown as typeof globalThis.Audio);
  vi.spyOn(HTMLMediaElement.prototype, 'play').mockResolvedValue(undefined);
  vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(() => {});
  vi.spyOn(HTMLMediaElement.prototype, 'load').mockImplementation(() => {});
  // Nothing is drawn: a document without layout has no canvas to draw on.
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
  for (const method of ['info', 'warn', 'log', 'time', 'timeEnd'] as const) vi.spyOn(console, method).mockImplementation(() => {});
  sessionStorage.clear();
  localStorage.clear();
});

afterEach(() => {
  // The page goes while the stand-ins it uses are still in place.
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe('leaving the page while an edit waits for its commit', () => {
  it.each<[string, (view: ReturnType<typeof open>) => void]>([
    ['the route changing', (view) => view.unmount()],
    ['the page being hidden', () => window.dispatchEvent(new Event('pagehide'))],
    ['the window being closed or reloaded', () => window.dispatchEvent(new Event('beforeunload'))],
  ])('on %s, the segment commits and its save is sent at once', async (_what, leave) => {
    serve();
    const view = open();
    await loaded();
    await typeInto(editors()[0], 'x');
    expect(savedTexts()).toEqual([]);
    leave(view);
    // Sent before anything is awaited: the page may be gone by then.
    expect(savedTexts()).toEqual(['w0 w1x w2 w3']);
  });
});

describe('the keyboard', () => {
  // Presses Tab from the top of the page until a segment's text has the focus.
  async function tabsToText(): Promise<{ count: number; editor: Element | null }> {
    const user = userEvent.setup();
    (document.activeElement as HTMLElement | null)?.blur();
    for (let count = 1; count <= 200; count++) {
      await user.tab();
      if (document.activeElement?.hasAttribute('data-segment-namespace')) return { count, editor: document.activeElement };
    }
    return { count: Infinity, editor: null };
  }

  it('reaches the first text after as many Tabs with 50 paragraphs as with 2: the gutter is one stop', async () => {
    const counts: number[] = [];
    for (const count of [2, 50]) {
      serve({ words: paragraphs(count) });
      const view = open();
      await loaded();
      const reached = await tabsToText();
      expect(reached.editor).toBe(editors()[0]);
      counts.push(reached.count);
      view.unmount();
    }
    expect(counts[1]).toBe(counts[0]);
  });

  it('moves along the gutter with the arrows without seeking, and Tab leaves it for the text', async () => {
    serve({ words: paragraphs(3) });
    open();
    await loaded();
    act(() => {
      sync().seek(2.5, 'text');
      sync().clearJumpOrigin();
    });
    const buttons = screen.getAllByTitle(/^Seek to /);
    // The one stop is the playhead's block until a button has had the focus.
    await waitFor(() => expect(buttons.map((button) => button.tabIndex)).toEqual([-1, 0, -1]));
    buttons[1].focus();
    const down = fireEvent.keyDown(buttons[1], { key: 'ArrowDown', code: 'ArrowDown' });
    expect(down).toBe(false);
    expect(document.activeElement).toBe(buttons[2]);
    fireEvent.keyDown(buttons[2], { key: 'Home', code: 'Home' });
    expect(document.activeElement).toBe(buttons[0]);
    expect(sync().currentTime).toBe(2.5);
    expect(buttons.map((button) => button.tabIndex)).toEqual([0, -1, -1]);
    await userEvent.setup().tab();
    expect(document.activeElement).toBe(editors()[0]);
  });

  it('Escape leaves the segment for its block, committing the edit', async () => {
    serve();
    open();
    await loaded();
    const editor = editors()[1];
    await typeInto(editor, 'y');
    fireEvent.keyDown(editor, { key: 'Escape', code: 'Escape' });
    expect(document.activeElement).toBe(block(1));
    expect(savedTexts()).toEqual(['w0 w1 w2 w3y']);
  });

  it('Ctrl+K inside a segment opens the command palette', async () => {
    serve();
    open();
    await loaded();
    const editor = editors()[0];
    editor.focus();
    fireEvent.keyDown(editor, { key: 'k', code: 'KeyK', ctrlKey: true });
    expect(await screen.findByRole('dialog', { name: 'Command palette' })).toBeInTheDocument();
  });

  it('leaves the arrows of a focused volume fader to it: no seek, the press not taken', async () => {
    serve();
    open();
    await loaded();
    act(() => sync().seek(5, 'text'));
    const fader = screen.getByRole('slider', { name: 'Volume for Judge' });
    fader.focus();
    for (const key of ['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End']) {
      // fireEvent answers false when a handler prevented the default, which would keep the fader still.
      expect([key, fireEvent.keyDown(fader, { key, code: key })]).toEqual([key, true]);
    }
    expect(sync().currentTime).toBe(5);
    // With Ctrl the arrows stay the page's.
    fireEvent.keyDown(fader, { key: 'ArrowLeft', code: 'ArrowLeft', ctrlKey: true });
    expect(sync().currentTime).toBe(3);
  });
});

describe("the record's review data", () => {
  it('shows the stored overtalk regions in the insights drawer', async () => {
    serve({ fields: { overtalkRegions: JSON.stringify([{ start: 30, end: 32.5, channels: [1, 3] }, { start: 4, end: 6, channels: [0, 1] }]) } });
    open();
    await loaded();
    fireEvent.keyDown(window, { key: 'k', code: 'KeyK', ctrlKey: true });
    fireEvent.click(await screen.findByText('Toggle insights drawer'));
    expect(await screen.findByText('Potential overtalk (2)')).toBeInTheDocument();
    expect(screen.getAllByTestId('insights-overtalk').map((entry) => entry.textContent)).toEqual([
      '00:04.000 → 00:06.000Channels: Ch 1, Ch 2Jump',
      '00:30.000 → 00:32.500Channels: Ch 2, Ch 4Jump',
    ]);
  });

  it('hands the stored volume analysis to the mixer, the playhead channel hint and the peaks inspector', async () => {
    // Over the 60 s of the recording: channel 2 loudest in the first half, channel 0 in the second.
    const series = [
      { ch: 0, rms: [0.1, 0.8] },
      { ch: 2, rms: [0.4, 0.2] },
    ];
    serve({ words: paragraphs(2, false), fields: { channelVolumeData: JSON.stringify(series) } });
    fakeNative.handle({ save_setting: null });
    setAdminModeAllowed(true);
    await setAdminModeEnabled(true);
    try {
      open();
      await loaded();
      act(() => sync().seek(1, 'text'));
      // The faders' saved levels, by channel: 0.1 and 0.4 of 0.4, the others at the 2 % floor.
      await waitFor(() =>
        expect(screen.getAllByTestId('saved-level').map((bar) => Number.parseFloat(bar.style.height).toFixed(0))).toEqual(['25', '2', '100', '2']),
      );
      // The first block has no channel of its own: the playhead in it lends it the loudest.
      await waitFor(() => expect(block(0).querySelector('[data-channel-chip]')).toHaveTextContent('Ch 3'));
      act(() => sync().seek(31, 'text'));
      await waitFor(() => expect(screen.getAllByTestId('saved-level').map((bar) => Number.parseFloat(bar.style.height).toFixed(0))).toEqual(['100', '2', '25', '2']));

      act(() => {
        setToolsPanelOpen(true);
        setToolsPanelTab('waveform');
      });
      fireEvent.click(await screen.findByRole('button', { name: /Open full-screen inspector/ }));
      fireEvent.click(screen.getByRole('tab', { name: 'Channels' }));
      expect(screen.getByTestId('peaks-inspector-series')).toHaveTextContent('channel_volume_data: 2 series · ch0=2 bins, ch2=2 bins');
    } finally {
      setAdminModeAllowed(false);
    }
  });
});

describe('channel peaks', () => {
  const peakComputations = () => fakeNative.calls.filter((call) => /^compute_.*peaks/.test(call.command));

  it('reads the stored peaks of every channel in a new window and computes none', async () => {
    serve();
    open();
    await loaded();
    await act(async () => {});
    expect(peakComputations()).toEqual([]);
  });

  it('computes the channel peaks once when the record lacks them', async () => {
    serve({ channelPeaks: false });
    open();
    await loaded();
    await waitFor(() => expect(fakeNative.callsOf('compute_and_save_all_channel_peaks')).toEqual([{ transcriptId: ID, channelPaths: PATHS, maxBinsPerChannel: 1500 }]));
  });
});
