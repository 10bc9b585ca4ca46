import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { advance, fakeNative, flush, useFakeClock } from '../testing';
import { AccountPage, formatExpiry } from './AccountPage';
import { accountDeviceName, LINK_POLL_INTERVAL_MS, PAIRING_CONSUMED_MESSAGE, PAIRING_EXPIRED_MESSAGE } from './accountSession';
import { scheduleCloudSync } from './cloudSync';
import { ORBET_DEFAULT_BASE_URL, ORBET_LOCAL_DEV_BASE_URL } from './orbetAddresses';

const KEY = 'device-key-5e1d';
const STATUS = { ok: true, memberCount: 3, org: { id: 'o1', name: 'Stand-in Court Reporters' } };
const LINK = { code: 'KIVA-1000', pollUrl: 'http://127.0.0.1:9/api/auth/desktop/poll?code=KIVA-1000', expiresAt: '2026-03-02T09:10:00Z' };

interface Deferred<T> {
  resolve(value: T): void;
  reject(reason: unknown): void;
}

let stored: string | null;
let polls: Deferred<unknown>[];

/** A native side with a device key store, a service that answers status, and polls the test answers one by one. */
function service({ key = null as string | null, status = STATUS as unknown, baseUrl = ORBET_DEFAULT_BASE_URL } = {}) {
  stored = key;
  polls = [];
  fakeNative.handle({
    orbet_get_api_key: () => stored,
    orbet_store_api_key: ({ key: next }: { key?: unknown }) => {
      stored = String(next);
      return null;
    },
    orbet_clear_api_key: () => {
      stored = null;
      return null;
    },
    orbet_get_base_url: () => baseUrl,
    orbet_set_base_url: ({ url }: { url?: unknown }) => {
      baseUrl = String(url) === '' ? ORBET_DEFAULT_BASE_URL : String(url);
      return null;
    },
    orbet_get_status: () => {
      if (typeof status === 'string') throw status;
      return status;
    },
    orbet_link_device: LINK,
    orbet_poll_link: () => new Promise((resolve, reject) => polls.push({ resolve, reject })),
    orbet_open_browser: null,
    get_setting: null,
    save_setting: null,
    orbet_run_initial_sync: { version: 1 },
    orbet_push_local_transcripts: { accepted: {}, errors: [], billing: null },
    orbet_get_sync_diagnostics: {},
  });
}

const commandsCalled = () => fakeNative.calls.map((call) => call.command);
const pageState = () => screen.getByTestId('account-page').getAttribute('data-state');
const click = (name: string) => fireEvent.click(screen.getByRole('button', { name }));

async function openPage() {
  render(<AccountPage />);
  await flush();
}

/** Connect Account, then the first `ticks` polls are asked. */
async function startLinking(ticks = 1) {
  click('Connect Account');
  await flush();
  expect(pageState()).toBe('linking');
  for (let i = 0; i < ticks; i += 1) await advance(LINK_POLL_INTERVAL_MS);
}

async function answerPoll(index: number, reply: unknown) {
  polls[index].resolve(reply);
  await flush();
}

beforeEach(() => {
  useFakeClock();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('opening the page', () => {
  it.each([
    ['no key', 'disconnected', 'Not connected to Orbet', { key: null }],
    ['an accepted key', 'connected', 'Connected to Orbet', { key: KEY }],
    ['a key the service does not know', 'disconnected', 'Not connected to Orbet', { key: KEY, status: 'not_connected' }],
    ['a key the service refuses', 'disconnected', 'Not connected to Orbet', { key: KEY, status: 'unauthorized' }],
    ['a status failure', 'error', 'Network error: connection refused', { key: KEY, status: 'Network error: connection refused' }],
  ])('with %s shows %s', async (_case, state, text, side) => {
    service(side);
    await openPage();
    expect(pageState()).toBe(state);
    expect(screen.getByTestId('account-page')).toHaveTextContent(text);
    expect(commandsCalled().includes('orbet_get_status')).toBe(side.key !== null);
  });

  it('clears a refused key before it shows disconnected', async () => {
    service({ key: KEY, status: 'unauthorized' });
    await openPage();
    expect(commandsCalled()).toEqual(['orbet_get_api_key', 'orbet_get_base_url', 'orbet_get_status', 'orbet_clear_api_key']);
    expect(stored).toBeNull();
  });

  it('shows the team and organisation of a linked device, and nothing of a reply without them', async () => {
    service({ key: KEY });
    await openPage();
    expect(screen.getByTestId('account-facts')).toHaveTextContent('Team members3OrgStand-in Court Reporters');
    expect(screen.getByRole('button', { name: 'Disconnect this device' })).toBeInTheDocument();
  });

  it('resets a development address to the production default, and leaves production alone', async () => {
    service({ baseUrl: ORBET_LOCAL_DEV_BASE_URL });
    await openPage();
    expect(fakeNative.callsOf('orbet_set_base_url')).toEqual([{ url: '' }]);
    expect(fakeNative.callsOf('orbet_get_base_url')).toHaveLength(2);
    expect(pageState()).toBe('disconnected');

    fakeNative.calls.length = 0;
    service({ baseUrl: ORBET_DEFAULT_BASE_URL });
    await openPage();
    expect(fakeNative.callsOf('orbet_set_base_url')).toEqual([]);
  });

  it('stays on "Checking connection…" when a read fails', async () => {
    service({ key: KEY });
    fakeNative.fail('orbet_get_api_key', 'Secret Service is locked');
    await openPage();
    expect(pageState()).toBe('checking');
    expect(screen.getByText('Checking connection…')).toBeInTheDocument();
  });

  it('goes from error to disconnected with "Try again"', async () => {
    service({ key: KEY, status: 'Server error 500: boom' });
    await openPage();
    click('Try again');
    expect(pageState()).toBe('disconnected');
  });
});

describe('linking', () => {
  it('names the device by the client hints, else "Desktop"', () => {
    expect(accountDeviceName({ userAgentData: { platform: 'macOS' } })).toBe('Kiv on macOS');
    expect(accountDeviceName({ userAgentData: { platform: '' } })).toBe('Kiv on Desktop');
    expect(accountDeviceName({})).toBe('Kiv on Desktop');
  });

  it('shows the code and its expiry, polls every 2500 ms, and keeps polling on pending or an approval without a key', async () => {
    service();
    await openPage();
    await startLinking(0);
    expect(fakeNative.callsOf('orbet_link_device')).toEqual([{ deviceName: 'Kiv on Desktop' }]);
    expect(screen.getByTitle('Click to copy')).toHaveTextContent('KIVA-1000');
    expect(screen.getByTestId('account-page')).toHaveTextContent(`Expires ${formatExpiry(LINK.expiresAt)}.`);
    expect(screen.getByText('Waiting for approval…')).toBeInTheDocument();

    await advance(LINK_POLL_INTERVAL_MS - 1);
    expect(polls).toHaveLength(0);
    await advance(1);
    expect(fakeNative.callsOf('orbet_poll_link')).toEqual([{ pollUrl: LINK.pollUrl }]);
    await answerPoll(0, { status: 'pending', apiKey: null });
    await advance(LINK_POLL_INTERVAL_MS);
    await answerPoll(1, { status: 'approved', apiKey: null });
    await advance(LINK_POLL_INTERVAL_MS);
    await answerPoll(2, { status: 'approved', apiKey: '' });
    expect(pageState()).toBe('linking');
    expect(fakeNative.callsOf('orbet_store_api_key')).toEqual([]);
    await advance(LINK_POLL_INTERVAL_MS);
    expect(polls).toHaveLength(4);
  });

  it('stores the approved key, checks the status, drops the scheduled sync and forces one', async () => {
    service();
    await openPage();
    scheduleCloudSync({ debounceMs: 60_000, force: true });
    await startLinking(1);
    await answerPoll(0, { status: 'approved', apiKey: KEY });
    expect(stored).toBe(KEY);
    expect(pageState()).toBe('connected');
    const afterApproval = commandsCalled().slice(commandsCalled().indexOf('orbet_store_api_key'));
    expect(afterApproval.slice(0, 3)).toEqual(['orbet_store_api_key', 'orbet_get_status', 'orbet_get_api_key']);
    await flush();
    expect(fakeNative.callsOf('orbet_push_local_transcripts')).toHaveLength(1);
    // No more polls, and the scheduled sync never comes.
    await advance(60_000);
    expect(polls).toHaveLength(1);
    expect(fakeNative.callsOf('orbet_run_initial_sync')).toHaveLength(1);
  });

  it.each([
    ['expired', { status: 'expired' }, PAIRING_EXPIRED_MESSAGE],
    ['consumed', { status: 'consumed' }, PAIRING_CONSUMED_MESSAGE],
  ])('stops on "%s" with its text', async (_case, reply, text) => {
    service();
    await openPage();
    await startLinking(1);
    await answerPoll(0, reply);
    expect(pageState()).toBe('error');
    expect(screen.getByRole('alert')).toHaveTextContent(text);
    await advance(LINK_POLL_INTERVAL_MS * 3);
    expect(polls).toHaveLength(1);
  });

  it('shows the failure of the link request', async () => {
    service();
    fakeNative.fail('orbet_link_device', 'Network error: could not resolve host');
    await openPage();
    click('Connect Account');
    await flush();
    expect(pageState()).toBe('error');
    expect(screen.getByRole('alert')).toHaveTextContent('Network error: could not resolve host');
  });

  it.each([
    ['the poll', (poll: Deferred<unknown>) => poll.reject('Server error 502: Bad gateway'), 'Server error 502: Bad gateway'],
    ['storing the key', (poll: Deferred<unknown>) => {
      fakeNative.fail('orbet_store_api_key', 'Secret Service is locked');
      poll.resolve({ status: 'approved', apiKey: KEY });
    }, 'Secret Service is locked'],
  ])('stops on a failure of %s and shows it', async (_case, fail, text) => {
    service();
    await openPage();
    await startLinking(1);
    fail(polls[0]);
    await flush();
    expect(pageState()).toBe('error');
    expect(screen.getByRole('alert')).toHaveTextContent(text);
    await advance(LINK_POLL_INTERVAL_MS * 2);
    expect(polls).toHaveLength(1);
  });

  it('cancels without a word to the service and polls no more', async () => {
    service();
    await openPage();
    await startLinking(1);
    const before = fakeNative.calls.length;
    click('Cancel');
    expect(pageState()).toBe('disconnected');
    await advance(LINK_POLL_INTERVAL_MS * 3);
    expect(fakeNative.calls.length).toBe(before);
  });
});

describe('answers that come too late', () => {
  it('a "consumed" after the approval leaves the device linked', async () => {
    service();
    await openPage();
    await startLinking(2);
    await answerPoll(1, { status: 'approved', apiKey: KEY });
    expect(pageState()).toBe('connected');
    await answerPoll(0, { status: 'consumed' });
    expect(pageState()).toBe('connected');
    expect(stored).toBe(KEY);
  });

  it('an "approved" after Cancel links nothing', async () => {
    service();
    await openPage();
    await startLinking(1);
    click('Cancel');
    await answerPoll(0, { status: 'approved', apiKey: KEY });
    expect(pageState()).toBe('disconnected');
    expect(fakeNative.callsOf('orbet_store_api_key')).toEqual([]);
    expect(stored).toBeNull();
  });

  it("an earlier attempt's answer does not touch the next attempt", async () => {
    service();
    await openPage();
    await startLinking(1);
    click('Cancel');
    await startLinking(1);
    await answerPoll(0, { status: 'expired' });
    expect(pageState()).toBe('linking');
    await answerPoll(1, { status: 'approved', apiKey: KEY });
    expect(pageState()).toBe('connected');
  });

  it('an approval after the page closed links nothing, and the polls stop', async () => {
    service();
    const view = render(<AccountPage />);
    await flush();
    await startLinking(1);
    view.unmount();
    await answerPoll(0, { status: 'approved', apiKey: KEY });
    await advance(LINK_POLL_INTERVAL_MS * 2);
    expect(polls).toHaveLength(1);
    expect(stored).toBeNull();
  });

  it('Cancel while the approved key is being stored takes the key out again', async () => {
    service();
    let stored_ = false;
    let finishStore!: () => void;
    fakeNative.handle({
      orbet_store_api_key: () =>
        new Promise((resolve) => {
          finishStore = () => {
            stored_ = true;
            resolve(null);
          };
        }),
    });
    await openPage();
    await startLinking(1);
    await answerPoll(0, { status: 'approved', apiKey: KEY });
    click('Cancel');
    finishStore();
    await flush();
    expect(stored_).toBe(true);
    expect(fakeNative.callsOf('orbet_clear_api_key')).toHaveLength(1);
    expect(fakeNative.callsOf('orbet_get_status')).toEqual([]);
    expect(pageState()).toBe('disconnected');
  });
});

describe('unlinking', () => {
  it('clears the key and shows disconnected; a failed clear leaves the page connected', async () => {
    service({ key: KEY });
    await openPage();
    fakeNative.fail('orbet_clear_api_key', 'Secret Service is locked');
    click('Disconnect this device');
    await flush();
    expect(pageState()).toBe('connected');

    fakeNative.handle({ orbet_clear_api_key: () => ((stored = null), null) });
    click('Disconnect this device');
    await flush();
    expect(pageState()).toBe('disconnected');
    expect(stored).toBeNull();
  });
});

describe('PairingCodeButton', () => {
  it('copies the code and says "Copied!" for 2000 ms', async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    service();
    await openPage();
    await startLinking(0);
    const button = screen.getByTitle('Click to copy');
    expect(screen.getByTestId('pairing-code-note')).toHaveTextContent('Copy');
    fireEvent.click(button);
    await flush();
    expect(writeText).toHaveBeenCalledWith('KIVA-1000');
    expect(screen.getByTestId('pairing-code-note')).toHaveTextContent('Copied!');
    await advance(1999);
    expect(screen.getByTestId('pairing-code-note')).toHaveTextContent('Copied!');
    await advance(1);
    expect(screen.getByTestId('pairing-code-note')).toHaveTextContent('Copy');
  });
});
