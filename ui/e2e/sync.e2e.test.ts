// The page's cloud sync through the real bridge: the navigation bar's
// schedule and button, the library's first sync and the result dialog,
// against the Orbet stand-in with a key in the real secret store.

import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { launchBrowser, type TestBrowser } from './browser';
import { type IsolatedHome, invokeNative, isolatedHome, type RunningBridge, startBridge } from './nativeBridge';
import { type RunningOrbetStandIn, startOrbetStandIn } from './orbetStandIn';
import { type OpenedPage, openPage } from './pages';

const artifacts = path.resolve(import.meta.dirname, '../../build/artifacts');
const KEY = 'e2e-device-key-51c0';

let standin: RunningOrbetStandIn;
let home: IsolatedHome;
let bridge: RunningBridge;
let browser: TestBrowser;

beforeAll(async () => {
  await mkdir(artifacts, { recursive: true });
  standin = await startOrbetStandIn({ keys: [KEY] });
  home = await isolatedHome();
  bridge = await startBridge({
    ...home.bridgeOptions,
    env: { ...home.bridgeOptions.env, ORBET_BASE_URL: standin.baseUrl },
  });
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await bridge?.stop();
  await standin?.stop();
  await home?.remove();
});

async function withPage(body: (opened: OpenedPage) => Promise<void>) {
  // The page's clock stands still, so the bar's timers pass only when the test moves it.
  const opened = await openPage(browser, bridge.pageUrl('/transcripts'), { frozenClock: true });
  try {
    await opened.page.setViewportSize({ width: 1280, height: 720 });
    await opened.page.getByTestId('splash').waitFor({ timeout: 20_000 }).catch(opened.failure('no splash', bridge));
    await opened.page.keyboard.press('Escape');
    await opened.page.locator('[data-app-navbar]').waitFor({ timeout: 10_000 }).catch(opened.failure('no bar', bridge));
    await body(opened);
  } finally {
    await opened.page.close();
  }
}

const syncLines = ({ logs }: OpenedPage) => logs.filter((line) => line.includes('[kiv:sync]'));
const batchPushes = async () => (await standin.requests()).filter((r) => r.method === 'POST' && r.target.endsWith('/api/v1/sync/batch'));
/** Resolves once every sync started so far has ended, one way or the other. */
async function syncsSettled(opened: OpenedPage) {
  await expect
    .poll(() => {
      const lines = syncLines(opened);
      const started = lines.filter((line) => line.includes('starting cloud sync handshake')).length;
      const ended = lines.filter((line) => line.includes('sync completed successfully') || line.includes('sync failed')).length;
      return started > 0 && started === ended;
    }, { timeout: 20_000 })
    .toBe(true);
}

describe('without a linked device', () => {
  it('syncs nothing, offers "Sync now" and shows no "Admin" item', async () => {
    await withPage(async (opened) => {
      const { page } = opened;
      const skips = () => syncLines(opened).filter((line) => line.includes('skip: no connected Orbet account')).length;
      // The library's first sync, then the bar's 3000 ms after start: each stops at the missing key.
      await expect.poll(skips, { timeout: 20_000 }).toBe(1);
      await page.clock.runFor(3000);
      await expect.poll(skips).toBe(2);
      const button = page.getByTestId('navbar-sync');
      expect(await button.getAttribute('title')).toBe('Sync now');
      expect(await button.getAttribute('aria-label')).toBe('Sync cloud data now');
      expect(await page.getByRole('button', { name: 'Admin' }).count()).toBe(0);
      expect(await page.getByRole('button', { name: 'Transcripts', exact: true }).getAttribute('aria-current')).toBe('page');
      expect(await page.evaluate(() => document.documentElement.style.getPropertyValue('--app-navbar-height'))).toMatch(/^\d+(\.\d+)?px$/);
      await page.locator('[data-app-navbar]').screenshot({ path: path.join(artifacts, 'navbar.png') });
      expect(await standin.requests()).toEqual([]);
    });
  });
});

describe('with a stored key', () => {
  beforeAll(async () => {
    await invokeNative(bridge, 'orbet_store_api_key', { key: KEY });
  });

  // A successful push writes the initial-sync marker, which would make the next
  // page's library sync skip; every case starts as a library that never synced.
  // The stand-in keeps every request it saw, so pushes are counted from here.
  let pushesBefore = 0;
  beforeEach(async () => {
    await invokeNative(bridge, 'save_setting', { key: 'orbet.initialSyncAt', value: '' });
    pushesBefore = (await batchPushes()).length;
  });
  const newPushes = async () => (await batchPushes()).slice(pushesBefore);

  it("runs the library's first sync at load and the bar's forced sync 3000 ms after start", async () => {
    await withPage(async (opened) => {
      const { page } = opened;
      await expect.poll(() => syncLines(opened).some((line) => line.endsWith('sync requested (force=false)')), { timeout: 20_000 }).toBe(true);
      await syncsSettled(opened);
      expect(syncLines(opened)).toContain(`info: [kiv:sync] resolved Orbet base URL | ${standin.baseUrl}`);
      expect(syncLines(opened).some((line) => line.includes(KEY))).toBe(false);

      await page.clock.runFor(2999);
      expect(syncLines(opened).some((line) => line.endsWith('sync requested (force=true)'))).toBe(false);
      await page.clock.runFor(1);
      await expect.poll(() => syncLines(opened).some((line) => line.endsWith('sync requested (force=true)'))).toBe(true);
      await syncsSettled(opened);
    });
  });

  it('shows "Cloud sync result" after a click on the sync button', async () => {
    await withPage(async (opened) => {
      const { page } = opened;
      await syncsSettled(opened);
      await page.getByTestId('navbar-sync').click();
      const dialog = page.getByRole('dialog', { name: 'Cloud sync result' });
      await dialog.waitFor({ timeout: 20_000 }).catch(opened.failure('no result dialog', bridge));
      await page.screenshot({ path: path.join(artifacts, 'sync-result-dialog.png') });
      await page.getByRole('button', { name: 'Close', exact: true }).click();
      expect(await dialog.count()).toBe(0);
    });
  });

  it('pushes to the batch endpoint at load (empty library) and again 3000 ms after start (the bar)', async () => {
    await withPage(async (opened) => {
      const { page } = opened;
      await syncsSettled(opened);
      expect(await newPushes()).toHaveLength(1);
      expect(await invokeNative<string | null>(bridge, 'get_setting', { key: 'orbet.initialSyncAt' })).toMatch(/Z$/);
      await page.clock.runFor(2999);
      expect(await newPushes()).toHaveLength(1);
      await page.clock.runFor(1);
      await expect.poll(async () => (await newPushes()).length, { timeout: 20_000 }).toBe(2);
      const [push] = await newPushes();
      expect(push.headers.authorization).toBe('Bearer <accepted>');
    });
  });

  it('turns the button amber after a batch with 45 row errors and shows 40 of them with the billing', async () => {
    const errors = Array.from({ length: 45 }, (_, i) => ({ path: `transcripts[${i}]`, message: `row ${i} refused` }));
    const billing = { plan: 'standin', fxUsdToAud: 1.5, debitedAudCents: 1234, balanceAudCents: 10000, walletExhausted: false, freeCapReached: false, freeMinutesUsed: 0 };
    await withPage(async (opened) => {
      const { page } = opened;
      await syncsSettled(opened);
      await standin.script({ replies: [{ route: 'batch', body: JSON.stringify({ ok: true, accepted: { transcripts: 0 }, errors, billing }) }] });
      const button = page.getByTestId('navbar-sync');
      await button.click();
      const dialog = page.getByRole('dialog', { name: 'Cloud sync result' });
      await dialog.waitFor({ timeout: 20_000 }).catch(opened.failure('no result dialog after the push', bridge));
      await page.getByRole('button', { name: 'Close', exact: true }).click();

      expect(await button.getAttribute('aria-label')).toBe('Cloud sync had issues — view details');
      expect(await button.getAttribute('class')).toContain('text-amber-400');
      expect(await page.getByTestId('navbar-sync-dot').count()).toBe(1);
      await button.click();
      await dialog.waitFor();
      expect(await dialog.getByTestId('sync-errors').getByRole('listitem').count()).toBe(40);
      expect(await dialog.textContent()).toContain('…and 5 more');
      expect(await dialog.getByRole('heading', { name: 'Billing' }).count()).toBe(1);
      expect(await dialog.textContent()).toContain('planstandin');
      expect(await dialog.textContent()).toContain('fxUsdToAud1.5000');
      expect(await dialog.textContent()).toContain('No rows accepted in this batch.');
      await page.screenshot({ path: path.join(artifacts, 'sync-result-45-errors.png') });
    });
  });
});
