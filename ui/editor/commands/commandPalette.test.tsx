import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { PageStore } from '../../core/pageStore';
import { AudioSyncProvider, type AudioSyncValue, useAudioSyncStore } from '../../playback';
import { filterEntries, formatJumpOrigin, type PaletteActions, type PalettePlayback, paletteEntries } from './commandPalette';
import { CommandPalette, PALETTE_EMPTY, PALETTE_PLACEHOLDER, PALETTE_TIP } from './CommandPalette';

const actions = (over: Partial<PaletteActions> = {}): PaletteActions => ({
  checkpoints: [],
  onAddCheckpoint: vi.fn(),
  onToggleInsights: vi.fn(),
  onToggleDebugCompare: vi.fn(),
  onExpandChannelMixer: vi.fn(),
  onCopySelectionQA: vi.fn(),
  onConvertSelectionQA: vi.fn(),
  laserPointerOn: false,
  wordTimingsOn: false,
  ...over,
});

const playback = (over: Partial<PalettePlayback> = {}): PalettePlayback => ({
  currentTime: 20,
  isPlaying: false,
  selection: null,
  jumpOriginTime: null,
  play: vi.fn(),
  pause: vi.fn(),
  seek: vi.fn(),
  setSelection: vi.fn(),
  returnToJumpOrigin: vi.fn(),
  ...over,
});

const byId = (list: ReturnType<typeof paletteEntries>, id: string) => {
  const entry = list.find((candidate) => candidate.id === id);
  if (!entry) throw new Error(`no entry ${id}`);
  return entry;
};

describe('paletteEntries', () => {
  it('lists the sixteen entries in order when the page passes every callback', () => {
    const list = paletteEntries(actions({ onOpenTextCleanup: vi.fn(), onConfirmWordSelection: vi.fn(), onToggleLaserPointer: vi.fn(), onToggleWordTimings: vi.fn() }), playback());
    expect(list.map((entry) => entry.id)).toEqual([
      'play-pause',
      'laser-pointer',
      'toggle-word-timings',
      'jump-back-5',
      'jump-forward-5',
      'checkpoint-next',
      'checkpoint-prev',
      'checkpoint-add',
      'return-jump-origin',
      'toggle-insights',
      'toggle-debug-compare',
      'multi-channel-focus',
      'open-text-cleanup',
      'convert-selection-qa',
      'copy-selection-qa',
      'confirm-word-selection',
    ]);
    expect(list.filter((entry) => entry.disabled).map((entry) => entry.id)).toEqual([
      'checkpoint-next',
      'checkpoint-prev',
      'return-jump-origin',
      'convert-selection-qa',
      'copy-selection-qa',
      'confirm-word-selection',
    ]);
  });

  it('leaves out the optional entries and disables the missing toggles', () => {
    const list = paletteEntries(actions(), playback());
    expect(list).toHaveLength(14);
    expect(byId(list, 'laser-pointer').disabled).toBe(true);
    expect(byId(list, 'toggle-word-timings').disabled).toBe(true);
  });

  it.each([
    [{ isPlaying: true }, {}, 'play-pause', 'Pause audio'],
    [{}, {}, 'play-pause', 'Play audio'],
    [{}, { laserPointerOn: true }, 'laser-pointer', 'Hide laser pointer'],
    [{}, { wordTimingsOn: true }, 'toggle-word-timings', 'Hide active-word timing debug (⌘T)'],
    [{}, {}, 'toggle-word-timings', 'Show active-word timing debug (⌘T)'],
    [{ jumpOriginTime: 65.3 }, {}, 'return-jump-origin', 'Return to 1:05.3 (where you came from)'],
    [{ jumpOriginTime: 4.25 }, {}, 'return-jump-origin', 'Return to 0:04.3 (where you came from)'],
    [{}, {}, 'return-jump-origin', 'Return to jump origin'],
  ] as const)('labels by state: %o %o', (state, pageState, id, label) => {
    expect(byId(paletteEntries(actions(pageState), playback(state)), id).label).toBe(label);
  });

  it('seeks by the shared state, checkpoints with their own tag, or through onJumpToTime', async () => {
    const sync = playback({ currentTime: 3, selection: { start: 2, end: 4 } });
    const onConfirmWordSelection = vi.fn();
    const list = paletteEntries(actions({ checkpoints: [{ time: 10 }, { time: 1 }, { time: 2.5 }, { time: 30 }], onConfirmWordSelection }), sync);
    byId(list, 'jump-back-5').run();
    byId(list, 'checkpoint-next').run();
    byId(list, 'checkpoint-prev').run();
    expect(vi.mocked(sync.seek).mock.calls).toEqual([
      [0, 'palette'],
      [10, 'checkpoint'],
      [2.5, 'checkpoint'],
    ]);
    await byId(list, 'confirm-word-selection').run();
    expect(onConfirmWordSelection).toHaveBeenCalledWith({ start: 2, end: 4 });
    expect(sync.setSelection).toHaveBeenCalledWith(null, 'palette');

    const onJumpToTime = vi.fn();
    byId(paletteEntries(actions({ onJumpToTime }), sync), 'jump-forward-5').run();
    expect(onJumpToTime).toHaveBeenCalledWith(8);
  });

  it('finds entries by label or keyword, ignoring case and outer spaces', () => {
    const list = paletteEntries(actions(), playback());
    expect(filterEntries(list, ' mark ').map((entry) => entry.label)).toEqual(['Add checkpoint at current time']);
    expect(filterEntries(list, 'Q&A').map((entry) => entry.id)).toEqual(['convert-selection-qa', 'copy-selection-qa']);
    expect(filterEntries(list, '')).toHaveLength(list.length);
    expect(filterEntries(list, 'zzz')).toEqual([]);
  });

  it('formats jump origins with tenths', () => {
    expect([0, 59.97, 125.04].map(formatJumpOrigin)).toEqual(['0:00.0', '1:00.0', '2:05.0']);
  });
});

let store: PageStore<AudioSyncValue>;
function StoreProbe() {
  store = useAudioSyncStore();
  return null;
}

function renderPalette(over: Partial<PaletteActions> = {}) {
  const onClose = vi.fn();
  const props = actions(over);
  render(
    <AudioSyncProvider>
      <StoreProbe />
      <CommandPalette open onClose={onClose} {...props} />
    </AudioSyncProvider>,
  );
  return { onClose, props };
}

const windowKey = (key: string, init: KeyboardEventInit = {}) => fireEvent.keyDown(window, { key, ...init });

describe('CommandPalette', () => {
  afterEach(() => vi.restoreAllMocks());

  it('shows its texts, filters, and runs the highlighted entry with Enter', async () => {
    const { onClose, props } = renderPalette();
    const query = screen.getByPlaceholderText(PALETTE_PLACEHOLDER);
    await waitFor(() => expect(document.activeElement).toBe(query));
    screen.getByText('Esc');
    screen.getByText(PALETTE_TIP);
    expect(screen.getAllByText('Enter')).toHaveLength(14);

    fireEvent.change(query, { target: { value: 'nothing like it' } });
    screen.getByText(PALETTE_EMPTY);
    fireEvent.change(query, { target: { value: 'jump' } });
    windowKey('ArrowDown');
    windowKey('ArrowDown');
    windowKey('ArrowDown');
    expect(screen.getAllByRole('option').find((option) => option.getAttribute('aria-selected') === 'true')?.dataset.commandId).toBe('checkpoint-prev');
    fireEvent.change(query, { target: { value: 'mark' } });
    act(() => store.get().seek(12, 'controlbar'));
    windowKey('Enter');
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(1));
    expect(props.onAddCheckpoint).toHaveBeenCalledWith(12);
  });

  it('does nothing on Enter over a disabled entry, and stays open with the message of a failing one', async () => {
    const onCopySelectionQA = vi.fn().mockRejectedValue(new Error('The model is not reachable'));
    const { onClose } = renderPalette({ onCopySelectionQA });
    const query = screen.getByPlaceholderText(PALETTE_PLACEHOLDER);
    fireEvent.change(query, { target: { value: 'copy selection' } });
    windowKey('Enter');
    await act(async () => {});
    expect(onCopySelectionQA).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();

    act(() => store.get().setSelection({ start: 1, end: 3 }, 'controlbar'));
    fireEvent.click(screen.getByText('Copy selection as Q&A'));
    expect(await screen.findByRole('alert')).toHaveTextContent('The model is not reachable');
    expect(onCopySelectionQA).toHaveBeenCalledWith({ start: 1, end: 3 });
    expect(onClose).not.toHaveBeenCalled();
  });

  it('closes on Escape, on Cmd/Ctrl+K and on a press beside the box', () => {
    const { onClose } = renderPalette();
    windowKey('Escape');
    windowKey('k', { metaKey: true });
    fireEvent.mouseDown(screen.getByRole('dialog'));
    expect(onClose).toHaveBeenCalledTimes(2);
    fireEvent.mouseDown(screen.getByTestId('command-palette-backdrop'));
    expect(onClose).toHaveBeenCalledTimes(3);
  });
});
