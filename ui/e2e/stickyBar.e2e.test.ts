// The sticky proofreader bar on the harness page, in Chromium, on a
// four-channel recording split by the native side: the composite drawn from
// the stored channel peaks, a fader drag heard in the channel's player, Alt+1
// soloing the first channel, the mixer panel with the multi-channel controls,
// the published height, and the peaks inspector showing the bar's snapshot.

import { existsSync } from 'node:fs';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, type TestBrowser } from './browser';
import { pieceUrl, testPagesArgs, testPagesDir } from './harness/testPages';
import { type IsolatedHome, isolatedHome, invokeNative as invokeNativeOn, type RunningBridge, startBridge } from './nativeBridge';
import { courtRecording, importAndSplit, type SplitRecording } from './splitFixture';

const artifacts = path.resolve(import.meta.dirname, '../../build/artifacts');
const AMPLITUDES = [0.4, 0.3, 0.2, 0.1];
const SECONDS = 8;

let bridge: RunningBridge;
let browser: TestBrowser;
let home: IsolatedHome;
let split: SplitRecording;

beforeAll(async () => {
  if (!existsSync(path.join(testPagesDir(), 'index.html'))) {
    throw new Error(`No harness build in ${testPagesDir()}: run "npm run build:harness" (or set KIVARO_TEST_PAGES)`);
  }
  home = await isolatedHome('kivaro-stickybar-e2e-');
  const media = path.join(home.root, 'media');
  await mkdir(media, { recursive: true });
  await mkdir(artifacts, { recursive: true });
  bridge = await startBridge({ ...home.bridgeOptions, args: testPagesArgs() });
  browser = await launchBrowser();
  const invoke = <T>(command: string, args: Record<string, unknown> = {}) => invokeNativeOn<T>(bridge, command, args);
  split = await importAndSplit(invoke, courtRecording(media, 'Sitzung 4ch.trm', AMPLITUDES, SECONDS), () => bridge.output());
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await bridge?.stop();
  await home?.remove();
});

// Every channel player the page starts is routed through an analyser of the
// test's own, which hears what the player gives out (its volume included).
const PLAYER_PROBE = `
  (() => {
    const probes = new Map();
    let context = null;
    const play = HTMLMediaElement.prototype.play;
    HTMLMediaElement.prototype.play = function (...args) {
      if (!this.isConnected && !probes.has(this)) {
        context ??= new AudioContext();
        const analyser = context.createAnalyser();
        analyser.fftSize = 2048;
        context.createMediaElementSource(this).connect(analyser);
        analyser.connect(context.destination);
        probes.set(this, analyser);
      }
      context?.resume();
      return play.apply(this, args);
    };
    window.kivPlayers = () => [...probes].map(([element, analyser]) => {
      const samples = new Float32Array(analyser.fftSize);
      analyser.getFloatTimeDomainData(samples);
      const rms = Math.sqrt(samples.reduce((sum, v) => sum + v * v, 0) / samples.length);
      return { src: decodeURIComponent(element.src), paused: element.paused, volume: element.volume, rms };
    });
  })();
`;

interface Player {
  src: string;
  paused: boolean;
  volume: number;
  rms: number;
}

interface Mounted {
  page: Page;
  logs: string[];
  failure(what: string): (error: unknown) => never;
}

async function mount(): Promise<Mounted> {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1200, height: 900 });
  const logs: string[] = [];
  page.on('console', (message) => logs.push(`${message.type()}: ${message.text()}`));
  page.on('pageerror', (error) => logs.push(`pageerror: ${error.message}`));
  await page.addInitScript(PLAYER_PROBE);
  const response = await page.goto(pieceUrl(bridge, 'StickyProofreaderBar', { transcriptId: split.transcriptId }));
  expect(response?.status()).toBe(200);
  const failure = (what: string) => (error: unknown) => {
    throw new Error(`${what} (${String(error)}); the page logged:\n${logs.join('\n')}\nbridge output:\n${bridge.output()}`);
  };
  await page.getByTestId('sticky-proofreader-bar').waitFor({ timeout: 20_000 }).catch(failure('no sticky bar'));
  // The bar's list comes from the multi-channel controls, which build it from the channel files.
  await expect.poll(() => page.getByTestId('mixer-fader').count(), { timeout: 20_000 }).toBe(4);
  return { page, logs, failure };
}

async function players(page: Page): Promise<Player[]> {
  const all = await page.evaluate(() => (window as unknown as { kivPlayers(): Player[] }).kivPlayers());
  return split.channelPaths.map((file) => {
    const found = all.find((player) => player.src.includes(`path=${file}`));
    if (!found) throw new Error(`no player of ${file} among ${all.map((player) => player.src).join(', ')}`);
    return found;
  });
}

/** Polls `read` until `done` holds, then hands back the last reading; a read that throws is tried again. */
async function until<T>(read: () => Promise<T>, done: (value: T) => boolean, what: string, timeoutMs = 15_000): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    let last: T | undefined;
    let failure: unknown = null;
    try {
      last = await read();
      if (done(last)) return last;
    } catch (error) {
      failure = error;
    }
    if (Date.now() > deadline) throw new Error(`${what}; last reading: ${failure ? String(failure) : JSON.stringify(last)}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

const pieceAttribute = async <T>(page: Page, name: string): Promise<T> => JSON.parse((await page.getByTestId('sticky-bar-piece').getAttribute(name)) ?? 'null') as T;
const enabledFlags = async (page: Page) => (await pieceAttribute<{ enabled: boolean }[]>(page, 'data-channel-config')).map((entry) => entry.enabled);
const pageErrors = (logs: string[]) => logs.filter((line) => line.startsWith('pageerror') || line.includes('InvalidStateError'));

async function heightVariable(page: Page) {
  return page.evaluate(() => ({
    variable: document.documentElement.style.getPropertyValue('--proofreader-sticky-height'),
    bar: document.querySelector('[data-testid="sticky-proofreader-bar"]')!.getBoundingClientRect().height,
  }));
}

describe('StickyProofreaderBar in Chromium', () => {
  it('draws the stored channel peaks, plays each channel at its fader, solos with Alt+1 and publishes its height', async () => {
    const mounted = await mount();
    const { page } = mounted;
    try {
      // The layers are the four stored channels; nothing was decoded on demand.
      const legend = await page.getByTestId('composite-legend').locator('span').evaluateAll((dots) => dots.map((dot) => dot.getAttribute('title')));
      expect(legend).toEqual(['Channel 1', 'Channel 2', 'Channel 3', 'Channel 4']);
      // Rows of the middle column lit by the layers, brighter than the dark strip.
      const litRows = () =>
        page.locator('[data-testid="sticky-proofreader-bar"] [data-testid="composite-waveform"]').evaluate((canvas: HTMLCanvasElement) => {
          if (canvas.width === 0) return 0;
          const { data } = canvas.getContext('2d')!.getImageData(Math.floor(canvas.width / 2), 0, 1, canvas.height);
          let lit = 0;
          for (let i = 0; i < data.length; i += 4) if (data[i] + data[i + 1] + data[i + 2] > 200) lit++;
          return lit;
        });
      await expect.poll(litRows, { timeout: 10_000 }).toBeGreaterThan(4);

      const { variable, bar } = await heightVariable(page);
      expect(variable).toBe(`${bar}px`);
      // It sticks below the 64 px navigation when the page scrolls.
      await page.mouse.wheel(0, 600);
      await expect.poll(() => page.getByTestId('sticky-proofreader-bar').evaluate((element) => element.getBoundingClientRect().top)).toBe(64);

      await page.getByTestId('play-button').click();
      const heard = await until(
        () => players(page),
        (list) => list.every((player, i) => !player.paused && Math.abs(player.rms - AMPLITUDES[i] / Math.SQRT2) < 0.04),
        'the channel players did not all play at their levels',
      ).catch(mounted.failure('channel playback'));
      expect(heard.map((player) => player.volume)).toEqual([1, 1, 1, 1]);

      // Drag the first fader from the middle (gain 1) down to a quarter of its height (gain 0.5).
      const fader = page.getByRole('slider', { name: 'Volume for Channel 1' });
      const box = (await fader.boundingBox())!;
      const x = box.x + box.width / 2;
      await page.mouse.move(x, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(x, box.y + box.height * 0.65, { steps: 4 });
      await page.mouse.move(x, box.y + box.height * 0.75, { steps: 4 });
      await page.mouse.up();
      const gain = (await pieceAttribute<{ volume: number }[]>(page, 'data-channel-config'))[0].volume;
      expect(gain).toBeGreaterThan(0.3);
      expect(gain).toBeLessThan(0.7);
      const quieter = await until(
        () => players(page),
        (list) => Math.abs(list[0].rms - (gain * AMPLITUDES[0]) / Math.SQRT2) < 0.03 && Math.abs(list[1].rms - AMPLITUDES[1] / Math.SQRT2) < 0.04,
        'the fader is not heard',
      );
      expect(quieter[0].volume).toBeCloseTo(gain, 5);
      const commits = await pieceAttribute<{ channelIndex: number; fromVolume: number; toVolume: number }[]>(page, 'data-commits');
      expect(commits).toEqual([expect.objectContaining({ channelIndex: 0, fromVolume: 1, toVolume: gain })]);

      // Alt+1 with the focus on the page (not on a text field): the first channel alone.
      await page.getByTestId('page-text').click();
      await page.keyboard.press('Alt+Digit1');
      await expect.poll(() => enabledFlags(page)).toEqual([true, false, false, false]);
      await until(() => players(page), (list) => !list[0].paused && list.slice(1).every((player) => player.paused), 'channels 2 to 4 still play');

      // The panel holds the working controls, mounted all along.
      await page.keyboard.press('k');
      await page.getByTestId('mixer-toggle').click();
      await expect.poll(() => page.getByTestId('channel-card').filter({ visible: true }).count()).toBe(4);
      await expect.poll(async () => {
        const now = await heightVariable(page);
        return now.variable === `${now.bar}px` && now.bar > bar;
      }).toBe(true);
      expect(pageErrors(mounted.logs)).toEqual([]);
      await page.screenshot({ path: path.join(artifacts, 'sticky-proofreader-bar.png') });
    } finally {
      await page.close();
    }
  });

  it('shows the bar’s snapshot in the peaks inspector', async () => {
    const mounted = await mount();
    const { page } = mounted;
    try {
      const open = page.getByRole('button', { name: /Open full-screen inspector/ });
      await expect.poll(() => open.isEnabled()).toBe(true);
      await open.click();
      const inspector = page.getByTestId('peaks-inspector-window');
      await expect.poll(() => inspector.getByTestId('peaks-inspector-counts').textContent()).toMatch(/^Overlay layers: 4 · mix bins: (\d+|—)$/);
      await inspector.getByRole('tab', { name: 'Channels' }).click();
      const rows = await inspector.locator('tbody tr').evaluateAll((list) => list.map((row) => [...row.querySelectorAll('td')].map((cell) => cell.textContent)));
      expect(rows.map((cells) => [cells[0], cells[2], cells[3], cells[4], cells[8]])).toEqual(
        split.channelPaths.map((file, i) => [String(i), 'precomputed_db', '1.00', '—', path.basename(file)]),
      );
      expect(await page.evaluate(() => document.body.style.overflow)).toBe('hidden');
      await page.screenshot({ path: path.join(artifacts, 'peaks-inspector.png') });
      await inspector.getByRole('tab', { name: 'Raw JSON' }).click();
      const json = JSON.parse((await inspector.getByTestId('peaks-inspector-json').textContent()) ?? '{}') as { transcriptId: string; hasMultiChannel: boolean };
      expect(json).toMatchObject({ transcriptId: split.transcriptId, hasMultiChannel: true });
      await page.keyboard.press('Escape');
      await expect.poll(() => inspector.count()).toBe(0);
      expect(pageErrors(mounted.logs)).toEqual([]);
    } finally {
      await page.close();
    }
  });
});
