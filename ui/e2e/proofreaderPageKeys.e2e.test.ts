// The keyboard on the proofreader page itself at /transcripts/:id through the
// browser bridge, in Chromium, on a four-channel recording imported and split
// by the native side: Tab reaches the transcript past a gutter of any length,
// Escape leaves a segment, Cmd/Ctrl+K opens the palette from inside one, a
// volume fader takes its own arrows, and an edit made just before the page
// goes is stored.

import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, type TestBrowser } from './browser';
import { invokeNative as invokeNativeOn, type IsolatedHome, isolatedHome, type RunningBridge, startBridge } from './nativeBridge';
import { courtRecording, importAndSplit, type SplitRecording } from './splitFixture';

const SECONDS = 20;

let bridge: RunningBridge;
let browser: TestBrowser;
let home: IsolatedHome;
let split: SplitRecording;

const invokeNative = <T>(command: string, args: Record<string, unknown> = {}) => invokeNativeOn<T>(bridge, command, args);

/** Two words a paragraph, the speaker turn and the channel changing with each paragraph, over the recording. */
function paragraphs(count: number) {
  const step = SECONDS / (count * 2);
  return Array.from({ length: count * 2 }, (_, i) => {
    const channel = Math.floor(i / 2) % 2;
    return { word: `word${i}`, start: i * step, end: i * step + step * 0.8, speaker: `Speaker ${channel + 1}`, channel };
  });
}

async function storeWords(words: ReturnType<typeof paragraphs>) {
  const text = words.map((word) => word.word).join(' ');
  await invokeNative('update_transcript_data', { id: split.transcriptId, fullText: text, rawJson: JSON.stringify(words), renderedText: text });
}

const storedText = async () => (await invokeNative<{ fullText: string }>('get_transcript', { id: split.transcriptId })).fullText;

beforeAll(async () => {
  home = await isolatedHome('kivaro-proofreader-page-keys-e2e-');
  const media = path.join(home.root, 'media');
  await mkdir(media, { recursive: true });
  bridge = await startBridge(home.bridgeOptions);
  browser = await launchBrowser();
  split = await importAndSplit(invokeNative, courtRecording(media, 'court.wav', [0.5, 0.4, 0.3, 0.2], SECONDS), () => bridge.output());
  await storeWords(paragraphs(2));
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await bridge?.stop();
  await home?.remove();
});

async function openProofreader(): Promise<Page> {
  const page = await browser.context.newPage();
  const logs: string[] = [];
  page.on('console', (message) => logs.push(`${message.type()}: ${message.text()}`));
  page.on('pageerror', (error) => logs.push(`pageerror: ${error.message}`));
  const failure = (what: string) => (error: unknown): never => {
    throw new Error(`${what} (${String(error)}); the page logged:\n${logs.join('\n')}\nbridge output:\n${bridge.output().slice(-4000)}`);
  };
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.goto(bridge.pageUrl(`/transcripts/${split.transcriptId}`), { waitUntil: 'commit' });
  await page.getByTestId('splash').waitFor({ timeout: 20_000 }).catch(failure('no splash'));
  await page.keyboard.press('Escape');
  await page.locator('[data-segment-namespace]').first().waitFor({ timeout: 20_000 }).catch(failure('no transcript'));
  // The split's channels carry generic labels, so the naming gate asks once per window.
  await page.getByRole('button', { name: 'Skip for now' }).click({ timeout: 10_000 }).catch(failure('no channel naming gate'));
  await expect.poll(() => page.getByRole('button', { name: 'Skip for now' }).count()).toBe(0);
  await expect.poll(() => page.getByRole('slider', { name: /^Volume for / }).count(), { timeout: 20_000 }).toBe(4);
  return page;
}

const focusedIsText = (page: Page) => page.evaluate(() => document.activeElement?.hasAttribute('data-segment-namespace') ?? false);
const audioTime = (page: Page) => page.evaluate(() => document.querySelector('audio')?.currentTime ?? Number.NaN);

/** Tabs from the proofreader page's first control until a segment's text has the focus. */
async function tabsToText(page: Page): Promise<number> {
  await page.evaluate(() => {
    const first = document.querySelector<HTMLElement>(
      '[data-testid="proofreader-page"] :is(button, input, select, textarea, a[href], [tabindex]):not([tabindex="-1"]):not([disabled])',
    );
    first?.focus();
  });
  for (let count = 1; count <= 300; count++) {
    await page.keyboard.press('Tab');
    if (await focusedIsText(page)) return count;
  }
  return Infinity;
}

/** Clicks at the end of a segment's text and types there. */
async function typeAtEnd(page: Page, block: number, text: string) {
  await page.locator(`section[data-proofreader-block-index="${block}"] [data-segment-namespace]`).click();
  await page.keyboard.press('End');
  await page.keyboard.type(text);
}

describe('the keyboard on the proofreader page', () => {
  it('reaches the first text with as few Tabs past 50 paragraphs as past 2', async () => {
    const counts: number[] = [];
    for (const count of [2, 50]) {
      await storeWords(paragraphs(count));
      const page = await openProofreader();
      try {
        expect(await page.locator('section[data-proofreader-block-index]').count()).toBe(count);
        counts.push(await tabsToText(page));
        expect(await page.evaluate(() => document.activeElement?.closest('section')?.dataset.proofreaderBlockIndex)).toBe('0');
        // The gutter is one stop, just before the text; its arrows move along its buttons.
        await page.keyboard.press('Shift+Tab');
        expect(await page.evaluate(() => document.activeElement?.getAttribute('title'))).toMatch(/^Seek to /);
        await page.keyboard.press('ArrowDown');
        expect(await page.evaluate(() => document.activeElement?.getAttribute('title'))).toBe(`Seek to ${count === 2 ? '0:10' : '0:00'}`);
      } finally {
        await page.close();
      }
    }
    expect(counts[1]).toBe(counts[0]);
    await storeWords(paragraphs(2));
  });

  it('leaves a segment with Escape, and opens the palette from inside one with Ctrl+K', async () => {
    const page = await openProofreader();
    try {
      await typeAtEnd(page, 1, 'E');
      await page.keyboard.press('Escape');
      expect(await focusedIsText(page)).toBe(false);
      // The commit may draw the block anew; the block in its place has the focus.
      await expect.poll(() => page.evaluate(() => document.activeElement?.matches('section[data-proofreader-block-index="1"]') ?? false)).toBe(true);
      // Leaving commits the edit, which is saved.
      await expect.poll(storedText, { timeout: 20_000 }).toBe('word0 word1 word2 word3E');

      await page.locator('section[data-proofreader-block-index="0"] [data-segment-namespace]').click();
      await page.keyboard.press('Control+k');
      const palette = page.getByRole('dialog', { name: 'Command palette' });
      await palette.waitFor({ timeout: 5_000 });
      await page.keyboard.press('Escape');
      await expect.poll(() => palette.count()).toBe(0);
    } finally {
      await page.close();
      await storeWords(paragraphs(2));
    }
  });

  it('lets a focused volume fader take its arrows, without seeking', async () => {
    const page = await openProofreader();
    try {
      // A click on the second paragraph's text seeks to 0.2 s before it.
      await page.locator('section[data-proofreader-block-index="1"] [data-segment-namespace]').click();
      await page.keyboard.press('Escape');
      await expect.poll(() => audioTime(page), { timeout: 10_000 }).toBeGreaterThan(4);
      const before = await audioTime(page);
      const fader = page.getByRole('slider', { name: /^Volume for / }).first();
      await fader.focus();
      await page.keyboard.press('ArrowLeft');
      await page.keyboard.press('ArrowLeft');
      await expect.poll(() => fader.inputValue()).not.toBe('1');
      // A seek of 2 s would have landed by now.
      await page.waitForTimeout(300);
      expect(Math.abs((await audioTime(page)) - before)).toBeLessThan(0.05);
    } finally {
      await page.close();
    }
  });

  it.each<[string, (page: Page) => Promise<unknown>]>([
    ['another route', (page) => page.getByRole('link', { name: 'Go to transcripts list' }).click()],
    ['a reload', (page) => page.reload({ waitUntil: 'commit' })],
  ])('stores an edit typed just before %s', async (_what, leave) => {
    const page = await openProofreader();
    try {
      await typeAtEnd(page, 0, 'Z');
      await leave(page);
      await expect.poll(storedText, { timeout: 20_000 }).toBe('word0 word1Z word2 word3');
    } finally {
      await page.close();
      await storeWords(paragraphs(2));
    }
  });
});
