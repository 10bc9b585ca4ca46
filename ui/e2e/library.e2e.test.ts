// The transcript library as a new user meets it, through the browser bridge:
// records made by the native commands, the periodic refresh, imports through
// the import dialog (files handed to the window-wide drop zone with their
// paths, as the window shell does), the subtitle import and the readiness dialog.

import { execFileSync } from 'node:child_process';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, type TestBrowser } from './browser';
import { type IsolatedHome, isolatedHome, type RunningBridge, startBridge, invokeNative as invokeNativeOn } from './nativeBridge';
import { type OpenedPage, openPage } from './pages';

const artifacts = path.resolve(import.meta.dirname, '../../build/artifacts');

let bridge: RunningBridge;
let browser: TestBrowser;
let home: IsolatedHome;
let media: string;

beforeAll(async () => {
  // A home of its own, so the database starts empty and nothing leaks between runs.
  home = await isolatedHome('kivaro-library-e2e-');
  media = path.join(home.root, 'media');
  await mkdir(media, { recursive: true });
  await mkdir(artifacts, { recursive: true });
  bridge = await startBridge(home.bridgeOptions);
  browser = await launchBrowser();
}, 60_000);

afterAll(async () => {
  await browser?.close();
  await bridge?.stop();
  await home?.remove();
});

const invokeNative = <T>(command: string, args: Record<string, unknown> = {}) =>
  invokeNativeOn<T>(bridge, command, args);

function ffmpeg(args: string[]) {
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args]);
}

function sineWav(name: string, seconds = 2): string {
  const out = path.join(media, name);
  ffmpeg(['-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`, '-c:a', 'pcm_s16le', out]);
  return out;
}

// A four-channel court recording; the native side reads .trm by its content.
function courtRecording(name: string): string {
  const out = path.join(media, name);
  const inputs = [300, 500, 600, 700].flatMap((f) => ['-f', 'lavfi', '-i', `sine=frequency=${f}:duration=3`]);
  ffmpeg([...inputs, '-filter_complex', '[0][1][2][3]join=inputs=4:channel_layout=4.0[m]', '-map', '[m]', '-c:a', 'pcm_s16le', '-f', 'wav', out]);
  return out;
}

const listenOnly = (files: string[]) =>
  invokeNative<string>('process_audio_files', { request: { files, metadata: { knownSpeakers: [] }, copySourceAudioToLibrary: false } });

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

describe('the transcript library', () => {
  it('lists records made by the native commands with their badges and follows a native change within 3 s', async () => {
    const done = await listenOnly([sineWav('Arraignment.wav')]);
    await invokeNative('update_transcript_data', { id: done, fullText: 'all rise', rawJson: '[]', renderedText: 'all rise' });
    await invokeNative('update_transcript_word_counts', { id: done, initial: 2, finalCount: 2 });
    await invokeNative('update_transcript_status', { id: done, status: 'COMPLETED' });
    const failed = await listenOnly([sineWav('Bail hearing.wav')]);
    await invokeNative('update_transcript_status', { id: failed, status: 'ERROR' });

    const opened = await openLibrary();
    const { page, failure } = opened;
    try {
      await row(page, 'Arraignment.wav').getByTestId('status-badge').filter({ hasText: 'Ready' }).waitFor({ timeout: 10_000 }).catch(failure('no Ready row', bridge));
      expect(await row(page, 'Arraignment.wav').getByTestId('words-cell').textContent()).toBe('2');
      expect(await row(page, 'Arraignment.wav').getByTestId('source-format-badge').textContent()).toBe('Audio (WAV)');
      expect(await row(page, 'Bail hearing.wav').getByTestId('status-badge').textContent()).toBe('Error');
      expect(await page.getByTestId('counter-total').textContent()).toContain('2');
      expect(await page.getByTestId('counter-errors').textContent()).toContain('1');

      await invokeNative('update_transcript_status', { id: failed, status: 'COMPLETED' });
      const changedAt = Date.now();
      await row(page, 'Bail hearing.wav').getByTestId('status-badge').filter({ hasText: 'Ready' }).waitFor({ timeout: 3_500 }).catch(failure('no refresh after the native change', bridge));
      expect(Date.now() - changedAt).toBeLessThan(3_500);
      await page.screenshot({ path: path.join(artifacts, 'library-list.png'), fullPage: true });
    } finally {
      await page.close();
    }
  }, 60_000);

  it('imports a WAV and a four-channel TRM as listen-only through the dialog, with their format badges', async () => {
    const wav = sineWav('Plea.wav');
    const trm = courtRecording('Trial day 1.trm');
    const { page, failure } = await openLibrary();
    try {
      for (const file of [wav, trm]) {
        await dropFiles(page, [file]);
        const dialog = page.getByRole('dialog', { name: 'How would you like to process?' });
        await dialog.waitFor({ timeout: 5_000 }).catch(failure(`no import dialog for ${file}`, bridge));
        if (file === trm) {
          expect(await dialog.textContent()).toContain('TRM 4-channel file detected.');
          await page.screenshot({ path: path.join(artifacts, 'import-dialog-trm.png') });
        }
        await dialog.getByRole('button', { name: /Listen only/ }).click({ timeout: 5_000 }).catch(async (error) => {
          throw new Error(`${String(error)}\n${await page.locator('[role=dialog]').evaluateAll((all) => all.map((d) => d.outerHTML).join('\n'))}`);
        });
        await dialog.waitFor({ state: 'detached', timeout: 5_000 });
      }
      await row(page, 'Plea.wav').getByTestId('source-format-badge').waitFor({ timeout: 10_000 }).catch(failure('no WAV row', bridge));
      await row(page, 'Trial day 1.trm').getByTestId('source-format-badge').waitFor({ timeout: 10_000 }).catch(failure('no TRM row', bridge));
      expect(await row(page, 'Plea.wav').getByTestId('source-format-badge').textContent()).toBe('Audio (WAV)');
      expect(await row(page, 'Trial day 1.trm').getByTestId('source-format-badge').textContent()).toBe('TRM (4ch)');
      // Listen-only imports stay in the audio stage.
      expect(await row(page, 'Plea.wav').getByTestId('status-badge').textContent()).toBe('Audio cleaning');
      const records = await invokeNative<Array<{ filename: string; status: string }>>('get_all_transcripts');
      expect(records.filter((r) => ['Plea.wav', 'Trial day 1.trm'].includes(r.filename)).map((r) => r.status)).toEqual(['AUDIO_ONLY', 'AUDIO_ONLY']);
    } finally {
      await page.close();
    }
  }, 90_000);

  it('offers Upload Files the dialog without paths and says the bridge has no file chooser', async () => {
    const { page, failure } = await openLibrary();
    try {
      await page.getByRole('button', { name: 'Upload Files' }).click();
      const dialog = page.getByRole('dialog', { name: 'How would you like to process?' });
      await dialog.waitFor({ timeout: 5_000 }).catch(failure('no import dialog', bridge));
      expect(await dialog.getByRole('button', { name: /Import with subtitles/ }).count()).toBe(0);
      await dialog.getByRole('button', { name: /channel volume boost/ }).click();
      await page.screenshot({ path: path.join(artifacts, 'import-dialog-upload.png') });
      await dialog.getByRole('button', { name: /Listen only/ }).click();
      await page.getByRole('status').filter({ hasText: 'File dialogs are not available in the browser bridge' }).waitFor({ timeout: 5_000 })
        .catch(failure('no chooser message', bridge));
    } finally {
      await page.close();
    }
  });

  it('imports an audio file with its SRT and shows the count of words', async () => {
    const audio = sineWav('Sentencing.wav', 6);
    const srt = path.join(media, 'Sentencing.srt');
    await writeFile(srt, '1\n00:00:00,500 --> 00:00:02,000\nThe court will now\n\n2\n00:00:02,500 --> 00:00:04,000\nhear the <b>sentence</b>.\nPlease rise.\n');
    const { page, failure } = await openLibrary();
    try {
      await dropFiles(page, [audio, srt]);
      const dialog = page.getByRole('dialog', { name: 'How would you like to process?' });
      await dialog.waitFor({ timeout: 5_000 }).catch(failure('no import dialog', bridge));
      expect(await dialog.textContent()).toContain('Joining 2 files into one transcript.');
      await page.screenshot({ path: path.join(artifacts, 'import-dialog-subtitles.png') });
      await dialog.getByRole('button', { name: /Import with subtitles/ }).click();
      const sentencing = row(page, 'Sentencing.wav');
      await sentencing.getByTestId('status-badge').filter({ hasText: 'Ready' }).waitFor({ timeout: 10_000 }).catch(failure('no completed subtitle import', bridge));
      expect(await sentencing.getByTestId('words-cell').textContent()).toBe('9');
    } finally {
      await page.close();
    }
  }, 60_000);

  it('marks a recording the probe cannot read as failed and shows why on its row', async () => {
    const broken = path.join(media, 'Broken hearing.wav');
    await writeFile(broken, 'this is not a recording');
    await listenOnly([broken]);
    const { page, failure } = await openLibrary();
    try {
      const failed = row(page, 'Broken hearing.wav');
      await failed.getByTestId('status-badge').filter({ hasText: 'Error' }).waitFor({ timeout: 10_000 }).catch(failure('no Error row', bridge));
      expect(await failed.getByTestId('row-error').textContent()).toContain('Invalid data');
    } finally {
      await page.close();
    }
  }, 60_000);

  it('asks before deleting, and deletes once the answer is OK', async () => {
    const id = await listenOnly([sineWav('Deposition.wav')]);
    const { page, failure } = await openLibrary();
    try {
      const deposition = row(page, 'Deposition.wav');
      await deposition.waitFor({ timeout: 10_000 }).catch(failure('no row', bridge));
      const questions: string[] = [];
      page.once('dialog', (dialog) => {
        questions.push(dialog.message());
        void dialog.accept();
      });
      await deposition.getByRole('button', { name: 'More' }).click();
      await page.getByRole('menuitem', { name: 'Delete' }).click();
      await deposition.waitFor({ state: 'detached', timeout: 5_000 }).catch(failure('the row stayed after the delete', bridge));
      expect(questions).toEqual(['Delete “Deposition.wav” from the library? This cannot be undone.']);
      expect(await invokeNative('get_transcript', { id })).toBeNull();
    } finally {
      await page.close();
    }
  }, 60_000);

  it('shows the readiness dialog for a transcript without waveform peaks', async () => {
    const id = await listenOnly([sineWav('Motion.wav')]);
    // No text yet: the record is not ready whether or not its peaks get computed meanwhile.
    expect(await invokeNative<{ fullText: string | null } | null>('get_transcript', { id })).toMatchObject({ fullText: null });
    const { page, failure } = await openLibrary();
    try {
      await row(page, 'Motion.wav').getByRole('button', { name: 'Open' }).click();
      const dialog = page.getByRole('dialog', { name: 'Preparing transcript for proofreading…' });
      await dialog.waitFor({ timeout: 10_000 }).catch(failure('no readiness dialog', bridge));
      expect(await dialog.textContent()).toContain('Transcript text');
      expect(await dialog.getByText('Activity (this screen)').count()).toBe(1);
      await page.screenshot({ path: path.join(artifacts, 'readiness-dialog.png') });
      await dialog.getByRole('button', { name: 'Cancel' }).click();
      await dialog.waitFor({ state: 'detached', timeout: 5_000 });
      expect(new URL(page.url()).pathname).toBe('/transcripts');
    } finally {
      await page.close();
    }
  }, 60_000);
});
