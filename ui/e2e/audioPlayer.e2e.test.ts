// The audio player page of a listen-only import, through the browser bridge:
// the single-file player of a WAV, the channel-files player of a split court
// recording (a 3-hour one among them) and the recording player of a ".trm"
// left unsplit, each streaming from the local file server. What the Web Audio
// players send out is heard through an analyser the test hangs beside the
// graph's output, one tone per channel, so "which channels sound" is read
// from the spectrum; the page's decodes of audio are counted, and must stay
// none.

import { execFileSync } from 'node:child_process';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, type TestBrowser } from './browser';
import { type IsolatedHome, isolatedHome, invokeNative as invokeNativeOn, type RunningBridge, startBridge } from './nativeBridge';

const artifacts = path.resolve(import.meta.dirname, '../../build/artifacts');
// One tone per channel, far enough apart for the analyser's bins to tell them apart.
const TONES = [300, 500, 700, 900];

let bridge: RunningBridge;
let browser: TestBrowser;
let home: IsolatedHome;
let media: string;

beforeAll(async () => {
  home = await isolatedHome('kivaro-audio-player-e2e-');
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

const invokeNative = <T>(command: string, args: Record<string, unknown> = {}) => invokeNativeOn<T>(bridge, command, args);

function ffmpeg(args: string[]) {
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args]);
}

function toneWav(name: string, seconds: number): string {
  const out = path.join(media, name);
  ffmpeg(['-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`, '-c:a', 'pcm_s16le', out]);
  return out;
}

/** A four-channel court recording (WAV inside; the native side reads it by content), a tone per channel. */
function courtRecording(name: string, seconds: number): string {
  const out = path.join(media, name);
  const inputs = TONES.flatMap((f) => ['-f', 'lavfi', '-i', `aevalsrc=0.5*sin(2*PI*${f}*t):s=44100:d=${seconds}`]);
  // Mapped by hand: left to itself, join puts the first mono input (its channel is FC) in FC.
  const join = '[0][1][2][3]join=inputs=4:channel_layout=4.0:map=0.0-FL|1.0-FR|2.0-FC|3.0-BC[m]';
  ffmpeg([...inputs, '-filter_complex', join, '-map', '[m]', '-c:a', 'pcm_s16le', '-f', 'wav', out]);
  return out;
}

const importRecording = (file: string, skipTrmBackgroundSplit = false) =>
  invokeNative<string>('process_audio_files', {
    request: { files: [file], metadata: { knownSpeakers: [] }, copySourceAudioToLibrary: false, skipTrmBackgroundSplit },
  });

interface StoredRecord {
  fileUrl: string | null;
  channelFiles: string | null;
  channelPeaksJson: string | null;
  checkpointsJson: string | null;
  scheduledStartAt: string | null;
}
const transcript = (id: string) => invokeNative<StoredRecord>('get_transcript', { id });

// Every analyser the page's graphs feed: each node connected to a graph's
// output is also connected to an analyser of that graph.
function tapAudioOutput() {
  const taps = new Map<BaseAudioContext, AnalyserNode>();
  (window as unknown as { __kivTaps: Map<BaseAudioContext, AnalyserNode> }).__kivTaps = taps;
  const connect = AudioNode.prototype.connect as (this: AudioNode, ...args: unknown[]) => unknown;
  AudioNode.prototype.connect = function (this: AudioNode, ...args: unknown[]) {
    const [target] = args;
    if (target instanceof AudioDestinationNode) {
      let tap = taps.get(this.context);
      if (!tap) {
        tap = this.context.createAnalyser();
        tap.fftSize = 8192;
        tap.smoothingTimeConstant = 0;
        // Pulled by the output through a silent gain: a tap that hangs loose stops
        // hearing once every input has been silent for a while.
        const sink = this.context.createGain();
        sink.gain.value = 0;
        connect.call(tap, sink);
        connect.call(sink, this.context.destination);
        taps.set(this.context, tap);
      }
      connect.call(this, tap);
    }
    return connect.apply(this, args);
  } as typeof AudioNode.prototype.connect;
}

// Counts the page's decodes of audio data: the players stream, so a decode
// would be a whole file held in memory.
function countDecodes() {
  const counted = { decodes: 0 };
  (window as unknown as { __kivDecodes: typeof counted }).__kivDecodes = counted;
  const decode = BaseAudioContext.prototype.decodeAudioData;
  BaseAudioContext.prototype.decodeAudioData = function (this: BaseAudioContext, ...args: Parameters<typeof decode>) {
    counted.decodes++;
    return decode.apply(this, args);
  } as typeof decode;
}

const decodesOf = (page: Page) => page.evaluate(() => (window as unknown as { __kivDecodes: { decodes: number } }).__kivDecodes.decodes);

interface Opened {
  page: Page;
  logs: string[];
  requests: string[];
  /** The kind of every request for a file of the local file server ("media", "fetch", …). */
  fileRequests: string[];
  failure(what: string): (error: unknown) => never;
}

async function openPlayer(id: string): Promise<Opened> {
  const page = await browser.context.newPage();
  const logs: string[] = [];
  const requests: string[] = [];
  const fileRequests: string[] = [];
  page.on('console', (message) => logs.push(`${message.type()}: ${message.text()}`));
  page.on('pageerror', (error) => logs.push(`pageerror: ${error.message}`));
  page.on('request', (request) => {
    const { pathname } = new URL(request.url());
    if (pathname.startsWith('/invoke/')) requests.push(pathname.slice('/invoke/'.length));
    if (pathname === '/files') fileRequests.push(request.resourceType());
  });
  await page.addInitScript(tapAudioOutput);
  await page.addInitScript(countDecodes);
  const failure = (what: string) => (error: unknown) => {
    throw new Error(`${what} (${String(error)}); the page logged:\n${logs.join('\n')}\nbridge output:\n${bridge.output()}`);
  };
  await page.goto(bridge.pageUrl(`/audio-player/${id}`));
  await page.getByTestId('splash').waitFor({ timeout: 20_000 }).catch(() => {});
  await page.keyboard.press('Escape');
  await page.getByTestId('audio-information').waitFor({ timeout: 20_000 }).catch(failure('no player page'));
  return { page, logs, requests, fileRequests, failure };
}

/** The loudness in dB of each channel's tone in what the page's graphs send out now. */
function tonesHeard(page: Page): Promise<number[]> {
  return page.evaluate((tones) => {
    const taps = [...(window as unknown as { __kivTaps: Map<BaseAudioContext, AnalyserNode> }).__kivTaps.values()];
    return tones.map((frequency) =>
      Math.max(
        -200,
        ...taps.map((tap) => {
          const bins = new Float32Array(tap.frequencyBinCount);
          tap.getFloatFrequencyData(bins);
          const at = Math.round((frequency / tap.context.sampleRate) * tap.fftSize);
          return Math.max(bins[at - 1], bins[at], bins[at + 1]);
        }),
      ),
    );
  }, TONES);
}

const LOUD_DB = -40;
const SILENT_DB = -90;

/** Waits until exactly the channels in `sounding` are heard. */
async function waitForChannels(opened: Opened, sounding: number[], what: string) {
  await opened.page
    .waitForFunction(
      ({ tones, sounding, loud, silent }) => {
        const taps = [...(window as unknown as { __kivTaps: Map<BaseAudioContext, AnalyserNode> }).__kivTaps.values()];
        if (taps.length === 0) return false;
        const levels = tones.map((frequency) =>
          Math.max(
            ...taps.map((tap) => {
              const bins = new Float32Array(tap.frequencyBinCount);
              tap.getFloatFrequencyData(bins);
              const at = Math.round((frequency / tap.context.sampleRate) * tap.fftSize);
              return Math.max(bins[at - 1], bins[at], bins[at + 1]);
            }),
          ),
        );
        // A sounding channel's coding noise reaches the other tones' bins: quiet is far below the loudest.
        const loudest = Math.max(...levels.filter((_, channel) => sounding.includes(channel)));
        const quiet = sounding.length === 0 ? silent : Math.min(silent + 40, loudest - 40);
        return levels.every((level, channel) => (sounding.includes(channel) ? level > loud : level < quiet));
      },
      { tones: TONES, sounding, loud: LOUD_DB, silent: SILENT_DB },
      { timeout: 20_000, polling: 100 },
    )
    .catch(async (error) => {
      const heard = (await tonesHeard(opened.page)).map((db) => db.toFixed(0)).join(', ');
      opened.failure(`${what}; heard (dB per channel): ${heard}`)(error);
    });
}

/** Polls the record until `ready` holds, at most 400 times. */
async function waitForRecord(id: string, ready: (record: StoredRecord) => boolean): Promise<StoredRecord> {
  for (let i = 0; i < 400; i++) {
    const record = await transcript(id);
    if (ready(record)) return record;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`the record ${id} never became ready: ${JSON.stringify(await transcript(id))}\n${bridge.output()}`);
}

const channelPathsOf = (record: StoredRecord): string[] => {
  try {
    return JSON.parse(record.channelFiles ?? 'null')?.channelPaths ?? [];
  } catch {
    return [];
  }
};

describe('the audio player page', () => {
  it('plays a listen-only WAV, selects on the canvas and keeps checkpoints ordered across a reload', async () => {
    const wav = toneWav('Anhörung 3.wav', 6);
    const id = await importRecording(wav);
    const opened = await openPlayer(id);
    const { page, failure } = opened;
    try {
      await page.getByTestId('single-file-player').waitFor({ timeout: 20_000 }).catch(failure('no single-file player'));
      await page.getByText('Loading waveform…').waitFor({ state: 'detached', timeout: 20_000 }).catch(failure('no waveform'));
      await expect(page.getByRole('heading', { level: 1 }).textContent()).resolves.toBe('Anhörung 3.wav');

      await page.getByRole('button', { name: 'Play', exact: true }).click();
      await page
        .waitForFunction(() => {
          const text = document.querySelector('[data-testid="single-current"]')?.textContent ?? '';
          const seconds = Number(/\(([\d.]+)s\)/.exec(text)?.[1] ?? 0);
          return seconds > 0.5;
        }, undefined, { timeout: 20_000 })
        .catch(failure('the recording did not play'));
      await page.getByRole('button', { name: 'Pause', exact: true }).click();

      const canvas = page.getByTestId('single-waveform');
      const box = (await canvas.boundingBox())!;
      const at = (fraction: number) => ({ x: box.x + box.width * fraction, y: box.y + box.height / 2 });
      await page.mouse.move(at(0.25).x, at(0.25).y);
      await page.mouse.down();
      await page.mouse.move(at(0.5).x, at(0.5).y, { steps: 5 });
      await page.mouse.up();
      const selected = page.getByTestId('selection-active');
      await selected.waitFor({ timeout: 5_000 }).catch(failure('no selection'));
      expect(await selected.textContent()).toMatch(/Start: 00:01\.\d{3} \(1\.\d\ds\)End: 00:0[23]\.\d{3} \([23]\.\d\ds\)Duration: 1\.\ds/);
      await page.screenshot({ path: path.join(artifacts, 'audio-player-single.png'), fullPage: true });

      // Two checkpoints, the later one first: 4.5 s noted "second", then 1.5 s without a note.
      const answers = ['second', ''];
      page.on('dialog', (dialog) => void dialog.accept(answers.shift()));
      for (const fraction of [0.75, 0.25]) {
        await page.mouse.click(at(fraction).x, at(fraction).y);
        await page.getByRole('button', { name: 'Add Checkpoint' }).click();
      }
      const stored = await waitForRecord(id, (record) => (JSON.parse(record.checkpointsJson ?? '[]') as unknown[]).length === 2);
      const times = (JSON.parse(stored.checkpointsJson!) as { time: number; note?: string }[]).map(({ time, note }) => [Math.round(time * 2) / 2, note]);
      expect(times).toEqual([
        [1.5, undefined],
        [4.5, 'second'],
      ]);

      await page.reload();
      await page.getByTestId('splash').waitFor({ timeout: 20_000 }).catch(() => {});
      await page.keyboard.press('Escape');
      await page.getByRole('button', { name: 'Show Insights' }).click({ timeout: 20_000 });
      const entries = page.getByTestId('insights-checkpoint');
      await expect(entries.count()).resolves.toBe(2);
      expect(await entries.allTextContents()).toEqual([expect.stringMatching(/^00:01\.\d{3} \(1\.5s\)$/), expect.stringMatching(/^00:04\.\d{3} \(4\.5s\)second$/)]);
      expect(opened.logs.filter((line) => line.startsWith('pageerror'))).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it('plays a split four-channel import from its channel files; "Mute all" silences it and one channel comes back alone', async () => {
    const recording = courtRecording('hearing_split.trm', 20);
    const id = await importRecording(recording);
    await waitForRecord(id, (record) => channelPathsOf(record).length === 4);
    const opened = await openPlayer(id);
    const { page, failure } = opened;
    try {
      const player = page.getByTestId('channel-files-player');
      await player.waitFor({ timeout: 20_000 }).catch(failure('no channel-files player'));
      await page.waitForSelector('[data-testid="channel-files-player"][data-loaded="4"]', { timeout: 30_000 }).catch(failure('the channel files did not load'));

      await player.getByRole('button', { name: 'Play' }).click();
      await waitForChannels(opened, [0, 1, 2, 3], 'not every channel sounded');
      await page.getByTitle('Turn off all channels', { exact: true }).click();
      await waitForChannels(opened, [], '"Mute all" left a channel sounding');
      await expect(page.getByText('0/4 channels').count()).resolves.toBe(1);
      await page.getByRole('checkbox', { name: 'Ch 3' }).check();
      await expect(page.getByText('1/4 channels').count()).resolves.toBe(1);
      await waitForChannels(opened, [2], 'the third channel was not heard alone');
      await page.screenshot({ path: path.join(artifacts, 'audio-player-channel-files.png'), fullPage: true });
      await player.getByRole('button', { name: 'Pause' }).click();
      await expect(decodesOf(page)).resolves.toBe(0);
      expect(opened.logs.filter((line) => line.startsWith('pageerror'))).toEqual([]);
    } finally {
      await page.close();
    }
  });

  it('streams a 3-hour split hearing on four channels, from its start and from its middle, without decoding a file', async () => {
    // Three hours of mono MP3 at 8 kHz per channel: a minute encoded, then repeated by stream copy.
    const minute = (channel: number) => path.join(media, `minute ${channel + 1}.mp3`);
    const channelPaths = TONES.map((_, channel) => path.join(media, `long hearing ch${channel + 1}.mp3`));
    TONES.forEach((frequency, channel) => {
      ffmpeg(['-f', 'lavfi', '-i', `sine=frequency=${frequency}:sample_rate=8000:duration=60`, '-ac', '1', '-c:a', 'libmp3lame', '-b:a', '8k', minute(channel)]);
      ffmpeg(['-stream_loop', '179', '-i', minute(channel), '-c', 'copy', channelPaths[channel]]);
    });
    const id = await importRecording(channelPaths[0]);
    await invokeNative('update_transcript_channel_files', { id, channelFiles: JSON.stringify({ allMixPath: channelPaths[0], channelPaths }) });
    const opened = await openPlayer(id);
    const { page, failure } = opened;
    try {
      const player = page.getByTestId('channel-files-player');
      await page.waitForSelector('[data-testid="channel-files-player"][data-loaded="4"]', { timeout: 30_000 }).catch(failure('the channel files did not load'));
      const position = page.getByTestId('channel-files-position');
      await expect(position.textContent()).resolves.toMatch(/^0:00 \/ 180:\d\d$/);
      const playedSeconds = async () => {
        const [minutes, seconds] = ((await position.textContent()) ?? '').split(' / ')[0].split(':').map(Number);
        return minutes * 60 + seconds;
      };

      await player.getByRole('button', { name: 'Play' }).click();
      await waitForChannels(opened, [0, 1, 2, 3], 'not every channel of the long hearing sounded');
      await expect.poll(playedSeconds, { timeout: 20_000 }).toBeGreaterThanOrEqual(2);

      // The middle of the hearing, from the progress bar: 90 minutes in, and on from there.
      const bar = (await page.getByTestId('channel-files-progress').boundingBox())!;
      await page.mouse.click(bar.x + bar.width / 2, bar.y + bar.height / 2);
      await expect.poll(playedSeconds, { timeout: 20_000 }).toBeGreaterThanOrEqual(90 * 60);
      const fromMiddle = await playedSeconds();
      await waitForChannels(opened, [0, 1, 2, 3], 'not every channel sounded from the middle of the long hearing');
      await expect.poll(playedSeconds, { timeout: 20_000 }).toBeGreaterThanOrEqual(fromMiddle + 2);
      await page.getByRole('checkbox', { name: 'Ch 2' }).uncheck();
      await waitForChannels(opened, [0, 2, 3], 'the second channel of the long hearing was still heard after it was turned off');
      await player.getByRole('button', { name: 'Pause' }).click();

      await expect(decodesOf(page)).resolves.toBe(0);
      // Every read of a channel file is the media element's own streaming.
      expect(new Set(opened.fileRequests)).toEqual(new Set(['media']));
      expect(opened.logs.filter((line) => line.startsWith('pageerror'))).toEqual([]);
    } finally {
      await page.close();
    }
  }, 180_000);

  it('asks once for channel peaks that an undecodable channel file leaves short', async () => {
    const wav = toneWav('two channels.wav', 3);
    const broken = path.join(media, 'broken channel.mp3');
    await writeFile(broken, 'this is no audio');
    const id = await importRecording(wav);
    await invokeNative('update_transcript_channel_files', { id, channelFiles: JSON.stringify({ allMixPath: wav, channelPaths: [wav, broken] }) });
    const opened = await openPlayer(id);
    const { page, failure } = opened;
    try {
      // The page reads the record again after the computation; the mix peaks follow that record.
      await waitForRecord(id, (record) => record.channelPeaksJson !== null && Object.keys(JSON.parse(record.channelPeaksJson)).length === 1);
      await expect
        .poll(() => opened.requests.filter((name) => name === 'get_transcript').length, { timeout: 20_000 })
        .toBeGreaterThanOrEqual(2);
      // What the re-read record sets off runs in one commit: its waveform read is the mark that it ran.
      await expect
        .poll(() => opened.requests.lastIndexOf('get_waveform_peaks') > opened.requests.lastIndexOf('get_transcript'), { timeout: 20_000 })
        .toBe(true);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      expect(opened.requests.filter((name) => name === 'compute_and_save_all_channel_peaks')).toHaveLength(1);
      await page.getByTestId('channel-files-player').waitFor().catch(failure('no channel-files player'));
    } finally {
      await page.close();
    }
  });

  it('plays a .trm imported without the background split through the recording player, with its banners and metadata', async () => {
    const recording = courtRecording('court_20240314-0905_room2.trm', 30);
    const id = await importRecording(recording, true);
    const opened = await openPlayer(id);
    const { page, failure } = opened;
    try {
      const player = page.getByTestId('trm-player');
      await page.getByText('4/4 channels').waitFor({ timeout: 30_000 }).catch(failure('the recording did not load as four channels'));
      expect(opened.logs.some((line) => line.includes('TRM audio loaded:'))).toBe(true);
      const position = page.getByTestId('trm-position');
      await expect(position.textContent()).resolves.toBe('0:00 / 0:30');
      await page.getByTitle('Forward 10s').click();
      await expect(position.textContent()).resolves.toBe('0:10 / 0:30');

      await player.getByRole('button', { name: 'Play' }).click();
      await waitForChannels(opened, [0, 1, 2, 3], 'not every channel of the recording sounded');
      await page.getByTitle('Mute all channels', { exact: true }).click();
      await waitForChannels(opened, [], '"Mute all" left a channel of the recording sounding');
      await player.getByRole('button', { name: 'Pause' }).click();
      const paused = Number(/^0:(\d\d)/.exec((await position.textContent()) ?? '')?.[1]);
      expect(paused).toBeGreaterThanOrEqual(10);
      await page.getByTitle('Forward 10s').click();
      await expect(position.textContent()).resolves.toBe(`0:${String(paused + 10).padStart(2, '0')} / 0:30`);
      expect(opened.requests).not.toContain('compute_and_save_all_channel_peaks');
      await expect(decodesOf(page)).resolves.toBe(0);
      expect(new Set(opened.fileRequests)).toEqual(new Set(['media']));

      await expect(page.getByText('Direct TRM Playback Enabled').count()).resolves.toBe(1);
      await page.getByRole('button', { name: /TRM File Metadata/ }).click();
      const panel = page.getByTestId('trm-metadata-panel');
      await panel.getByText('Audio Streams (1)').waitFor({ timeout: 20_000 }).catch(failure('no probe in the metadata panel'));
      expect(await panel.textContent()).toContain('Channels: 4');
      expect(await panel.textContent()).toContain('Duration00:00:30');

      const banner = page.getByTestId('recording-time-banner');
      await expect(banner.getByTestId('recording-time-detected').textContent()).resolves.toBe('03/14/2024, 09:05:00');
      await page.screenshot({ path: path.join(artifacts, 'audio-player-trm.png'), fullPage: true });
      await banner.getByRole('button', { name: 'Set Start Time' }).click();
      const iso = await page.evaluate(() => new Date(2024, 2, 14, 9, 5, 0).toISOString());
      await waitForRecord(id, (record) => record.scheduledStartAt !== null);
      expect((await transcript(id)).scheduledStartAt).toBe(iso);
      expect(opened.logs.filter((line) => line.startsWith('pageerror'))).toEqual([]);
    } finally {
      await page.close();
    }
  });
});
