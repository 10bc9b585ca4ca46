// The audio player page benchmark: a split hearing of 3 hours on four
// channels (mono MP3 at 8 kHz, as the split leaves them but at a low rate so
// that making them takes seconds), opened at /audio-player/:id through the
// bridge in headless Chromium and played from its start and from its middle.
// It prints the resident memory of the page's renderer and of every process
// of the browser and the bridge together (with their children) beside the
// goal of 1 GB, and the page's decodes of audio, which stay none while the
// players stream.
//
//   npx tsx bench/audioPlayer/run.ts   (KIVARO_BIN, CHROMIUM_BIN as for the browser tests;
//   KIV_BENCH_PLAY_SECONDS=10 the seconds played at each place)

import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { launchBrowser } from '../../e2e/browser';
import { invokeNative, isolatedHome, startBridge } from '../../e2e/nativeBridge';

const PLAY_SECONDS = Number(process.env.KIV_BENCH_PLAY_SECONDS ?? 10);
const HEARING_MINUTES = 180;
const TONES = [300, 500, 700, 900];
const GOAL_MB = 1024;
const SAMPLE_MS = 250;

interface ProcessMemory {
  pid: number;
  ppid: number;
  command: string;
  rssKb: number;
  peakKb: number;
  /** The process's share of its resident pages: a page shared by n processes counts 1/n in each. */
  pssKb: number;
}

function pssKb(pid: number): number {
  try {
    return Number(/^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))?.[1] ?? 0);
  } catch {
    return 0;
  }
}

function readProcess(pid: number): ProcessMemory | null {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    // The command name may hold spaces and brackets: the fields start after the last ")".
    const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    const status = readFileSync(`/proc/${pid}/status`, 'utf8');
    const kb = (key: string) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(status)?.[1] ?? 0);
    const command = readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' ').trim();
    return { pid, ppid, command, rssKb: kb('VmRSS'), peakKb: kb('VmHWM'), pssKb: pssKb(pid) };
  } catch {
    return null;
  }
}

/** The browser with its helpers and the bridge with the tools it runs; not the runner's own tools. */
function descendants(): ProcessMemory[] {
  const all = readdirSync('/proc')
    .filter((name) => /^\d+$/.test(name))
    .map((name) => readProcess(Number(name)))
    .filter((found): found is ProcessMemory => found !== null);
  // The runner's own helpers (the TypeScript loader's esbuild) run from node_modules.
  const roots = all.filter((entry) => entry.ppid === process.pid && !entry.command.includes('/node_modules/'));
  const below = new Set(roots.map((entry) => entry.pid));
  let grew = true;
  while (grew) {
    grew = false;
    for (const entry of all) {
      if (!below.has(entry.pid) && below.has(entry.ppid)) {
        below.add(entry.pid);
        grew = true;
      }
    }
  }
  return all.filter((entry) => below.has(entry.pid));
}

interface Peaks {
  rendererMb: number;
  rendererLifePeakMb: number;
  totalMb: number;
  totalRssMb: number;
}

const mb = (kb: number) => kb / 1024;

/** Samples the memory while `seconds` go by and gives the highest readings. */
async function sampleWhile(seconds: number, peaks: Peaks): Promise<void> {
  const until = Date.now() + seconds * 1000;
  while (Date.now() < until) {
    const processes = descendants();
    const renderers = processes.filter((entry) => entry.command.includes('--type=renderer'));
    peaks.rendererMb = Math.max(peaks.rendererMb, ...renderers.map((entry) => mb(entry.rssKb)));
    peaks.rendererLifePeakMb = Math.max(peaks.rendererLifePeakMb, ...renderers.map((entry) => mb(entry.peakKb)));
    peaks.totalMb = Math.max(peaks.totalMb, mb(processes.reduce((sum, entry) => sum + entry.pssKb, 0)));
    peaks.totalRssMb = Math.max(peaks.totalRssMb, mb(processes.reduce((sum, entry) => sum + entry.rssKb, 0)));
    await new Promise((resolve) => setTimeout(resolve, SAMPLE_MS));
  }
}

function ffmpeg(args: string[]) {
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args]);
}

/** The four channel files: a minute of each channel's tone, repeated by stream copy. */
function splitHearing(folder: string): string[] {
  return TONES.map((frequency, channel) => {
    const minute = path.join(folder, `minute ${channel + 1}.mp3`);
    const out = path.join(folder, `hearing ch${channel + 1}.mp3`);
    ffmpeg(['-f', 'lavfi', '-i', `sine=frequency=${frequency}:sample_rate=8000:duration=60`, '-ac', '1', '-c:a', 'libmp3lame', '-b:a', '8k', minute]);
    ffmpeg(['-stream_loop', String(HEARING_MINUTES - 1), '-i', minute, '-c', 'copy', out]);
    return out;
  });
}

const positionText = (page: Page) => page.getByTestId('channel-files-position').textContent();

async function main() {
  const home = await isolatedHome('kivaro-bench-audio-player-');
  const media = path.join(home.root, 'media');
  await mkdir(media, { recursive: true });
  const bridge = await startBridge(home.bridgeOptions);
  const browser = await launchBrowser();
  try {
    const channelPaths = splitHearing(media);
    const invoke = <T>(command: string, args: Record<string, unknown> = {}) => invokeNative<T>(bridge, command, args);
    const id = await invoke<string>('process_audio_files', {
      request: { files: [channelPaths[0]], metadata: { knownSpeakers: [] }, copySourceAudioToLibrary: false, skipTrmBackgroundSplit: true },
    });
    await invoke('update_transcript_channel_files', { id, channelFiles: JSON.stringify({ allMixPath: channelPaths[0], channelPaths }) });

    const page = await browser.context.newPage();
    await page.addInitScript(() => {
      const counted = { decodes: 0 };
      (window as unknown as { kivDecodes: typeof counted }).kivDecodes = counted;
      const decode = BaseAudioContext.prototype.decodeAudioData;
      BaseAudioContext.prototype.decodeAudioData = function (this: BaseAudioContext, ...args: Parameters<typeof decode>) {
        counted.decodes++;
        return decode.apply(this, args);
      } as typeof decode;
    });
    await page.goto(bridge.pageUrl(`/audio-player/${id}`));
    await page.getByTestId('splash').waitFor({ timeout: 20_000 }).catch(() => {});
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-testid="channel-files-player"][data-loaded="4"]', { timeout: 60_000 });

    const peaks: Peaks = { rendererMb: 0, rendererLifePeakMb: 0, totalMb: 0, totalRssMb: 0 };
    const player = page.getByTestId('channel-files-player');
    await player.getByRole('button', { name: 'Play' }).click();
    await sampleWhile(PLAY_SECONDS, peaks);
    const fromStart = await positionText(page);
    const bar = (await page.getByTestId('channel-files-progress').boundingBox())!;
    await page.mouse.click(bar.x + bar.width / 2, bar.y + bar.height / 2);
    await sampleWhile(PLAY_SECONDS, peaks);
    const fromMiddle = await positionText(page);
    await player.getByRole('button', { name: 'Pause' }).click();
    const decodes = await page.evaluate(() => (window as unknown as { kivDecodes: { decodes: number } }).kivDecodes.decodes);

    const row = (label: string, value: number) =>
      console.log(`  ${label.padEnd(44)} ${value.toFixed(0).padStart(6)} MB  goal ${GOAL_MB} MB  ratio ${(value / GOAL_MB).toFixed(2)}`);
    console.log(`audio player page, a ${HEARING_MINUTES / 60}-hour hearing on ${TONES.length} channel files, ${PLAY_SECONDS} s played from the start and from the middle`);
    row('renderer resident, highest while playing', peaks.rendererMb);
    row('renderer resident, highest of its life', peaks.rendererLifePeakMb);
    row('all processes together, highest while playing', peaks.totalMb);
    console.log(`    (each process's proportional share; their resident figures added, shared pages counted in each: ${peaks.totalRssMb.toFixed(0)} MB)`);
    console.log(`  positions after playing: ${fromStart} (start), ${fromMiddle} (middle); decodes of audio in the page: ${decodes}`);
    await page.close();
  } finally {
    await browser.close();
    await bridge.stop();
    await home.remove();
  }
}

main().catch((error: unknown) => {
  console.error(error);
  process.exit(1);
});
