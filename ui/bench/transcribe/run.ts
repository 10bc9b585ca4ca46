// The page benchmark of Transcribe: a four-channel recording of 1000 s is
// dropped on the library in headless Chromium and transcribed through the
// bridge, the inference stand-in answering every prediction at once. The
// run's wall time (from the drop, through the choice of Transcribe, to the record's final status, read
// from the native side every 20 ms) is set against its floor: the very
// ffmpeg and ffprobe commands the run made, run again one after another by
// hand, plus the fixed waits on the run's path (with an instant answer no
// poll wait falls due, which leaves the two waits for paint of the import).
//
//   npx tsx bench/transcribe/run.ts   (KIVARO_BIN, KIV_INFERENCE_STANDIN, CHROMIUM_BIN as for the browser tests)

import { execFileSync } from 'node:child_process';
import { chmod, mkdir, readdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import type { Transcript } from '../../core/commandTypes';
import { launchBrowser } from '../../e2e/browser';
import { startInferenceStandIn } from '../../e2e/inferenceStandIn';
import { invokeNative, isolatedHome, startBridge } from '../../e2e/nativeBridge';
import { dropAndTranscribe, fourChannelRecording, openLibrary, userSettings } from '../../e2e/transcribeFlow';

const TOTAL_SEC = 1000;
const TOKEN = 'r8_bench_token';
// Two waits for paint (two animation frames and a 0 ms timer each) at 60 frames a second.
const PAINT_WAITS_MS = 2 * (2 * 1000) / 60;
const SETTLE_LIMIT_MS = 300_000;

const which = (program: string) => execFileSync('sh', ['-c', `command -v ${program}`], { encoding: 'utf8' }).trim();

/** Wrappers that note each call's arguments (NUL-separated, one file per call) and run the real program. */
async function loggingWrappers(dir: string, logDir: string): Promise<Record<string, string>> {
  await mkdir(dir, { recursive: true });
  await mkdir(logDir, { recursive: true });
  const real: Record<string, string> = {};
  for (const program of ['ffmpeg', 'ffprobe']) {
    real[program] = which(program);
    const script = [
      '#!/bin/sh',
      `log="${logDir}/$(date +%s%N)-$$-${program}"`,
      `printf '%s\\0' "${program}" "$@" > "$log"`,
      `exec "${real[program]}" "$@"`,
      '',
    ].join('\n');
    const file = path.join(dir, program);
    await writeFile(file, script);
    await chmod(file, 0o755);
  }
  return real;
}

const home = await isolatedHome('kivaro-transcribe-bench-');
const media = path.join(home.root, 'media');
await mkdir(media, { recursive: true });
const recording = path.join(media, 'Bench hearing.trm');
fourChannelRecording(recording, TOTAL_SEC);

const wrapperDir = path.join(home.root, 'bin');
const logDir = path.join(home.root, 'calls');
const real = await loggingWrappers(wrapperDir, logDir);

const standIn = await startInferenceStandIn({ token: TOKEN });
await standIn.script({ words: { 'chunk_000.mp3': ['may', 'it', 'please'], 'chunk_001.mp3': ['the', 'court'] }, statuses: ['succeeded'], metrics: { predict_time: 1 } });
const env = { ...home.bridgeOptions.env, PATH: `${wrapperDir}:${process.env.PATH ?? ''}`, KIV_INFERENCE_BASE_URL: standIn.baseUrl };
const bridge = await startBridge({ ...home.bridgeOptions, env });
const browser = await launchBrowser();
try {
  await invokeNative(bridge, 'update_user_settings', { settings: userSettings({ replicateToken: TOKEN, debugConsole: false }) });
  const opened = await openLibrary(browser, bridge);
  // Only the run's own calls count.
  const before = new Set(await readdir(logDir));

  const started = performance.now();
  await dropAndTranscribe(opened, bridge, recording);
  let record: Transcript | undefined;
  for (;;) {
    const all = await invokeNative<Transcript[]>(bridge, 'get_all_transcripts');
    record = all.find((t) => t.filename === path.basename(recording));
    if (record && (record.status === 'COMPLETED' || record.status === 'ERROR')) break;
    if (performance.now() - started > SETTLE_LIMIT_MS) throw new Error(`the run did not settle; status ${record?.status}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  const wallMs = performance.now() - started;
  if (record.status !== 'COMPLETED') throw new Error(`the run ended ${record.status}: ${record.errorMessage}`);

  const calls = (await readdir(logDir)).filter((name) => !before.has(name)).sort();
  let byHandMs = 0;
  const counts: Record<string, number> = {};
  for (const name of calls) {
    const [program, ...args] = (await readFile(path.join(logDir, name), 'utf8')).split('\0').slice(0, -1);
    counts[program] = (counts[program] ?? 0) + 1;
    const at = performance.now();
    execFileSync(real[program], args, { stdio: 'ignore' });
    byHandMs += performance.now() - at;
  }
  const floorMs = byHandMs + PAINT_WAITS_MS;

  console.log(`recording: ${TOTAL_SEC} s, 4 channels at 8 kHz; calls: ${Object.entries(counts).map(([p, n]) => `${n}× ${p}`).join(', ')}`);
  console.log(`transcribe wall time: ${(wallMs / 1000).toFixed(2)} s`);
  console.log(`floor: ${(floorMs / 1000).toFixed(2)} s (the same commands by hand ${(byHandMs / 1000).toFixed(2)} s + fixed waits ${PAINT_WAITS_MS.toFixed(0)} ms)`);
  console.log(`ratio to floor: ${(wallMs / floorMs).toFixed(2)}`);
  await opened.page.close();
} finally {
  await browser.close();
  await bridge.stop();
  await standIn.stop();
  await home.remove();
}
