// Page pieces without a route, mounted one at a time on the harness page
// that `kivaro --bridge --test-pages` serves on the bridge's own origin, with
// recordings imported and cut through the native commands and played from
// the local file server.

import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, type TestBrowser } from './browser';
import { pieceUrl, testPagesArgs, testPagesDir } from './harness/testPages';
import { type IsolatedHome, isolatedHome, type RunningBridge, startBridge, invokeNative as invokeNativeOn } from './nativeBridge';

let bridge: RunningBridge;
let browser: TestBrowser;
let home: IsolatedHome;
let media: string;

beforeAll(async () => {
  if (!existsSync(path.join(testPagesDir(), 'index.html'))) {
    throw new Error(`No harness build in ${testPagesDir()}: run "npm run build:harness" (or set KIVARO_TEST_PAGES)`);
  }
  home = await isolatedHome('kivaro-harness-e2e-');
  media = path.join(home.root, 'media');
  await mkdir(media, { recursive: true });
  bridge = await startBridge({ ...home.bridgeOptions, args: testPagesArgs() });
  browser = await launchBrowser();
}, 60_000);

afterAll(async () => {
  await browser?.close();
  await bridge?.stop();
  await home?.remove();
});

const invokeNative = <T>(command: string, args: Record<string, unknown> = {}) =>
  invokeNativeOn<T>(bridge, command, args);

// A tone of known loudness, so the level meter has something to show.
function toneWav(name: string, seconds: number, frequency: number): string {
  const out = path.join(media, name);
  execFileSync('ffmpeg', [
    '-hide_banner', '-loglevel', 'error', '-y',
    '-f', 'lavfi', '-i', `aevalsrc=0.5*sin(2*PI*${frequency}*t):s=44100:d=${seconds}`, '-c:a', 'pcm_s16le', out,
  ]);
  return out;
}

const importForListening = (file: string) =>
  invokeNative<string>('process_audio_files', { request: { files: [file], metadata: { knownSpeakers: [] }, copySourceAudioToLibrary: false } });

interface MountedPiece {
  page: Page;
  logs: string[];
  /** Rethrows with what the page and the bridge printed. */
  failure(what: string): (error: unknown) => never;
}

async function mountPiece(piece: string, props: object, initScript?: () => void): Promise<MountedPiece> {
  const page = await browser.context.newPage();
  const logs: string[] = [];
  page.on('console', (message) => logs.push(`${message.type()}: ${message.text()}`));
  page.on('pageerror', (error) => logs.push(`pageerror: ${error.message}`));
  if (initScript) await page.addInitScript(initScript);
  const response = await page.goto(pieceUrl(bridge, piece, props));
  expect(response?.status()).toBe(200);
  return {
    page,
    logs,
    failure: (what) => (error) => {
      throw new Error(`${what} (${String(error)}); the page logged:\n${logs.join('\n')}\nbridge output:\n${bridge.output()}`);
    },
  };
}

const fileOf = (src: string) => new URL(src).searchParams.get('path');

describe('the selection preview on the harness', () => {
  it('plays a range of a recording from the file server, its meter moves, and it stops at the range\'s end', async () => {
    const recording = toneWav('Zeugin Müller – Tag 1.wav', 6, 440);
    const transcriptId = await importForListening(recording);
    await invokeNative('compute_and_save_waveform_peaks', { transcriptId, filePath: recording, maxBins: 600 });

    // Media events do not bubble, but a listener on the document hears them
    // while capturing: the furthest the element got, and any natural end.
    const { page, logs, failure } = await mountPiece(
      'SelectionPreviewDialog',
      { transcriptId, range: { start: 1, end: 2.5 }, withPeaks: true },
      () => {
        const heard = { furthest: 0, ended: false };
        (window as unknown as { heard: typeof heard }).heard = heard;
        document.addEventListener('timeupdate', (e) => (heard.furthest = Math.max(heard.furthest, (e.target as HTMLMediaElement).currentTime)), true);
        document.addEventListener('ended', () => (heard.ended = true), true);
      },
    );
    try {
      const dialog = page.getByRole('dialog', { name: 'Selection audio preview' });
      await dialog.waitFor({ timeout: 20_000 }).catch(failure('no preview dialog'));
      await expect(dialog.getByText('Mix · 0:01.00 – 0:02.50').count()).resolves.toBe(1);

      const element = page.locator('audio[aria-label="Selection preview"]');
      const { src, crossOrigin } = await element.evaluate((audio: HTMLAudioElement) => ({ src: audio.src, crossOrigin: audio.crossOrigin }));
      expect(src.startsWith('http://127.0.0.1:17620/files?path=')).toBe(true);
      expect([fileOf(src), crossOrigin]).toEqual([recording, 'anonymous']);

      await dialog.getByRole('button', { name: 'Pause preview' }).waitFor({ timeout: 20_000 }).catch(failure('the preview did not start playing'));

      // The level line rises above its baseline once the captured output is analysed.
      await page
        .waitForFunction(
          () => {
            const canvas = document.querySelector('canvas[aria-label="Preview level"]') as HTMLCanvasElement;
            const { data, width, height } = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height);
            for (let y = 0; y < height * 0.55 - 3; y++) {
              for (let x = 0; x < width; x++) {
                const i = (y * width + x) * 4;
                if (data[i + 1] > 150 && data[i + 3] > 100 && data[i] < 120) return true;
              }
            }
            return false;
          },
          undefined,
          { timeout: 20_000 },
        )
        .catch(failure('the level meter stayed flat'));

      await dialog.getByRole('button', { name: 'Play preview' }).waitFor({ timeout: 20_000 }).catch(failure('the preview did not stop'));
      const after = await element.evaluate((audio: HTMLAudioElement) => ({ paused: audio.paused, at: audio.currentTime }));
      const heard = await page.evaluate(() => (window as unknown as { heard: { furthest: number; ended: boolean } }).heard);
      expect(after).toEqual({ paused: true, at: 1 });
      // It reached the range's end and did not run on to the file's.
      expect(heard.furthest).toBeGreaterThanOrEqual(2.48);
      expect(heard.furthest).toBeLessThan(4);
      expect(heard.ended).toBe(false);
      await expect(dialog.getByRole('slider', { name: 'Preview position' }).getAttribute('aria-valuenow')).resolves.toBe('0');
      await expect(dialog.getByText('0:01.50').count()).resolves.toBe(1);

      // The waveform of the range is drawn from the stored peaks.
      const drawn = await page.locator('canvas[aria-label="Waveform for selection"]').evaluate((canvas: HTMLCanvasElement) => {
        const { data } = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height);
        let bins = 0;
        for (let i = 0; i < data.length; i += 4) if (data[i] > 100 && data[i + 2] > 130 && data[i + 1] > 120) bins++;
        return bins;
      });
      expect(drawn).toBeGreaterThan(0);
      expect(logs.filter((line) => line.startsWith('pageerror'))).toEqual([]);
    } finally {
      await page.close();
    }
  });
});

describe('the mix chunk switch on the harness', () => {
  it('moves the main element from chunk 0 to chunk 1 when the shared time crosses the boundary, at the right position', async () => {
    const recording = toneWav('Hearing in chunks.wav', 4, 330);
    const transcriptId = await importForListening(recording);
    const { files } = await invokeNative<{ files: string[] }>('segment_audio_file', { filePath: recording, segmentSeconds: 2, transcriptId });
    expect(files).toHaveLength(2);
    await invokeNative('save_audio_chunks', {
      transcriptId,
      chunks: files.map((filePath, chunkIndex) => ({
        channelIndex: -1,
        chunkIndex,
        filePath,
        globalStartSec: chunkIndex * 2,
        globalEndSec: chunkIndex * 2 + 2,
        durationSec: 2,
      })),
    });

    const { page, logs, failure } = await mountPiece('MixChunkSourceSwitch', { transcriptId });
    try {
      const piece = page.getByTestId('mix-chunk-piece');
      await page.locator('[data-testid="mix-chunk-piece"][data-mix-chunks="2"]').waitFor({ state: 'attached', timeout: 20_000 }).catch(failure('no chunks'));
      const main = page.locator('audio[aria-label="Main audio"]');
      // The element's file, its position once it knows its length, and the chunk the piece holds.
      const state = async () => {
        const element = await main.evaluate(async (audio: HTMLAudioElement) => {
          if (audio.readyState < HTMLMediaElement.HAVE_METADATA) {
            await new Promise((resolve, reject) => {
              audio.addEventListener('loadedmetadata', resolve, { once: true });
              audio.addEventListener('error', () => reject(new Error(`media error ${audio.error?.code}`)), { once: true });
            });
          }
          return { src: audio.src, at: audio.currentTime, crossOrigin: audio.crossOrigin };
        });
        return { ...element, file: fileOf(element.src), chunk: await piece.getAttribute('data-current-mix-chunk-index') };
      };
      const seek = (time: number) => page.evaluate((t) => window.kivHarness!.sync().seek(t, 'controlbar'), time);

      await page.waitForFunction(() => !!document.querySelector<HTMLAudioElement>('audio[aria-label="Main audio"]')?.src);
      const first = await state().catch(failure('chunk 0 did not load'));
      expect([first.file, first.at, first.chunk, first.crossOrigin]).toEqual([files[0], 0, '0', 'anonymous']);

      await seek(1.5);
      expect((await state()).file).toBe(files[0]);

      await seek(2.5);
      await page
        .waitForFunction((file) => {
          const audio = document.querySelector<HTMLAudioElement>('audio[aria-label="Main audio"]')!;
          return new URL(audio.src).searchParams.get('path') === file;
        }, files[1])
        .catch(failure('the element stayed on chunk 0'));
      const second = await state().catch(failure('chunk 1 did not load'));
      expect([second.file, second.chunk]).toEqual([files[1], '1']);
      expect(second.at).toBeCloseTo(0.5, 2);

      // It is chunk 1 that plays, on from that position.
      const playedTo = await main.evaluate(async (audio: HTMLAudioElement) => {
        audio.muted = true;
        await audio.play();
        await new Promise<void>((resolve) => {
          const onTime = () => {
            if (audio.currentTime <= 0.7) return;
            audio.removeEventListener('timeupdate', onTime);
            resolve();
          };
          audio.addEventListener('timeupdate', onTime);
        });
        audio.pause();
        return { at: audio.currentTime, duration: audio.duration };
      });
      expect(playedTo.at).toBeGreaterThan(0.7);
      expect(playedTo.duration).toBeCloseTo(2, 0);
      expect(logs.filter((line) => line.startsWith('pageerror'))).toEqual([]);
    } finally {
      await page.close();
    }
  });
});
