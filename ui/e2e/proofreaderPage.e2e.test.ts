// The proofreader page at /transcripts/:id through the browser bridge, on a
// four-channel recording imported and split by the native side, with words
// written to the record: it plays, an edit is saved to the database and
// pauses playback, the next play starts 0.35 s before the paused position,
// every tab of the tools panel opens, the palette adds a checkpoint, and a
// range is transcribed again and turned into Q&A through the inference
// stand-in.

import { randomBytes } from 'node:crypto';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { BROWSER_SAMPLE_ID } from '../transcript';
import { launchBrowser, type TestBrowser } from './browser';
import { type RunningStandIn, startInferenceStandIn } from './inferenceStandIn';
import { invokeNative as invokeNativeOn, type IsolatedHome, isolatedHome, type RunningBridge, startBridge } from './nativeBridge';
import { courtRecording, importAndSplit, type SplitRecording } from './splitFixture';
import { userSettings } from './transcribeFlow';

const REPLICATE_TOKEN = `r8_e2e${randomBytes(8).toString('hex')}`;
// The language model's answer to the Q&A request.
const QA_REPLY = 'Q.  Were you there?\nA.  Yes.';

let bridge: RunningBridge;
let browser: TestBrowser;
let home: IsolatedHome;
let split: SplitRecording;
let standIn: RunningStandIn;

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
  standIn = await startInferenceStandIn({ token: REPLICATE_TOKEN });
  await standIn.script({ statuses: ['starting', 'processing', 'succeeded'], llmOutput: QA_REPLY });
  const temp = path.join(home.root, 'tmp');
  await mkdir(temp, { recursive: true });
  bridge = await startBridge({ ...home.bridgeOptions, env: { ...home.bridgeOptions.env, KIV_INFERENCE_BASE_URL: standIn.baseUrl, TMPDIR: temp } });
  browser = await launchBrowser();
  const recording = courtRecording(media, 'court.wav', [0.5, 0.4, 0.3, 0.2], SECONDS);
  split = await importAndSplit(invokeNative, recording, () => bridge.output());
  const text = WORDS.map((word) => word.word).join(' ');
  await invokeNative('update_transcript_data', { id: split.transcriptId, fullText: text, rawJson: JSON.stringify(WORDS), renderedText: text });
  await invokeNative('update_user_settings', { settings: userSettings({ replicateToken: REPLICATE_TOKEN }) });
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await bridge?.stop();
  await standIn?.stop();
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

/** The stand-in hears its words by the uploaded file's name: script them once the upload arrives. */
async function scriptWordsForUpload(words: string[], seen: number): Promise<void> {
  const until = Date.now() + 60_000;
  while (Date.now() < until) {
    const upload = (await standIn.requests()).filter((request) => request.target === '/v1/files')[seen]?.parts[0]?.fileName;
    if (upload) {
      await standIn.script({ words: { [upload]: words } });
      return;
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`no upload reached the stand-in; the bridge printed:\n${bridge.output().slice(-4000)}`);
}

/** Selects a span of the recording by a drag over the channel waveform, as fractions of its width. */
async function selectByDrag(page: Page, from: number, to: number): Promise<void> {
  const bar = page.getByTestId('composite-waveform').first();
  const box = (await bar.boundingBox())!;
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + from * box.width, y);
  await page.mouse.down();
  await page.mouse.move(box.x + to * box.width, y, { steps: 6 });
  await page.mouse.up();
}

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
        ['Audio', 'Re-transcribe quiet channel'],
        ['TRM', 'TRM metadata is only available for .trm sources.'],
        ['Structure', 'Paragraph actions use the playhead'],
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

  it('adds a checkpoint from the command palette', async () => {
    const { page, failure } = await openProofreader();
    try {
      await page.keyboard.press('Control+k');
      const query = page.getByPlaceholder('Type a command… (e.g. checkpoint, Q&A)');
      await query.waitFor({ timeout: 5_000 }).catch(failure('no palette'));
      await query.fill('checkpoint');
      await page.getByRole('option', { name: /Add checkpoint at current time/ }).click();
      await expect
        .poll(async () => {
          const record = await invokeNative<{ checkpointsJson: string | null }>('get_transcript', { id: split.transcriptId });
          return (JSON.parse(record.checkpointsJson ?? '[]') as { id: string; time: number }[]).map((checkpoint) => checkpoint.time);
        }, { timeout: 10_000 })
        .toEqual([0]);
    } finally {
      await page.close();
    }
  });

  it('transcribes a range again and uses the new wording', async () => {
    const { page, failure } = await openProofreader();
    try {
      const before = (await standIn.requests()).filter((request) => request.target === '/v1/files').length;
      await selectByDrag(page, 0.3, 0.5);
      await page.getByRole('button', { name: 'Re-transcribe selection' }).click({ timeout: 10_000 }).catch(failure('no selection'));
      await scriptWordsForUpload(['fresh', 'wording'], before);
      const toast = page.getByTestId('alt-toast');
      await toast.waitFor({ timeout: 60_000 }).catch(failure('no alternative'));
      expect(await toast.textContent()).toContain('New transcription ready');
      const record = await invokeNative<{ selectionHistoryJson: string }>('get_transcript', { id: split.transcriptId });
      const [alt] = JSON.parse(record.selectionHistoryJson) as { range: { start: number; end: number }; source: string }[];
      expect(alt.source).toBe('mix');
      const kept = (await storedWords()).filter((word) => !(word.end > alt.range.start && word.start < alt.range.end));
      await toast.getByRole('button', { name: 'Use this wording' }).click();
      await expect.poll(async () => (await storedWords()).map((word) => word.word), { timeout: 20_000 }).toEqual(expect.arrayContaining(['fresh', 'wording']));
      // The words of the range gave way to the new ones; every other word stays.
      const fresh = new Set(['fresh', 'wording']);
      expect((await storedWords()).filter((word) => !fresh.has(word.word)).map((word) => word.word)).toEqual(kept.map((word) => word.word));
      const after = await invokeNative<{ selectionHistoryJson: string }>('get_transcript', { id: split.transcriptId });
      expect(JSON.parse(after.selectionHistoryJson)).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it('converts a range to Q&A in place from the selection menu', async () => {
    const { page, failure } = await openProofreader();
    try {
      const before = await storedWords();
      await selectByDrag(page, 0.7, 0.9);
      await page.getByRole('button', { name: 'Re-transcribe selection' }).waitFor({ timeout: 10_000 }).catch(failure('no selection'));
      await page.locator('section[data-proofreader-block-index]').first().click({ button: 'right' });
      const menu = page.getByTestId('selection-context-menu');
      await menu.waitFor({ timeout: 5_000 }).catch(failure('no selection menu'));
      await menu.getByText('Convert to Q&A (in-place)').click();
      await expect.poll(async () => (await storedWords()).map((word) => word.word), { timeout: 60_000 }).toEqual(expect.arrayContaining(['Were', 'Yes.']));
      const after = await storedWords();
      const added = after.filter((word) => word.tokenOrigin === 'user' && !before.some((old) => old.word === word.word && old.start === word.start));
      // The answer took the place of the range's words: the words before and after it stay.
      expect(after[0].word).toBe(before[0].word);
      expect(after[after.length - 1].word).toBe(before[before.length - 1].word);
      expect(added.map((word) => word.word).join(' ')).toMatch(/Q\. +Were you there\? A\. +Yes\./);
    } finally {
      await page.close();
    }
  });
});
