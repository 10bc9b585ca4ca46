// One operation added to the editor's table shows in each of its views: the
// palette, the page's keys, the selection menu and the shortcut list here.

import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { PageStore } from '../core/pageStore';
import { type ActionDescriptor, CommandPalette, PROOFREADER_ACTIONS, ProofreaderHotkeys, SelectionContextMenu } from '../editor';
import { AudioSyncProvider, type AudioSyncValue, type TimeRange, useAudioSyncStore } from '../playback';
import { OverlayProvider } from './OverlayProvider';
import { shortcutList, ShortcutsOverlay } from './ShortcutsOverlay';

let store: PageStore<AudioSyncValue>;
function StoreProbe() {
  store = useAudioSyncStore();
  return null;
}

const WORDS = [
  { start: 1, end: 2 },
  { start: 3, end: 4 },
];

function markAction(onMark: (range: TimeRange, from: string) => void): ActionDescriptor {
  return {
    id: 'mark-range',
    label: 'Mark selection for the judge',
    keywords: ['judge'],
    keys: [{ code: ['KeyM'], command: true, shift: true, inText: 'acts' }],
    available: (context) => !!context.selection && context.selection.end > context.selection.start,
    perform: (context) => context.selection && onMark(context.selection, context.source),
    undo: 'record',
    palette: true,
    shortcut: { keys: 'Ctrl+Shift+M', description: 'Mark selection for the judge' },
    menu: { group: 'proof', perform: (menu) => onMark(menu.range, 'menu') },
  };
}

describe('an operation added to the table', () => {
  it('is a palette entry, a key, a selection menu item and a shortcut row', () => {
    const onMark = vi.fn();
    const table = [...PROOFREADER_ACTIONS, markAction(onMark)];
    render(
      <OverlayProvider>
        <AudioSyncProvider>
          <StoreProbe />
          <ProofreaderHotkeys words={WORDS} onToggleListenTrail={vi.fn()} onToggleWordTimings={vi.fn()} table={table} />
          <SelectionContextMenu localWords={WORDS} onCopyQA={vi.fn()} onConvertQA={vi.fn()} table={table}>
            <p data-testid="text">transcript</p>
          </SelectionContextMenu>
          <CommandPalette
            open
            onClose={vi.fn()}
            checkpoints={[]}
            onAddCheckpoint={vi.fn()}
            onToggleInsights={vi.fn()}
            onToggleDebugCompare={vi.fn()}
            onExpandChannelMixer={vi.fn()}
            onCopySelectionQA={vi.fn()}
            onConvertSelectionQA={vi.fn()}
            laserPointerOn={false}
            wordTimingsOn={false}
            table={table}
          />
        </AudioSyncProvider>
        <ShortcutsOverlay table={table} />
      </OverlayProvider>,
    );
    const entry = () => screen.getByRole('option', { name: /Mark selection for the judge/ });

    // Without a selection: dimmed in the palette, and the key is left to others.
    expect(entry()).toHaveAttribute('aria-disabled', 'true');
    const early = new KeyboardEvent('keydown', { key: 'M', code: 'KeyM', ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true });
    act(() => {
      document.body.dispatchEvent(early);
    });
    expect(early.defaultPrevented).toBe(false);
    expect(onMark).not.toHaveBeenCalled();

    act(() => store.get().setSelection({ start: 1, end: 3.5 }, 'controlbar'));
    expect(entry()).toHaveAttribute('aria-disabled', 'false');

    const pressed = new KeyboardEvent('keydown', { key: 'M', code: 'KeyM', ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true });
    act(() => {
      document.body.dispatchEvent(pressed);
    });
    expect(pressed.defaultPrevented).toBe(true);
    expect(onMark).toHaveBeenLastCalledWith({ start: 1, end: 3.5 }, 'keys');

    fireEvent.contextMenu(screen.getByTestId('text'), { clientX: 100, clientY: 120 });
    const menu = screen.getByTestId('selection-context-menu');
    // In its section, before the separator that ends it.
    const names = [...menu.querySelectorAll('[role="menuitem"], [role="separator"]')].map((element) => element.textContent || element.getAttribute('role'));
    expect(names).toEqual(['Mark selection for the judge', 'separator', 'Inspect highlighted words JSON', 'Copy as Q&A', 'Convert to Q&A (in-place)']);
    fireEvent.click(within(menu).getByRole('menuitem', { name: 'Mark selection for the judge' }));
    expect(onMark).toHaveBeenLastCalledWith({ start: 1, end: 3.5 }, 'menu');

    fireEvent.click(entry());
    expect(onMark).toHaveBeenLastCalledWith({ start: 1, end: 3.5 }, 'palette');

    fireEvent.keyDown(document.body, { key: '?', shiftKey: true });
    const rows = within(screen.getByRole('dialog', { name: 'Keyboard shortcuts and settings' }))
      .getAllByRole('listitem')
      .map((row) => row.textContent);
    expect(rows).toContain('Ctrl+Shift+M – Mark selection for the judge');
    // After the editor's own rows, before the frame's.
    expect(shortcutList(undefined, table).slice(0, 7)).toEqual([
      ['Space', 'Play/Pause'],
      ['J/K/L', 'Back 1s / Pause / Play'],
      ['←/→', 'Seek ±2s (Shift=±5s, Alt=±0.5s)'],
      ['↑/↓', 'Previous/Next word'],
      ['Home/End', 'Start/End'],
      ['Ctrl+Shift+M', 'Mark selection for the judge'],
      [expect.stringMatching(/^(Cmd|Ctrl)\+,$/), 'Open Playback Settings'],
    ]);
  });
});

// A row that changes the words answers its list; each view hands it to its onApplyWords with the row's policy.
describe.each([
  ['record', false],
  ['skip', true],
] as const)('a word-changing row whose undo is %s (answering later: %s)', (policy, later) => {
  const listBy = (view: string) => [{ word: `retagged by ${view}`, start: 1, end: 2 }];
  const answer = (view: string) => (later ? Promise.resolve(listBy(view)) : listBy(view));
  const retag: ActionDescriptor = {
    id: 'retag-range',
    label: 'Retag selection',
    keys: [{ code: ['KeyG'], command: true, shift: true, inText: 'acts' }],
    perform: (context) => answer(context.source),
    undo: policy,
    palette: true,
    menu: { group: 'proof', perform: () => answer('menu') },
  };

  it('is applied with that policy through the keys, the selection menu and the palette', async () => {
    const table = [...PROOFREADER_ACTIONS, retag];
    const applied = { keys: vi.fn(), menu: vi.fn(), palette: vi.fn() };
    const onClose = vi.fn();
    render(
      <AudioSyncProvider>
        <StoreProbe />
        <ProofreaderHotkeys words={WORDS} onToggleListenTrail={vi.fn()} onToggleWordTimings={vi.fn()} onApplyWords={applied.keys} table={table} />
        <SelectionContextMenu localWords={WORDS} onCopyQA={vi.fn()} onConvertQA={vi.fn()} onApplyWords={applied.menu} table={table}>
          <p data-testid="text">transcript</p>
        </SelectionContextMenu>
        <CommandPalette
          open
          onClose={onClose}
          checkpoints={[]}
          onAddCheckpoint={vi.fn()}
          onToggleInsights={vi.fn()}
          onToggleDebugCompare={vi.fn()}
          onExpandChannelMixer={vi.fn()}
          onCopySelectionQA={vi.fn()}
          onConvertSelectionQA={vi.fn()}
          laserPointerOn={false}
          wordTimingsOn={false}
          onApplyWords={applied.palette}
          table={table}
        />
      </AudioSyncProvider>,
    );
    act(() => store.get().setSelection({ start: 1, end: 3.5 }, 'controlbar'));

    const pressed = new KeyboardEvent('keydown', { key: 'G', code: 'KeyG', ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true });
    act(() => {
      document.body.dispatchEvent(pressed);
    });
    expect(pressed.defaultPrevented).toBe(true);
    await waitFor(() => expect(applied.keys).toHaveBeenCalled());

    fireEvent.contextMenu(screen.getByTestId('text'), { clientX: 100, clientY: 120 });
    fireEvent.click(within(screen.getByTestId('selection-context-menu')).getByRole('menuitem', { name: 'Retag selection' }));
    await waitFor(() => expect(applied.menu).toHaveBeenCalled());

    fireEvent.click(screen.getByRole('option', { name: /Retag selection/ }));
    // The palette closes once the list is applied.
    await waitFor(() => expect(onClose).toHaveBeenCalled());

    expect(applied.keys.mock.calls).toEqual([[listBy('keys'), policy]]);
    expect(applied.menu.mock.calls).toEqual([[listBy('menu'), policy]]);
    expect(applied.palette.mock.calls).toEqual([[listBy('palette'), policy]]);
  });
});
