// The two waveform views on the harness page, drawing recordings imported
// and split through the native commands: stored peaks and self-decoded audio
// from the local file server, read back as pixels from the canvas in Chromium.

import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import type { CDPSession, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, type TestBrowser } from './browser';
import { pieceUrl, testPagesArgs, testPagesDir } from './harness/testPages';
import { type IsolatedHome, isolatedHome, invokeNative as invokeNativeOn, type RunningBridge, startBridge } from './nativeBridge';

let bridge: RunningBridge;
let browser: TestBrowser;
let home: IsolatedHome;
let media: string;

beforeAll(async () => {
  if (!existsSync(path.join(testPagesDir(), 'index.html'))) {
    throw new Error(`No harness build in ${testPagesDir()}: run "npm run build:harness" (or set KIVARO_TEST_PAGES)`);
  }
  home = await isolatedHome('kivaro-waveform-e2e-');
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

const invokeNative = <T>(command: string, args: Record<string, unknown> = {}) => invokeNativeOn<T>(bridge, command, args);

function ffmpeg(args: string[]) {
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args]);
}

// Mono, 6 s: a 440 Hz tone at 0.5 for 2 s, 2 s of silence, then the tone at 0.25.
function steppedWav(name: string): string {
  const out = path.join(media, name);
  const tone = '0.5*sin(2*PI*440*t)';
  ffmpeg(['-f', 'lavfi', '-i', `aevalsrc=if(lt(t\\,2)\\,${tone}\\,if(lt(t\\,4)\\,0\\,0.5*${tone})):s=44100:d=6`, '-c:a', 'pcm_s16le', out]);
  return out;
}

function toneWav(name: string, seconds: number, amplitude: number): string {
  const out = path.join(media, name);
  ffmpeg(['-f', 'lavfi', '-i', `aevalsrc=${amplitude}*sin(2*PI*440*t):s=44100:d=${seconds}`, '-c:a', 'pcm_s16le', out]);
  return out;
}

/** A four-channel court recording: each channel a tone of its own at the given amplitude. */
function courtRecording(name: string, amplitudes: number[], seconds: number): string {
  const out = path.join(media, name);
  const inputs = amplitudes.flatMap((amplitude, i) => ['-f', 'lavfi', '-i', `aevalsrc=${amplitude}*sin(2*PI*${300 + 100 * i}*t):s=44100:d=${seconds}`]);
  const formats = amplitudes.map((_, i) => `[${i}]aformat=sample_fmts=fltp[c${i}]`).join(';');
  const join = `${amplitudes.map((_, i) => `[c${i}]`).join('')}join=inputs=4:channel_layout=4.0:map=0.0-FL|1.0-FR|2.0-FC|3.0-BC[m]`;
  ffmpeg([...inputs, '-filter_complex', `${formats};${join}`, '-map', '[m]', '-c:a', 'pcm_s16le', '-f', 'wav', out]);
  return out;
}

const importRecording = (file: string, skipTrmBackgroundSplit = false) =>
  invokeNative<string>('process_audio_files', {
    request: { files: [file], metadata: { knownSpeakers: [] }, copySourceAudioToLibrary: false, skipTrmBackgroundSplit },
  });

interface MountedPiece {
  page: Page;
  logs: string[];
  failure(what: string): (error: unknown) => never;
}

async function mountPiece(piece: string, props: object, prepare?: (page: Page) => Promise<void>): Promise<MountedPiece> {
  const page = await browser.context.newPage();
  const logs: string[] = [];
  page.on('console', (message) => logs.push(`${message.type()}: ${message.text()}`));
  page.on('pageerror', (error) => logs.push(`pageerror: ${error.message}`));
  await prepare?.(page);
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

const pageErrors = (logs: string[]) => logs.filter((line) => line.startsWith('pageerror'));

// ---- Reading the single waveform back ----

const BAR = '[data-testid="waveform-bar"]';

interface BarPixels {
  width: number;
  height: number;
  /** Per column, how many rows hold the wave colour. */
  extents: number[];
  /** Per column, whether the playhead's red is there. */
  red: boolean[];
}

// Wave pixels are the blue of the wave colour (#60a5fa) over the background
// (#1f2937), partly covered where a 1-pixel line straddles two columns.
async function barPixels(page: Page): Promise<BarPixels> {
  return page.locator(BAR).evaluate((canvas: HTMLCanvasElement) => {
    const { data, width, height } = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height);
    const extents = new Array<number>(width).fill(0);
    const red = new Array<boolean>(width).fill(false);
    for (let x = 0; x < width; x++) {
      for (let y = 0; y < height; y++) {
        const i = (y * width + x) * 4;
        const [r, g, b] = [data[i], data[i + 1], data[i + 2]];
        if (b - 55 > 30 && b > r + 40) extents[x]++;
        if (r > 180 && g < 110) red[x] = true;
      }
    }
    return { width, height, extents, red };
  });
}

/** The median wave extent of the columns between two fractions of the width. */
function medianExtent({ width, extents }: BarPixels, from: number, to: number): number {
  const columns = extents.slice(Math.floor(from * width), Math.floor(to * width)).sort((a, b) => a - b);
  return columns[Math.floor(columns.length / 2)];
}

/** The extent a bin of this amplitude draws: from m − a(m − 2) to m + a(m − 2), m the centre row. */
const extentOf = (height: number, amplitude: number) => 2 * amplitude * (Math.floor(height / 2) - 2);

async function waitForWave(mounted: MountedPiece) {
  await mounted.page
    .waitForFunction((selector) => {
      const canvas = document.querySelector<HTMLCanvasElement>(selector);
      if (!canvas) return false;
      const { data } = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height);
      for (let i = 0; i < data.length; i += 4) if (data[i + 2] > 200 && data[i] < 120) return true;
      return false;
    }, BAR, { timeout: 20_000 })
    .catch(mounted.failure('no waveform was drawn'));
}

/** The stepped recording as drawn: loud, silent, then half as loud. */
function expectStepped(pixels: BarPixels) {
  const loud = extentOf(pixels.height, 0.5);
  expect(medianExtent(pixels, 0.05, 0.3)).toBeGreaterThan(loud * 0.9);
  expect(medianExtent(pixels, 0.05, 0.3)).toBeLessThan(loud * 1.05 + 2);
  expect(medianExtent(pixels, 0.38, 0.62)).toBeLessThanOrEqual(1);
  expect(medianExtent(pixels, 0.72, 0.95)).toBeGreaterThan(extentOf(pixels.height, 0.25) * 0.9);
  expect(medianExtent(pixels, 0.72, 0.95)).toBeLessThan(extentOf(pixels.height, 0.25) * 1.05 + 2);
}

/** Lets the page paint what the last gesture changed. */
const frames = (page: Page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

const sync = (page: Page) =>
  page.evaluate(() => {
    const { currentTime, selection, waveformZoom } = window.kivHarness!.sync();
    return { currentTime, selection, waveformZoom };
  });

describe('WaveformBar on the harness', () => {
  let stepped: string;
  let steppedId: string;

  beforeAll(async () => {
    stepped = steppedWav('Zeugin Müller – Tag 1.wav');
    steppedId = await importRecording(stepped);
    await invokeNative('compute_and_save_waveform_peaks', { transcriptId: steppedId, filePath: stepped, maxBins: 600 });
  });

  describe('with the stored peaks of an imported WAV', () => {
    const mountStored = (prepare?: (page: Page) => Promise<void>) =>
      mountPiece('WaveformBar', { transcriptIds: [steppedId], mode: 'stored-peaks' }, prepare);

    it('draws them at the device pixel ratio, with no progress text and no decoding', async () => {
      const mounted = await mountStored(async (page) => {
        const session: CDPSession = await page.context().newCDPSession(page);
        await session.send('Emulation.setDeviceMetricsOverride', { width: 1000, height: 700, deviceScaleFactor: 2, mobile: false });
      });
      try {
        await waitForWave(mounted);
        const pixels = await barPixels(mounted.page);
        // 768 CSS pixels of width and 80 of height at twice the density.
        expect([pixels.width, pixels.height]).toEqual([1536, 160]);
        expectStepped(pixels);
        await expect(mounted.page.getByTestId('waveform-progress').count()).resolves.toBe(0);
        expect(mounted.logs.filter((line) => line.includes('WaveformBar:'))).toEqual([]);
        expect(pageErrors(mounted.logs)).toEqual([]);
      } finally {
        await mounted.page.close();
      }
    });

    it('selects a range by drag, and the click that ends it seeks to the release point', async () => {
      const mounted = await mountStored();
      try {
        await waitForWave(mounted);
        const box = (await mounted.page.locator(BAR).boundingBox())!;
        const at = (fraction: number) => box.x + fraction * box.width;
        const y = box.y + box.height / 2;
        await mounted.page.mouse.move(at(0.25), y);
        await mounted.page.mouse.down();
        await mounted.page.mouse.move(at(0.5), y, { steps: 6 });
        await mounted.page.mouse.up();
        await frames(mounted.page);
        const state = await sync(mounted.page);
        // 6 seconds over the width.
        expect(state.selection!.start).toBeCloseTo(1.5, 1);
        expect(state.selection!.end).toBeCloseTo(3, 1);
        expect(state.currentTime).toBeCloseTo(3, 1);
        // The selection band (#3b82f633) tints the silent middle.
        const tint = await mounted.page.locator(BAR).evaluate((canvas: HTMLCanvasElement) => {
          const context = canvas.getContext('2d')!;
          const pixel = (fraction: number) => Array.from(context.getImageData(Math.floor(fraction * canvas.width), 2, 1, 1).data.slice(0, 3));
          return { inside: pixel(0.4), outside: pixel(0.6) };
        });
        expect(tint.outside).toEqual([31, 41, 55]);
        expect(tint.inside[2]).toBeGreaterThan(tint.outside[2] + 20);
      } finally {
        await mounted.page.close();
      }
    });

    it('zooms with Ctrl+wheel around the pointer, keeping the time under it in place', async () => {
      const mounted = await mountStored();
      try {
        await waitForWave(mounted);
        const box = (await mounted.page.locator(BAR).boundingBox())!;
        // The end of the loud stretch (2 s) lies under the pointer, a third of the way along.
        await mounted.page.mouse.move(box.x + box.width / 3, box.y + box.height / 2);
        const before = await barPixels(mounted.page);
        expect(medianExtent(before, 0.78, 0.82)).toBeGreaterThan(extentOf(before.height, 0.25) * 0.9);
        await mounted.page.keyboard.down('Control');
        for (let step = 0; step < 5; step++) await mounted.page.mouse.wheel(0, -100);
        await mounted.page.keyboard.up('Control');

        const { waveformZoom } = await sync(mounted.page);
        expect(waveformZoom.durationSec).toBeCloseTo(6 / 1.12 ** 5, 3);
        // Within a pixel of the pointer.
        expect(Math.abs(waveformZoom.startSec + waveformZoom.durationSec / 3 - 2)).toBeLessThan(6 / 768);
        await frames(mounted.page);
        const after = await barPixels(mounted.page);
        // Loud just left of the pointer, silent just right of it, and the quiet tone pushed out past 80 %.
        expect(medianExtent(after, 0.28, 0.31)).toBeGreaterThan(extentOf(after.height, 0.5) * 0.9);
        expect(medianExtent(after, 0.36, 0.4)).toBeLessThanOrEqual(1);
        expect(medianExtent(after, 0.78, 0.82)).toBeLessThanOrEqual(1);
        // The page itself was not zoomed.
        await expect(mounted.page.evaluate(() => window.visualViewport?.scale ?? 1)).resolves.toBe(1);
      } finally {
        await mounted.page.close();
      }
    });

    it('seeks on a click and puts the playhead there, over the drawing', async () => {
      const mounted = await mountStored();
      try {
        await waitForWave(mounted);
        const box = (await mounted.page.locator(BAR).boundingBox())!;
        await mounted.page.mouse.click(box.x + box.width * 0.75, box.y + box.height / 2);
        expect((await sync(mounted.page)).currentTime).toBeCloseTo(4.5, 1);
        await frames(mounted.page);
        // The playhead's line is its layer's second part; the canvas itself holds no playhead.
        const line = (await mounted.page.getByTestId('waveform-bar-playhead').locator('span').nth(1).boundingBox())!;
        const centre = (line.x + line.width / 2 - box.x) / box.width;
        expect(centre).toBeGreaterThan(0.74);
        expect(centre).toBeLessThan(0.76);
        expect(line.height).toBeCloseTo(box.height, 0);
        expect((await barPixels(mounted.page)).red.some(Boolean)).toBe(false);
      } finally {
        await mounted.page.close();
      }
    });
  });

  describe('decoding the audio itself', () => {
    it('falls through the refused shell read to a fetch from the file server, shows its progress, and draws', async () => {
      // Every text the progress line shows, as it changes.
      const mounted = await mountPiece('WaveformBar', { transcriptIds: [steppedId], mode: 'decode' }, async (page) => {
        await page.addInitScript(() => {
          const seen: string[] = [];
          (window as unknown as { progressSeen: string[] }).progressSeen = seen;
          new MutationObserver(() => {
            const text = document.querySelector('[data-testid="waveform-progress"]')?.textContent ?? '';
            if (text !== (seen.at(-1) ?? '')) seen.push(text);
          }).observe(document, { subtree: true, childList: true, characterData: true });
        });
        // A slow line, so the fetch arrives in many pieces.
        const session = await page.context().newCDPSession(page);
        await session.send('Network.enable');
        await session.send('Network.emulateNetworkConditions', { offline: false, latency: 0, downloadThroughput: 160 * 1024, uploadThroughput: -1 });
      });
      try {
        await mounted.page
          .waitForFunction(() => (window as unknown as { progressSeen: string[] }).progressSeen.at(-1) === '', undefined, { timeout: 30_000, polling: 100 })
          .catch(mounted.failure('the load did not finish'));
        await waitForWave(mounted);
        const seen = await mounted.page.evaluate(() => (window as unknown as { progressSeen: string[] }).progressSeen);
        const loading = seen.filter((text) => text.startsWith('Loading audio…'));
        const percents = loading.flatMap((text) => /^Loading audio… (\d+)%$/.exec(text)?.[1] ?? []).map(Number);
        expect(percents.some((p) => p > 0 && p < 100)).toBe(true);
        expect(percents).toEqual([...percents].sort((a, b) => a - b));
        expect(seen.slice(-2)).toEqual(['Decoding waveform…', '']);

        expectStepped(await barPixels(mounted.page));
        const lines = mounted.logs.filter((line) => line.includes('WaveformBar:'));
        expect(lines.slice(-3)).toEqual([
          `warning: WaveformBar: shell read of file-server path failed; attempting fetch path=${stepped} error=Error: forbidden path: ${stepped}`,
          expect.stringMatching(/^info: WaveformBar: fetching audio for waveform src=http:\/\/127\.0\.0\.1:17620\/files\?path=/),
          // One bin per CSS pixel of the 768-pixel container.
          expect.stringMatching(/^info: WaveformBar: decoded OK duration=6\.000 bins=768 samples=\d+$/),
        ]);
        // Nothing else: no other strategy ran.
        expect(lines.filter((line) => !line.includes('shell read of file-server path') && !line.includes('fetching audio'))).toHaveLength(1);
        expect(pageErrors(mounted.logs)).toEqual([]);
      } finally {
        await mounted.page.close();
      }
    });

    it('says "Waveform failed to load" when the shell refuses a file:// source and its file path', async () => {
      const mounted = await mountPiece('WaveformBar', { transcriptIds: [steppedId], mode: 'decode', srcForm: 'file-url' });
      try {
        await mounted.page.getByText('Waveform failed to load').waitFor({ timeout: 20_000 }).catch(mounted.failure('no failure text'));
        const lines = mounted.logs.filter((line) => line.includes('WaveformBar:'));
        expect(lines.map((line) => line.replace(/ (src|error|filePath)=.*$/, ''))).toEqual([
          'warning: WaveformBar: fs/decode from file:// src failed; attempting fetch',
          'info: WaveformBar: fetching audio for waveform',
          'warning: WaveformBar: fetch by URL failed; attempting shell file read',
          'error: WaveformBar: fs/decode failed',
          'error: WaveformBar: failed to load waveform after all strategies',
        ]);
        expect(lines[3]).toBe(`error: WaveformBar: fs/decode failed filePath=${stepped} error=Error: forbidden path: ${stepped}`);
      } finally {
        await mounted.page.close();
      }
    });

    it('leaves no trace of a source changed while it loads', async () => {
      const loud = toneWav('Loud and long.wav', 8, 0.9);
      const quiet = toneWav('Quiet.wav', 4, 0.2);
      const [loudId, quietId] = [await importRecording(loud), await importRecording(quiet)];
      let held!: () => void;
      const release = new Promise<void>((resolve) => (held = resolve));
      let asked!: () => void;
      const requested = new Promise<void>((resolve) => (asked = resolve));
      let settled: Promise<unknown> = Promise.resolve();

      // The loud file's answer is held until the quiet one has drawn.
      const mounted = await mountPiece('WaveformBar', { transcriptIds: [loudId, quietId], mode: 'decode' }, async (page) => {
        await page.route(
          (url) => url.searchParams.get('path') === loud,
          (route) => {
            asked();
            settled = release.then(() => route.continue()).catch(() => {});
          },
        );
      });
      try {
        await requested;
        await mounted.page.getByText('Loading audio…').waitFor({ timeout: 20_000 }).catch(mounted.failure('the loud file did not start loading'));
        await mounted.page.getByRole('button', { name: 'Next source' }).click();
        await mounted.page.locator(`[data-source="${quietId}"]`).waitFor();
        await waitForWave(mounted);
        const quietPixels = await barPixels(mounted.page);
        const quietExtent = extentOf(quietPixels.height, 0.2);
        expect(medianExtent(quietPixels, 0.05, 0.95)).toBeGreaterThan(quietExtent * 0.85);
        expect(medianExtent(quietPixels, 0.05, 0.95)).toBeLessThan(quietExtent * 1.15 + 2);

        held();
        await settled;
        await frames(mounted.page);
        expect((await barPixels(mounted.page)).extents).toEqual(quietPixels.extents);
        await expect(mounted.page.getByText('Waveform failed to load').count()).resolves.toBe(0);
        const lines = mounted.logs.filter((line) => line.includes('WaveformBar:'));
        expect(lines.filter((line) => line.includes('decoded OK'))).toEqual([expect.stringMatching(/duration=4\.000 /)]);
        expect(lines.filter((line) => line.includes('failed') && !line.includes('shell read of file-server path'))).toEqual([]);
      } finally {
        await mounted.page.close();
      }
    });
  });
});

// ---- The composite of a split recording ----

const CHANNEL_AMPLITUDES = [0.8, 0.6, 0.4, 0.2];
const PALETTE: [number, number, number][] = [[59, 130, 246], [16, 185, 129], [245, 158, 11], [239, 68, 68]];
const COMPOSITE_BG: [number, number, number] = [15, 23, 42];

// Layers drawn one over another, each at its alpha: the colour a pixel
// covered by these layers (in drawing order) shows.
function blended(layers: { color: [number, number, number]; alpha: number }[]): number[] {
  return layers.reduce<number[]>((under, { color, alpha }) => color.map((c, i) => c * alpha + under[i] * (1 - alpha)), COMPOSITE_BG);
}

describe('CompositeChannelWaveform on the harness', () => {
  let transcriptId: string;

  beforeAll(async () => {
    const recording = courtRecording('Sitzung 4ch.trm', CHANNEL_AMPLITUDES, 6);
    transcriptId = await importRecording(recording, true);
    await invokeNative('split_audio_channels', { filePath: recording, transcriptId });
    // The split queues the channel peaks itself; once they are in, store 192 a
    // channel, so that each bin is exactly 4 CSS pixels of the 768 drawn.
    const deadline = Date.now() + 60_000;
    let channelPaths: string[];
    for (;;) {
      const transcript = await invokeNative<{ channelPeaksJson: string | null; channelFiles: string | null }>('get_transcript', { id: transcriptId });
      const stored = transcript.channelPeaksJson ? Object.keys(JSON.parse(transcript.channelPeaksJson) as object) : [];
      if (stored.length === 4) {
        channelPaths = (JSON.parse(transcript.channelFiles ?? '{}') as { channelPaths: string[] }).channelPaths;
        break;
      }
      if (Date.now() > deadline) throw new Error(`no channel peaks after the split; bridge output:\n${bridge.output()}`);
      await new Promise((resolve) => setTimeout(resolve, 250));
    }
    expect(channelPaths).toHaveLength(4);
    await invokeNative('compute_and_save_all_channel_peaks', { transcriptId, channelPaths, maxBinsPerChannel: 192 });
  }, 120_000);

  // The colour of the rows at these distances from the centre, above and
  // below, in a column at the middle of a bin in the middle of the recording.
  async function bands(page: Page, distances: number[]) {
    return page.locator('[data-testid="composite-waveform"]').evaluate((canvas: HTMLCanvasElement, offsets: number[]) => {
      const context = canvas.getContext('2d')!;
      const x = 4 * 96 + 1;
      const centre = canvas.height / 2;
      const row = (y: number) => Array.from(context.getImageData(x, Math.floor(y), 1, 1).data.slice(0, 3));
      return offsets.map((d) => ({ above: row(centre - d - 1), below: row(centre + d) }));
    }, distances);
  }

  const near = (actual: number[], expected: number[]) => actual.every((c, i) => Math.abs(c - expected[i]) <= 14);

  // 0.8 fills 97 % of the half height: 38.8 pixels per unit, so the channels
  // reach 31, 23.3, 15.5 and 7.8 pixels from the centre.
  it.each<[string, number[], number[][]]>([
    ['the four channel layers, each reaching as far as its own level', [1, 1, 1, 1], [[0, 1, 2, 3], [0, 1, 2], [0, 1], [0]]],
    ['a layer at gain 0 flat, the scale unchanged', [1, 0, 1, 1], [[0, 2, 3], [0, 2], [0], [0]]],
  ])('draws %s', async (_label, gains, covering) => {
    const mounted = await mountPiece('CompositeChannelWaveform', { transcriptId, gains, displayAmplitudeBoost: 1 });
    try {
      await mounted.page.locator('[data-testid="composite-piece"][data-layers="4"]').waitFor({ timeout: 20_000 }).catch(mounted.failure('no layers'));
      await mounted.page.waitForFunction(() => {
        const canvas = document.querySelector<HTMLCanvasElement>('[data-testid="composite-waveform"]');
        return !!canvas && canvas.width >= 768 && canvas.getContext('2d')!.getImageData(385, 32, 1, 1).data[0] > 100;
      });
      const found = await bands(mounted.page, [4, 11.5, 19.5, 27]);
      const alphaOf = (gain: number) => 0.32 + 0.53 * Math.min(1, Math.max(0.12, gain));
      const expected = covering.map((channels) => blended(channels.map((c) => ({ color: PALETTE[c], alpha: alphaOf(gains[c]) }))));
      for (const [i, { above, below }] of found.entries()) {
        expect({ band: i, above: near(above, expected[i]), below: near(below, expected[i]) }, `band ${i}: ${above} / ${below} vs ${expected[i].map(Math.round)}`).toEqual({
          band: i,
          above: true,
          below: true,
        });
      }
      // Past the loudest channel the background shows: the top and bottom rows.
      const [outside] = await bands(mounted.page, [31]);
      expect([outside.above, outside.below].every((pixel) => near(pixel, COMPOSITE_BG))).toBe(true);
      const legend = await mounted.page.getByTestId('composite-legend').locator('span').evaluateAll((dots) => dots.map((dot) => dot.getAttribute('title')));
      expect(legend).toEqual(['Channel 1', 'Channel 2', 'Channel 3', 'Channel 4']);
      expect(pageErrors(mounted.logs)).toEqual([]);
    } finally {
      await mounted.page.close();
    }
  });
});
