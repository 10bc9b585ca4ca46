import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { advance, fakeNative, flush, useFakeClock } from '../testing';
import { API_BANNER_TOOLTIP, ApiBaseUrlIndicator } from './ApiBaseUrlIndicator';
import { createApiBaseUrlStore, isLocalBaseUrl, isProductionBaseUrl, normalizeBaseUrl } from './apiBaseUrl';
import { ORBET_DEFAULT_BASE_URL, ORBET_LOCAL_DEV_BASE_URL } from './orbetAddresses';

const LOOPBACK_DEV = ORBET_LOCAL_DEV_BASE_URL.replace('localhost', '127.0.0.1');

/** The native resolution: the environment's address, else the stored override, else the default. */
function nativeBaseUrl({ stored = null, env = null }: { stored?: string | null; env?: string | null } = {}) {
  const side = { stored, env };
  fakeNative.handle({
    orbet_get_base_url: () => side.env ?? side.stored ?? ORBET_DEFAULT_BASE_URL,
    orbet_set_base_url: ({ url }: { url?: unknown }) => {
      const value = String(url).replace(/\/+$/, '');
      side.stored = value === '' ? null : value;
      return null;
    },
  });
  return side;
}

describe('base URL comparison', () => {
  it.each([
    [`  ${ORBET_DEFAULT_BASE_URL}/ `, true, false],
    [ORBET_DEFAULT_BASE_URL, true, false],
    [`${ORBET_LOCAL_DEV_BASE_URL}/`, false, true],
    [LOOPBACK_DEV, false, true],
    ['http://localhost:3001', false, false],
    ['https://staging.example.invalid', false, false],
  ])('%j: production %s, local %s', (url, production, local) => {
    expect(isProductionBaseUrl(url)).toBe(production);
    expect(isLocalBaseUrl(url)).toBe(local);
  });

  it('removes one trailing slash only', () => {
    expect(normalizeBaseUrl(' http://a.test// ')).toBe('http://a.test/');
  });
});

describe('ApiBaseUrlStore', () => {
  it.each([
    ['production to local', null, null, ORBET_LOCAL_DEV_BASE_URL, ORBET_LOCAL_DEV_BASE_URL, 'local', false],
    ['local to production', ORBET_LOCAL_DEV_BASE_URL, null, '', ORBET_DEFAULT_BASE_URL, 'production', false],
    ['loopback local to production', `${LOOPBACK_DEV}/`, null, '', ORBET_DEFAULT_BASE_URL, 'production', false],
    ['a custom address to local first', 'https://staging.example.invalid', null, ORBET_LOCAL_DEV_BASE_URL, ORBET_LOCAL_DEV_BASE_URL, 'local', false],
    ['locked by the environment', null, 'http://127.0.0.1:4555', ORBET_LOCAL_DEV_BASE_URL, 'http://127.0.0.1:4555', 'local', true],
    ['locked on production', null, ORBET_DEFAULT_BASE_URL, ORBET_LOCAL_DEV_BASE_URL, ORBET_DEFAULT_BASE_URL, 'production', true],
  ])('toggles %s', async (_case, stored, env, sent, url, target, envLocked) => {
    nativeBaseUrl({ stored, env });
    const store = createApiBaseUrlStore();
    const told: string[] = [];
    store.subscribe(() => told.push(store.get()));
    expect(await store.toggle()).toEqual({ url, target, envLocked });
    expect(fakeNative.callsOf('orbet_set_base_url')).toEqual([{ url: sent }]);
    expect(store.get()).toBe(url);
    expect(told).toEqual([url]);
  });

  it('refreshes to the normalised native address, and to production when the read fails', async () => {
    nativeBaseUrl({ env: ' http://127.0.0.1:4555/ ' });
    const store = createApiBaseUrlStore();
    expect(store.get()).toBe(ORBET_DEFAULT_BASE_URL);
    expect(await store.refresh()).toBe('http://127.0.0.1:4555');
    fakeNative.fail('orbet_get_base_url', 'database is locked');
    expect(await store.refresh()).toBe(ORBET_DEFAULT_BASE_URL);
    expect(store.get()).toBe(ORBET_DEFAULT_BASE_URL);
  });

  it('fails the toggle with the native error and keeps its value', async () => {
    nativeBaseUrl({ stored: 'https://staging.example.invalid' });
    const store = createApiBaseUrlStore();
    await store.refresh();
    fakeNative.fail('orbet_set_base_url', 'attempt to write a readonly database');
    await expect(store.toggle()).rejects.toBe('attempt to write a readonly database');
    expect(store.get()).toBe('https://staging.example.invalid');
  });
});

describe('ApiBaseUrlIndicator', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  const pressToggle = (target: Element = document.body, modifier: 'ctrlKey' | 'metaKey' = 'ctrlKey') =>
    fireEvent.keyDown(target, { key: 'U', shiftKey: true, [modifier]: true });
  const message = () => screen.queryByTestId('api-base-url-message');
  const banner = () => screen.queryByTestId('api-base-url-banner');

  async function mount(side: { stored?: string | null; env?: string | null } = {}) {
    useFakeClock();
    const native = nativeBaseUrl(side);
    const store = createApiBaseUrlStore();
    render(
      <>
        <input aria-label="Search" />
        <ApiBaseUrlIndicator store={store} />
      </>,
    );
    await flush();
    return native;
  }

  it('shows no banner on production; toggles to local and back with a message of 3500 ms', async () => {
    await mount();
    expect(fakeNative.callsOf('orbet_get_base_url')).toHaveLength(1);
    expect(banner()).toBeNull();

    pressToggle(document.body, 'metaKey');
    await flush();
    expect(banner()).toHaveTextContent(`API: ${ORBET_LOCAL_DEV_BASE_URL}`);
    expect(banner()).toHaveAttribute('title', API_BANNER_TOOLTIP);
    expect(message()).toHaveTextContent(`Orbet API → ${ORBET_LOCAL_DEV_BASE_URL}`);
    expect(message()).toHaveAttribute('data-variant', 'info');

    await advance(2000);
    pressToggle();
    await flush();
    expect(banner()).toBeNull();
    expect(message()).toHaveTextContent(`Orbet API → ${ORBET_DEFAULT_BASE_URL}`);
    // The second message started its own 3500 ms.
    await advance(3499);
    expect(message()).not.toBeNull();
    await advance(1);
    expect(message()).toBeNull();
  });

  it('leaves the key to a text field', async () => {
    await mount();
    const field = screen.getByRole('textbox', { name: 'Search' });
    field.focus();
    const event = pressToggle(field);
    await flush();
    expect(event).toBe(true);
    expect(fakeNative.callsOf('orbet_set_base_url')).toEqual([]);
  });

  it('ignores the key while a toggle runs', async () => {
    await mount();
    let answer!: () => void;
    fakeNative.handle({ orbet_set_base_url: () => new Promise<null>((resolve) => (answer = () => resolve(null))) });
    pressToggle();
    await flush();
    pressToggle();
    await flush();
    expect(fakeNative.callsOf('orbet_set_base_url')).toHaveLength(1);
    answer();
    await flush();
    pressToggle();
    await flush();
    expect(fakeNative.callsOf('orbet_set_base_url')).toHaveLength(2);
  });

  it('reports the lock by ORBET_BASE_URL and shows its address', async () => {
    await mount({ env: 'http://127.0.0.1:4555' });
    expect(banner()).toHaveTextContent('API: http://127.0.0.1:4555');
    pressToggle();
    await flush();
    expect(message()).toHaveTextContent('API URL locked by ORBET_BASE_URL env var (http://127.0.0.1:4555)');
    expect(message()).toHaveAttribute('data-variant', 'warn');
  });

  it('says why a switch failed', async () => {
    await mount();
    fakeNative.fail('orbet_set_base_url', 'attempt to write a readonly database');
    pressToggle();
    await flush();
    expect(message()).toHaveTextContent('Failed to switch API URL: attempt to write a readonly database');
    expect(message()).toHaveAttribute('data-variant', 'warn');
  });
});
