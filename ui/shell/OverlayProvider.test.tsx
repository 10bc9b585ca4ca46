import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { OverlayProvider, useOverlay } from './OverlayProvider';
import { shortcutList, ShortcutsOverlay } from './ShortcutsOverlay';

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
  });

  it('closes on Escape, as every dialog does, keeping the tab', () => {
    const state = renderOverlay();
    fireEvent.keyDown(document.body, { key: ',', ctrlKey: true });
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    expect(state()).toBe('closed:playback');
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('the shortcuts overlay', () => {
  it('draws nothing while closed', () => {
    renderOverlay();
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it.each([
    ['macOS', 'MacIntel', 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15', 'Cmd'],
    ['Linux', 'Linux x86_64', 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 'Ctrl'],
  ])('lists the keys in order, with a dash between key and description, naming the modifier of %s', (_os, platform, userAgent, mod) => {
    vi.spyOn(navigator, 'platform', 'get').mockReturnValue(platform);
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(userAgent);
    renderOverlay();
    fireEvent.keyDown(document.body, { key: '?', shiftKey: true });
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByRole('heading', { name: 'Keyboard Shortcuts' })).toBeInTheDocument();
    const rows = within(dialog).getAllByRole('listitem').map((li) => li.textContent);
    expect(rows).toEqual(shortcutList().map(([key, description]) => `${key} – ${description}`));
    expect(rows[0]).toBe('Space – Play/Pause');
    expect(rows.filter((row) => /^(Cmd|Ctrl)\+/.test(row))).toEqual([
      `${mod}+, – Open Playback Settings`,
      `${mod}+D – Toggle Debug Console`,
      `${mod}+Shift+U – Toggle Orbet API (production ↔ http://localhost:3000)`,
    ]);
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
