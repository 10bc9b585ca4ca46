// The proofreader page at /transcripts/:id through the browser bridge, on a
// four-channel recording imported and split by the native side, with words
// written to the record: it plays, an edit is saved to the database and
// pauses playback, the next play starts 0.35 s before the paused position,
// and every tab of the tools panel opens.

import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { BROWSER_SAMPLE_ID } from '../library/browserSample';
import { launchBrowser, type TestBrowser } from './browser';
import { invokeNative as invokeNativeOn, type IsolatedHome, isolatedHome, type RunningBridge, startBridge } from './nativeBridge';
import { courtRecording, importAndSplit, type SplitRecording } from './splitFixture';

let bridge: RunningBridge;
let browser: TestBrowser;
let home: IsolatedHome;
let split: SplitRecording;

const SECONDS = 12;
const invokeNative = <T>(command: string, args: Record<string, unknown> = {}) => invokeNativeOn<T>(bridge, command, args);

// Two words a second over the recording, the speaker turn and the channel changing every six words.
const WORDS = Array.from({ length: SECONDS * 2 }, (_, i) => {
  const channel = Math.floor(i / 6) % 4;
  return { word: `word${i}`, start: i * 0.5, end: i * 0.5 + 0.4, speaker: `Speaker ${channel + 1}`, channel, tokenOrigin: 'whisperx' };
});

beforeAll(async () => {
  home = await isolatedHome('kivaro-proofreader-e2e-');
  const media = path.join(home.root, 'media');
  await mkdir(media, { recursive: true });
  bridge = await startBridge(home.bridgeOptions);
  browser = await launchBrowser();
  const recording = courtRecording(media, 'court.wav', [0.5, 0.4, 0.3, 0.2], SECONDS);
  split = await importAndSplit(invokeNative, recording, () => bridge.output());
  const text = WORDS.map((word) => word.word).join(' ');
  await invokeNative('update_transcript_data', { id: split.transcriptId, fullText: text, rawJson: JSON.stringify(WORDS), renderedText: text });
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await bridge?.stop();
  await home?.remove();
});

async function openProofreader(id = split.transcriptId, gate = true): Promise<{ page: Page; failure: (what: string) => (error: unknown) => never }> {
  const page = await browser.context.newPage();
  const logs: string[] = [];
  page.on('console', (message) => logs.push(`${message.type()}: ${message.text()}`));
  page.on('pageerror', (error) => logs.push(`pageerror: ${error.message}`));
  const failure = (what: string) => (error: unknown): never => {
    throw new Error(`${what} (${String(error)}); the page logged:\n${logs.join('\n')}\nbridge output:\n${bridge.output().slice(-4000)}`);
  };
  await page.setViewportSize({ width: 1280, height: 900 });
  // The page's media keep loading after its document: the splash is what shows it is up.
  await page.goto(bridge.pageUrl(`/transcripts/${id}`), { waitUntil: 'commit' });
  await page.getByTestId('splash').waitFor({ timeout: 20_000 }).catch(failure('no splash'));
  await page.keyboard.press('Escape');
  await page.locator('section[data-proofreader-block-index]').first().waitFor({ timeout: 20_000 }).catch(failure('no transcript'));
  if (!gate) return { page, failure };
  // The split's channels carry generic labels, so the naming gate asks once per window.
  await page.getByRole('button', { name: 'Skip for now' }).click({ timeout: 10_000 }).catch(failure('no channel naming gate'));
  await expect.poll(() => page.getByRole('button', { name: 'Skip for now' }).count()).toBe(0);
  return { page, failure };
}

const audioTime = (page: Page) => page.evaluate(() => document.querySelector('audio')?.currentTime ?? Number.NaN);
const isPaused = (page: Page) => page.evaluate(() => document.querySelector('audio')?.paused ?? true);
const storedWords = async () => {
  const record = await invokeNative<{ rawJson: string }>('get_transcript', { id: split.transcriptId });
  return JSON.parse(record.rawJson) as { word: string; start: number; end: number; tokenOrigin?: string }[];
};

describe('the proofreader page', () => {
  it('serves the browser sample from the page, with its embedded MP3', async () => {
    const { page } = await openProofreader(BROWSER_SAMPLE_ID, false);
    try {
      await expect.poll(() => page.locator('section[data-proofreader-block-index]').allTextContents()).toEqual([
        expect.stringContaining('Browser sample four channels waveforms overlay'),
      ]);
      // The attached view replaces the static text: the words show once.
      expect(await page.locator('section[data-proofreader-block-index] .kiv-segment').first().textContent()).toBe('Browser sample four channels waveforms overlay');
      await expect.poll(() => page.evaluate(() => document.querySelector('audio')?.src ?? '')).toBe(`${bridge.origin}/proofreader-sample.mp3`);
    } finally {
      await page.close();
    }
  });

  it('plays, saves an edit (pausing), and plays on from 0.35 s before the pause', async () => {
    const { page, failure } = await openProofreader();
    try {
      expect(await page.locator('section[data-proofreader-block-index]').count()).toBe(4);
      await expect.poll(() => page.evaluate(() => !!document.querySelector('audio')?.src), { timeout: 20_000 }).toBe(true);

      await page.getByTestId('play-button').click();
      await expect.poll(() => audioTime(page), { timeout: 20_000 }).toBeGreaterThan(1.5);
      expect(await isPaused(page)).toBe(false);

      // An edit in the second segment: its commit saves the list.
      const editor = page.locator('section[data-proofreader-block-index="1"] .ProseMirror');
      await editor.click().catch(failure('no editor'));
      await page.keyboard.press('End');
      await page.keyboard.type('X');
      await expect.poll(async () => (await storedWords()).map((word) => word.word).includes('word11X'), { timeout: 20_000 }).toBe(true);
      await expect.poll(() => isPaused(page)).toBe(true);
      await expect.poll(() => page.getByTitle('Transcript save status').textContent()).toMatch(/^Saved \d{1,2}:\d{2}:\d{2}$/);
      const paused = await audioTime(page);

      const saved = await storedWords();
      // The segment editor re-times the segment it commits; the words of the other segments keep their times and origins.
      const untouched = (word: { word: string }) => !/^word([6-9]|1[01])X?$/.test(word.word);
      expect(saved.filter(untouched).map((word) => [word.word, word.start, word.end, word.tokenOrigin])).toEqual(
        WORDS.filter(untouched).map((word) => [word.word, word.start, word.end, 'whisperx']),
      );
      expect(saved.find((word) => word.word === 'word11X')?.tokenOrigin).toBe('user');

      // Where the element stands when it starts to play again.
      await page.evaluate(() => {
        const audio = document.querySelector('audio')!;
        audio.addEventListener('playing', () => (document.body.dataset.resumedAt = String(audio.currentTime)), { once: true });
      });
      await page.getByTestId('play-button').click();
      await expect.poll(() => page.evaluate(() => document.body.dataset.resumedAt ?? null), { timeout: 10_000 }).not.toBeNull();
      const resumed = Number(await page.evaluate(() => document.body.dataset.resumedAt));
      expect(resumed).toBeGreaterThanOrEqual(paused - 0.35 - 0.05);
      expect(resumed).toBeLessThan(paused - 0.1);
    } finally {
      await page.close();
    }
  });

  it('opens every tab of the tools panel from the navigation bar', async () => {
    const { page, failure } = await openProofreader();
    try {
      await page.getByRole('button', { name: /^Tools/ }).click().catch(failure('no tools button'));
      const dialog = page.getByRole('dialog', { name: 'Proofreader tools' });
      await dialog.waitFor();
      const expected: [string, RegExp | string][] = [
        ['Session', 'Session notes (yours)'],
        ['Audio', 'No multi-channel paths configured for boost re-transcribe.'],
        ['TRM', 'TRM metadata is only available for .trm sources.'],
        ['Structure', 'No suggested speaker splits for this transcript.'],
        ['Text cleanup', /recipe/i],
        ['Telemetry', /./],
      ];
      expect(await dialog.getByRole('tab').allTextContents()).toEqual(expected.map(([label]) => label));
      for (const [label, content] of expected) {
        await dialog.getByRole('tab', { name: label, exact: true }).click();
        await expect.poll(() => dialog.getByRole('tab', { name: label, exact: true }).getAttribute('aria-selected')).toBe('true');
        const panel = dialog.getByRole('tabpanel');
        await expect.poll(() => panel.textContent(), { timeout: 10_000 }).toMatch(content instanceof RegExp ? content : new RegExp(content.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));
      }
      await dialog.getByRole('button', { name: 'Close', exact: true }).click();
      await expect.poll(() => dialog.count()).toBe(0);
    } finally {
      await page.close();
    }
  });
});
