// The library's layout in a real browser at the smallest window (800×600) and
// a large one (1400×900): long names are cut, not squeezing the columns; every
// row action stays inside the window; the columns keep their places; controls
// share one height and draw in the page's colours; the header does not move
// when a notice comes; and the floating layers stack in the page's order.

import { execFileSync } from 'node:child_process';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import type { Locator, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, type TestBrowser } from './browser';
import { type IsolatedHome, isolatedHome, type RunningBridge, startBridge, invokeNative as invokeNativeOn } from './nativeBridge';
import { type OpenedPage, openPage } from './pages';

const artifacts = path.resolve(import.meta.dirname, '../../build/artifacts');

let bridge: RunningBridge;
let browser: TestBrowser;
let home: IsolatedHome;

// 96 characters with the extension, as court exports name their files.
const longName = (stem: string) => `${stem} `.padEnd(92, '—') + '.wav';
const NAMES = {
  done: longName('Superior Court of Justice, Criminal Division, R. v. Adebayo — sentencing submissions'),
  working: longName('Ontario Court of Justice, Bail hearing of the accused before Justice of the Peace Marsh'),
  failed: longName('Court of Appeal, Oral argument on the appeal from conviction, recording of day two'),
  short: 'Plea.wav',
};

const invokeNative = <T>(command: string, args: Record<string, unknown> = {}) =>
  invokeNativeOn<T>(bridge, command, args);

const listenOnly = (file: string) =>
  invokeNative<string>('process_audio_files', { request: { files: [file], metadata: { knownSpeakers: [] }, copySourceAudioToLibrary: false } });

beforeAll(async () => {
  home = await isolatedHome('kivaro-library-layout-e2e-');
  const media = path.join(home.root, 'media');
  await mkdir(media, { recursive: true });
  await mkdir(artifacts, { recursive: true });
  bridge = await startBridge(home.bridgeOptions);
  browser = await launchBrowser();

  const wav = (name: string) => {
    const out = path.join(media, name);
    execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=2', out]);
    return out;
  };
  const done = await listenOnly(wav(NAMES.done));
  await invokeNative('update_transcript_data', { id: done, fullText: 'all rise', rawJson: '[]', renderedText: 'all rise' });
  await invokeNative('update_transcript_word_counts', { id: done, initial: 2, finalCount: 2 });
  await invokeNative('update_transcript_status', { id: done, status: 'COMPLETED' });
  const working = await listenOnly(wav(NAMES.working));
  await invokeNative('update_transcript_status', { id: working, status: 'whisperx-transcription-chunked' });
  const failed = await listenOnly(wav(NAMES.failed));
  await invokeNative('update_transcript_status', { id: failed, status: 'ERROR' });
  await invokeNative('update_transcript_error', { id: failed, errorMessage: `Cannot probe audio: No such file or directory: '${path.join(media, 'moved away.wav')}'` });
  const short = await listenOnly(wav(NAMES.short));
  // A run that took its steps 2.4 s of wall time: the row shows a run summary.
  await invokeNative('update_transcript_step_results', { id: short, stepResults: JSON.stringify([{ stepId: 'save-transcript', success: true, executionTime: 2400 }]) });
  // The import's background probe stores the length the summary shows; the rows are read once it is in.
  const until = Date.now() + 30_000;
  while (!(await invokeNative<{ duration: number | null }>('get_transcript', { id: short })).duration) {
    if (Date.now() > until) throw new Error(`the probe stored no length for ${NAMES.short}; bridge output:\n${bridge.output()}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}, 60_000);

afterAll(async () => {
  await browser?.close();
  await bridge?.stop();
  await home?.remove();
});

async function openLibrary(width: number, height: number): Promise<OpenedPage> {
  const opened = await openPage(browser, bridge.pageUrl('/transcripts'));
  const { page, failure } = opened;
  await page.setViewportSize({ width, height });
  await page.getByTestId('splash').waitFor({ timeout: 20_000 }).catch(() => {});
  await page.keyboard.press('Escape');
  await page.getByTestId('transcript-row').nth(3).waitFor({ timeout: 15_000 }).catch(failure('no rows', bridge));
  return opened;
}

const rowOf = (page: Page, name: string) => page.getByTestId('transcript-row').filter({ has: page.getByRole('button', { name, exact: true }) });

// Scrolled into view as a user would, the control lies wholly inside the window and takes a click.
async function expectReachable(page: Page, control: Locator, what: string) {
  await control.scrollIntoViewIfNeeded();
  const box = await control.boundingBox();
  const view = page.viewportSize()!;
  expect(box, what).not.toBeNull();
  expect(box!.x, `${what}: left edge`).toBeGreaterThanOrEqual(0);
  expect(box!.y, `${what}: top edge`).toBeGreaterThanOrEqual(0);
  expect(box!.x + box!.width, `${what}: right edge`).toBeLessThanOrEqual(view.width);
  expect(box!.y + box!.height, `${what}: bottom edge`).toBeLessThanOrEqual(view.height);
  await control.click({ trial: true, timeout: 2_000 });
}

const columnEdges = (page: Page) =>
  page.locator('[data-testid=transcripts-table] thead th').evaluateAll((cells) => cells.map((c) => {
    const { left, width } = c.getBoundingClientRect();
    return [Math.round(left), Math.round(width)];
  }));

function luminance(rgb: string): number {
  const [r, g, b] = (rgb.match(/\d+(\.\d+)?/g) ?? []).slice(0, 3).map(Number).map((c) => {
    const s = c / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}
const contrast = (a: string, b: string) => {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
};

describe.each([
  [800, 600],
  [1400, 900],
])('the library at %i×%i', (width, height) => {
  it('cuts long names and keeps every row action inside the window', async () => {
    const { page } = await openLibrary(width, height);
    try {
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
      expect(overflow, 'nothing leaves the window sideways').toBeLessThanOrEqual(0);

      for (const name of [NAMES.done, NAMES.working, NAMES.failed]) {
        const button = page.getByRole('button', { name, exact: true });
        expect(await button.getAttribute('title')).toBe(name);
        const cut = await button.evaluate((el) => ({ ellipsis: getComputedStyle(el).textOverflow, clipped: el.scrollWidth > el.clientWidth }));
        expect(cut).toEqual({ ellipsis: 'ellipsis', clipped: true });
      }
      expect(await rowOf(page, NAMES.failed).getByTestId('row-error').textContent()).toContain('Cannot probe audio');

      for (const name of Object.values(NAMES)) {
        const row = rowOf(page, name);
        await expectReachable(page, row.getByRole('button', { name: 'Open' }), `Open of ${name}`);
        await expectReachable(page, row.getByRole('button', { name: 'More' }), `More of ${name}`);
      }

      // The menu of the last row stays inside the window too, entry by entry.
      const last = page.getByTestId('transcript-row').last();
      await last.getByRole('button', { name: 'More' }).click();
      const menu = page.getByRole('menu');
      await menu.waitFor();
      for (const entry of await menu.getByRole('menuitem').all()) await expectReachable(page, entry, `menu entry ${await entry.textContent()}`);
      await page.screenshot({ path: path.join(artifacts, `library-layout-${width}x${height}.png`) });
      await page.keyboard.press('Escape');
      await menu.waitFor({ state: 'detached' });
    } finally {
      await page.close();
    }
  }, 60_000);

  it('keeps the columns in place when the rows change, with padding on both sides of each cell', async () => {
    const { page } = await openLibrary(width, height);
    try {
      const all = await columnEdges(page);
      expect(all).toHaveLength(7);
      await page.getByLabel('Search transcripts').fill('Plea');
      await page.getByTestId('transcript-row').nth(1).waitFor({ state: 'detached' });
      expect(await columnEdges(page)).toEqual(all);
      const padding = await page.locator('[data-testid=transcripts-table] td').evaluateAll((cells) =>
        cells.map((c) => [parseFloat(getComputedStyle(c).paddingLeft), parseFloat(getComputedStyle(c).paddingRight)]));
      expect(padding).toHaveLength(7);
      expect(padding.flat().every((side) => side >= 8)).toBe(true);
    } finally {
      await page.close();
    }
  }, 60_000);
});

describe('the library page at 1400×900', () => {
  it('pads the page once, as the layout does', async () => {
    const { page } = await openLibrary(1400, 900);
    try {
      const inset = await page.evaluate(() => {
        const container = document.querySelector('main > div')!.getBoundingClientRect();
        const title = document.querySelector('h1')!.getBoundingClientRect();
        return [title.left - container.left, title.top - container.top];
      });
      expect(inset).toEqual([16, 24]);
    } finally {
      await page.close();
    }
  });

  it('draws every counter dot, and pulses the "Working" one while records work', async () => {
    const { page } = await openLibrary(1400, 900);
    try {
      const dots = await page.getByTestId('counter-dot').evaluateAll((all) => all.map((dot) => [getComputedStyle(dot).backgroundColor, getComputedStyle(dot).animationName]));
      expect(dots.every(([colour]) => colour !== 'rgba(0, 0, 0, 0)')).toBe(true);
      expect(dots.map(([, animation]) => animation)).toEqual(['none', 'none', 'pulse', 'none']);
    } finally {
      await page.close();
    }
  });

  it('draws the filter controls at one height', async () => {
    const { page } = await openLibrary(1400, 900);
    try {
      const filters = page.getByTestId('library-filters');
      const heights = await Promise.all([
        filters.locator('label').filter({ has: page.getByLabel('Search transcripts') }),
        page.getByLabel('Status filter'),
        page.getByLabel('Sort by'),
        page.getByRole('button', { name: 'Descending' }),
      ].map(async (control) => (await control.boundingBox())!.height));
      expect(new Set(heights).size, `heights ${heights.join(', ')}`).toBe(1);
      const appearance = await page.getByLabel('Status filter').evaluate((el) => getComputedStyle(el).appearance);
      expect(appearance).toBe('none');
    } finally {
      await page.close();
    }
  });

  it('gives the Open button an edge and the run summary text that reach WCAG AA on the page', async () => {
    const { page } = await openLibrary(1400, 900);
    try {
      const pageColour = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      const open = rowOf(page, NAMES.short).getByRole('button', { name: 'Open' });
      const edge = await open.evaluate((el) => getComputedStyle(el).borderTopColor);
      const text = await open.evaluate((el) => [getComputedStyle(el).color, getComputedStyle(el).backgroundColor]);
      expect(contrast(edge, pageColour)).toBeGreaterThanOrEqual(3);
      expect(contrast(text[0], text[1])).toBeGreaterThanOrEqual(4.5);
      const summary = rowOf(page, NAMES.short).getByTestId('run-summary');
      // The import's probe stores the recording's length, which the summary leads with.
      expect(await summary.textContent()).toBe('audio 0:02 · steps 2.4s wall');
      expect(contrast(await summary.evaluate((el) => getComputedStyle(el).color), pageColour)).toBeGreaterThanOrEqual(4.5);
    } finally {
      await page.close();
    }
  });

  it('keeps the header and the table in place when a notice comes', async () => {
    const { page, failure } = await openLibrary(1400, 900);
    try {
      const place = () => Promise.all([page.locator('header').filter({ has: page.getByRole('heading', { name: 'Transcripts' }) }), page.getByTestId('library-filters'), page.getByTestId('transcripts-table')]
        .map(async (part) => (await part.boundingBox())!.y + (await part.boundingBox())!.height / 1000));
      const before = await place();
      await page.getByRole('button', { name: 'Upload Files' }).click();
      await page.getByRole('dialog').getByRole('button', { name: /Listen only/ }).click();
      await page.getByRole('status').filter({ hasText: 'File dialogs are not available' }).waitFor({ timeout: 5_000 }).catch(failure('no notice', bridge));
      expect(await place()).toEqual(before);
    } finally {
      await page.close();
    }
  });

  it('draws the library-copy box and the boost sliders itself, in the accent colour', async () => {
    const { page } = await openLibrary(1400, 900);
    try {
      await page.getByRole('button', { name: 'Upload Files' }).click();
      const dialog = page.getByRole('dialog', { name: 'How would you like to process?' });
      const box = dialog.getByLabel(/Keep a copy/);
      await box.check();
      expect(await box.evaluate((el) => [getComputedStyle(el).appearance, getComputedStyle(el).backgroundColor])).toEqual(['none', 'rgb(37, 99, 235)']);
      await dialog.getByRole('button', { name: /channel volume boost/ }).click();
      const slider = dialog.getByLabel('Ch 1');
      expect(await slider.evaluate((el) => getComputedStyle(el).appearance)).toBe('none');
      await page.screenshot({ path: path.join(artifacts, 'import-dialog-controls.png') });
    } finally {
      await page.close();
    }
  });

  it('stacks the floating layers in order: bar, menu, dialog', async () => {
    const { page } = await openLibrary(1400, 900);
    try {
      const layer = (selector: string) => page.locator(selector).first().evaluate((el) => Number(getComputedStyle(el).zIndex));
      await page.getByTestId('transcript-row').first().getByRole('button', { name: 'More' }).click();
      const menu = await layer('[data-layer=menu]');
      await page.keyboard.press('Escape');
      await page.getByRole('button', { name: 'Upload Files' }).click();
      const dialog = await layer('[data-layer=dialog]');
      const bar = await layer('[data-app-navbar]');
      // A menu lies over the bars, and a dialog over a menu.
      expect(bar).toBeLessThan(menu);
      expect(menu).toBeLessThan(dialog);
      // Escape closes the dialog and the focus goes back to the button that opened it.
      await page.keyboard.press('Escape');
      await page.getByRole('dialog').waitFor({ state: 'detached' });
      expect(await page.evaluate(() => document.activeElement?.textContent?.trim())).toBe('Upload Files');
    } finally {
      await page.close();
    }
  });
});
