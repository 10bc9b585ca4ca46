import type { ConsoleMessage, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, type TestBrowser } from './browser';
import { type RunningBridge, startBridge } from './nativeBridge';

let bridge: RunningBridge;
let browser: TestBrowser;

beforeAll(async () => {
  bridge = await startBridge();
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await bridge?.stop();
});

// Opens a page and keeps what it logged, so a failed expectation can say why.
async function openPage(url: string): Promise<{ page: Page; logs: string[]; status: number | undefined; contentType: string }> {
  const page = await browser.context.newPage();
  const logs: string[] = [];
  page.on('console', (message: ConsoleMessage) => logs.push(`${message.type()}: ${message.text()}`));
  page.on('pageerror', (error) => logs.push(`pageerror: ${error.message}`));
  const response = await page.goto(url);
  return { page, logs, status: response?.status(), contentType: (await response?.headerValue('content-type')) ?? '' };
}

describe('the page over the browser bridge', () => {
  it('shows the native answer: no packages waiting', async () => {
    const { page, logs } = await openPage(bridge.url);
    try {
      const answer = page.getByTestId('native-answer');
      await answer.waitFor({ timeout: 20_000 }).catch(() => {
        throw new Error(`no native answer on the page; it logged:\n${logs.join('\n')}\nbridge output:\n${bridge.output()}`);
      });
      expect(await answer.textContent()).toContain('0 package');
      expect(logs).toContain('log: [App] native answer: []');
    } finally {
      await page.close();
    }
  });

  it('answers a client-side route with the page, which then renders', async () => {
    const { page, logs, status, contentType } = await openPage(bridge.pageUrl('/settings/user'));
    try {
      expect(status).toBe(200);
      expect(contentType).toMatch(/^text\/html/);
      expect(await page.title()).toBe('Kivaro');
      // Rendering proves the scripts loaded from this depth too.
      await page.getByRole('heading', { name: 'Kivaro' }).waitFor({ timeout: 20_000 }).catch(() => {
        throw new Error(`the page did not render at /settings/user; it logged:\n${logs.join('\n')}`);
      });
      await page.getByTestId('native-answer').waitFor({ timeout: 20_000 });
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
