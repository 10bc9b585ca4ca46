// The proofreader of what cannot be proofread as usual, through the browser
// bridge: a transcript whose recording was deleted after it was read (the
// local file server answers 404, the media element fails), and a transcript
// whose run failed before it wrote any words, opened from the library.

import { execFileSync } from 'node:child_process';
import { mkdir, rm } from 'node:fs/promises';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, type TestBrowser } from './browser';
import { invokeNative as invokeNativeOn, type IsolatedHome, isolatedHome, type RunningBridge, startBridge } from './nativeBridge';
import { type OpenedPage, openPage } from './pages';

let bridge: RunningBridge;
let browser: TestBrowser;
let home: IsolatedHome;
let media: string;

const invokeNative = <T>(command: string, args: Record<string, unknown> = {}) => invokeNativeOn<T>(bridge, command, args);

beforeAll(async () => {
  home = await isolatedHome('kivaro-proofreader-failures-e2e-');
  media = path.join(home.root, 'media');
  await mkdir(media, { recursive: true });
  bridge = await startBridge(home.bridgeOptions);
  browser = await launchBrowser();
}, 60_000);

afterAll(async () => {
  await browser?.close();
  await bridge?.stop();
  await home?.remove();
});

/** A listen-only record of a short recording made for the test. */
async function importRecording(name: string): Promise<{ id: string; file: string }> {
  const file = path.join(media, name);
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=3', '-c:a', 'pcm_s16le', file]);
  const id = await invokeNative<string>('process_audio_files', { request: { files: [file], metadata: { knownSpeakers: [] }, copySourceAudioToLibrary: false } });
  return { id, file };
}

async function openAt(pathname: string): Promise<OpenedPage> {
  const opened = await openPage(browser, bridge.pageUrl(pathname));
  await opened.page.getByTestId('splash').waitFor({ timeout: 20_000 }).catch(() => {});
  await opened.page.keyboard.press('Escape');
  return opened;
}

describe('the proofreader', () => {
  it('says "Audio unavailable" with its repair when the recording was deleted', async () => {
    const { id, file } = await importRecording('Mention.wav');
    const words = [{ word: 'all', start: 0.2, end: 0.5 }, { word: 'rise', start: 0.6, end: 1 }];
    await invokeNative('update_transcript_data', { id, fullText: 'all rise', rawJson: JSON.stringify(words), renderedText: 'all rise' });
    await invokeNative('update_transcript_status', { id, status: 'COMPLETED' });
    await rm(file);

    const { page, failure } = await openAt(`/transcripts/${id}`);
    try {
      await page.locator('section[data-proofreader-block-index]').first().waitFor({ timeout: 20_000 }).catch(failure('no transcript', bridge));
      const banner = page.getByRole('alert').filter({ has: page.getByRole('heading', { name: 'Audio unavailable' }) });
      await banner.waitFor({ timeout: 20_000 }).catch(failure('no "Audio unavailable"', bridge));
      expect(await banner.textContent()).toContain('Could not load audio for playback.');
      expect(await banner.getByRole('button', { name: 'Rebuild TRM / retry audio' }).count()).toBe(1);
      // The text stays there to edit.
      expect(await page.locator('section[data-proofreader-block-index]').count()).toBeGreaterThan(0);
    } finally {
      await page.close();
    }
  }, 60_000);

  it('of a run that failed opens from the library on the service’s reason', async () => {
    const reason = 'All 2 chunks failed: Invalid token';
    const { id } = await importRecording('Sentence.wav');
    await invokeNative('update_transcript_error', { id, errorMessage: reason });

    const { page, failure } = await openAt('/transcripts');
    try {
      const row = page.getByTestId('transcript-row').filter({ hasText: 'Sentence.wav' });
      await row.getByTestId('status-badge').filter({ hasText: 'Error' }).waitFor({ timeout: 15_000 }).catch(failure('no Error row', bridge));
      await row.getByRole('button', { name: 'Open' }).click();
      await page.waitForURL(`**/transcripts/${id}`, { timeout: 10_000 }).catch(failure('the row did not open', bridge));
      const heading = page.getByRole('heading', { name: 'Error', level: 1 });
      await heading.waitFor({ timeout: 15_000 }).catch(failure('no error screen', bridge));
      expect(await page.getByText(reason, { exact: true }).count()).toBe(1);
      expect(await page.getByRole('dialog', { name: 'Preparing transcript for proofreading…' }).count()).toBe(0);
      expect(await page.getByText('No words in this transcript.').count()).toBe(0);
      await page.getByRole('link', { name: 'Back to Transcripts' }).click();
      await page.getByRole('heading', { name: 'Transcripts', level: 1 }).waitFor({ timeout: 10_000 }).catch(failure('no way back', bridge));
    } finally {
      await page.close();
    }
  }, 60_000);
});
