// Transcripts that come from files, through the browser bridge: an audio file
// dropped with its `.kiv.json` data file beside it, opened through the import
// dialog, and a `.kiv` package exported by the native command and opened
// through the library's own flow. The bridge's test dialogs save into a
// folder of this run and choose the exported package when asked for files.

import { execFileSync } from 'node:child_process';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, type TestBrowser } from './browser';
import { type IsolatedHome, isolatedHome, type RunningBridge, startBridge, invokeNative as invokeNativeOn } from './nativeBridge';
import { type OpenedPage, openPage } from './pages';

let bridge: RunningBridge;
let browser: TestBrowser;
let home: IsolatedHome;
let media: string;
let exports: string;

beforeAll(async () => {
  home = await isolatedHome('kivaro-package-e2e-');
  media = path.join(home.root, 'media');
  exports = path.join(home.root, 'exports');
  await mkdir(media, { recursive: true });
  await mkdir(exports, { recursive: true });
  const options = home.bridgeOptions;
  bridge = await startBridge({
    ...options,
    args: ['--bridge', '--port', '0', '--test-dialog-folder', exports, '--test-open-path', path.join(exports, 'Sentencing.kiv')],
  });
  browser = await launchBrowser();
}, 60_000);

afterAll(async () => {
  await browser?.close();
  await bridge?.stop();
  await home?.remove();
});

const invokeNative = <T>(command: string, args: Record<string, unknown> = {}) => invokeNativeOn<T>(bridge, command, args);

function sineWav(name: string, seconds = 2): string {
  const out = path.join(media, name);
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`, '-c:a', 'pcm_s16le', out]);
  return out;
}

interface Record_ {
  id: string;
  filename: string;
  status: string;
  fullText: string | null;
  sourceFilePath: string | null;
}

async function openLibrary(): Promise<OpenedPage> {
  const opened = await openPage(browser, bridge.pageUrl('/transcripts'));
  const { page, failure } = opened;
  await page.getByTestId('splash').waitFor({ timeout: 20_000 }).catch(() => {});
  await page.keyboard.press('Escape');
  await page.getByRole('heading', { name: 'Transcripts', level: 1 }).waitFor({ timeout: 15_000 }).catch(failure('no library', bridge));
  return opened;
}

const row = (page: Page, filename: string) => page.getByTestId('transcript-row').filter({ hasText: filename });

// What the window shell does with a native drop: hand the page the files with their full paths.
async function dropFiles(page: Page, paths: string[]) {
  await page.evaluate((dropped) => {
    const data = new DataTransfer();
    for (const full of dropped) {
      const file = new File([''], full.split('/').pop() ?? full);
      Object.defineProperty(file, 'path', { value: full });
      data.items.add(file);
    }
    window.dispatchEvent(new DragEvent('dragenter', { dataTransfer: data, bubbles: true, cancelable: true }));
    window.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
  }, paths);
}

async function records(): Promise<Record_[]> {
  return invokeNative<Record_[]>('get_all_transcripts');
}

describe('transcripts from files', () => {
  it('opens a dropped audio file with the data file beside it through the import dialog', async () => {
    const audio = sineWav('Plea hearing.wav');
    await writeFile(
      path.join(media, 'Plea hearing.kiv.json'),
      JSON.stringify({
        version: 2,
        audioPath: '/somewhere/else.wav',
        words: [
          { word: 'How', start: 0.1, end: 0.3, speaker: 'SPEAKER_00' },
          { word: 'do', start: 0.3, end: 0.4, speaker: 'SPEAKER_00' },
          { word: 'you', start: 0.4, end: 0.5, speaker: 'SPEAKER_00' },
          { word: 'plead?', start: 0.5, end: 0.9, speaker: 'SPEAKER_00' },
        ],
        paragraphs: [{ speaker: 'SPEAKER_00', start: 0.1, end: 0.9 }],
        reviewerStatus: 'IN_REVIEW',
      }),
    );
    const { page, failure } = await openLibrary();
    try {
      await dropFiles(page, [audio]);
      const dialog = page.getByRole('dialog', { name: 'How would you like to process?' });
      await dialog.waitFor({ timeout: 5_000 }).catch(failure('no import dialog', bridge));
      await dialog.getByRole('button', { name: /Open with existing transcript/ }).click({ timeout: 10_000 }).catch(failure('no data-file choice', bridge));
      await dialog.waitFor({ state: 'detached', timeout: 5_000 });
      await row(page, 'Plea hearing.wav').getByTestId('words-cell').filter({ hasText: '4' }).waitFor({ timeout: 10_000 }).catch(failure('no row with 4 words', bridge));
      const made = (await records()).find((r) => r.filename === 'Plea hearing.wav');
      expect(made).toMatchObject({ status: 'COMPLETED', fullText: 'How do you plead?', sourceFilePath: audio });
    } finally {
      await page.close();
    }
  }, 60_000);

  it("opens an exported package through the library's flow", async () => {
    const audio = sineWav('Sentencing.wav');
    const id = await invokeNative<string>('process_audio_files', { request: { files: [audio], metadata: { knownSpeakers: [] } } });
    const words = [
      { word: 'The', start: 0.1, end: 0.2 },
      { word: 'court', start: 0.2, end: 0.5 },
      { word: 'rises.', start: 0.5, end: 0.9 },
    ];
    await invokeNative('update_transcript_data', { id, fullText: 'The court rises.', rawJson: JSON.stringify(words), renderedText: 'The court rises.' });
    await invokeNative('update_transcript_word_counts', { id, initial: 3, finalCount: 3 });
    await invokeNative('update_transcript_status', { id, status: 'COMPLETED' });
    const written = await invokeNative<string>('export_transcript_to_kiv_package', { transcriptId: id });
    expect(written).toBe(path.join(exports, 'Sentencing.kiv'));
    await invokeNative('delete_transcript', { id });

    const { page, failure } = await openLibrary();
    try {
      await page.getByRole('button', { name: /Upload Files/ }).click();
      const dialog = page.getByRole('dialog', { name: 'How would you like to process?' });
      await dialog.getByRole('button', { name: /Open with existing transcript/ }).click({ timeout: 10_000 }).catch(failure('no open choice', bridge));
      await row(page, 'Sentencing.wav').waitFor({ timeout: 15_000 }).catch(failure('no row for the opened package', bridge));
      const made = (await records()).find((r) => r.filename === 'Sentencing.wav');
      expect(made).toMatchObject({ status: 'COMPLETED', fullText: 'The court rises.' });
      expect(made?.sourceFilePath).toBe(path.join(exports, '.Sentencing_kiv_assets', 'Sentencing.wav'));
      await row(page, 'Sentencing.wav').getByTestId('status-badge').filter({ hasText: 'Ready' }).waitFor({ timeout: 10_000 }).catch(failure('the row is not ready', bridge));
    } finally {
      await page.close();
    }
  }, 60_000);
});
