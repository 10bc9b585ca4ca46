import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { MemoryRouter, Outlet, Route, Routes, useNavigate } from 'react-router';
import { getExportRequest, getToolsPanel, resetPageHeader, resetToolsPanel, setPageHeader, setToolsPanel, subscribeExportRequest, subscribeToolsPanel } from '../core/pageStores';
import {
  cancelScheduledCloudSync,
  closeSyncSummaryDialog,
  getAdminMode,
  isSyncSummaryDialogOpen,
  setAdminModeAllowed,
  setCloudSyncStatus,
} from '../sync';
import { advance, fakeNative, flush, useFakeClock } from '../testing';
import { Navbar } from './Navbar';
import { visibleAfterScroll } from './navbarModel';
import { OverlayProvider } from './OverlayProvider';

const KEY = 'dev-key-7f3a9c';
let go: (path: string) => void = () => {};

function NavigateProbe() {
  const navigate = useNavigate();
  go = (path) => navigate(path);
  return null;
}

function Frame() {
  return (
    <OverlayProvider>
      <Navbar />
      <NavigateProbe />
      <Outlet />
    </OverlayProvider>
  );
}

const PATHS = ['/transcripts', '/transcripts/:id', '/recipes', '/settings/transcripts', '/settings/transcripts/x', '/settings/user', '/settings/account', '/transcriptsx'];

function openAt(path: string) {
  return render(
    <MemoryRouter initialEntries={[path]}>
      <Routes>
        <Route element={<Frame />}>
          {PATHS.map((pattern) => (
            <Route key={pattern} path={pattern} element={<p>page</p>} />
          ))}
        </Route>
      </Routes>
    </MemoryRouter>,
  );
}

const navigateTo = (path: string) => act(() => go(path));
const syncButton = () => screen.getByTestId('navbar-sync');
const calls = (command: string) => fakeNative.callsOf(command).length;
const summary = (errors: { path: string; message: string }[] = [], extra = {}) => ({ at: '2026-03-02T09:05:00.000Z', accepted: {}, errors, ...extra });

/** A linked device (or not) whose service answers; the status says whether the account is a platform administrator. */
function device({ linked = true, admin = false } = {}) {
  fakeNative.handle({
    orbet_get_api_key: linked ? KEY : null,
    get_setting: null,
    save_setting: null,
    orbet_get_base_url: 'http://127.0.0.1:9/',
    orbet_get_status: { isPlatformSuperAdmin: admin },
    orbet_run_initial_sync: {},
    orbet_push_local_transcripts: { accepted: { transcripts: 1 }, errors: [] },
    orbet_get_sync_diagnostics: {},
    orbet_open_browser: null,
  });
}

beforeEach(() => {
  useFakeClock();
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  device();
});

afterEach(async () => {
  cleanup();
  // A sync still in flight settles before the next test starts.
  await vi.advanceTimersByTimeAsync(0);
  cancelScheduledCloudSync();
  closeSyncSummaryDialog();
  setCloudSyncStatus({ syncing: false, label: '', lastSummary: null });
  setAdminModeAllowed(false);
  resetPageHeader();
  resetToolsPanel();
  document.documentElement.style.removeProperty('--app-navbar-height');
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the items', () => {
  it.each([
    ['/transcripts', 'Transcripts'],
    ['/recipes', 'Recipes'],
    ['/settings/transcripts', 'Settings'],
    ['/settings/transcripts/x', 'Settings'],
    ['/settings/user', null],
    ['/settings/account', null],
    ['/transcriptsx', null],
  ])('on %s the active item is %s', async (path, active) => {
    openAt(path);
    await flush();
    const current = screen.getAllByRole('button').filter((button) => button.getAttribute('aria-current') === 'page');
    expect(current.map((button) => button.textContent)).toEqual(active ? [active] : []);
    expect(screen.getByRole('navigation', { name: 'Main' })).toHaveTextContent('TranscriptsRecipesSettings');
  });

  it('go to their targets, and the wordmark home', async () => {
    openAt('/recipes');
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    expect(screen.getByRole('button', { name: 'Settings' })).toHaveAttribute('aria-current', 'page');
    fireEvent.click(screen.getByRole('link', { name: 'Go to transcripts list' }));
    expect(screen.getByRole('button', { name: 'Transcripts' })).toHaveAttribute('aria-current', 'page');
  });

  it('show the version chip', async () => {
    openAt('/transcripts');
    await flush();
    expect(screen.getByText('v2.2.0')).toHaveAttribute('title', 'Desktop version 2.2.0');
  });
});

describe('proofreader mode', () => {
  it('shows the header defaults as chips until the editor publishes', async () => {
    openAt('/transcripts/abc');
    await flush();
    expect(screen.queryByRole('navigation', { name: 'Main' })).toBeNull();
    const chips = screen.getByTestId('navbar-chips');
    expect(chips).toHaveTextContent('Proofreader');
    expect(chips).toHaveTextContent('Duration --:--');
    expect(chips).toHaveTextContent('Status Active');
    act(() => setPageHeader({ title: 'R v Smith' }));
    // The chip's tooltip changes at once; its text flips over in its own time.
    expect(screen.getByTitle('R v Smith')).toBeInTheDocument();
  });

  it.each([
    ['/transcripts/abc', true],
    ['/transcripts', false],
  ])('on %s the Tools button shows: %s', async (path, shown) => {
    setToolsPanel({ ...getToolsPanel(), available: true, filename: 'hearing.trm' });
    openAt(path);
    await flush();
    expect(screen.queryByRole('button', { name: /Tools/ }) !== null).toBe(shown);
  });

  it('toggles the tools panel, closes it on Escape and on leaving the editor', async () => {
    // The panel's state is the store's: each change the bar asks for, in order.
    const setOpen = vi.fn();
    setToolsPanel({ ...getToolsPanel(), available: true, filename: 'hearing.trm' });
    const stop = subscribeToolsPanel(() => setOpen(getToolsPanel().open));
    onTestFinished(stop);
    openAt('/transcripts/abc');
    await flush();
    const tools = screen.getByRole('button', { name: /Tools/ });
    expect(tools).toHaveAttribute('title', 'Tools (hearing.trm)');
    fireEvent.click(tools);
    expect(setOpen).toHaveBeenLastCalledWith(true);
    expect(tools).toHaveAttribute('aria-expanded', 'true');
    const escape = fireEvent.keyDown(document, { key: 'Escape' });
    expect(escape).toBe(false);
    expect(setOpen).toHaveBeenLastCalledWith(false);

    fireEvent.click(tools);
    setOpen.mockClear();
    navigateTo('/transcripts');
    expect(setOpen).toHaveBeenCalledWith(false);
  });

  it('has no Export button without export actions', async () => {
    openAt('/transcripts/abc');
    await flush();
    expect(screen.queryByRole('button', { name: /Export/ })).toBeNull();
  });

  it('opens the Export menu with submenus, and closes it on choosing, outside mouse-down and Escape', async () => {
    // A choice is a request, heard within the click that makes it.
    const chosen: (string | null)[] = [];
    onTestFinished(subscribeExportRequest(() => chosen.push(getExportRequest().id)));
    setPageHeader({
      exportMenuLabel: 'Export',
      exportActions: [
        { id: 'txt', label: 'Plain text' },
        { id: 'subs', label: 'Subtitles', children: [{ id: 'srt', label: 'SRT' }] },
      ],
    });
    openAt('/transcripts/abc');
    await flush();
    const button = screen.getByRole('button', { name: /Export/ });
    const open = () => fireEvent.click(button);

    open();
    fireEvent.click(screen.getByRole('menuitem', { name: 'Subtitles' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'SRT' }));
    expect(chosen).toEqual(['srt']);
    expect(screen.queryByRole('menu')).toBeNull();

    open();
    expect(screen.queryByRole('menuitem', { name: 'SRT' })).toBeNull();
    fireEvent.mouseDown(screen.getByRole('menu'));
    expect(screen.getByRole('menu')).toBeInTheDocument();
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('menu')).toBeNull();

    open();
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();

    open();
    fireEvent.click(screen.getByRole('menuitem', { name: 'Plain text' }));
    expect(chosen).toEqual(['srt', 'txt']);
    expect(screen.queryByRole('menu')).toBeNull();
  });

  // Inside the bar, the menu would share the bar's layer and lie under the player bar below it.
  it('draws the Export menu on the menu layer, outside the bar', async () => {
    setPageHeader({ exportActions: [{ id: 'txt', label: 'Plain text' }] });
    const { container } = openAt('/transcripts/abc');
    await flush();
    fireEvent.click(screen.getByRole('button', { name: /Export/ }));
    const menu = screen.getByRole('menu', { name: 'Export' });
    expect(container.querySelector('[data-app-navbar]')!.contains(menu)).toBe(false);
    expect(menu).toHaveAttribute('data-layer', 'menu');
    expect(menu.className).toContain('z-(--layer-menu)');
  });
});

describe('the sync button', () => {
  it.each([
    ['quiet', {}, 'Sync cloud data now', 'Sync now', 'text-white/60', false, false],
    ['busy', { syncing: true, label: 'Syncing cloud data' }, 'Cloud sync in progress', 'Syncing cloud data', 'text-sky-400', true, false],
    ['after a sync with issues', { lastSummary: summary([{ path: 'sync', message: 'x' }]) }, 'Cloud sync had issues — view details', 'Last sync had issues — click for details', 'text-amber-400', false, true],
    ['after a skipped push', { lastSummary: summary([], { skipped: true }) }, 'Cloud sync had issues — view details', 'Last sync had issues — click for details', 'text-amber-400', false, true],
    ['after a clean sync', { lastSummary: summary() }, 'Sync cloud data now', /^Synced .+\nDouble-click to view summary, click to sync now$/, 'text-white/60', false, false],
  ])('%s', async (_case, status, ariaLabel, title, colour, disabled, dot) => {
    setCloudSyncStatus(status);
    openAt('/transcripts');
    await flush();
    const button = syncButton();
    expect(button).toHaveAttribute('aria-label', ariaLabel);
    if (typeof title === 'string') expect(button).toHaveAttribute('title', title);
    else expect(button.getAttribute('title')).toMatch(title);
    expect(button.className).toContain(colour);
    expect((button as HTMLButtonElement).disabled).toBe(disabled);
    expect(screen.queryByTestId('navbar-sync-dot') !== null).toBe(dot);
  });

  it('opens the result dialog on a click after a sync with row errors, without syncing', async () => {
    setCloudSyncStatus({ lastSummary: summary([{ path: 'transcripts[0]', message: 'bad' }]) });
    openAt('/transcripts');
    await flush();
    fireEvent.click(syncButton());
    expect(isSyncSummaryDialogOpen()).toBe(true);
    expect(calls('orbet_run_initial_sync')).toBe(0);
  });

  it('starts a forced sync on a click when quiet, and opens the dialog when it ends with a summary', async () => {
    fakeNative.handle({ get_setting: '2026-03-01T08:00:00.000Z' });
    openAt('/transcripts');
    await flush();
    fireEvent.click(syncButton());
    expect(syncButton()).toHaveAttribute('aria-label', 'Cloud sync in progress');
    await flush();
    expect(calls('orbet_push_local_transcripts')).toBe(1);
    expect(isSyncSummaryDialogOpen()).toBe(true);
    // The manual sync took the place of the scheduled one.
    await advance(5000);
    expect(calls('orbet_run_initial_sync')).toBe(1);
  });

  it('opens nothing when no account is connected', async () => {
    device({ linked: false });
    openAt('/transcripts');
    await flush();
    fireEvent.click(syncButton());
    await flush();
    expect(isSyncSummaryDialogOpen()).toBe(false);
    expect(syncButton()).toHaveAttribute('title', 'Sync now');
  });

  it.each([
    ['plain', {}, true],
    ['with Shift', { shiftKey: true }, false],
    ['with Alt', { altKey: true }, false],
  ])('a double click %s opens the dialog: %s', async (_case, modifiers, opens) => {
    setCloudSyncStatus({ lastSummary: summary() });
    openAt('/transcripts');
    await flush();
    fireEvent.doubleClick(syncButton(), modifiers);
    expect(isSyncSummaryDialogOpen()).toBe(opens);
  });
});

describe('the sync schedule', () => {
  it('runs a forced sync 3000 ms after mount and every 300000 ms, and stops on unmount', async () => {
    fakeNative.handle({ get_setting: '2026-03-01T08:00:00.000Z' });
    const view = openAt('/transcripts');
    await advance(2999);
    expect(calls('orbet_run_initial_sync')).toBe(0);
    await advance(1);
    expect(calls('orbet_run_initial_sync')).toBe(1);
    await advance(300000 - 3000 - 1);
    expect(calls('orbet_run_initial_sync')).toBe(1);
    await advance(1);
    expect(calls('orbet_run_initial_sync')).toBe(2);
    view.unmount();
    await advance(600000);
    expect(calls('orbet_run_initial_sync')).toBe(2);
  });

  it('schedules nothing that outlives an unmount within the first 3000 ms', async () => {
    const view = openAt('/transcripts');
    await advance(1000);
    view.unmount();
    await advance(10000);
    expect(calls('orbet_run_initial_sync')).toBe(0);
  });

  it('runs one scheduled sync across navigations', async () => {
    openAt('/transcripts');
    await advance(1000);
    navigateTo('/recipes');
    await advance(1000);
    navigateTo('/settings/user');
    await advance(999);
    expect(calls('orbet_run_initial_sync')).toBe(0);
    await advance(10000);
    expect(calls('orbet_run_initial_sync')).toBe(1);
  });

  it('warns when a periodic sync fails', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    openAt('/transcripts');
    await advance(3000);
    fakeNative.fail('orbet_run_initial_sync', 'Network error: Connection refused');
    await advance(297000);
    const line = warn.mock.calls.map((args) => String(args[0])).find((text) => text.startsWith('[Navbar]'));
    expect(line).toMatch(/^\[Navbar\] periodic Orbet sync failed \| SyncStepError: manifest — Network error: Connection refused\n/);
  });
});

describe('administration', () => {
  it('shows "Admin" to platform administrators and opens the service\'s page', async () => {
    device({ admin: true });
    openAt('/transcripts');
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Admin' }));
    await flush();
    expect(fakeNative.callsOf('orbet_open_browser')).toEqual([{ url: 'http://127.0.0.1:9/admin' }]);
    expect(getAdminMode().allowed).toBe(true);
  });

  it.each([
    ['no account', { linked: false, admin: true }],
    ['an account that is no administrator', { linked: true, admin: false }],
  ])('shows no "Admin" for %s', async (_case, options) => {
    device(options);
    openAt('/transcripts');
    await flush();
    expect(screen.queryByRole('button', { name: 'Admin' })).toBeNull();
    expect(fakeNative.callsOf('orbet_get_status').length).toBe(options.linked ? 1 : 0);
  });

  it('drops an answer that arrives after the path changed again', async () => {
    let answerFirst!: (reply: unknown) => void;
    const answers = [new Promise((resolve) => (answerFirst = resolve)), Promise.resolve({ isPlatformSuperAdmin: false })];
    fakeNative.handle({ orbet_get_status: () => answers.shift() });
    openAt('/transcripts');
    await flush();
    navigateTo('/recipes');
    await flush();
    answerFirst({ isPlatformSuperAdmin: true });
    await flush();
    expect(fakeNative.callsOf('orbet_get_status')).toHaveLength(2);
    expect(screen.queryByRole('button', { name: 'Admin' })).toBeNull();
    expect(getAdminMode().allowed).toBe(false);
  });

  it('treats a failing status check as not allowed', async () => {
    device({ admin: true });
    openAt('/transcripts');
    await flush();
    expect(screen.getByRole('button', { name: 'Admin' })).toBeInTheDocument();
    fakeNative.fail('orbet_get_status', 'unauthorized');
    navigateTo('/recipes');
    await flush();
    expect(screen.queryByRole('button', { name: 'Admin' })).toBeNull();
  });
});

describe('hide on scroll', () => {
  it.each<[string, number[], boolean[]]>([
    ['steps of 5 px never hide', [5, 10, 15, 20, 25, 30], [true, true, true, true, true, true]],
    ['a step of more than 10 px down hides, once past 10 px', [10, 21, 25], [true, false, false]],
    ['a step of 11 px from the top stays shown below 10', [9], [true]],
    ['a step of more than 10 px up shows again', [50, 100, 89, 80], [false, false, true, true]],
    ['back within 10 px of the top always shows', [50, 100, 95, 9], [false, false, false, true]],
  ])('%s', (_case, positions, visible) => {
    let shown = true;
    let previous = 0;
    const seen = positions.map((y) => {
      shown = visibleAfterScroll(shown, y, previous);
      previous = y;
      return shown;
    });
    expect(seen).toEqual(visible);
  });

  const scrollTo = (y: number) => {
    Object.defineProperty(window, 'scrollY', { value: y, configurable: true, writable: true });
    fireEvent.scroll(window);
  };

  it('slides the bar away outside the editor only', async () => {
    openAt('/transcripts');
    await flush();
    const bar = document.querySelector('[data-app-navbar]')!;
    scrollTo(40);
    expect(bar).toHaveAttribute('data-visible', 'false');
    expect((bar as HTMLElement).style.transform).toBe('translateY(-100%)');
    navigateTo('/transcripts/abc');
    expect(bar).toHaveAttribute('data-visible', 'true');
    scrollTo(200);
    expect(bar).toHaveAttribute('data-visible', 'true');
    scrollTo(0);
  });
});

describe('the height variable', () => {
  it('is set while the bar is mounted and removed after', async () => {
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({ height: 49 } as DOMRect);
    const view = openAt('/transcripts');
    await flush();
    expect(document.documentElement.style.getPropertyValue('--app-navbar-height')).toBe('49px');
    view.unmount();
    expect(document.documentElement.style.getPropertyValue('--app-navbar-height')).toBe('');
  });
});

describe('fullscreen', () => {
  it('logs a refusal and keeps its label', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    openAt('/transcripts');
    await flush();
    fireEvent.click(screen.getByRole('button', { name: /Fullscreen/ }));
    await flush();
    expect(error.mock.calls[0][0]).toBe('Could not toggle fullscreen mode');
    expect(screen.getByRole('button', { name: /Fullscreen/ })).toHaveAttribute('title', 'Enter fullscreen');
  });
});
