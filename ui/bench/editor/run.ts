// The editor's page benchmark: opens each surface on the generated
// transcripts in headless Chromium on the harness page, then types into one
// block and restyles it as the decoration tick does, and prints the figures
// with their ratios to the references (static spans for opening, plain
// editable paragraphs for typing) and the goals on 30,000 words.
//
//   npx tsx bench/editor/run.ts   (KIVARO_BIN, KIVARO_TEST_PAGES, CHROMIUM_BIN as for the browser tests;
//   KIV_BENCH_FIXTURES=hearing,block, KIV_BENCH_SURFACES=static,plain,prosemirror and KIV_BENCH_OPENS=3 narrow a run)

import { existsSync } from 'node:fs';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { generateHearing, generateSingleBlock, type GeneratedTranscript } from '../../editor/document/wordFixtures';
import { launchBrowser, type TestBrowser } from '../../e2e/browser';
import { pieceUrl, testPagesArgs, testPagesDir } from '../../e2e/harness/testPages';
import { isolatedHome, type RunningBridge, startBridge } from '../../e2e/nativeBridge';
import type { EditorBenchProps, FixtureKind, SurfaceKind } from './EditorBenchPiece';

const OPENS = Number(process.env.KIV_BENCH_OPENS ?? 3);
const KEYS = 'counsel may approach the bench now '.repeat(Number(process.env.KIV_BENCH_KEY_ROUNDS ?? 3));
const WARM_UP_KEYS = 5;
const TICKS = 30;
const FULL_RESTYLES = 10;

// Open goal and typing goal, on the 30,000-word block.
const OPEN_GOAL_MS = 1500;
const TYPING_GOAL_MS = 16;

interface Target {
  block: number;
  word: number;
}

const FIXTURES: Record<FixtureKind, { label: string; transcript: GeneratedTranscript; target: Target }> = {
  hearing: { label: '2,000 segments, 4 channels', transcript: generateHearing(), target: { block: 1, word: 15 } },
  block: { label: 'one 30,000-word block', transcript: generateSingleBlock(), target: { block: 0, word: 15_000 } },
};

const FIXTURE_KINDS = (process.env.KIV_BENCH_FIXTURES?.split(',') as FixtureKind[] | undefined) ?? (Object.keys(FIXTURES) as FixtureKind[]);
const SURFACES: SurfaceKind[] = (process.env.KIV_BENCH_SURFACES?.split(',') as SurfaceKind[] | undefined) ?? ['static', 'plain', 'prosemirror'];

interface Figures {
  openMs: number[];
  keys: number[];
  ticks: number[];
  full: number[];
  typedOk: boolean;
}

const quantile = (values: readonly number[], q: number) => {
  if (values.length === 0) return Number.NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
};
const median = (values: readonly number[]) => quantile(values, 0.5);


async function openOnce(browser: TestBrowser, bridge: RunningBridge, props: EditorBenchProps): Promise<Page> {
  const page = await browser.context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('console', (message) => message.type() === 'error' && errors.push(message.text()));
  page.on('crash', () => console.error(`the page of ${props.surface} on ${props.fixture} crashed: ${errors.join('\n')}`));
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.goto(pieceUrl(bridge, 'EditorBench', props));
  await page.waitForFunction(() => window.kivEditorBench !== undefined, undefined, { timeout: 180_000 }).catch((error: unknown) => {
    throw new Error(`${props.surface} on ${props.fixture} did not open (${String(error)}): ${errors.join('\n')}`);
  });
  return page;
}

async function measure(browser: TestBrowser, bridge: RunningBridge, props: EditorBenchProps): Promise<Figures> {
  const { transcript, target } = FIXTURES[props.fixture];
  const figures: Figures = { openMs: [], keys: [], ticks: [], full: [], typedOk: true };
  for (let run = 0; run < OPENS; run++) {
    const page = await openOnce(browser, bridge, props);
    figures.openMs.push(await page.evaluate(() => window.kivEditorBench!.openMs));
    if (run === OPENS - 1) {
      // Restyling first: typing changes the block's tokens, after which its runs are not restyled.
      if (props.surface !== 'static' && props.surface !== 'plain') await restyle(page, transcript, target, figures);
      if (props.surface !== 'static') await typeInto(page, target, figures);
    }
    await page.close();
  }
  return figures;
}

async function typeInto(page: Page, target: Target, figures: Figures) {
  const before = await page.evaluate((t) => window.kivEditorBench!.textOf(t.block), target);
  await page.evaluate((t) => window.kivEditorBench!.focusAt(t.block, t.word, 2), target);
  for (const key of KEYS) {
    await page.keyboard.type(key);
    await page.evaluate(() => window.kivEditorBench!.settled());
  }
  const latencies = await page.evaluate(() => window.kivEditorBench!.takeKeyLatencies());
  figures.keys = latencies.slice(WARM_UP_KEYS);
  const after = await page.evaluate((t) => window.kivEditorBench!.textOf(t.block), target);
  // Every key must have landed in the block, or the figures measure nothing.
  figures.typedOk = after.length === before.length + KEYS.length && latencies.length === KEYS.length;
}

async function restyle(page: Page, transcript: GeneratedTranscript, target: Target, figures: Figures) {
  const words = transcript.paragraphs[target.block].words;
  const times = Array.from({ length: TICKS }, (_, i) => words[Math.min(words.length - 1, target.word + i)].start + 0.001);
  figures.ticks = (await page.evaluate((t) => window.kivEditorBench!.restyleAt(t, true), times)).slice(1);
  for (let i = 0; i < FULL_RESTYLES; i++) {
    // Switching the heard words off and on again restyles every confirmed word.
    figures.full.push(...(await page.evaluate((t) => window.kivEditorBench!.restyleAt([t], false), times[0])));
    figures.full.push(...(await page.evaluate((t) => window.kivEditorBench!.restyleAt([t], true), times[0])));
  }
}

const ms = (value: number) => (Number.isFinite(value) ? value.toFixed(1).padStart(8) : '       –');
const ratio = (value: number, reference: number) => (Number.isFinite(value) && reference > 0 ? `${(value / reference).toFixed(2)}×`.padStart(8) : '       –');

interface Case {
  label: string;
  props: Omit<EditorBenchProps, 'fixture'>;
  fixtures: FixtureKind[];
}

// The references first: their figures are what the others are divided by.
const CASES: Case[] = [
  { label: 'static spans', props: { surface: 'static' }, fixtures: ['hearing', 'block'] },
  { label: 'plain', props: { surface: 'plain' }, fixtures: ['hearing', 'block'] },
  { label: 'plain, split', props: { surface: 'plain', split: true }, fixtures: ['block'] },
  { label: 'prosemirror', props: { surface: 'prosemirror' }, fixtures: ['hearing', 'block'] },
  { label: 'prosemirror, lazy', props: { surface: 'prosemirror', lazy: true }, fixtures: ['hearing'] },
];

function report(results: Map<string, Map<string, Figures>>) {
  console.log(`editor benchmark: headless Chromium on the harness page; open = median of ${OPENS}, keys = ${KEYS.length - WARM_UP_KEYS} after ${WARM_UP_KEYS} warm-up; ms`);
  console.log('fixture                     surface              open  ×static  key p50  key p95   ×plain tick p50 tick p95 all words');
  for (const [fixture, byCase] of results) {
    const staticOpen = median(byCase.get('static spans')?.openMs ?? []);
    const plainKeys = quantile(byCase.get('plain')?.keys ?? [], 0.95);
    for (const [label, f] of byCase) {
      const open = median(f.openMs);
      const p95 = quantile(f.keys, 0.95);
      console.log(
        `${FIXTURES[fixture as FixtureKind].label.padEnd(28)}${label.padEnd(18)}${ms(open)}${ratio(open, staticOpen)}` +
          `${ms(quantile(f.keys, 0.5))}${ms(p95)}${ratio(p95, plainKeys)}${ms(median(f.ticks))}${ms(quantile(f.ticks, 0.95))}${ms(median(f.full))}` +
          (f.typedOk ? '' : '  (keys did not all land)'),
      );
    }
  }
  for (const [label, f] of results.get('block') ?? []) {
    if (!label.startsWith('prosemirror')) continue;
    const open = median(f.openMs);
    const p95 = quantile(f.keys, 0.95);
    console.log(
      `goals on 30,000 words, ${label}: open ${open.toFixed(0)} ms (< ${OPEN_GOAL_MS}: ${open < OPEN_GOAL_MS ? 'met' : 'missed'}), ` +
        `typing p95 ${p95.toFixed(1)} ms (< ${TYPING_GOAL_MS}: ${p95 < TYPING_GOAL_MS ? 'met' : 'missed'})`,
    );
  }
}

async function main() {
  if (!existsSync(path.join(testPagesDir(), 'index.html'))) {
    throw new Error(`No harness build in ${testPagesDir()}: run "npm run build:harness" (or set KIVARO_TEST_PAGES)`);
  }
  const home = await isolatedHome('kivaro-editor-bench-');
  const bridge = await startBridge({ ...home.bridgeOptions, args: testPagesArgs() });
  const browser = await launchBrowser();
  const results = new Map<string, Map<string, Figures>>();
  try {
    for (const fixture of FIXTURE_KINDS) {
      const byCase = new Map<string, Figures>();
      results.set(fixture, byCase);
      for (const { label, props, fixtures } of CASES) {
        if (!fixtures.includes(fixture) || !SURFACES.includes(props.surface)) continue;
        byCase.set(label, await measure(browser, bridge, { ...props, fixture }));
      }
    }
  } finally {
    await browser.close();
    await bridge.stop();
    await home.remove();
  }
  report(results);
}

main().catch((error: unknown) => {
  console.error(error);
  process.exit(1);
});
