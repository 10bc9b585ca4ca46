import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, type TestBrowser } from './browser';
import { type IsolatedHome, isolatedHome, type RunningBridge, startBridge } from './nativeBridge';
import { openPage } from './pages';

let bridge: RunningBridge;
let home: IsolatedHome;
let browser: TestBrowser;

beforeAll(async () => {
  home = await isolatedHome();
  bridge = await startBridge(home.bridgeOptions);
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await bridge?.stop();
  await home?.remove();
});

describe('the page over the browser bridge', () => {
  it('renders the frame and takes the waiting packages from the native side: none', async () => {
    const { page, logs, failure } = await openPage(browser, bridge.url);
    try {
      await page.locator('[data-app-navbar]').waitFor({ timeout: 20_000 }).catch(failure('no frame on the page', bridge));
      await expect.poll(() => logs.includes('log: [App] native answer: []'), { timeout: 10_000 }).toBe(true);
      expect(logs.filter((line) => line.startsWith('pageerror'))).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it('answers a client-side route with the page, which then renders that route', async () => {
    const { page, status, contentType, failure } = await openPage(browser, bridge.pageUrl('/settings/user'));
    try {
      expect(status).toBe(200);
      expect(contentType).toMatch(/^text\/html/);
      expect(await page.title()).toBe('Kivaro');
      // Rendering proves the scripts loaded from this depth too.
      await page
        .getByRole('heading', { name: 'User settings' })
        .waitFor({ timeout: 20_000 })
        .catch(failure('the page did not render at /settings/user', bridge));
      expect(new URL(page.url()).pathname).toBe('/settings/user');
    } finally {
      await page.close();
    }
  });
});

describe('POST /invoke from outside a page', () => {
  it.each<{ sender: string; headers: () => Record<string, string>; status: number }>([
    { sender: 'the right token', headers: () => ({ 'X-Kiv-Token': bridge.token }), status: 200 },
    { sender: 'a wrong token', headers: () => ({ 'X-Kiv-Token': bridge.token + '0' }), status: 403 },
    { sender: 'no token', headers: () => ({}), status: 403 },
    {
      sender: 'the right token from a foreign origin',
      headers: () => ({ 'X-Kiv-Token': bridge.token, Origin: 'http://evil.example' }),
      status: 403,
    },
  ])('with $sender → $status', async ({ headers, status }) => {
    const response = await fetch(`${bridge.origin}/invoke/take_pending_kiv_open_paths`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', ...headers() },
      body: '{}',
    });
    expect(response.status).toBe(status);
    if (status === 200) expect(await response.json()).toEqual({ ok: true, value: [] });
  });
});
