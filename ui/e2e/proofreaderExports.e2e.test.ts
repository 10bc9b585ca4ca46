// The proofreader's header and export menu, its text clean-up and its
// reference comparison, on the harness page over a transcript made through the
// native commands. The bridge's test dialogs save into a folder of this run,
// so every export lands there and is read back: subtitles by our own readers,
// the document as a ZIP archive, the package by opening it again.

import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import type { Dialog, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { parseSrt, parseVtt } from '../transcript';
import { launchBrowser, type TestBrowser } from './browser';
import { pieceUrl, testPagesDir } from './harness/testPages';
import { type IsolatedHome, isolatedHome, type RunningBridge, startBridge, invokeNative as invokeNativeOn } from './nativeBridge';

let bridge: RunningBridge;
let browser: TestBrowser;
let home: IsolatedHome;
let exports: string;
let transcriptId: string;
let recording: string;

// The file name holds characters a file name may not, so the export base is "R v Smith_ plea_".
const FILE_NAME = 'R v Smith: plea?.wav';
const BASE = 'R v Smith_ plea_';

const WORDS = [
  { word: 'All', start: 0.2, end: 0.5, speaker: 'SPEAKER_00' },
  { word: 'rise', start: 0.5, end: 0.9, speaker: 'SPEAKER_00' },
  { word: '.', start: 0.9, end: 1.0, speaker: 'SPEAKER_00' },
  { word: 'Your', start: 1.4, end: 1.7, speaker: 'SPEAKER_01' },
  { word: 'honor', start: 1.7, end: 2.2, speaker: 'SPEAKER_01' },
];

// Past the preview's debounce, so the runaway step is under way.
const PREVIEW_START_MS = 800;

const invokeNative = <T>(command: string, args: Record<string, unknown> = {}) => invokeNativeOn<T>(bridge, command, args);

beforeAll(async () => {
  if (!existsSync(path.join(testPagesDir(), 'index.html'))) {
    throw new Error(`No harness build in ${testPagesDir()}: run "npm run build:harness" (or set KIVARO_TEST_PAGES)`);
  }
  home = await isolatedHome('kivaro-exports-e2e-');
  const media = path.join(home.root, 'media');
  exports = path.join(home.root, 'exports');
  await mkdir(media, { recursive: true });
  await mkdir(exports, { recursive: true });
  recording = path.join(media, FILE_NAME);
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=3', '-c:a', 'pcm_s16le', recording]);
  // The reference beside the recording, by the ".debug.txt" convention.
  await writeFile(path.join(media, 'R v Smith: plea?.debug.txt'), 'SPEAKER_00: All rise.\nSPEAKER_01: Your Honour.\n');
  bridge = await startBridge({
    ...home.bridgeOptions,
    args: ['--bridge', '--port', '0', '--test-pages', testPagesDir(), '--test-dialog-folder', exports],
  });
  browser = await launchBrowser();
  transcriptId = await invokeNative<string>('process_audio_files', {
    request: { files: [recording], metadata: { knownSpeakers: [] }, copySourceAudioToLibrary: false },
  });
  const text = WORDS.map((w) => w.word).join(' ');
  await invokeNative('update_transcript_data', { id: transcriptId, fullText: text, rawJson: JSON.stringify(WORDS), renderedText: text });
}, 60_000);

afterAll(async () => {
  await browser?.close();
  await bridge?.stop();
  await home?.remove();
});

interface Mounted {
  page: Page;
  /** The texts of the window's alerts and confirmations, in order; confirmations are declined. */
  dialogs: string[];
  failure(what: string): (error: unknown) => never;
}

async function mount(): Promise<Mounted> {
  const page = await browser.context.newPage();
  const logs: string[] = [];
  const dialogs: string[] = [];
  page.on('console', (message) => logs.push(`${message.type()}: ${message.text()}`));
  page.on('pageerror', (error) => logs.push(`pageerror: ${error.message}`));
  page.on('dialog', (dialog: Dialog) => {
    dialogs.push(dialog.message());
    void (dialog.type() === 'confirm' ? dialog.dismiss() : dialog.accept());
  });
  await page.goto(pieceUrl(bridge, 'ProofreaderTools', { transcriptId }));
  const failure = (what: string) => (error: unknown) => {
    throw new Error(
      `${what} (${String(error)}); the window's dialogs so far: ${JSON.stringify(dialogs)}; the page logged:\n${logs.join('\n')}\nbridge output:\n${bridge.output()}`,
    );
  };
  await page.getByTestId('proofreader-tools-piece').waitFor({ timeout: 20_000 }).catch(failure('no piece'));
  return { page, dialogs, failure };
}

async function choose(page: Page, ...labels: string[]) {
  await page.getByRole('button', { name: 'Export', exact: true }).click();
  for (const label of labels) await page.getByRole('menuitem', { name: label, exact: true }).click();
}

const exported = (name: string) => readFile(path.join(exports, name), 'utf8');

describe('the proofreader header and exports', () => {
  it('shows the record in the header and writes every export where the dialog answers', async () => {
    const { page, dialogs, failure } = await mount();
    try {
      await expect.poll(() => page.getByTestId('header-title').textContent()).toBe(FILE_NAME);
      expect(await page.getByTestId('header-status').textContent()).toBe('AUDIO ONLY');

      await choose(page, 'Subtitles', 'Export .srt');
      await expect.poll(() => existsSync(path.join(exports, `${BASE}.srt`)), { timeout: 10_000 }).toBe(true);
      const srt = await exported(`${BASE}.srt`);
      expect(parseSrt(srt)).toEqual([
        { start: 0.2, end: 1, text: 'SPEAKER_00: All rise.' },
        { start: 1.4, end: 2.2, text: 'SPEAKER_01: Your honor' },
      ]);

      await choose(page, 'Subtitles', 'Export .vtt');
      await expect.poll(() => existsSync(path.join(exports, `${BASE}.vtt`)), { timeout: 10_000 }).toBe(true);
      expect(parseVtt(await exported(`${BASE}.vtt`))).toEqual(parseSrt(srt));

      await choose(page, 'Export Speakers .txt');
      await expect.poll(() => existsSync(path.join(exports, `${BASE}_speakers.txt`)), { timeout: 10_000 }).toBe(true);
      expect(await exported(`${BASE}_speakers.txt`)).toBe('SPEAKER_00: All rise .\nSPEAKER_01: Your honor');
      await expect.poll(() => dialogs).toEqual(['SRT saved.\n\nOpen it now?', 'VTT saved.\n\nOpen it now?', 'Speakers .txt saved.\n\nOpen it now?']);

      await choose(page, 'Subtitles', 'VLC + Word (.srt + .docx)');
      const docx = path.join(exports, `${BASE}.docx`);
      await expect.poll(() => dialogs.length, { timeout: 10_000 }).toBe(4);
      expect(dialogs[3]).toBe(
        `Compatibility export saved.\n\nVLC subtitle:\n${path.join(exports, `${BASE}.srt`)}\n\nWord document:\n${docx}\n\nTip: keep subtitle + audio in the same folder/base name for easiest VLC auto-detection.`,
      );
      const entries = execFileSync('python3', ['-c', 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); z.testzip(); print("\\n".join(z.namelist())); print(z.read("word/document.xml").decode())', docx], { encoding: 'utf8' });
      expect(entries.split('\n').slice(0, 4)).toEqual(['[Content_Types].xml', '_rels/.rels', 'word/_rels/document.xml.rels', 'word/document.xml']);
      expect(entries).toContain('<w:t xml:space="preserve">SPEAKER_00: All rise .</w:t>');

      await choose(page, 'Export .kiv package…');
      await expect.poll(() => dialogs.length, { timeout: 20_000 }).toBe(5);
      const saved = dialogs[4].match(/^Saved portable \.kiv package:\n(.+)$/)?.[1];
      expect(saved && existsSync(saved)).toBe(true);
      const reopened = await invokeNative<string>('open_transcript_from_kiv_package', { kivPath: saved });
      const record = await invokeNative<{ fullText: string }>('get_transcript', { id: reopened });
      expect(record.fullText).toBe('All rise . Your honor');
    } catch (error) {
      failure('an export failed')(error);
    } finally {
      await page.close();
    }
  }, 90_000);

  it('copies the formatted text to the clipboard', async () => {
    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: bridge.origin });
    const { page, dialogs } = await mount();
    try {
      await choose(page, 'Copy formatted text');
      await expect.poll(() => dialogs).toEqual(['Copied export text to clipboard']);
      expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('SPEAKER_00: All rise .\nSPEAKER_01: Your honor');
    } finally {
      await page.close();
    }
  }, 60_000);
});

describe('the clean-up and the reference comparison', () => {
  it('compares the conventional reference by lines, then cleans the words up and the difference follows', async () => {
    const { page, failure } = await mount();
    try {
      await page.getByLabel('App output:').selectOption('exportFormatted');
      const diff = page.getByTestId('reference-diff');
      await diff.locator('[data-change]').first().waitFor({ timeout: 10_000 }).catch(failure('no difference'));
      expect(await page.getByText(/^Reference: /).textContent()).toBe(`Reference: ${recording.replace(/\.wav$/, '.debug.txt')}`);
      expect(await diff.locator('[data-change="removed"]').allTextContents()).toEqual(['SPEAKER_00: All rise.\nSPEAKER_01: Your Honour.\n']);
      expect(await diff.locator('[data-change="added"]').allTextContents()).toEqual(['SPEAKER_00: All rise .\nSPEAKER_01: Your honor']);

      // "Tidy whitespace" joins the full stop to its word, and the difference follows the new words.
      await page.getByRole('button', { name: 'Apply recipe' }).click();
      await expect.poll(() => page.getByTestId('proofreader-tools-piece').getAttribute('data-words')).toBe(JSON.stringify(['All', 'rise.', 'Your', 'honor']));
      await expect.poll(async () => (await diff.locator('[data-change="added"]').allTextContents()).join(''), { timeout: 10_000 }).toContain('All rise.');
    } finally {
      await page.close();
    }
  }, 60_000);

  it('ends a runaway pattern in its worker while the page stays responsive and the other steps run', async () => {
    const { page } = await mount();
    try {
      await page.getByRole('button', { name: 'New' }).click();
      await page.getByLabel('Pattern').fill('honor');
      await page.getByLabel('Replacement (supports $1)').fill('Honour');
      await page.getByRole('button', { name: 'Add step' }).click();
      // Nested repeats over the whole text: more ways to split it than any limit allows.
      await page.getByLabel('Pattern').nth(1).fill('((.+)+)+\\d');
      await page.getByRole('button', { name: 'Add step' }).click();
      await page.getByLabel('Pattern').nth(2).fill('All');
      await page.getByLabel('Replacement (supports $1)').nth(2).fill('ALL');
      await page.getByRole('button', { name: 'Save recipe' }).click();
      // While the runaway step runs in its worker, the page answers at once.
      await page.waitForTimeout(PREVIEW_START_MS);
      expect(await page.evaluate(() => new Promise<number>((resolve) => { const t = performance.now(); setTimeout(() => resolve(performance.now() - t), 0); }))).toBeLessThan(1000);
      const steps = page.getByRole('list', { name: 'Steps' });
      // The first and third steps still count.
      await expect.poll(() => steps.getByRole('listitem').allTextContents(), { timeout: 15_000 }).toEqual([
        expect.stringContaining('1 match'),
        expect.stringContaining('Pattern took too long'),
        expect.stringContaining('1 match'),
      ]);
      await page.getByRole('button', { name: 'Apply recipe' }).click();
      await expect.poll(() => page.getByTestId('proofreader-tools-piece').getAttribute('data-words'), { timeout: 15_000 }).toBe(JSON.stringify(['ALL', 'rise', '.', 'Your', 'Honour']));
    } finally {
      await page.close();
    }
  }, 60_000);
});
