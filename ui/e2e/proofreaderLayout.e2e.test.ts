// The proofreader page at /transcripts/:id through the browser bridge, in a
// large and a small window, over a four-channel recording with a long file
// name: the channel-naming gate fits the window and closes by mouse, the
// header's facts never cover a header button, and every entry of the Export
// menu takes a real mouse click (nothing else lies over it) and runs.

import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import type { Dialog, Locator, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, type TestBrowser } from './browser';
import { invokeNative as invokeNativeOn, type IsolatedHome, isolatedHome, type RunningBridge, startBridge } from './nativeBridge';
import { namingGateKey } from '../editor/document/speakerOps';
import { courtRecording, importAndSplit } from './splitFixture';

let bridge: RunningBridge;
let browser: TestBrowser;
let home: IsolatedHome;
let transcriptId: string;

const FILE_NAME = 'Regina v Smith and Jones Crown Court at Manchester sentencing hearing day three afternoon session.wav';
const SECONDS = 6;
const WORDS = Array.from({ length: SECONDS * 2 }, (_, i) => {
  const channel = Math.floor(i / 3) % 4;
  return { word: `word${i}`, start: i * 0.5, end: i * 0.5 + 0.4, speaker: `Speaker ${channel + 1}`, channel };
});

const invokeNative = <T>(command: string, args: Record<string, unknown> = {}) => invokeNativeOn<T>(bridge, command, args);

beforeAll(async () => {
  home = await isolatedHome('kivaro-proofreader-layout-e2e-');
  const media = path.join(home.root, 'media');
  const exports = path.join(home.root, 'exports');
  await mkdir(media, { recursive: true });
  await mkdir(exports, { recursive: true });
  bridge = await startBridge({ ...home.bridgeOptions, args: ['--bridge', '--port', '0', '--test-dialog-folder', exports] });
  browser = await launchBrowser();
  const recording = courtRecording(media, FILE_NAME, [0.5, 0.4, 0.3, 0.2], SECONDS);
  ({ transcriptId } = await importAndSplit(invokeNative, recording, () => bridge.output()));
  const text = WORDS.map((word) => word.word).join(' ');
  await invokeNative('update_transcript_data', { id: transcriptId, fullText: text, rawJson: JSON.stringify(WORDS), renderedText: text });
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: bridge.origin });
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await bridge?.stop();
  await home?.remove();
});

interface Opened {
  page: Page;
  /** The window's alerts and confirmations, in order; confirmations are declined. */
  dialogs: string[];
  failure(what: string): (error: unknown) => never;
}

/** The page at the given window size; `gate` false passes the channel-naming gate for this window beforehand. */
async function openProofreader(width: number, height: number, gate = true): Promise<Opened> {
  const page = await browser.context.newPage();
  if (!gate) await page.addInitScript((key) => sessionStorage.setItem(key, '1'), namingGateKey(transcriptId));
  const logs: string[] = [];
  const dialogs: string[] = [];
  page.on('console', (message) => logs.push(`${message.type()}: ${message.text()}`));
  page.on('pageerror', (error) => logs.push(`pageerror: ${error.message}`));
  page.on('dialog', (dialog: Dialog) => {
    dialogs.push(dialog.message());
    void (dialog.type() === 'confirm' ? dialog.dismiss() : dialog.accept());
  });
  const failure = (what: string) => (error: unknown): never => {
    throw new Error(`${what} (${String(error)}); the window's dialogs: ${JSON.stringify(dialogs)}; the page logged:\n${logs.join('\n')}\nbridge output:\n${bridge.output().slice(-4000)}`);
  };
  await page.setViewportSize({ width, height });
  await page.goto(bridge.pageUrl(`/transcripts/${transcriptId}`), { waitUntil: 'commit' });
  await page.getByTestId('splash').waitFor({ timeout: 20_000 }).catch(failure('no splash'));
  await page.keyboard.press('Escape');
  await page.locator('section[data-proofreader-block-index]').first().waitFor({ timeout: 20_000 }).catch(failure('no transcript'));
  return { page, dialogs, failure };
}

interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

const overlaps = (a: Box, b: Box) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

/** Whether the element itself (or something inside it) is what a click at its centre lands on. */
const hitAtCentre = (target: Locator) =>
  target.evaluate((element) => {
    const box = element.getBoundingClientRect();
    const hit = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
    return hit !== null && element.contains(hit);
  });

/** A real click at the element's centre, after checking that nothing else lies there. */
async function clickAtCentre(page: Page, target: Locator, what: string): Promise<void> {
  const box = await target.boundingBox();
  if (!box) throw new Error(`${what} is not shown`);
  expect(await hitAtCentre(target), `${what} lies under something else`).toBe(true);
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
}

const SIZES: [number, number][] = [
  [1400, 900],
  [800, 600],
];

describe('the proofreader page in a large and a small window', () => {
  it.each(SIZES)('at %ix%i the channel-naming gate fits the window and both its buttons are within reach; one closes it', async (width, height) => {
    const { page, failure } = await openProofreader(width, height);
    try {
      const gate = page.getByRole('dialog', { name: 'Name each channel' });
      await gate.waitFor({ timeout: 10_000 }).catch(failure('no channel naming gate'));
      for (const name of ['Continue proofreading', 'Skip for now']) {
        const box = (await gate.getByRole('button', { name }).boundingBox())!;
        expect(box.y, name).toBeGreaterThanOrEqual(0);
        expect(box.y + box.height, name).toBeLessThanOrEqual(height);
        expect(box.x + box.width, name).toBeLessThanOrEqual(width);
      }
      await clickAtCentre(page, gate.getByRole('button', { name: 'Skip for now' }), '"Skip for now"');
      await gate.waitFor({ state: 'detached', timeout: 5_000 });
    } finally {
      await page.close();
    }
  }, 60_000);

  it.each(SIZES)('at %ix%i no header fact covers a header button, and the long title gives way with its whole text as tooltip', async (width, height) => {
    const { page } = await openProofreader(width, height, false);
    try {
      const header = page.locator('[data-app-navbar]');
      await header.getByRole('button', { name: 'Export' }).waitFor();
      const title = header.getByTitle(FILE_NAME, { exact: true });
      // Once the first title has turned away and the file name has turned in.
      await expect.poll(() => title.textContent()).toBe(FILE_NAME);

      const chips = await header.getByTestId('navbar-chips').locator('[title]').all();
      const buttons = await header.locator('button, a').all();
      expect(buttons.length).toBeGreaterThanOrEqual(6);
      for (const button of buttons) {
        const name = (await button.getAttribute('title')) ?? (await button.textContent());
        const box = (await button.boundingBox())!;
        expect(box.x + box.width, `${name} inside the window`).toBeLessThanOrEqual(width);
        expect(await hitAtCentre(button), `${name} is covered`).toBe(true);
        for (const chip of chips) {
          const shown = await chip.boundingBox();
          if (shown) expect(overlaps(shown, box), `${await chip.getAttribute('title')} over ${name}`).toBe(false);
        }
      }

      // Too long for the room beside the buttons at either size: cut short with an ellipsis.
      const cut = await title.evaluate((chip) =>
        Array.from(chip.querySelectorAll('*')).some((text) => getComputedStyle(text).textOverflow === 'ellipsis' && text.scrollWidth > text.clientWidth),
      );
      expect(cut).toBe(true);
    } finally {
      await page.close();
    }
  }, 60_000);

  it.each(SIZES)('at %ix%i every Export entry takes a real mouse click and runs', async (width, height) => {
    const { page, dialogs, failure } = await openProofreader(width, height, false);
    try {
      const exportButton = page.locator('[data-app-navbar]').getByRole('button', { name: 'Export' });
      const entries: [string[], RegExp][] = [
        [['Copy formatted text'], /^Copied export text to clipboard$/],
        [['Export Speakers .txt'], /^Speakers \.txt saved\.\n\nOpen it now\?$/],
        [['Subtitles', 'Export .srt'], /^SRT saved\.\n\nOpen it now\?$/],
        [['Subtitles', 'Export .vtt'], /^VTT saved\.\n\nOpen it now\?$/],
        [['Subtitles', 'VLC + Word (.srt + .docx)'], /^Compatibility export saved\./],
        [['Export .kiv package…'], /^Saved portable \.kiv package:\n/],
      ];
      for (const [labels, answer] of entries) {
        const seen = dialogs.length;
        await clickAtCentre(page, exportButton, 'the Export button');
        for (const label of labels) {
          await clickAtCentre(page, page.getByRole('menu', { name: 'Export' }).getByRole('menuitem', { name: label, exact: true }), `"${label}"`);
        }
        await expect.poll(() => dialogs.length, { timeout: 20_000, message: labels.join(' > ') }).toBe(seen + 1);
        expect(dialogs[seen]).toMatch(answer);
        expect(await page.getByRole('menu', { name: 'Export' }).count()).toBe(0);
      }
    } catch (error) {
      failure('an export entry did not run')(error);
    } finally {
      await page.close();
    }
  }, 120_000);
});
