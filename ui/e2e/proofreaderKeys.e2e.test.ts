// The proofreader's keyboard layer over the sticky bar on the harness page,
// in Chromium, on a four-channel recording imported and split by the native
// side and played through the local file server: each key acts once, the
// palette opens from the keyboard and runs an entry, the selection menu
// replaces the browser's only on a selection, the word inspector stays 8 px
// inside the window and reopens where it was left, and the laser follows the
// pointer.

import { existsSync } from 'node:fs';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, type TestBrowser } from './browser';
import type { PageActionCall } from './harness/pieces';
import { pieceUrl, testPagesArgs, testPagesDir } from './harness/testPages';
import { type IsolatedHome, isolatedHome, invokeNative as invokeNativeOn, type RunningBridge, startBridge } from './nativeBridge';
import { courtRecording, importAndSplit, type SplitRecording } from './splitFixture';

const artifacts = path.resolve(import.meta.dirname, '../../build/artifacts');
const SECONDS = 20;
// A word every second, 0.6 s long.
const WORDS = Array.from({ length: SECONDS }, (_, i) => ({ word: `w${i}`, start: i, end: i + 0.6, speaker: 'Judge' }));

let bridge: RunningBridge;
let browser: TestBrowser;
let home: IsolatedHome;
let split: SplitRecording;

beforeAll(async () => {
  if (!existsSync(path.join(testPagesDir(), 'index.html'))) {
    throw new Error(`No harness build in ${testPagesDir()}: run "npm run build:harness" (or set KIVARO_TEST_PAGES)`);
  }
  home = await isolatedHome('kivaro-proofreader-keys-e2e-');
  const media = path.join(home.root, 'media');
  await mkdir(media, { recursive: true });
  await mkdir(artifacts, { recursive: true });
  bridge = await startBridge({ ...home.bridgeOptions, args: testPagesArgs() });
  browser = await launchBrowser();
  const invoke = <T>(command: string, args: Record<string, unknown> = {}) => invokeNativeOn<T>(bridge, command, args);
  split = await importAndSplit(invoke, courtRecording(media, 'Sitzung keys.trm', [0.4, 0.3, 0.2, 0.1], SECONDS), () => bridge.output());
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await bridge?.stop();
  await home?.remove();
});

// Every right click's fate, as the window sees it after the page's handlers.
const CONTEXT_MENU_PROBE = `
  window.kivContextMenus = [];
  window.addEventListener('contextmenu', (event) => window.kivContextMenus.push(event.defaultPrevented));
`;

interface Mounted {
  page: Page;
  logs: string[];
}

async function mount(): Promise<Mounted> {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1200, height: 900 });
  const logs: string[] = [];
  page.on('console', (message) => logs.push(`${message.type()}: ${message.text()}`));
  page.on('pageerror', (error) => logs.push(`pageerror: ${error.message}`));
  await page.addInitScript(CONTEXT_MENU_PROBE);
  await page.goto(pieceUrl(bridge, 'ProofreaderKeys', { transcriptId: split.transcriptId, words: WORDS }));
  await page
    .getByTestId('sticky-proofreader-bar')
    .waitFor({ timeout: 20_000 })
    .catch((error: unknown) => {
      throw new Error(`no sticky bar (${String(error)}); the page logged:\n${logs.join('\n')}\nbridge output:\n${bridge.output()}`);
    });
  await expect.poll(() => page.getByTestId('mixer-fader').count(), { timeout: 20_000 }).toBe(4);
  return { page, logs };
}

const sync = (page: Page) => page.evaluate(() => {
  const { isPlaying, currentTime, selection } = window.kivHarness!.sync();
  return { isPlaying, currentTime, selection };
});
const seekTo = (page: Page, time: number) => page.evaluate((t) => window.kivHarness!.sync().seek(t, 'controlbar'), time);
const calls = async (page: Page) => JSON.parse((await page.getByTestId('proofreader-keys-piece').getAttribute('data-calls')) ?? '[]') as PageActionCall[];
const pageErrors = (logs: string[]) => logs.filter((line) => line.startsWith('pageerror'));
const box = async (page: Page, testId: string) => (await page.getByTestId(testId).boundingBox())!;

describe('the proofreader keys over the sticky bar in Chromium', () => {
  it('acts once on each key the page and the bar share', async () => {
    const { page, logs } = await mount();
    try {
      await page.getByTestId('page-text').click();
      // "l" plays: the recording runs through the file server and the position moves.
      await page.keyboard.press('l');
      await expect.poll(async () => (await sync(page)).currentTime, { timeout: 15_000 }).toBeGreaterThan(0.5);
      expect((await sync(page)).isPlaying).toBe(true);

      // "k" only pauses: a second "k" leaves it paused (the bar alone would toggle).
      await page.keyboard.press('k');
      await expect.poll(async () => (await sync(page)).isPlaying).toBe(false);
      await page.keyboard.press('k');
      // A wrong toggle would start playing within this wait.
      await page.waitForTimeout(300);
      expect((await sync(page)).isPlaying).toBe(false);

      // Cmd/Ctrl+Space toggles exactly once per press.
      await page.keyboard.press('Control+Space');
      await expect.poll(async () => (await sync(page)).isPlaying).toBe(true);
      await page.keyboard.press('Control+Space');
      await expect.poll(async () => (await sync(page)).isPlaying).toBe(false);

      // "j" seeks back 1 s (the bar's would be 5 s). The element reports where its
      // decoder landed, a few milliseconds off the asked time.
      await seekTo(page, 10);
      await page.keyboard.press('j');
      await expect.poll(async () => (await sync(page)).currentTime).toBeCloseTo(9, 1);
      // Cmd/Ctrl+Down steps to the next word and leaves the playback rate alone.
      await seekTo(page, 9.3);
      await page.keyboard.press('Control+ArrowDown');
      await expect.poll(async () => (await sync(page)).currentTime).toBeCloseTo(10, 1);
      expect(await page.getByTestId('proofreader-keys-piece').getAttribute('data-playback-rate')).toBe('1');
      // A key the page does not know stays the bar's: Cmd/Ctrl+/ seeks back 2 s.
      await page.keyboard.press('Control+Slash');
      await expect.poll(async () => (await sync(page)).currentTime).toBeCloseTo(8, 1);

      // In the editor J and plain Left type and move the caret; Cmd/Ctrl+Left seeks back 2 s.
      // Paused at 8 s first. A seek by J would land on 7 s (the bar's on 3 s); the
      // position is read after a wait long enough for a wrong seek to land.
      // The element is where the shared state says, after all the presses above.
      const elementPaused = () => page.evaluate(() =>
        !!document.querySelector<HTMLAudioElement>('[data-testid="main-audio"]')?.paused);
      expect((await sync(page)).isPlaying).toBe(false);
      await expect.poll(elementPaused).toBe(true);
      await seekTo(page, 8);
      await expect.poll(async () => (await sync(page)).currentTime).toBeCloseTo(8, 1);
      const field = page.getByTestId('editor-field');
      await field.click();
      await page.keyboard.press('j');
      await page.keyboard.press('ArrowLeft');
      await page.waitForTimeout(300);
      const typedAt = (await sync(page)).currentTime;
      expect(typedAt).toBeGreaterThan(7.5);
      expect(await field.inputValue()).toContain('j');
      await page.keyboard.press('Control+ArrowLeft');
      await expect
        .poll(async () => {
          const t = (await sync(page)).currentTime;
          return t > typedAt - 2.6 && t < typedAt - 1.5;
        })
        .toBe(true);
      // Cmd/Ctrl+K in the text field does not open the palette.
      await page.keyboard.press('Control+k');
      expect(await page.getByRole('dialog', { name: 'Command palette' }).count()).toBe(0);
      expect(pageErrors(logs)).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it('opens the palette from the keyboard and runs an entry', async () => {
    const { page, logs } = await mount();
    try {
      await page.getByTestId('page-text').click();
      await seekTo(page, 4.5);
      await page.keyboard.press('Control+k');
      const palette = page.getByRole('dialog', { name: 'Command palette' });
      await palette.waitFor();
      await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Command');
      await page.keyboard.type('mark');
      // The keyword finds the checkpoint entry; "mark words reviewed" (disabled without a selection) matches too.
      await expect.poll(() => palette.getByRole('option').allTextContents()).toEqual(['Add checkpoint at current timeEnter', 'Confirm selection (mark words reviewed)Enter']);
      await page.screenshot({ path: path.join(artifacts, 'command-palette.png') });
      await page.keyboard.press('Enter');
      await expect.poll(() => palette.count()).toBe(0);
      const added = JSON.parse((await page.getByTestId('proofreader-keys-piece').getAttribute('data-checkpoints')) ?? '[]') as number[];
      expect(added).toHaveLength(1);
      expect(added[0]).toBeCloseTo(4.5, 1);

      // Reopened afresh; Space typed in the query is not the bar's play key.
      await page.keyboard.press('Control+k');
      await palette.waitFor();
      await expect.poll(() => page.evaluate(() => (document.activeElement as HTMLInputElement | null)?.value)).toBe('');
      await page.keyboard.type('next checkpoint');
      expect((await sync(page)).isPlaying).toBe(false);
      await seekTo(page, 1);
      await page.keyboard.press('Enter');
      await expect.poll(async () => Math.abs((await sync(page)).currentTime - added[0]) < 0.05).toBe(true);
      expect(pageErrors(logs)).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it('opens its menu only on a selection, and the inspector stays inside the window where it was left', async () => {
    const { page, logs } = await mount();
    try {
      const text = page.getByTestId('page-text');
      await text.click({ button: 'right' });
      expect(await page.getByTestId('selection-context-menu').count()).toBe(0);
      expect(await page.evaluate(() => (window as unknown as { kivContextMenus: boolean[] }).kivContextMenus)).toEqual([false]);

      await page.evaluate(() => window.kivHarness!.sync().setSelection({ start: 2.2, end: 4.4 }, 'controlbar'));
      await text.click({ button: 'right', position: { x: 40, y: 10 } });
      const menu = page.getByTestId('selection-context-menu');
      await menu.waitFor();
      expect(await page.evaluate(() => (window as unknown as { kivContextMenus: boolean[] }).kivContextMenus)).toEqual([false, true]);
      expect(await menu.getByTestId('selection-menu-range').textContent()).toBe('0:02 – 0:04');
      await page.screenshot({ path: path.join(artifacts, 'selection-context-menu.png') });

      await menu.getByRole('menuitem', { name: 'Copy as Q&A' }).click();
      await expect.poll(() => menu.count()).toBe(0);
      expect(await calls(page)).toEqual([{ action: 'copyQA', args: [{ start: 2.2, end: 4.4 }] }]);

      await text.click({ button: 'right', position: { x: 40, y: 10 } });
      await menu.getByRole('menuitem', { name: 'Inspect highlighted words JSON' }).click();
      const inspector = page.getByTestId('word-json-inspector');
      await inspector.waitFor();
      const shown = JSON.parse((await inspector.getByTestId('word-json-inspector-text').textContent()) ?? '') as { wordCount: number; words: { word: string }[] };
      expect(shown.words.map((word) => word.word)).toEqual(['w2', 'w3', 'w4']);

      // Dragged far past the right edge, it stops 8 px from it.
      const title = await box(page, 'word-json-inspector-title');
      await page.mouse.move(title.x + 40, title.y + title.height / 2);
      await page.mouse.down();
      await page.mouse.move(title.x + 900, title.y + 100, { steps: 8 });
      await page.mouse.up();
      const dragged = await box(page, 'word-json-inspector');
      expect(dragged.x + dragged.width).toBeCloseTo(1200 - 8, 0);
      await page.screenshot({ path: path.join(artifacts, 'word-json-inspector.png') });

      await inspector.getByRole('button', { name: 'Close' }).click();
      expect(await inspector.count()).toBe(0);
      await page.getByRole('button', { name: 'Q&A', exact: true }).click();
      await page.getByTestId('floating-qa-menu').getByRole('menuitem', { name: 'Inspect highlighted words JSON' }).click();
      const reopened = await box(page, 'word-json-inspector');
      expect([reopened.x, reopened.y]).toEqual([dragged.x, dragged.y]);
      expect(pageErrors(logs)).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it('shows the laser pointer following the mouse until Escape', async () => {
    const { page, logs } = await mount();
    try {
      await page.getByTestId('page-text').click();
      await page.keyboard.press('Control+Shift+L');
      const laser = page.getByTestId('laser-pointer');
      await laser.waitFor();
      expect([await laser.getAttribute('data-x'), await laser.getAttribute('data-y')]).toEqual(['600', '450']);
      await page.mouse.move(300, 400, { steps: 3 });
      await expect.poll(async () => [await laser.getAttribute('data-x'), await laser.getAttribute('data-y')]).toEqual(['300', '400']);
      // It lets the pointer through to the page.
      expect(await page.evaluate(() => document.elementFromPoint(300, 400)?.closest('[data-testid="laser-pointer"]') ?? null)).toBeNull();
      await page.keyboard.press('Escape');
      await expect.poll(() => laser.count()).toBe(0);
      expect(pageErrors(logs)).toEqual([]);
    } finally {
      await page.close();
    }
  });
});
