// The proofreader's speaker, paragraph and channel operations on the harness
// page, in Chromium, over a four-channel recording split by the native side:
// SmartAudioChannels moving the words near the playhead to the one soloed
// channel while it plays, Ctrl+S splitting at the suggested speaker change,
// and the paragraph actions. Every save goes through update_transcript_data.

import { existsSync } from 'node:fs';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Transcript } from '../core/commandTypes';
import type { EditorWord } from '../transcript';
import { launchBrowser, type TestBrowser } from './browser';
import { pieceUrl, testPagesArgs, testPagesDir } from './harness/testPages';
import { type IsolatedHome, isolatedHome, invokeNative as invokeNativeOn, type RunningBridge, startBridge } from './nativeBridge';
import { courtRecording, importAndSplit, type SplitRecording } from './splitFixture';

const AMPLITUDES = [0.4, 0.3, 0.2, 0.1];
const SECONDS = 8;
const Z = '\u200B';

let bridge: RunningBridge;
let browser: TestBrowser;
let home: IsolatedHome;
let split: SplitRecording;
const invoke = <T>(command: string, args: Record<string, unknown> = {}) => invokeNativeOn<T>(bridge, command, args);

beforeAll(async () => {
  if (!existsSync(path.join(testPagesDir(), 'index.html'))) {
    throw new Error(`No harness build in ${testPagesDir()}: run "npm run build:harness" (or set KIVARO_TEST_PAGES)`);
  }
  home = await isolatedHome('kivaro-speaker-ops-e2e-');
  const media = path.join(home.root, 'media');
  await mkdir(media, { recursive: true });
  bridge = await startBridge({ ...home.bridgeOptions, args: testPagesArgs() });
  browser = await launchBrowser();
  split = await importAndSplit(invoke, courtRecording(media, 'hearing 4ch.trm', AMPLITUDES, SECONDS), () => bridge.output());
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await bridge?.stop();
  await home?.remove();
});

type ShownWord = Pick<EditorWord, 'word' | 'start' | 'speaker' | 'channel'>;

interface Mounted {
  page: Page;
  failure(what: string): (error: unknown) => never;
}

async function mount(props: { words: EditorWord[]; smartAudio?: boolean; mode?: 'single-file'; transcriptId?: string }): Promise<Mounted> {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1200, height: 900 });
  const logs: string[] = [];
  page.on('console', (message) => logs.push(`${message.type()}: ${message.text()}`));
  page.on('pageerror', (error) => logs.push(`pageerror: ${error.message}`));
  const response = await page.goto(pieceUrl(bridge, 'SpeakerChannelOps', { transcriptId: split.transcriptId, ...props }));
  const singleFile = props.mode === 'single-file';
  expect(response?.status()).toBe(200);
  const failure = (what: string) => (error: unknown) => {
    throw new Error(`${what} (${String(error)}); the page logged:\n${logs.join('\n')}\nbridge output:\n${bridge.output()}`);
  };
  await page.getByTestId('speaker-channel-ops-piece').waitFor({ timeout: 20_000 }).catch(failure('no operations piece'));
  // In single-file mode the channels are known once the recording's graph is built, when it plays.
  if (!singleFile) await expect.poll(() => page.getByTestId('mixer-fader').count(), { timeout: 20_000 }).toBe(4);
  return { page, failure };
}

const attribute = async <T>(page: Page, name: string): Promise<T> => JSON.parse((await page.getByTestId('speaker-channel-ops-piece').getAttribute(name)) ?? 'null') as T;
const shownWords = (page: Page) => attribute<ShownWord[]>(page, 'data-words');
const storedWords = async (id = split.transcriptId) => JSON.parse((await invoke<Transcript>('get_transcript', { id })).rawJson ?? '[]') as EditorWord[];
const playhead = (page: Page) => page.evaluate(() => window.kivHarness!.sync().currentTime);
const seek = (page: Page, t: number) => page.evaluate((time) => window.kivHarness!.sync().seek(time, 'controlbar'), t);

/** Words every 0.5 s, 0.4 s long, on one channel and label. */
const evenWords = (count: number, channel: number, speaker: string): EditorWord[] =>
  Array.from({ length: count }, (_, i) => ({ word: `w${i}`, start: i * 0.5, end: i * 0.5 + 0.4, speaker, channel }));

describe('SmartAudioChannels', () => {
  it('moves the words near the playhead to the soloed channel while it plays, without pausing', async () => {
    // The recording imported for listening alone and played as one file: its splitter's outputs give the live channel levels.
    const transcriptId = await invoke<string>('process_audio_files', {
      request: { files: [split.recording], metadata: { knownSpeakers: [] }, copySourceAudioToLibrary: false, skipTrmBackgroundSplit: true },
    });
    const { page, failure } = await mount({ words: evenWords(16, 1, 'SPEAKER_01'), smartAudio: true, mode: 'single-file', transcriptId });
    try {
      await page.getByTestId('play-button').click();
      await expect.poll(() => page.getByTestId('mixer-fader').count(), { timeout: 20_000 }).toBe(4);
      await page.getByTestId('paragraphs').click();
      // Alt+1 solos the first channel; the configuration then has one enabled channel.
      await page.keyboard.press('Alt+Digit1');
      await expect
        .poll(async () => (await attribute<{ enabled: boolean }[]>(page, 'data-channel-config')).map((entry) => entry.enabled), { timeout: 10_000 })
        .toEqual([true, false, false, false]);
      const moved = await expect
        .poll(async () => (await shownWords(page)).filter((word) => word.channel === 0).length, { timeout: 15_000 })
        .toBeGreaterThan(0)
        .then(() => shownWords(page))
        .catch(async (error: unknown) => {
          const reports = await page.evaluate(() => window.kivOpsHost!.reports);
          const playing = reports.filter((report) => report.playing).slice(0, 40);
          return failure(`no word moved to the soloed channel; level reports while playing: ${JSON.stringify(playing)}`)(error);
        });
      const reassigned = moved.filter((word) => word.channel === 0);
      // One ±0.35 s window holds two or three of these words, one after the other.
      expect(reassigned.length).toBeLessThanOrEqual(3);
      const indices = reassigned.map((word) => moved.indexOf(word));
      expect(indices).toEqual(indices.map((_, i) => indices[0] + i));
      // Playback went on through the reassignment and its save.
      expect(await page.evaluate(() => window.kivHarness!.sync().isPlaying)).toBe(true);
      expect((await page.evaluate(() => window.kivOpsHost!.reports.slice(-5))).map((report) => report.isPlaying)).toEqual([true, true, true, true, true]);
      await page.getByTestId('play-button').click();
      // Stored as shown (a second reassignment may have come before the pause).
      const shown = (await shownWords(page)).filter((word) => word.channel === 0).map((word) => word.word);
      await expect.poll(async () => (await storedWords(transcriptId)).filter((word) => word.channel === 0).map((word) => word.word), { timeout: 5_000 }).toEqual(shown);
    } finally {
      await page.close();
    }
  });
});

describe('speaker splits and paragraph actions', () => {
  // One label throughout, but the words change channel at 3 s: the channels'
  // labels make that a speaker change, inside the one paragraph.
  const words = [...evenWords(6, 0, 'SPEAKER_00'), ...evenWords(6, 1, 'SPEAKER_00').map((word) => ({ ...word, start: word.start + 3, end: word.end + 3 }))];
  const names = async (page: Page) => {
    await page.getByTestId('paragraphs').click();
    const config = await attribute<{ index: number; label: string }[]>(page, 'data-channel-config');
    expect(config.map((entry) => entry.label)).toEqual(['Channel 1', 'Channel 2', 'Channel 3', 'Channel 4']);
  };

  it('Ctrl+S splits at the suggested speaker change', async () => {
    const { page, failure } = await mount({ words });
    try {
      await names(page);
      await seek(page, 1);
      await page.getByText('Suggested speaker split at 0:03').waitFor({ timeout: 10_000 }).catch(failure('no suggestion'));
      await page.keyboard.press('Control+s');
      await expect.poll(async () => (await shownWords(page)).map((word) => word.speaker), { timeout: 5_000 }).toEqual([...Array(6).fill('SPEAKER_00'), `SPEAKER_00${Z}`, ...Array(5).fill('SPEAKER_00')]);
      expect(await playhead(page)).toBe(3);
      expect(await page.getByTestId('paragraphs').locator('li').allTextContents()).toEqual([
        'Channel 1: w0 w1 w2 w3 w4 w5',
        // The marked word is a paragraph of its own: a boundary on either side of it.
        'Channel 2: w0',
        'Channel 2: w1 w2 w3 w4 w5',
      ]);
      await expect.poll(async () => (await storedWords())[6]?.speaker, { timeout: 5_000 }).toBe(`SPEAKER_00${Z}`);
      // Past the last change there is nothing to suggest.
      expect(await page.getByTestId('suggested-speaker-split').count()).toBe(0);
    } finally {
      await page.close();
    }
  });

  it('"Split here", "Split at playhead", "Jump to segment" and "Merge with next" act at the playhead', async () => {
    const { page } = await mount({ words });
    const marked = async () => (await shownWords(page)).map((word) => !!word.speaker?.endsWith(Z));
    const paragraphCount = () => page.getByTestId('paragraphs').locator('li').count();
    try {
      await names(page);
      await seek(page, 1.2);
      await page.getByRole('button', { name: 'Split here' }).click();
      await expect.poll(paragraphCount).toBe(3);
      await seek(page, 4.4);
      await page.getByRole('button', { name: 'Split at playhead' }).click();
      await expect.poll(paragraphCount).toBe(5);
      expect(await marked()).toEqual([...Array(6).fill(false), true, false, false, true, false, false]);
      // 0.05 s after a paragraph's start a split does nothing.
      await seek(page, 4.55);
      await page.getByRole('button', { name: 'Split at playhead' }).click();
      await seek(page, 5.1);
      await page.getByRole('button', { name: 'Jump to segment' }).click();
      await expect.poll(() => playhead(page)).toBeCloseTo(4.8, 6);
      expect(await marked()).toEqual([...Array(6).fill(false), true, false, false, true, false, false]);

      // At 4.8 s the paragraph's next has its label: the two become one, the others stay apart.
      const merge = page.getByRole('button', { name: 'Merge with next' });
      await expect.poll(() => merge.isDisabled()).toBe(false);
      await merge.click();
      await expect.poll(paragraphCount).toBe(4);
      const labels = [...Array(6).fill('Channel 1'), 'Channel 2', `Channel 2${Z}`, `Channel 2${Z}`, 'Channel 2', 'Channel 2', 'Channel 2'];
      expect((await shownWords(page)).map((word) => word.speaker)).toEqual(labels);
      await expect.poll(async () => (await storedWords()).map((word) => word.speaker), { timeout: 5_000 }).toEqual(labels);
      // In the first paragraph, whose next has another label, merge is off.
      await seek(page, 1);
      await expect.poll(() => merge.isDisabled()).toBe(true);
    } finally {
      await page.close();
    }
  });
});
