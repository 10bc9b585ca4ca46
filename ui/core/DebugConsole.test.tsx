import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as bridge from './bridge';
import { DebugConsole } from './DebugConsole';
import { LogProvider, useLogs } from './LogProvider';

vi.mock('./bridge', () => ({ invoke: vi.fn(), listen: vi.fn(), transportKind: vi.fn(() => 'http') }));

const invoke = vi.mocked(bridge.invoke);
const transportKind = vi.mocked(bridge.transportKind);
let writeText: ReturnType<typeof vi.fn>;

beforeEach(() => {
  invoke.mockReset();
  transportKind.mockReturnValue('http');
  for (const level of ['log', 'info', 'warn', 'error', 'debug'] as const) vi.spyOn(console, level).mockImplementation(() => {});
  writeText = vi.fn(() => Promise.resolve());
  Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
});

afterEach(() => {
  vi.useRealTimers();
  Object.defineProperty(navigator, 'clipboard', { value: undefined, configurable: true });
});

function renderConsole() {
  return render(
    <LogProvider>
      <input aria-label="note" />
      <DebugConsole />
    </LogProvider>,
  );
}

// Lines reach the panel a microtask after they are written.
async function write(fn: () => void) {
  await act(async () => {
    fn();
    await Promise.resolve();
  });
}

const lines = () => [...screen.getByTestId('debug-console-lines').querySelectorAll('li')].map((li) => li.textContent ?? '');
const openPanel = () => fireEvent.click(screen.getByRole('button', { name: 'Debug Console' }));

describe('the debug console', () => {
  it('starts closed and toggles with Cmd+D or Ctrl+d, also inside a text field, typing nothing', () => {
    renderConsole();
    expect(screen.queryByRole('region', { name: 'Debug Console' })).toBeNull();
    const field = screen.getByLabelText('note');
    expect(fireEvent.keyDown(field, { key: 'd', ctrlKey: true })).toBe(false);
    expect(screen.getByRole('region', { name: 'Debug Console' })).toBeInTheDocument();
    expect(fireEvent.keyDown(document.body, { key: 'D', metaKey: true })).toBe(false);
    expect(screen.queryByRole('region', { name: 'Debug Console' })).toBeNull();
    expect(fireEvent.keyDown(field, { key: 'd' })).toBe(true);
    expect(screen.queryByRole('region', { name: 'Debug Console' })).toBeNull();
  });

  it('shows the lines newest first with time, source and level', async () => {
    renderConsole();
    openPanel();
    await write(() => {
      console.log('[Navbar] mounted');
      console.error('Recipe execution failed: [kiv:audio] ffmpeg exited 1');
    });
    const shown = lines();
    expect(shown).toHaveLength(2);
    expect(shown[0]).toMatch(/^\[.+\] \[NATIVE\] \[error\] Recipe execution failed: \[kiv:audio\] ffmpeg exited 1$/);
    expect(shown[1]).toMatch(/^\[.+\] \[FE\] \[log\] \[Navbar\] mounted$/);
  });

  it('copies the last 500 lines, says "Copied" for 2000 ms, and clears', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    vi.setSystemTime(new Date(2026, 0, 2, 9, 5, 7, 42));
    renderConsole();
    openPanel();
    await write(() => console.warn('hfToken=hf_abcdefghijklmnop'));
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: /Copy debug gist/ }));
    });
    expect(writeText).toHaveBeenCalledWith('[09:05:07.042] [FE] [warn] hfToken=[redacted]');
    expect(screen.getByRole('button', { name: /Copied/ })).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(1999));
    expect(screen.getByRole('button', { name: /Copied/ })).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.getByRole('button', { name: /Copy debug gist/ })).toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: /Clear/ }));
    await act(async () => {});
    expect(lines()).toEqual([]);
  });

  it('ignores a refused clipboard', async () => {
    writeText.mockRejectedValue(new Error('NotAllowedError'));
    renderConsole();
    openPanel();
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: /Copy debug gist/ }));
    });
    expect(screen.getByRole('button', { name: /Copy debug gist/ })).toBeInTheDocument();
    expect(lines()).toEqual([]);
  });

  it('closes with ✕', () => {
    renderConsole();
    openPanel();
    fireEvent.click(screen.getByRole('button', { name: 'Close debug console' }));
    expect(screen.queryByRole('region', { name: 'Debug Console' })).toBeNull();
  });
});

describe('Orbet diagnostics', () => {
  const diagnose = async () => {
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: /Orbet diagnostics/ }));
    });
    await act(async () => {});
  };

  it('outside the desktop app only warns', async () => {
    renderConsole();
    openPanel();
    await diagnose();
    expect(invoke).not.toHaveBeenCalled();
    expect(lines()).toHaveLength(1);
    expect(lines()[0]).toContain('[FE] [warn] [kiv:fe] Orbet sync diagnostics: only available in the desktop app');
  });

  it('inside the window logs the diagnostics as indented JSON', async () => {
    transportKind.mockReturnValue('webkit');
    invoke.mockResolvedValue({ connected: true, apiKeyLength: 24 });
    renderConsole();
    openPanel();
    await diagnose();
    expect(invoke).toHaveBeenCalledWith('orbet_get_sync_diagnostics', {});
    expect(lines()[0]).toContain('[log] [kiv:fe] orbet_get_sync_diagnostics\n{\n  "connected": true,\n  "apiKeyLength": 24\n}');
    expect(screen.getByRole('button', { name: /Orbet diagnostics/ })).toBeEnabled();
  });

  it('is disabled while it runs, and logs a failure as an error', async () => {
    transportKind.mockReturnValue('webkit');
    let fail: (reason: unknown) => void = () => {};
    invoke.mockReturnValue(new Promise((_resolve, reject) => (fail = reject)));
    renderConsole();
    openPanel();
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: /Orbet diagnostics/ }));
    });
    expect(screen.getByRole('button', { name: '…' })).toBeDisabled();
    await act(async () => fail(new Error('Command orbet_get_sync_diagnostics is not available yet')));
    await act(async () => {});
    expect(lines()[0]).toContain('[error] [kiv:fe] orbet_get_sync_diagnostics failed Command orbet_get_sync_diagnostics is not available yet');
    expect(screen.getByRole('button', { name: /Orbet diagnostics/ })).toBeEnabled();
  });
});

describe('useLogs', () => {
  it('fails outside a LogProvider', () => {
    function Reader() {
      useLogs();
      return null;
    }
    expect(() => render(<Reader />)).toThrow('useLogs must be inside LogProvider');
  });

  it('puts the console back when the provider unmounts', () => {
    const before = console.log;
    const { unmount } = renderConsole();
    expect(console.log).not.toBe(before);
    unmount();
    expect(console.log).toBe(before);
  });
});
