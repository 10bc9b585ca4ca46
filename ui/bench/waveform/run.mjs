// Builds the waveform benchmark page, serves it on the loopback interface,
// runs it in Debian's Chromium and prints the frame times: the 95th
// percentile of the composite against the 16.7 ms frame budget and against
// a bare canvas drawing the same visible bins.
//   node ui/bench/waveform/run.mjs [--pixel-ratio N]
/* global console, process, URL, window */

import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import tailwindcss from '@tailwindcss/vite';
import react from '@vitejs/plugin-react';
import { chromium } from 'playwright-core';
import { build } from 'vite';

const benchDir = path.dirname(fileURLToPath(import.meta.url));
const uiDir = path.resolve(benchDir, '../..');
const FRAME_BUDGET_MS = 1000 / 60;
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2' };

const ratioArg = process.argv.indexOf('--pixel-ratio');
const pixelRatio = ratioArg > 0 ? Number(process.argv[ratioArg + 1]) : 1;

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

function serve(root) {
  const server = createServer(async (request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    const file = path.join(root, name === '/' ? 'index.html' : name);
    if (!file.startsWith(root)) return response.writeHead(403).end();
    try {
      const body = await readFile(file);
      response.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream' }).end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const out = await mkdtemp(path.join(tmpdir(), 'kivaro-waveform-bench-'));
const profile = await mkdtemp(path.join(tmpdir(), 'kivaro-waveform-bench-profile-'));
let server;
let context;
try {
  await build({
    configFile: false,
    root: benchDir,
    base: './',
    publicDir: path.join(uiDir, 'public'),
    plugins: [react(), tailwindcss()],
    logLevel: 'warn',
    build: { outDir: out, emptyOutDir: true },
  });
  server = await serve(out);
  context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM_BIN ?? '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1280, height: 400 },
    deviceScaleFactor: pixelRatio,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const page = await context.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.waitForFunction(() => window.kivBench?.done, undefined, { timeout: 600_000, polling: 500 });
  const result = await page.evaluate(() => window.kivBench);
  if (result.error) throw new Error(result.error);

  const ms = (value) => value.toFixed(2).padStart(8);
  console.log(`composite of 4 channels x 4000 bins over 3 h, 1200 x 64 CSS px at pixel ratio ${result.pixelRatio}, 300 frames a pan`);
  console.log('window_s  bins | work p95 ms: composite     bare  ratio | frame p95 ms: composite     bare  ratio | budget 16.7 ms');
  for (const { composite, bare } of result.results) {
    const work = [percentile(composite.workMs, 95), percentile(bare.workMs, 95)];
    const frame = [percentile(composite.frameMs, 95), percentile(bare.frameMs, 95)];
    const within = frame[0] <= FRAME_BUDGET_MS * 1.05 ? 'within' : 'over';
    console.log(
      `${String(composite.windowSec).padStart(8)} ${String(composite.visibleBins).padStart(5)} |` +
        `               ${ms(work[0])} ${ms(work[1])} ${(work[0] / work[1]).toFixed(2).padStart(6)} |` +
        `                ${ms(frame[0])} ${ms(frame[1])} ${(frame[0] / frame[1]).toFixed(2).padStart(6)} | ${within} (${(frame[0] / FRAME_BUDGET_MS).toFixed(2)} of budget)`,
    );
  }
} finally {
  await context?.close();
  server?.close();
  await rm(out, { recursive: true, force: true });
  await rm(profile, { recursive: true, force: true });
}
