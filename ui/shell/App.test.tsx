import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LogProvider } from '../core/LogProvider';
import { fakeNative, useFakeClock } from '../testing';
import { App } from './App';
import { SplashScreen } from './SplashScreen';

// Kept apart from `console`: while the page runs, its log capture stands in front of them.
let log: ReturnType<typeof vi.spyOn>;
let error: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  useFakeClock();
  fakeNative.handle({ get_all_transcripts: [], get_user_settings: null, take_pending_kiv_open_paths: [] });
  log = vi.spyOn(console, 'log').mockImplementation(() => {});
  error = vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
});

function openAt(path: string, strict = false) {
  window.history.replaceState(null, '', path);
  const tree = (
    <LogProvider>
      <App />
    </LogProvider>
  );
  return render(strict ? <StrictMode>{tree}</StrictMode> : tree);
}

const pageTitle = () => screen.queryByRole('heading', { level: 1 })?.textContent;

async function passSplash() {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(1250);
  });
}

describe('the splash', () => {
  it('shows for 1200 ms, then the library at /transcripts in place of /', async () => {
    const historyLength = window.history.length;
    openAt('/');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1150);
    });
    expect(screen.getByTestId('splash')).toHaveTextContent('Kivaro');
    // Only the API address indicator, which stands at the root, has asked anything yet.
    expect(fakeNative.calls.map((call) => call.command)).toEqual(['orbet_get_base_url']);
    await passSplash();
    expect(screen.queryByTestId('splash')).toBeNull();
    expect(window.location.pathname).toBe('/transcripts');
    expect(window.history.length).toBe(historyLength);
    expect(pageTitle()).toBe('Transcripts');
    expect(screen.getByText('No transcripts yet')).toBeInTheDocument();
  });

  it('has the API address banner above it, and the shortcut working, while it shows', async () => {
    fakeNative.handle({ orbet_get_base_url: 'http://127.0.0.1:4555' });
    openAt('/transcripts');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(screen.getByTestId('splash')).toBeInTheDocument();
    expect(screen.getByTestId('api-base-url-banner')).toHaveTextContent('API: http://127.0.0.1:4555');
    fakeNative.handle({ orbet_set_base_url: null });
    fireEvent.keyDown(document.body, { key: 'u', ctrlKey: true, shiftKey: true });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(screen.getByRole('status')).toHaveTextContent('API URL locked by ORBET_BASE_URL env var (http://127.0.0.1:4555)');
  });

  it('starts white and darkens as time passes', async () => {
    openAt('/recipes');
    const splash = screen.getByTestId('splash');
    expect(splash.style.backgroundColor).toBe('rgb(255, 255, 255)');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1190);
    });
    expect(splash.style.backgroundColor).not.toBe('rgb(255, 255, 255)');
  });

  it('ends at once on Escape', async () => {
    openAt('/recipes');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByTestId('splash')).toBeNull();
    expect(pageTitle()).toBe('Recipes');
  });

  it('calls its finish callback exactly once, however often Escape is pressed', async () => {
    const onFinish = vi.fn();
    render(<SplashScreen onFinish={onFinish} />);
    const first = fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.keyDown(window, { key: 'Escape' });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(2000);
    });
    expect(onFinish).toHaveBeenCalledTimes(1);
    expect(first).toBe(false);
    const other = fireEvent.keyDown(window, { key: 'Enter' });
    expect(other).toBe(true);
  });

  it('finishes once by time, and a later Escape changes nothing', async () => {
    const onFinish = vi.fn();
    render(<SplashScreen onFinish={onFinish} />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1300);
    });
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onFinish).toHaveBeenCalledTimes(1);
  });
});

describe('routes', () => {
  it.each([
    ['/transcripts', 'Transcripts', 'centred'],
    // No record "abc" exists: the proofreader shows its error, edge to edge.
    ['/transcripts/abc', 'Error', 'edge-to-edge'],
    // No record "abc" exists: the player page shows its error inside the layout.
    ['/audio-player/abc', 'Error', 'centred'],
    ['/recipes', 'Recipes', 'centred'],
    ['/settings/transcripts', 'Transcript Settings', 'centred'],
    ['/settings/user', 'User Settings', 'centred'],
    ['/settings/account', 'Account', 'centred'],
  ])('%s shows %s inside the layout, %s', async (path, title, layout) => {
    openAt(path);
    await passSplash();
    expect(pageTitle()).toBe(title);
    expect(document.querySelector('[data-app-navbar]')).not.toBeNull();
    expect(screen.getByRole('main')).toHaveAttribute('data-layout', layout);
    expect(window.location.pathname).toBe(path);
  });

  it.each([
    ['/settings', '/settings/transcripts', 'Transcript Settings'],
    ['/index.html', '/transcripts', 'Transcripts'],
  ])('sends %s to %s, replacing the history entry', async (from, to, title) => {
    const historyLength = window.history.length;
    openAt(from);
    await passSplash();
    expect(window.location.pathname).toBe(to);
    expect(window.history.length).toBe(historyLength);
    expect(pageTitle()).toBe(title);
  });

  it.each(['/recipes/extra', '/nowhere', '/transcripts/a/b'])('%s renders nothing, not even the navigation bar', async (path) => {
    const { container } = openAt(path);
    await passSplash();
    expect(container).toBeEmptyDOMElement();
  });
});

describe('packages opened from the operating system', () => {
  const opens = () => fakeNative.callsOf('open_transcript_from_kiv_package').map((args) => args.kivPath);
  const settle = async (ms = 0) => {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(ms);
    });
  };
  let next = 0;
  beforeEach(() => {
    next = 0;
    fakeNative.handle({ open_transcript_from_kiv_package: () => `t${++next}` });
  });

  it('opens the waiting packages once the splash ends and shows the last one opened', async () => {
    fakeNative.handle({ take_pending_kiv_open_paths: ['/home/me/a.kiv', '/home/me/b.kiv'] });
    openAt('/transcripts');
    act(() => fakeNative.emit('kiv-packages-opened', ['/home/me/early.kiv']));
    await passSplash();
    expect(fakeNative.callsOf('take_pending_kiv_open_paths')).toEqual([{}]);
    expect(log).toHaveBeenCalledWith('[App] native answer: ["/home/me/a.kiv","/home/me/b.kiv"]');
    expect(opens()).toEqual(['/home/me/a.kiv', '/home/me/b.kiv']);
    expect(window.location.pathname).toBe('/transcripts/t2');
    expect(log).toHaveBeenCalledWith('[kiv:package] opened /home/me/b.kiv at /transcripts/t2');
  });

  it('opens announced packages, one path once within 400 ms, and stops when unmounted', async () => {
    openAt('/transcripts');
    await passSplash();
    act(() => fakeNative.emit('kiv-packages-opened', ['/home/me/b.kiv', '/home/me/b.kiv', '/home/me/c.kiv']));
    await settle(399);
    act(() => fakeNative.emit('kiv-packages-opened', ['/home/me/b.kiv']));
    act(() => fakeNative.emit('kiv-packages-opened', 'not a list'));
    expect(opens()).toEqual(['/home/me/b.kiv', '/home/me/c.kiv']);
    await settle(1);
    act(() => fakeNative.emit('kiv-packages-opened', ['/home/me/b.kiv']));
    await settle();
    expect(opens()).toEqual(['/home/me/b.kiv', '/home/me/c.kiv', '/home/me/b.kiv']);
    expect(window.location.pathname).toBe('/transcripts/t3');
    cleanup();
    fakeNative.emit('kiv-packages-opened', ['/home/me/late.kiv']);
    expect(opens()).not.toContain('/home/me/late.kiv');
  });

  it('takes them only once under StrictMode', async () => {
    fakeNative.handle({ take_pending_kiv_open_paths: ['/home/me/a.kiv'] });
    openAt('/transcripts', true);
    await passSplash();
    expect(fakeNative.callsOf('take_pending_kiv_open_paths')).toHaveLength(1);
    expect(opens()).toEqual(['/home/me/a.kiv']);
  });

  it('logs a failed open and stays where it is; a failed take opens nothing', async () => {
    fakeNative.fail('take_pending_kiv_open_paths', 'Pending paths mutex poisoned');
    fakeNative.fail('open_transcript_from_kiv_package', 'Invalid .kiv package: invalid Zip archive: no end record');
    openAt('/transcripts');
    await passSplash();
    expect(opens()).toEqual([]);
    act(() => fakeNative.emit('kiv-packages-opened', ['/home/me/bad.kiv']));
    await settle();
    expect(error).toHaveBeenCalledWith('Failed to open .kiv package:', 'Invalid .kiv package: invalid Zip archive: no end record');
    expect(window.location.pathname).toBe('/transcripts');
  });
});

describe('the layout', () => {
  const backspace = (target: Element = document.body) => !fireEvent.keyDown(target, { key: 'Backspace' });

  it('prevents Backspace outside text fields while mounted, and stops when unmounted', async () => {
    const { unmount } = openAt('/transcripts');
    expect(backspace()).toBe(false);
    await passSplash();
    expect(backspace()).toBe(true);
    unmount();
    expect(backspace()).toBe(false);
  });

  it('keeps console lines written during the splash', async () => {
    openAt('/transcripts');
    console.info('[Test] during the splash');
    await passSplash();
    fireEvent.click(screen.getByRole('button', { name: 'Debug Console' }));
    expect(screen.getByTestId('debug-console-lines')).toHaveTextContent('[Test] during the splash');
  });
});
