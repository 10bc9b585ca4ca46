// The proofreader's control bar with the multi-channel controls on the
// harness page, in Chromium, on a four-channel recording split by the native
// side and played from the local file server: the channel players in step
// with the main element, their gains and switches heard in analysers, the
// chunk switch at a boundary, the single-file mode on the recording itself,
// and the live level both with and without the element's capture stream.

import { existsSync } from 'node:fs';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, type TestBrowser } from './browser';
import { pieceUrl, testPagesArgs, testPagesDir } from './harness/testPages';
import { type IsolatedHome, isolatedHome, invokeNative as invokeNativeOn, type RunningBridge, startBridge } from './nativeBridge';
import { chunkedSplit, courtRecording, importAndSplit, type SplitRecording } from './splitFixture';

let bridge: RunningBridge;
let browser: TestBrowser;
let home: IsolatedHome;
let media: string;
let split: SplitRecording;

/** Channel amplitudes of the fixture: each channel a tone of its own, all clearly above silence. */
const AMPLITUDES = [0.4, 0.3, 0.2, 0.1];
const SECONDS = 8;

const invokeNative = <T>(command: string, args: Record<string, unknown> = {}) => invokeNativeOn<T>(bridge, command, args);

beforeAll(async () => {
  if (!existsSync(path.join(testPagesDir(), 'index.html'))) {
    throw new Error(`No harness build in ${testPagesDir()}: run "npm run build:harness" (or set KIVARO_TEST_PAGES)`);
  }
  home = await isolatedHome('kivaro-controlbar-e2e-');
  media = path.join(home.root, 'media');
  await mkdir(media, { recursive: true });
  bridge = await startBridge({ ...home.bridgeOptions, args: testPagesArgs() });
  browser = await launchBrowser();
  split = await importAndSplit(invokeNative, courtRecording(media, 'Sitzung 4ch.trm', AMPLITUDES, SECONDS), () => bridge.output());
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
      return { src: decodeURIComponent(element.src), paused: element.paused, volume: element.volume, currentTime: element.currentTime, rms };
    });
  })();
`;
const WITHOUT_CAPTURE = `delete HTMLMediaElement.prototype.captureStream;`;

interface Player {
  src: string;
  paused: boolean;
  volume: number;
  currentTime: number;
  rms: number;
}

interface Mounted {
  page: Page;
  logs: string[];
  failure(what: string): (error: unknown) => never;
}

async function mount(props: object, scripts: string[]): Promise<Mounted> {
  const page = await browser.context.newPage();
  const logs: string[] = [];
  page.on('console', (message) => logs.push(`${message.type()}: ${message.text()}`));
  page.on('pageerror', (error) => logs.push(`pageerror: ${error.message}`));
  for (const script of scripts) await page.addInitScript(script);
  const response = await page.goto(pieceUrl(bridge, 'ProofreaderControlBar', props));
  expect(response?.status()).toBe(200);
  const failure = (what: string) => (error: unknown) => {
    throw new Error(`${what} (${String(error)}); the page logged:\n${logs.join('\n')}\nbridge output:\n${bridge.output()}`);
  };
  await page.getByTestId('control-bar-piece').waitFor({ timeout: 20_000 }).catch(failure('no control bar'));
  return { page, logs, failure };
}

// Each channel player, in channel order, by the file it plays.
async function players(page: Page, files: string[]): Promise<Player[]> {
  const all = await page.evaluate(() => (window as unknown as { kivPlayers(): Player[] }).kivPlayers());
  return files.map((file) => {
    const found = all.find((player) => player.src.includes(`/${file}&`) || player.src.endsWith(`/${file}`));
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

const meterLevel = async (page: Page) => Number(await page.getByTestId('live-level').getAttribute('data-level'));
const channelLevels = async (page: Page) => ((await page.getByTestId('control-bar-piece').getAttribute('data-channel-levels')) ?? '').split(',').map(Number);
const pageErrors = (logs: string[]) => logs.filter((line) => line.startsWith('pageerror') || line.includes('InvalidStateError'));
const card = (page: Page, index: number) => page.locator(`[data-testid="channel-card"][data-channel="${index}"]`);
const sharedTime = (page: Page) => page.evaluate(() => window.kivHarness!.sync().currentTime);

describe('ProofreaderControlBar with MultiChannelControls in Chromium', () => {
  it('plays the four channel files together, each heard at its gain, a switched-off one silent, and "Turn off all channels" pauses them all', async () => {
    const mounted = await mount({ transcriptId: split.transcriptId }, [PLAYER_PROBE]);
    const { page } = mounted;
    try {
      await expect.poll(() => page.getByTestId('channel-card').count(), { timeout: 20_000 }).toBe(4);
      const files = split.channelPaths.map((file) => path.basename(file));
      await page.getByTestId('play-button').click();
      const heard = await until(
        () => players(page, files),
        // Until each analyser's window is filled by its player, it reads low.
        (list) => list.every((player, i) => !player.paused && Math.abs(player.rms - AMPLITUDES[i] / Math.SQRT2) < 0.04),
        'the channel players did not all play at their levels',
      ).catch(mounted.failure('channel playback'));
      // A sine of amplitude a has an rms of a/√2.
      heard.forEach((player, i) => expect(player.rms, `channel ${i}`).toBeCloseTo(AMPLITUDES[i] / Math.SQRT2, 1));

      // Channel 1 at 50 %: its player plays at half volume; channel 2 off: its player pauses, silent.
      await card(page, 0).getByRole('slider').fill('0.5');
      await card(page, 2).getByTitle('Disable channel').click();
      const mixed = await until(
        () => players(page, files),
        (list) => list[2].paused && list[2].rms < 0.005 && Math.abs(list[0].rms - (0.5 * AMPLITUDES[0]) / Math.SQRT2) < 0.03,
        'gain and switch not heard',
      );
      expect(mixed.map((player) => player.volume)).toEqual([0.5, 1, 1, 1]);
      expect(mixed[1].paused || mixed[3].paused).toBe(false);
      expect(await card(page, 0).getByTestId('channel-volume').textContent()).toBe('50%');
      const reported = JSON.parse((await page.getByTestId('control-bar-piece').getAttribute('data-channel-config')) ?? '[]') as { enabled: boolean; volume: number }[];
      expect(reported.map(({ enabled, volume }) => [enabled, volume])).toEqual([[true, 0.5], [true, 1], [false, 1], [true, 1]]);

      // The main element keeps playing; every channel player stops.
      await page.getByRole('button', { name: 'Turn off all channels' }).click();
      await until(() => players(page, files), (list) => list.every((player) => player.paused), 'a channel player still plays');
      expect(await page.getByTestId('main-audio').evaluate((audio: HTMLAudioElement) => audio.paused)).toBe(false);
      expect(pageErrors(mounted.logs)).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it.each<[string, string[]]>([
    ['with the capture stream', []],
    ["without it, as in WebKitGTK, through the main element's graph", [WITHOUT_CAPTURE]],
  ])('moves the live level while the mix plays, %s', async (_label, scripts) => {
    const mounted = await mount({ transcriptId: split.transcriptId }, scripts);
    const { page } = mounted;
    try {
      expect(await page.evaluate(() => typeof (HTMLMediaElement.prototype as unknown as Record<string, unknown>).captureStream)).toBe(scripts.length === 0 ? 'function' : 'undefined');
      expect(await meterLevel(page)).toBe(0);
      await page.getByTestId('play-button').click();
      await until(() => meterLevel(page), (level) => level > 0.3, 'the meter did not move').catch(mounted.failure('meter'));
      // Pausing lets the level fall back.
      await page.getByTestId('play-button').click();
      await until(() => meterLevel(page), (level) => level < 0.05, 'the meter did not fall');
      expect(pageErrors(mounted.logs)).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it.each<[string, string[]]>([
    ['with the capture stream', []],
    ['without it', [WITHOUT_CAPTURE]],
  ])('plays the recording itself through four gains in single-file mode, the meter on the same graph, %s', async (_label, scripts) => {
    // The recording imported for listening alone: no channel files, only the four-channel file itself.
    const transcriptId = await invokeNative<string>('process_audio_files', {
      request: { files: [split.recording], metadata: { knownSpeakers: [] }, copySourceAudioToLibrary: false, skipTrmBackgroundSplit: true },
    });
    const mounted = await mount({ transcriptId, mode: 'single-file' }, scripts);
    const { page } = mounted;
    try {
      await expect.poll(() => page.getByTestId('channel-card').count(), { timeout: 20_000 }).toBe(4);
      expect(await page.getByTestId('multi-channel-controls').getAttribute('data-mode')).toBe('single-file');
      await page.getByTestId('play-button').click();
      // Level = rms × 4 of the channel: 4a/√2 held at 1.
      const expected = AMPLITUDES.map((a) => Math.min(1, (4 * a) / Math.SQRT2));
      const first = await until(
        () => channelLevels(page),
        (levels) => levels.every((level, i) => Math.abs(level - expected[i]) < 0.08),
        'the four channel levels do not match the recording',
      ).catch(mounted.failure('single-file levels'));
      expect(first).toHaveLength(4);
      await until(() => meterLevel(page), (level) => level > 0.3, 'the meter did not move on the shared graph');

      // Channel 4 at gain 2 doubles its level; channel 2 off is silent.
      await card(page, 3).getByRole('slider').fill('2');
      await card(page, 1).getByTitle('Disable channel').click();
      await until(
        () => channelLevels(page),
        (levels) => Math.abs(levels[3] - 2 * expected[3]) < 0.1 && levels[1] < 0.01 && Math.abs(levels[0] - expected[0]) < 0.08,
        'gain 2 and the switch are not heard',
      );
      expect(await card(page, 3).getByTestId('channel-volume').textContent()).toBe('200%');
      expect(mounted.logs.some((line) => line.includes('Single TRM file audio setup complete with 4 channels'))).toBe(true);
      expect(pageErrors(mounted.logs)).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it('switches the main element and every channel player to the next chunk at a boundary while playing', async () => {
    const chunkSec = 3;
    const folder = path.join(media, 'chunks');
    await mkdir(folder, { recursive: true });
    const chunked = await chunkedSplit(invokeNative, split.recording, folder, chunkSec, SECONDS, () => bridge.output());
    const mounted = await mount({ transcriptId: chunked.transcriptId }, [PLAYER_PROBE]);
    const { page } = mounted;
    try {
      await expect.poll(() => page.getByTestId('channel-card').count(), { timeout: 20_000 }).toBe(4);
      await page.evaluate(() => window.kivHarness!.sync().seek(2.3, 'controlbar'));
      await expect.poll(() => page.getByTestId('control-bar-piece').getAttribute('data-mix-chunk')).toBe('0');
      await page.getByTestId('play-button').click();
      await until(() => sharedTime(page), (time) => time > chunkSec + 0.6, 'playback did not pass the boundary', 20_000).catch(mounted.failure('chunk boundary'));
      expect(await page.getByTestId('control-bar-piece').getAttribute('data-mix-chunk')).toBe('1');
      const mainSrc = await page.getByTestId('main-audio').evaluate((audio: HTMLAudioElement) => decodeURIComponent(audio.src));
      expect(mainSrc).toContain('mix_chunk_1.wav');
      const files = [0, 1, 2, 3].map((channel) => `ch${channel}_chunk_1.wav`);
      const onChunk = await until(
        () => players(page, files),
        (list) => list.every((player) => !player.paused && player.rms > 0.02),
        'the channel players are not playing chunk 1',
      );
      const time = await sharedTime(page);
      for (const player of onChunk) expect(Math.abs(player.currentTime - (time - chunkSec))).toBeLessThan(0.5);
      expect(pageErrors(mounted.logs)).toEqual([]);
    } finally {
      await page.close();
    }
  });
});
