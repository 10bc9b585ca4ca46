import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { OverlayProvider, useOverlay } from './OverlayProvider';
import { SHORTCUTS, ShortcutsOverlay } from './ShortcutsOverlay';

function Probe() {
  const overlay = useOverlay();
  return (
    <div>
      <output data-testid="state">{`${overlay.isOpen ? 'open' : 'closed'}:${overlay.activeTab}`}</output>
      <button type="button" onClick={() => overlay.open()}>open</button>
      <button type="button" onClick={() => overlay.open('profile')}>open profile</button>
      <button type="button" onClick={() => overlay.setTab('playback')}>tab playback</button>
      <button type="button" onClick={() => overlay.close()}>close</button>
      <input aria-label="search" />
      <div data-testid="editor" contentEditable suppressContentEditableWarning>
        <span data-testid="word">word</span>
      </div>
    </div>
  );
}

function renderOverlay() {
  render(
    <OverlayProvider>
      <Probe />
      <ShortcutsOverlay />
    </OverlayProvider>,
  );
  return () => screen.getByTestId('state').textContent;
}

describe('overlay state', () => {
  it('opens on a tab or on the current one, switches tabs, and closes keeping the tab', () => {
    const state = renderOverlay();
    expect(state()).toBe('closed:shortcuts');
    fireEvent.click(screen.getByText('tab playback'));
    expect(state()).toBe('closed:playback');
    fireEvent.click(screen.getByText('open'));
    expect(state()).toBe('open:playback');
    fireEvent.click(screen.getByText('open profile'));
    expect(state()).toBe('open:profile');
    fireEvent.click(screen.getByText('close'));
    expect(state()).toBe('closed:profile');
  });

  it('fails outside its provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => render(<Probe />)).toThrow('useOverlay must be used within OverlayProvider');
  });
});

describe('overlay keys', () => {
  it.each<[string, () => HTMLElement | Document, KeyboardEventInit, string, boolean]>([
    ['Ctrl+, on the page', () => document.body, { key: ',', ctrlKey: true }, 'open:playback', true],
    ['Cmd+, in a search box', () => screen.getByLabelText('search'), { key: ',', metaKey: true }, 'open:playback', true],
    ['Shift+? on the page', () => document.body, { key: '?', shiftKey: true }, 'open:shortcuts', true],
    ['Shift+/ on the page', () => document.body, { key: '/', shiftKey: true }, 'open:shortcuts', true],
    ['Shift+? in a search box', () => screen.getByLabelText('search'), { key: '?', shiftKey: true }, 'closed:shortcuts', false],
    ['Shift+? in the editor', () => screen.getByTestId('word'), { key: '?', shiftKey: true }, 'closed:shortcuts', false],
    ['? without Shift', () => document.body, { key: '?' }, 'closed:shortcuts', false],
    [', without Cmd or Ctrl', () => document.body, { key: ',' }, 'closed:shortcuts', false],
  ])('%s', (_label, target, init, expected, prevented) => {
    const state = renderOverlay();
    const notPrevented = fireEvent.keyDown(target(), init);
    expect(state()).toBe(expected);
    expect(!notPrevented).toBe(prevented);
  });

  it('keeps an open overlay open when a binding fires again; only the tab changes', () => {
    const state = renderOverlay();
    fireEvent.keyDown(document.body, { key: '?', shiftKey: true });
    fireEvent.keyDown(document.body, { key: ',', ctrlKey: true });
    expect(state()).toBe('open:playback');
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(state()).toBe('open:playback');
  });
});

describe('the shortcuts overlay', () => {
  it('draws nothing while closed', () => {
    renderOverlay();
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('lists the keys in order, with a dash between key and description', () => {
    renderOverlay();
    fireEvent.keyDown(document.body, { key: '?', shiftKey: true });
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByRole('heading', { name: 'Keyboard Shortcuts' })).toBeInTheDocument();
    const rows = within(dialog).getAllByRole('listitem').map((li) => li.textContent);
    expect(rows).toEqual(SHORTCUTS.map(([key, description]) => `${key} – ${description}`));
    expect(rows[0]).toBe('Space – Play/Pause');
    expect(rows.at(-1)).toBe('Cmd+Shift+U – Toggle Orbet API (production ↔ http://localhost:3000)');
  });

  it.each([
    ['Playback', 'Playback Settings', '(Future) Default seek steps, autoplay on seek, speed presets.'],
    ['Profile', 'Profile', '(Future) User info, preferences.'],
  ])('its %s tab shows %s', (tab, heading, text) => {
    renderOverlay();
    fireEvent.click(screen.getByText('open'));
    fireEvent.click(screen.getByRole('tab', { name: tab }));
    expect(screen.getByRole('tab', { name: tab })).toHaveAttribute('aria-selected', 'true');
    expect(screen.getByRole('heading', { name: heading })).toBeInTheDocument();
    expect(screen.getByText(text)).toBeInTheDocument();
  });

  it.each([
    ['the Close button', () => screen.getByRole('button', { name: 'Close' })],
    ['the backdrop', () => screen.getByTestId('overlay-backdrop')],
  ])('closes with %s', (_label, target) => {
    const state = renderOverlay();
    fireEvent.click(screen.getByText('open'));
    act(() => {
      fireEvent.click(target());
    });
    expect(state()).toBe('closed:shortcuts');
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
