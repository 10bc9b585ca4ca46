import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, type TestBrowser } from './browser';
import { type IsolatedHome, isolatedHome, type RunningBridge, startBridge } from './nativeBridge';
import { type OpenedPage, openPage } from './pages';

const artifacts = path.resolve(import.meta.dirname, '../../build/artifacts');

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

async function withPage(url: string, frozenClock: boolean, body: (opened: OpenedPage) => Promise<void>) {
  const opened = await openPage(browser, url, { frozenClock });
  try {
    await body(opened);
  } finally {
    await opened.page.close();
  }
}

const pathname = (page: Page) => new URL(page.url()).pathname;

// Past the splash quickly: Escape skips it.
async function skipSplash({ page, failure }: OpenedPage) {
  await page.getByTestId('splash').waitFor({ timeout: 20_000 }).catch(failure('no splash', bridge));
  await page.keyboard.press('Escape');
  await page.locator('[data-app-navbar]').waitFor({ timeout: 10_000 }).catch(failure('no frame after the splash', bridge));
}

describe('the splash', () => {
  it('shows the product name for 1200 ms, then the library in place of /', async () => {
    await withPage(bridge.url, true, async (opened) => {
      const { page, logs, failure } = opened;
      const splash = page.getByTestId('splash');
      await splash.waitFor({ timeout: 20_000 }).catch(failure('no splash', bridge));
      expect(await splash.textContent()).toBe('Kivaro');
      await page.clock.runFor(1000);
      expect(await splash.isVisible()).toBe(true);
      expect(await page.locator('[data-app-navbar]').count()).toBe(0);

      await page.clock.runFor(250);
      await page.getByRole('heading', { name: 'Transcripts' }).waitFor({ timeout: 10_000 }).catch(failure('no library after the splash', bridge));
      expect(await splash.count()).toBe(0);
      expect(pathname(page)).toBe('/transcripts');
      await expect.poll(() => logs.includes('log: [App] native answer: []')).toBe(true);

      // The redirect replaced "/" in the history, so going back leaves the page.
      await page.goBack();
      expect(page.url()).not.toContain(bridge.origin);
    });
  });

  it('ends at once on Escape, with the clock standing still', async () => {
    await withPage(bridge.pageUrl('/recipes'), true, async (opened) => {
      await skipSplash(opened);
      expect(await opened.page.getByRole('heading', { name: 'Recipes', exact: true }).isVisible()).toBe(true);
      expect(await opened.page.getByTestId('splash').count()).toBe(0);
    });
  });
});

describe('keys of the frame', () => {
  it('opens the shortcuts overlay from the keyboard and closes it', async () => {
    await withPage(bridge.url, false, async (opened) => {
      const { page } = opened;
      await skipSplash(opened);
      const dialog = page.getByRole('dialog');
      await page.keyboard.press('Shift+?');
      await dialog.getByRole('heading', { name: 'Keyboard Shortcuts' }).waitFor({ timeout: 5_000 });
      expect(await dialog.getByRole('listitem').first().textContent()).toBe('Space – Play/Pause');
      await page.keyboard.press('Control+,');
      await dialog.getByRole('heading', { name: 'Playback Settings' }).waitFor({ timeout: 5_000 });
      await dialog.getByRole('button', { name: 'Close' }).click();
      await dialog.waitFor({ state: 'detached', timeout: 5_000 });
    });
  });

  it('keeps Backspace outside a text field from going back, and lets it edit inside one', async () => {
    await withPage(bridge.pageUrl('/recipes'), false, async (opened) => {
      const { page } = opened;
      await skipSplash(opened);
      await page.getByRole('link', { name: 'Go to transcripts list' }).click();
      await page.getByRole('heading', { name: 'Transcripts' }).waitFor({ timeout: 5_000 });
      // Seen after every handler of the page has had its turn.
      await page.evaluate(() => {
        const seen: boolean[] = [];
        (window as unknown as { backspaces: boolean[] }).backspaces = seen;
        window.addEventListener('keydown', (event) => {
          if (event.key === 'Backspace') seen.push(event.defaultPrevented);
        });
      });
      const backspaces = () => page.evaluate(() => (window as unknown as { backspaces: boolean[] }).backspaces);

      await page.locator('body').click({ position: { x: 5, y: 200 } });
      await page.keyboard.press('Backspace');
      expect(await backspaces()).toEqual([true]);
      expect(pathname(page)).toBe('/transcripts');

      await page.evaluate(() => {
        const field = document.createElement('input');
        field.setAttribute('aria-label', 'probe field');
        document.body.prepend(field);
      });
      const field = page.getByLabel('probe field');
      await field.fill('ab');
      await field.press('Backspace');
      expect(await field.inputValue()).toBe('a');
      expect(await backspaces()).toEqual([true, false]);
      expect(pathname(page)).toBe('/transcripts');
    });
  });

  it('toggles the debug console with Ctrl+D and shows the captured lines', async () => {
    await withPage(bridge.url, false, async (opened) => {
      const { page } = opened;
      await skipSplash(opened);
      const panel = page.getByRole('region', { name: 'Debug Console' });
      await page.keyboard.press('Control+d');
      await panel.waitFor({ timeout: 5_000 });
      await panel.getByText('[App] native answer: []').waitFor({ timeout: 5_000 });
      await panel.getByRole('button', { name: /Orbet diagnostics/ }).click();
      await panel.getByText('[kiv:fe] Orbet sync diagnostics: only available in the desktop app').waitFor({ timeout: 5_000 });
      await page.keyboard.press('Control+d');
      await panel.waitFor({ state: 'detached', timeout: 5_000 });
      await page.getByRole('button', { name: 'Debug Console' }).click();
      await panel.waitFor({ timeout: 5_000 });
      await panel.getByRole('button', { name: 'Close debug console' }).click();
      await panel.waitFor({ state: 'detached', timeout: 5_000 });
    });
  });
});

describe('the frame', () => {
  it('is kept as a screenshot', async () => {
    await withPage(bridge.url, false, async (opened) => {
      const { page } = opened;
      await page.setViewportSize({ width: 1200, height: 800 });
      await skipSplash(opened);
      await page.getByRole('heading', { name: 'Transcripts' }).waitFor({ timeout: 5_000 });
      await page.evaluate(() => document.fonts.ready);
      const fonts = await page.evaluate(() => [...document.fonts].filter((font) => font.status === 'loaded').map((font) => font.family.replaceAll('"', '')));
      expect(fonts).toContain('Kivaro Text');
      await mkdir(artifacts, { recursive: true });
      await page.screenshot({ path: path.join(artifacts, 'frame.png') });
    });
  });
});
