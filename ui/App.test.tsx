import { act, render, screen } from '@testing-library/react';
import { StrictMode } from 'react';
import { MemoryRouter } from 'react-router';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import App from './App';
import * as bridge from './core/bridge';

vi.mock('./core/bridge', async (importOriginal) => {
  const actual = await importOriginal<typeof import('./core/bridge')>();
  return { ...actual, invoke: vi.fn(actual.invoke), listen: vi.fn(actual.listen) };
});

const invoke = vi.mocked(bridge.invoke);
const listen = vi.mocked(bridge.listen);

function renderApp(path = '/', strict = false) {
  const tree = (
    <MemoryRouter initialEntries={[path]}>
      <App />
    </MemoryRouter>
  );
  return render(strict ? <StrictMode>{tree}</StrictMode> : tree);
}

beforeEach(() => {
  invoke.mockReset();
  listen.mockReset();
  listen.mockReturnValue(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('native answer on the home page', () => {
  it.each([
    [[], '0 packages waiting to open'],
    [['/home/me/a.kiv'], '1 package waiting to open'],
    [['/a.kiv', '/b.kiv'], '2 packages waiting to open'],
  ])('%j → "%s"', async (paths, text) => {
    invoke.mockResolvedValueOnce(paths);
    renderApp();
    expect(await screen.findByTestId('native-answer')).toHaveTextContent(`Native side connected · ${text}`);
    expect(invoke).toHaveBeenCalledWith('take_pending_kiv_open_paths');
    expect(console.log).toHaveBeenCalledWith('[App] native answer: ' + JSON.stringify(paths));
    expect(screen.queryByTestId('native-error')).not.toBeInTheDocument();
  });

  it.each<[string, () => Promise<unknown>, string]>([
    ['a native failure', () => Promise.reject(new Error('Library is locked')), 'Library is locked'],
    // No mock: jsdom has no transport, so this goes through the real bridge.
    ['no native side at all', () => vi.importActual<typeof bridge>('./core/bridge').then((b) => b.invoke('x')), 'Native bridge unavailable'],
    ['an answer that is not a list', () => Promise.resolve({ paths: [] }), 'Unexpected answer from the native side'],
  ])('shows %s as an error', async (_label, answer, message) => {
    invoke.mockImplementationOnce(answer as typeof bridge.invoke);
    renderApp();
    expect(await screen.findByTestId('native-error')).toHaveTextContent(message);
    expect(screen.queryByTestId('native-answer')).not.toBeInTheDocument();
  });

  it('logs a failure with the exact native text', async () => {
    invoke.mockRejectedValueOnce(new Error('Library is locked'));
    renderApp();
    await screen.findByTestId('native-error');
    expect(console.error).toHaveBeenCalledWith('[App] native error: Library is locked');
  });

  it('takes the pending packages only once under StrictMode', async () => {
    invoke.mockResolvedValueOnce(['/a.kiv']).mockResolvedValue([]);
    renderApp('/', true);
    expect(await screen.findByTestId('native-answer')).toHaveTextContent('1 package waiting');
    expect(invoke).toHaveBeenCalledTimes(1);
  });

  it('renders the page on any client-side route', async () => {
    invoke.mockResolvedValueOnce([]);
    renderApp('/settings/user');
    expect(screen.getByRole('heading', { name: 'Kivaro' })).toBeInTheDocument();
    await screen.findByTestId('native-answer');
  });
});

describe('packages opened while the page runs', () => {
  it('lists each path of every "kiv-packages-opened" event and ignores other payloads', async () => {
    const handlers: Array<(payload: unknown) => void> = [];
    const unsubscribe = vi.fn();
    listen.mockImplementation((event, handler) => {
      if (event === 'kiv-packages-opened') handlers.push(handler as (payload: unknown) => void);
      return unsubscribe;
    });
    invoke.mockResolvedValueOnce([]);
    const { unmount } = renderApp();
    await screen.findByTestId('native-answer');
    expect(handlers).toHaveLength(1);

    act(() => handlers[0](['/home/me/b.kiv']));
    act(() => handlers[0]({ not: 'a list' }));
    act(() => handlers[0](['/home/me/c.kiv', 7]));
    const items = screen.getByTestId('opened-packages').querySelectorAll('li');
    expect([...items].map((li) => li.textContent)).toEqual([
      'Asked to open /home/me/b.kiv',
      'Asked to open /home/me/c.kiv',
    ]);
    expect(console.log).toHaveBeenCalledWith('[App] packages opened: ["/home/me/b.kiv"]');

    unmount();
    expect(unsubscribe).toHaveBeenCalled();
  });
});
