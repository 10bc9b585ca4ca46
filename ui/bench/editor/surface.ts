// The transcript surface's page benchmark: `UnifiedTranscript` on a 2,000-
// segment hearing (about 37,000 words, with a 30-word and a 3,000-word
// segment) and on one 30,000-word block, in headless Chromium on the harness
// page. It prints, each against its reference: the first screen against the
// same text as static spans, typing against a plain editable paragraph of
// the same block, and the 100-ms tick during simulated playback against its
// goal, with its DOM writes against the words whose state changed.
//
//   npx tsx bench/editor/surface.ts   (KIVARO_BIN, KIVARO_TEST_PAGES, CHROMIUM_BIN as for the browser tests;
//   KIV_BENCH_OPENS=3 and KIV_BENCH_PLAY_SECONDS=8 widen or narrow a run)

import { existsSync } from 'node:fs';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { launchBrowser, type TestBrowser } from '../../e2e/browser';
import { pieceUrl, testPagesArgs, testPagesDir } from '../../e2e/harness/testPages';
import { isolatedHome, type RunningBridge, startBridge } from '../../e2e/nativeBridge';
import { generateHearing, generateSingleBlock } from '../../editor/document/wordFixtures';
import type { EditorBenchProps, FixtureKind } from './EditorBenchPiece';
import type { SurfaceBenchProps, TickFigure } from './SurfaceBenchPiece';

const OPENS = Number(process.env.KIV_BENCH_OPENS ?? 3);
const PLAY_SECONDS = Number(process.env.KIV_BENCH_PLAY_SECONDS ?? 8);
const KEYS = 'counsel may approach the bench now '.repeat(2);
const WARM_UP_KEYS = 5;

const GOALS = { openMs: 1500, tickP95Ms: 5 };

interface TypingCase {
  label: string;
  fixture: FixtureKind;
  block: number;
  word: number;
  goalMs: number;
}

const TYPING: TypingCase[] = [
  { label: '30-word segment', fixture: 'hearing', block: 1, word: 15, goalMs: 16 },
  { label: '3,000-word segment', fixture: 'hearing', block: 1000, word: 1500, goalMs: 50 },
  { label: '30,000-word block', fixture: 'block', block: 0, word: 15_000, goalMs: 100 },
];

const quantile = (values: readonly number[], q: number) => {
  if (values.length === 0) return Number.NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
};
const median = (values: readonly number[]) => quantile(values, 0.5);
const f = (value: number, digits = 1) => (Number.isFinite(value) ? value.toFixed(digits) : '–');
const verdict = (value: number, goal: number) => (value <= goal ? 'met' : 'missed');

async function open(browser: TestBrowser, bridge: RunningBridge, piece: string, props: object, ready: string): Promise<Page> {
  const page = await browser.context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.goto(pieceUrl(bridge, piece, props), { timeout: 180_000 });
  await page.waitForFunction(ready, undefined, { timeout: 180_000 }).catch((error: unknown) => {
    throw new Error(`${piece} ${JSON.stringify(props)} did not open (${String(error)}): ${errors.join('\n')}`);
  });
  return page;
}

const openSurface = (browser: TestBrowser, bridge: RunningBridge, props: SurfaceBenchProps) =>
  open(browser, bridge, 'SurfaceBench', props, 'window.kivSurfaceBench !== undefined');
const openReference = (browser: TestBrowser, bridge: RunningBridge, props: EditorBenchProps) =>
  open(browser, bridge, 'EditorBench', props, 'window.kivEditorBench !== undefined');

async function openTimes(browser: TestBrowser, bridge: RunningBridge, fixture: FixtureKind) {
  const surface: number[] = [];
  const reference: number[] = [];
  for (let i = 0; i < OPENS; i++) {
    const s = await openSurface(browser, bridge, { fixture });
    surface.push(await s.evaluate(() => window.kivSurfaceBench!.openMs));
    await s.close();
    const r = await openReference(browser, bridge, { surface: 'static', fixture });
    reference.push(await r.evaluate(() => window.kivEditorBench!.openMs));
    await r.close();
  }
  return { surface: median(surface), reference: median(reference) };
}

async function typeKeys(page: Page, api: 'kivSurfaceBench' | 'kivEditorBench'): Promise<number[]> {
  for (const key of KEYS) {
    await page.keyboard.type(key);
    await page.evaluate((name) => window[name]!.settled(), api);
  }
  return (await page.evaluate((name) => window[name]!.takeKeyLatencies(), api)).slice(WARM_UP_KEYS);
}

async function typing(browser: TestBrowser, bridge: RunningBridge, c: TypingCase) {
  const s = await openSurface(browser, bridge, { fixture: c.fixture });
  // A far block's view attaches only once it is brought into use, so its text is read after the focus.
  await s.evaluate((t) => window.kivSurfaceBench!.focusAt(t.block, t.word, 2), c);
  const before = await s.evaluate((b) => window.kivSurfaceBench!.textOf(b), c.block);
  const surface = await typeKeys(s, 'kivSurfaceBench');
  const after = await s.evaluate((b) => window.kivSurfaceBench!.textOf(b), c.block);
  await s.close();
  const r = await openReference(browser, bridge, { surface: 'plain', fixture: c.fixture });
  await r.evaluate((t) => window.kivEditorBench!.focusAt(t.block, t.word, 2), c);
  const reference = await typeKeys(r, 'kivEditorBench');
  await r.close();
  return { surface: quantile(surface, 0.95), surfaceP50: median(surface), reference: quantile(reference, 0.95), landed: after.length === before.length + KEYS.length };
}

async function playback(browser: TestBrowser, bridge: RunningBridge, fixture: FixtureKind, fromSec: number) {
  const page = await openSurface(browser, bridge, { fixture });
  const result = await page.evaluate(([from, seconds]) => window.kivSurfaceBench!.play(from, seconds), [fromSec, PLAY_SECONDS] as const);
  await page.close();
  return result;
}

function tickLine(label: string, ticks: readonly TickFigure[], positionMs: readonly number[]) {
  const p95 = quantile(ticks.map((t) => t.ms), 0.95);
  const changed = ticks.reduce((sum, t) => sum + t.changed, 0);
  const writes = ticks.reduce((sum, t) => sum + t.writes, 0);
  console.log(
    `  ${label.padEnd(30)} ticks ${String(ticks.length).padStart(3)}  p50 ${f(median(ticks.map((t) => t.ms)), 2)} ms  p95 ${f(p95, 2)} ms ` +
      `(goal ≤ ${GOALS.tickP95Ms} ms: ${verdict(p95, GOALS.tickP95Ms)}, ${f(p95 / GOALS.tickP95Ms, 2)}× the goal)  ` +
      `DOM writes / changed words ${f(writes / Math.max(1, ticks.length), 1)} / ${f(changed / Math.max(1, ticks.length), 1)} a tick  ` +
      `position update p95 ${f(quantile(positionMs, 0.95), 2)} ms`,
  );
}

async function main() {
  if (!existsSync(path.join(testPagesDir(), 'index.html'))) {
    throw new Error(`No harness build in ${testPagesDir()}: run "npm run build:harness" (or set KIVARO_TEST_PAGES)`);
  }
  const home = await isolatedHome('kivaro-surface-bench-');
  const bridge = await startBridge({ ...home.bridgeOptions, args: testPagesArgs() });
  const browser = await launchBrowser();
  try {
    console.log(`transcript surface benchmark: headless Chromium on the harness page; open = median of ${OPENS}; keys = ${KEYS.length - WARM_UP_KEYS} after ${WARM_UP_KEYS} warm-up; ms`);
    console.log('first screen interactive (reference: static spans of the same text)');
    for (const [fixture, label] of [['hearing', '2,000 segments, ~37,000 words'], ['block', 'one 30,000-word block']] as const) {
      const { surface, reference } = await openTimes(browser, bridge, fixture);
      console.log(`  ${label.padEnd(30)} ${f(surface, 0)} ms  static ${f(reference, 0)} ms  ${f(surface / reference, 2)}×  (goal ≤ ${GOALS.openMs} ms: ${verdict(surface, GOALS.openMs)})`);
    }
    console.log('keystroke p95 (reference: a plain editable paragraph of the same block)');
    for (const c of TYPING) {
      const r = await typing(browser, bridge, c);
      console.log(
        `  ${c.label.padEnd(30)} p50 ${f(r.surfaceP50)} p95 ${f(r.surface)} ms  plain ${f(r.reference)} ms  ${f(r.surface / r.reference, 2)}×  ` +
          `(goal ≤ ${c.goalMs} ms: ${verdict(r.surface, c.goalMs)})${r.landed ? '' : '  (keys did not all land)'}`,
      );
    }
    console.log(`the 100-ms tick during ${PLAY_SECONDS} s of simulated playback with the listen trail on (reference: the goal)`);
    const hearing = generateHearing();
    const inHearing = await playback(browser, bridge, 'hearing', hearing.paragraphs[2].start);
    tickLine('2,000 segments', inHearing.ticks, inHearing.positionMs);
    const block = generateSingleBlock();
    const inBlock = await playback(browser, bridge, 'block', block.words[15_000].start);
    tickLine('one 30,000-word block', inBlock.ticks, inBlock.positionMs);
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
