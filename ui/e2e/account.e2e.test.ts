// The account page and the API address indicator through the real bridge:
// linking by a pairing code approved at the Orbet stand-in, the forced sync
// that follows, unlinking, and the banner and lock of ORBET_BASE_URL. Browser
// opens go to a recording xdg-open first on the bridge's PATH, so no browser starts.

import { execFile } from 'node:child_process';
import { chmod, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, type TestBrowser } from './browser';
import { type IsolatedHome, invokeNative, isolatedHome, type RunningBridge, startBridge } from './nativeBridge';
import { type RunningOrbetStandIn, startOrbetStandIn } from './orbetStandIn';
import { type OpenedPage, openPage } from './pages';

const artifacts = path.resolve(import.meta.dirname, '../../build/artifacts');
const KEY = 'e2e-linked-key-8d21';

let standin: RunningOrbetStandIn;
let home: IsolatedHome;
let bridge: RunningBridge;
let browser: TestBrowser;
let opener: string;

const openedUrls = async () => (await readFile(path.join(opener, 'opened.txt'), 'utf8').catch(() => '')).split('\n').filter(Boolean);

/** The Kivaro items of the Secret Service, as secret-tool shows them (secrets included). */
async function keyringItems(): Promise<string> {
  try {
    const { stdout } = await promisify(execFile)('secret-tool', ['search', '--all', '--unlock', 'service', 'Kivaro']);
    return stdout;
  } catch {
    return '';
  }
}

beforeAll(async () => {
  await mkdir(artifacts, { recursive: true });
  opener = await mkdtemp(path.join(tmpdir(), 'kivaro-e2e-opener-'));
  await writeFile(path.join(opener, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opener}/opened.txt'\n`);
  await chmod(path.join(opener, 'xdg-open'), 0o755);
  standin = await startOrbetStandIn();
  home = await isolatedHome();
  bridge = await startBridge({
    ...home.bridgeOptions,
    env: { ...home.bridgeOptions.env, ORBET_BASE_URL: standin.baseUrl, PATH: `${opener}:${process.env.PATH ?? ''}` },
  });
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await bridge?.stop();
  await standin?.stop();
  await home?.remove();
  if (opener) await rm(opener, { recursive: true, force: true });
});

async function withAccountPage(body: (opened: OpenedPage) => Promise<void>) {
  // The page's clock stands still: the poll and the bar's timers pass only when the test moves it.
  const opened = await openPage(browser, bridge.pageUrl('/settings/account'), { frozenClock: true });
  try {
    await opened.page.setViewportSize({ width: 1280, height: 800 });
    await opened.page.getByTestId('splash').waitFor({ timeout: 20_000 }).catch(opened.failure('no splash', bridge));
    await opened.page.keyboard.press('Escape');
    await opened.page.getByTestId('account-page').waitFor({ timeout: 10_000 }).catch(opened.failure('no account page', bridge));
    await body(opened);
  } finally {
    await opened.page.close();
  }
}

const accountState = (opened: OpenedPage) => opened.page.getByTestId('account-page').getAttribute('data-state');
const batchPushes = async () => (await standin.requests()).filter((r) => r.method === 'POST' && r.target.endsWith('/api/v1/sync/batch'));

describe('the account page', () => {
  it('links the device by the approved code, syncs at once, and unlinks it again', async () => {
    await withAccountPage(async (opened) => {
      const { page } = opened;
      await expect.poll(() => accountState(opened), { timeout: 10_000 }).toBe('disconnected');
      expect(await page.getByRole('heading', { level: 1 }).textContent()).toBe('Account');
      expect(await page.getByText('Not connected to Orbet').count()).toBe(1);

      await page.getByRole('button', { name: 'Connect Account' }).click();
      await expect.poll(() => accountState(opened), { timeout: 10_000 }).toBe('linking');
      const code = (await page.getByTitle('Click to copy').textContent())?.replace(/Copy$/, '') ?? '';
      expect(code).toMatch(/^KIVA-\d+$/);
      expect(await openedUrls()).toEqual([`${standin.baseUrl}/settings/devices?code=${code}`]);
      const platform = await page.evaluate(() => (navigator as { userAgentData?: { platform?: string } }).userAgentData?.platform || 'Desktop');
      const [link] = (await standin.requests()).filter((r) => r.target.endsWith('/api/auth/desktop/link'));
      expect(JSON.parse(link.body)).toEqual({ deviceName: `Kiv on ${platform}` });
      await page.getByText("Browser didn't open? Enter this code manually").click();
      await page.screenshot({ path: path.join(artifacts, 'account-linking.png') });

      // Not approved yet: a poll changes nothing.
      await page.clock.runFor(2500);
      await expect.poll(async () => (await standin.requests()).filter((r) => r.target.includes('/api/auth/desktop/poll')).length).toBe(1);
      expect(await accountState(opened)).toBe('linking');

      await standin.approve(code, KEY);
      await page.clock.runFor(2500);
      await expect.poll(() => accountState(opened), { timeout: 10_000 }).toBe('connected');
      const facts = page.getByTestId('account-facts');
      expect(await facts.textContent()).toBe('Team members3OrgStand-in Court Reporters');
      expect(await page.getByText('Connected to Orbet').count()).toBe(1);
      expect(await keyringItems()).toContain(KEY);
      await page.screenshot({ path: path.join(artifacts, 'account-connected.png') });

      // The forced sync reaches the batch endpoint with the new key, and no other follows it.
      await expect.poll(async () => (await batchPushes()).length, { timeout: 20_000 }).toBe(1);
      expect((await batchPushes())[0].headers.authorization).toBe('Bearer <accepted>');
      await page.clock.runFor(3000);
      await page.waitForTimeout(500);
      expect(await batchPushes()).toHaveLength(1);

      await page.getByRole('button', { name: 'Disconnect this device' }).click();
      await expect.poll(() => accountState(opened), { timeout: 10_000 }).toBe('disconnected');
      expect(await invokeNative(bridge, 'orbet_get_api_key')).toBeNull();
      expect(await keyringItems()).not.toContain(KEY);
      expect(opened.logs.some((line) => line.includes(KEY))).toBe(false);
    });
  });
});

describe('with ORBET_BASE_URL set', () => {
  it('shows its address in the banner, reports the lock on the toggle, and keeps it over the page reset', async () => {
    await invokeNative(bridge, 'orbet_set_base_url', { url: 'http://localhost:3000' });
    await withAccountPage(async (opened) => {
      const { page } = opened;
      await expect.poll(() => accountState(opened), { timeout: 10_000 }).toBe('disconnected');
      // Opening the page reset the stored development address; the environment's stays in use.
      expect(await invokeNative(bridge, 'orbet_get_base_url')).toBe(standin.baseUrl);

      const banner = page.getByTestId('api-base-url-banner');
      expect(await banner.textContent()).toBe(`API: ${standin.baseUrl}`);
      expect(await banner.getAttribute('title')).toBe('Orbet API endpoint (not production). Cmd/Ctrl+Shift+U to toggle.');
      expect(await banner.evaluate((element) => getComputedStyle(element).pointerEvents)).toBe('none');

      await page.getByRole('heading', { level: 1 }).click();
      await page.keyboard.press('Control+Shift+U');
      const message = page.getByTestId('api-base-url-message');
      await message.waitFor({ timeout: 10_000 }).catch(opened.failure('no toggle message', bridge));
      expect(await message.textContent()).toBe(`API URL locked by ORBET_BASE_URL env var (${standin.baseUrl})`);
      expect(await message.getAttribute('data-variant')).toBe('warn');
      expect(await banner.textContent()).toBe(`API: ${standin.baseUrl}`);
      await page.clock.runFor(3500);
      await expect.poll(() => message.count()).toBe(0);
    });
  });
});
