// The boost of one quiet channel through the browser bridge, in Chromium, on
// a four-channel recording split by the native side: the channel exported
// louder by export_channel_with_gain, transcribed by the inference stand-in,
// and only that channel's words replaced; the exported WAV removed afterwards.

import { existsSync } from 'node:fs';
import { mkdir, readdir } from 'node:fs/promises';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Transcript } from '../core/commandTypes';
import type { EditorWord } from '../transcript';
import { launchBrowser, type TestBrowser } from './browser';
import { pieceUrl, testPagesArgs, testPagesDir } from './harness/testPages';
import { type RunningStandIn, startInferenceStandIn } from './inferenceStandIn';
import { type IsolatedHome, isolatedHome, invokeNative as invokeNativeOn, type RunningBridge, startBridge } from './nativeBridge';
import { courtRecording, importAndSplit, type SplitRecording } from './splitFixture';
import { userSettings } from './transcribeFlow';

const REPLICATE_TOKEN = 'r8_boost_test_token';
const NEW_WORDS = ['louder', 'now', 'heard'];

let bridge: RunningBridge;
let browser: TestBrowser;
let home: IsolatedHome;
let standIn: RunningStandIn;
let split: SplitRecording;
let tempDir: string;
const invoke = <T>(command: string, args: Record<string, unknown> = {}) => invokeNativeOn<T>(bridge, command, args);

beforeAll(async () => {
  if (!existsSync(path.join(testPagesDir(), 'index.html'))) {
    throw new Error(`No harness build in ${testPagesDir()}: run "npm run build:harness" (or set KIVARO_TEST_PAGES)`);
  }
  home = await isolatedHome('kivaro-channel-boost-e2e-');
  const media = path.join(home.root, 'media');
  // The native side's temporary files (the boosted export among them) land here.
  tempDir = path.join(home.root, 'tmp');
  await mkdir(media, { recursive: true });
  await mkdir(tempDir, { recursive: true });
  standIn = await startInferenceStandIn({ token: REPLICATE_TOKEN });
  bridge = await startBridge({ ...home.bridgeOptions, args: testPagesArgs(), env: { ...home.bridgeOptions.env, KIV_INFERENCE_BASE_URL: standIn.baseUrl, TMPDIR: tempDir } });
  browser = await launchBrowser();
  split = await importAndSplit(invoke, courtRecording(media, 'quiet 4ch.trm', [0.4, 0.02, 0.3, 0.2], 6), () => bridge.output());
  await invoke('update_user_settings', { settings: userSettings({ replicateToken: REPLICATE_TOKEN }) });
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await bridge?.stop();
  await standIn?.stop();
  await home?.remove();
});

/** The file name of the first upload the stand-in saw; fails at once when the box shows an error. */
async function firstUpload(boxError: () => Promise<string | null>): Promise<string> {
  const deadline = Date.now() + 60_000;
  for (;;) {
    const part = (await standIn.requests()).flatMap((request) => request.parts).find((candidate) => candidate.fileName);
    if (part) return part.fileName;
    const error = await boxError();
    if (error) throw new Error(`the boost failed: ${error}`);
    if (Date.now() > deadline) throw new Error('no upload within 60 s');
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

const storedWords = async () => JSON.parse((await invoke<Transcript>('get_transcript', { id: split.transcriptId })).rawJson ?? '[]') as EditorWord[];

describe('boost and re-transcribe', () => {
  it('replaces only the boosted channel\'s words with the stand-in\'s answer and removes the export', async () => {
    const words: EditorWord[] = [
      { word: 'judge', start: 0, end: 0.4, speaker: 'Judge', channel: 0 },
      { word: 'whisper', start: 0.6, end: 1, speaker: 'Witness', channel: 1 },
      { word: 'aside', start: 1.2, end: 1.5, speaker: 'SPEAKER_09' },
      { word: 'counsel', start: 2, end: 2.4, speaker: 'Counsel', channel: 2 },
      { word: 'mumble', start: 3, end: 3.4, speaker: 'Witness', channel: 1 },
      { word: 'clerk', start: 4, end: 4.4, speaker: 'Clerk', channel: 3 },
    ];
    const text = words.map((word) => word.word).join(' ');
    await invoke('update_transcript_data', { id: split.transcriptId, fullText: text, rawJson: JSON.stringify(words), renderedText: text });
    // Enough polls before success for the test to name the words after the upload it sees.
    await standIn.script({ statuses: ['starting', ...Array(8).fill('processing'), 'succeeded'], words: {} });

    const page = await browser.context.newPage();
    const logs: string[] = [];
    page.on('console', (message) => logs.push(`${message.type()}: ${message.text()}`));
    const failure = (what: string) => (error: unknown) => {
      throw new Error(`${what} (${String(error)}); the page logged:\n${logs.join('\n')}\nbridge output:\n${bridge.output()}\nstand-in:\n${standIn.output()}`);
    };
    try {
      await page.goto(pieceUrl(bridge, 'SpeakerChannelOps', { transcriptId: split.transcriptId }));
      await expect.poll(() => page.getByTestId('mixer-fader').count(), { timeout: 20_000 }).toBe(4);
      const box = page.getByTestId('channel-boost-box');
      await box.getByRole('combobox').selectOption('1');
      await box.getByRole('textbox').fill('300');
      await box.getByRole('button', { name: 'Boost & re-transcribe' }).click();

      // The upload is the boosted export; its file name keys the stand-in's words.
      const upload = await firstUpload(async () => {
        const alert = box.getByRole('alert');
        return (await alert.count()) > 0 ? await alert.textContent() : null;
      }).catch(failure('no upload reached the stand-in'));
      await standIn.script({ words: { [upload]: NEW_WORDS } });

      await box.getByRole('button', { name: 'Boost & re-transcribe' }).waitFor({ timeout: 60_000 }).catch(failure('the boost did not settle'));
      expect(await box.getByRole('alert').count()).toBe(0);
      const expected = [
        ...words.filter((word) => word.channel !== 1).map(({ word, channel }) => [word, channel]),
        ...NEW_WORDS.map((word) => [word, 1]),
      ];
      const stored = await storedWords();
      expect(stored.map(({ word, channel }) => [word, channel]).sort()).toEqual(expected.sort());
      // The other channels' words, and the word without a channel, are kept as they were.
      for (const word of words.filter((w) => w.channel !== 1)) expect(stored).toContainEqual(word);
      expect(stored.map((word) => word.start)).toEqual([...stored.map((word) => word.start)].sort((a, b) => a - b));
      expect((await readdir(tempDir)).filter((name) => /^kiv_ch\d+_gain_.*\.wav$/.test(name))).toEqual([]);
    } finally {
      await page.close();
    }
  }, 150_000);
});
