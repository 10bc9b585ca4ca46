// The proofreader page benchmark: a generated hearing of 3 hours on four
// channels with 30,000 words, imported and split by the native side, opened
// in the real page at /transcripts/:id through the bridge in headless
// Chromium. It prints, each as a ratio to its budget: open to interactive,
// the layouts the open forced (counted in a trace), the frames of a scroll
// through, keystroke p95 in a 30-word segment and in a 3,000-word block, the
// 100-ms highlight tick while playing, the main-thread time of a save, and
// the main thread's busy share while the recording plays, on the 3-hour
// hearing and on shorter ones.
//
//   npx tsx bench/proofreader/run.ts   (KIVARO_BIN, CHROMIUM_BIN as for the browser tests;
//   KIV_BENCH_OPENS=3 and KIV_BENCH_PLAY_SECONDS=8 widen or narrow a run,
//   KIV_BENCH_PLAY_HOURS=0.5,1 the shorter hearings played, KIV_BENCH_TRACE_DIR keeps the traces)

import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import type { CDPSession, Page } from 'playwright-core';
import { launchBrowser, type TestBrowser } from '../../e2e/browser';
import { invokeNative, isolatedHome, type RunningBridge, startBridge } from '../../e2e/nativeBridge';
import { fourChannelRecording } from '../../e2e/transcribeFlow';
import { generateHearing } from '../../editor/document/wordFixtures';
import type { Invocation } from './probe';
import { INTERACTIVE_STAMP } from './traceStamp';

const OPENS = Number(process.env.KIV_BENCH_OPENS ?? 3);
const PLAY_SECONDS = Number(process.env.KIV_BENCH_PLAY_SECONDS ?? 8);
const HEARING_SEC = 3 * 3600;
const WORD_COUNT = 30_000;
// The shorter hearings played for the busy share, at the 3-hour hearing's pace of words.
const SHORT_HEARING_HOURS = (process.env.KIV_BENCH_PLAY_HOURS ?? '0.5,1')
  .split(',')
  .map(Number)
  .filter((hours) => hours > 0 && hours < 3);
const KEYS = 'counsel may approach the bench now '.repeat(2);
const WARM_UP_KEYS = 5;
const SAVES = 5;

const BUDGETS = { openMs: 1500, frameMs: 16, key30Ms: 16, key3000Ms: 50, tickMs: 5, saveMs: 50, playBusyPct: 25 };
// The fixture's 30-word segment and its 3,000-word one (wordFixtures' HEARING_FIXTURE).
const SHORT_BLOCK = 1;
const LONG_BLOCK = 1000;

const quantile = (values: readonly number[], q: number) => {
  if (values.length === 0) return Number.NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
};
const median = (values: readonly number[]) => quantile(values, 0.5);
const f = (value: number, digits = 1) => (Number.isFinite(value) ? value.toFixed(digits) : '–');
const line = (label: string, value: number, budget: number, detail = '') =>
  console.log(`  ${label.padEnd(34)} ${f(value, value >= 100 ? 0 : 2).padStart(7)} ms  budget ${String(budget).padStart(4)} ms  ratio ${f(value / budget, 2)}${detail ? `  (${detail})` : ''}`);

/**
 * A hearing's words: the fixture hearing cut to `wordCount` words and its
 * times scaled into a recording of `hearingSec`, with where playback starts:
 * the middle word of its 3,000-word block when the hearing holds it, else the
 * middle word of the hearing, and that word's block.
 */
function hearingWords(hearingSec = HEARING_SEC, wordCount = WORD_COUNT) {
  const { words, paragraphs } = generateHearing({ segments: 1700 });
  const kept = words.slice(0, wordCount);
  const scale = (hearingSec - 10) / kept[kept.length - 1].end;
  const holdsLong = kept.includes(paragraphs[LONG_BLOCK].words[1500]);
  const middle = holdsLong ? paragraphs[LONG_BLOCK].words[1500] : kept[Math.floor(kept.length / 2)];
  const playBlock = holdsLong ? LONG_BLOCK : paragraphs.findIndex((p) => p.words.includes(middle));
  const longMiddleSec = middle.start * scale;
  const list = kept.map((w) => ({
    word: w.word,
    start: Math.round(w.start * scale * 1000) / 1000,
    end: Math.round(w.end * scale * 1000) / 1000,
    speaker: w.speaker,
    channel: w.channel,
    confidence: w.confidence,
    tokenOrigin: w.tokenOrigin,
    confirmed: w.confirmed,
  }));
  return { words: list, longMiddleSec, playBlock };
}

async function probeScript(): Promise<string> {
  const here = path.dirname(fileURLToPath(import.meta.url));
  const result = await build({ entryPoints: [path.join(here, 'probe.ts')], bundle: true, format: 'iife', write: false, target: 'es2022', logLevel: 'warning' });
  return result.outputFiles[0].text;
}

interface Opened {
  page: Page;
  cdp: CDPSession;
  logs: string[];
}

async function openPage(browser: TestBrowser, bridge: RunningBridge, id: string, probe: string, beforeNavigation?: (cdp: CDPSession) => Promise<void>): Promise<Opened> {
  const page = await browser.context.newPage();
  const logs: string[] = [];
  page.on('console', (message) => logs.push(`${message.type()}: ${message.text()}`));
  page.on('pageerror', (error) => logs.push(`pageerror: ${error.message}`));
  // The four generic channel labels would put up the naming gate, which a first Skip closes for the window.
  await page.addInitScript((key) => sessionStorage.setItem(key, '1'), `kiv_gate_ch_${id}`);
  await page.addInitScript({ content: probe });
  await page.setViewportSize({ width: 1280, height: 900 });
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  await beforeNavigation?.(cdp);
  await page.goto(bridge.pageUrl(`/transcripts/${id}`), { waitUntil: 'commit' });
  await page.waitForFunction(() => window.kivProofreaderBench?.interactiveAt !== undefined, undefined, { timeout: 120_000 }).catch((error: unknown) => {
    throw new Error(`the proofreader did not open (${String(error)}); the page logged:\n${logs.join('\n')}\nbridge output:\n${bridge.output().slice(-4000)}`);
  });
  return { page, cdp, logs };
}

// How long after the first editor takes input the open still counts: the
// waveform rows, the gutter and the sticky bar settle in these frames.
const SETTLE_MS = 1000;

interface ForcedLayouts {
  /** Layouts a script's read of geometry brought on, from navigation until SETTLE_MS after interactive. */
  count: number;
  ms: number;
  /** Of them, before the first editor took input. */
  beforeInteractive: number;
  /** The places in the page's code that forced them, most first: a snippet of the bundle and the count. */
  sources: { snippet: string; count: number }[];
}

interface TraceEvent {
  name: string;
  ph: string;
  ts: number;
  dur?: number;
  args?: { beginData?: { stackTrace?: { functionName: string; url: string; lineNumber: number; columnNumber: number }[] }; data?: { message?: string } };
}

async function readStream(cdp: CDPSession, handle: string): Promise<string> {
  const chunks: string[] = [];
  for (;;) {
    const { data, eof, base64Encoded } = await cdp.send('IO.read', { handle, size: 1 << 20 });
    chunks.push(base64Encoded ? Buffer.from(data, 'base64').toString('utf8') : data);
    if (eof) break;
  }
  await cdp.send('IO.close', { handle });
  return chunks.join('');
}

// KIV_BENCH_TRACE_DIR keeps the traces (with the script samples) for Chromium's Performance panel.
const TRACE_DIR = process.env.KIV_BENCH_TRACE_DIR;

const startTrace = (cdp: CDPSession) =>
  cdp.send('Tracing.start', {
    traceConfig: {
      includedCategories: ['devtools.timeline', 'disabled-by-default-devtools.timeline.stack', ...(TRACE_DIR ? ['disabled-by-default-v8.cpu_profiler', 'v8.execute'] : [])],
      recordMode: 'recordAsMuchAsPossible',
    },
    transferMode: 'ReturnAsStream',
  });

/** Ends the trace and gives its events, kept as `name`.json in KIV_BENCH_TRACE_DIR when set. */
async function stopTrace(cdp: CDPSession, name: string): Promise<TraceEvent[]> {
  const complete = new Promise<string>((resolve) => cdp.once('Tracing.tracingComplete', (event) => resolve(event.stream!)));
  await cdp.send('Tracing.end');
  const text = await readStream(cdp, await complete);
  if (TRACE_DIR) {
    await mkdir(TRACE_DIR, { recursive: true });
    await writeFile(path.join(TRACE_DIR, `${name}.json`), text);
  }
  const parsed = JSON.parse(text) as TraceEvent[] | { traceEvents: TraceEvent[] };
  return Array.isArray(parsed) ? parsed : parsed.traceEvents;
}

/**
 * One open under a Chromium trace: the layouts that ran inside a script (a
 * geometry read after a write), which carry the script's stack, counted until
 * the page settled, with where in the bundle each came from.
 */
async function forcedLayoutsOfOpen(browser: TestBrowser, bridge: RunningBridge, id: string, probe: string): Promise<ForcedLayouts> {
  const { page, cdp } = await openPage(browser, bridge, id, probe, async (session) => {
    await startTrace(session);
  });
  try {
    await page.waitForTimeout(SETTLE_MS);
    const events = await stopTrace(cdp, 'open');
    // The probe stamps the trace when the first editor takes input.
    const interactiveTs = events.find((e) => e.name === 'TimeStamp' && e.args?.data?.message === INTERACTIVE_STAMP)?.ts ?? Infinity;
    const forced = events.filter((e) => e.name === 'Layout' && (e.ph === 'X' || e.ph === 'B') && (e.args?.beginData?.stackTrace?.length ?? 0) > 0);
    const bundles = new Map<string, string>();
    const sources = new Map<string, number>();
    for (const event of forced) {
      const top = event.args!.beginData!.stackTrace![0];
      if (!bundles.has(top.url)) bundles.set(top.url, await page.evaluate((url) => fetch(url).then((r) => r.text()).catch(() => ''), top.url));
      const lines = bundles.get(top.url)!.split('\n');
      // Trace stacks count lines and columns from 1.
      const at = lines[top.lineNumber - 1] ?? '';
      const column = top.columnNumber - 1;
      const snippet = `${top.functionName || '(anonymous)'}: ${at.slice(Math.max(0, column - 40), column + 40).replace(/\s+/g, ' ')}`;
      sources.set(snippet, (sources.get(snippet) ?? 0) + 1);
    }
    return {
      count: forced.length,
      ms: forced.reduce((sum, e) => sum + (e.dur ?? 0), 0) / 1000,
      beforeInteractive: forced.filter((e) => e.ts <= interactiveTs).length,
      sources: [...sources].map(([snippet, count]) => ({ snippet, count })).sort((a, b) => b.count - a.count),
    };
  } finally {
    await page.close();
  }
}

/** The renderer's main-thread task time so far, in ms. */
async function taskMs(cdp: CDPSession): Promise<number> {
  return (await mainThreadMs(cdp)).task;
}

/** The renderer's main-thread time so far, in ms: all its tasks, and of them script, style and layout. */
async function mainThreadMs(cdp: CDPSession): Promise<{ task: number; script: number; style: number; layout: number }> {
  const { metrics } = await cdp.send('Performance.getMetrics');
  const ms = (name: string) => (metrics.find((m) => m.name === name)?.value ?? Number.NaN) * 1000;
  return { task: ms('TaskDuration'), script: ms('ScriptDuration'), style: ms('RecalcStyleDuration'), layout: ms('LayoutDuration') };
}

const afterPaint = (page: Page) =>
  page.evaluate(() => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));

/** Clicks into the middle word of a block, bringing its editor into use first. */
async function caretInBlock(page: Page, block: number) {
  const section = page.locator(`section[data-proofreader-block-index="${block}"]`);
  await section.scrollIntoViewIfNeeded();
  const editor = section.locator('.ProseMirror[contenteditable="true"]');
  await editor.waitFor({ timeout: 30_000 });
  const point = await editor.evaluate((element) => {
    const texts: Text[] = [];
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) if ((node.textContent ?? '').trim()) texts.push(node as Text);
    const middle = texts[Math.floor(texts.length / 2)];
    middle.parentElement!.scrollIntoView({ block: 'center' });
    const range = document.createRange();
    range.setStart(middle, 0);
    range.setEnd(middle, Math.min(1, middle.length));
    const rect = range.getBoundingClientRect();
    return { x: rect.left + 1, y: rect.top + rect.height / 2 };
  });
  await page.mouse.click(point.x, point.y);
  await afterPaint(page);
}

const invocationsOf = (page: Page) => page.evaluate(() => window.kivProofreaderBench!.invocations.map((i): Invocation => ({ ...i })));

/** Waits for the first words save called after `since` entries of the log to be answered, and the paint after it. */
async function saveAnswered(page: Page, since: number): Promise<Invocation> {
  const deadline = Date.now() + 60_000;
  for (;;) {
    const save = (await invocationsOf(page)).slice(since).find((i) => i.command === 'update_transcript_data');
    if (save?.answeredAt !== undefined) {
      await afterPaint(page);
      return save;
    }
    if (Date.now() > deadline) throw new Error('no save of the words came back');
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

async function typeKeys(opened: Opened, block: number): Promise<{ p50: number; p95: number }> {
  const { page, cdp } = opened;
  await caretInBlock(page, block);
  const since = (await invocationsOf(page)).length;
  if (TRACE_DIR) await startTrace(cdp);
  await page.evaluate(() => window.kivProofreaderBench!.keys.start());
  for (const key of KEYS) {
    await page.keyboard.type(key);
    await page.evaluate(() => window.kivProofreaderBench!.keys.settled());
  }
  const latencies = await page.evaluate(() => {
    const probe = window.kivProofreaderBench!;
    probe.keys.stop();
    return probe.keys.take();
  });
  if (TRACE_DIR) await stopTrace(cdp, `keys-block-${block}`);
  const measured = latencies.slice(WARM_UP_KEYS);
  // Let the edit's save land before the next case.
  await saveAnswered(page, since);
  return { p50: median(measured), p95: quantile(measured, 0.95) };
}

/**
 * A save's main-thread time: from the moment the key of an edit has been
 * shown until the save's answer has been painted, the renderer's task time
 * less what the same page spends idle over as long.
 */
async function saveCost(opened: Opened): Promise<{ ms: number; idleMs: number; wallMs: number }> {
  const { page, cdp } = opened;
  await caretInBlock(page, SHORT_BLOCK);
  const costs: number[] = [];
  const idles: number[] = [];
  const walls: number[] = [];
  if (TRACE_DIR) await startTrace(cdp);
  for (let i = 0; i < SAVES; i++) {
    const since = (await invocationsOf(page)).length;
    await page.keyboard.type('x');
    await afterPaint(page);
    const before = await taskMs(cdp);
    const started = Date.now();
    await saveAnswered(page, since);
    const busy = (await taskMs(cdp)) - before;
    const wall = Date.now() - started;
    // The same page, idle for as long.
    const idleBefore = await taskMs(cdp);
    await new Promise((resolve) => setTimeout(resolve, wall));
    const idle = (await taskMs(cdp)) - idleBefore;
    costs.push(busy - idle);
    idles.push(idle);
    walls.push(wall);
  }
  if (TRACE_DIR) await stopTrace(cdp, 'saves');
  return { ms: median(costs), idleMs: median(idles), wallMs: median(walls) };
}

const audioState = (page: Page) =>
  page.evaluate(() => {
    const audio = document.querySelector('audio');
    return audio
      ? { src: audio.src.replace(/\?.*/, ''), time: audio.currentTime, duration: audio.duration, paused: audio.paused, ready: audio.readyState, error: audio.error?.message ?? null }
      : null;
  });

/**
 * Plays the recording for PLAY_SECONDS from `fromSec`, the caret in `block`:
 * the ticks, the seconds played, and the main thread's busy share meanwhile
 * (its task time over the wall time, in %), with the script, style and layout shares of it.
 */
async function playTicks(opened: Opened, fromSec: number, block: number) {
  const { page, cdp } = opened;
  await caretInBlock(page, block);
  // The element loads its metadata before it can be put at the block.
  await page
    .waitForFunction(() => (document.querySelector('audio')?.readyState ?? 0) >= 1, undefined, { timeout: 60_000 })
    .catch(async () => {
      throw new Error(`the recording did not load: ${JSON.stringify(await audioState(page))}`);
    });
  await page.evaluate((at) => (document.querySelector('audio')!.currentTime = at), fromSec);
  await page.getByTestId('play-button').click();
  await page
    .waitForFunction(() => !document.querySelector('audio')!.paused && document.querySelector('audio')!.readyState >= 3, undefined, { timeout: 30_000 })
    .catch(async () => {
      throw new Error(`the recording did not play: ${JSON.stringify(await audioState(page))}`);
    });
  const startedAt = (await audioState(page))!.time;
  await page.evaluate(() => window.kivProofreaderBench!.startTicks());
  if (TRACE_DIR) await startTrace(cdp);
  const before = await mainThreadMs(cdp);
  const began = Date.now();
  await new Promise((resolve) => setTimeout(resolve, PLAY_SECONDS * 1000));
  const after = await mainThreadMs(cdp);
  const wall = Date.now() - began;
  if (TRACE_DIR) await stopTrace(cdp, 'playing');
  const ticks = await page.evaluate(() => window.kivProofreaderBench!.stopTicks());
  const endedAt = (await audioState(page))!.time;
  await page.getByTestId('play-button').click();
  const pct = (key: keyof typeof before) => ((after[key] - before[key]) / wall) * 100;
  return { ticks: ticks.slice(1), played: endedAt - startedAt, busy: { task: pct('task'), script: pct('script'), style: pct('style'), layout: pct('layout') } };
}

type Busy = Awaited<ReturnType<typeof playTicks>>['busy'];

const busyLine = (hours: number, busy: Busy, played: number) =>
  console.log(
    `  ${`main thread busy while playing, ${hours} h`.padEnd(34)} ${f(busy.task, 1).padStart(7)} %   goal ${String(BUDGETS.playBusyPct).padStart(4)} %   ratio ${f(busy.task / BUDGETS.playBusyPct, 2)}` +
      `  (script ${f(busy.script, 1)} %, style ${f(busy.style, 1)} %, layout ${f(busy.layout, 1)} %; ${f(played, 1)} s played)`,
  );

type Invoke = <T>(command: string, args?: Record<string, unknown>) => Promise<T>;

/**
 * A four-channel recording of `hearingSec` imported as the library imports
 * it and given the fixture's words at the 3-hour hearing's pace.
 */
async function importHearing(invoke: Invoke, media: string, hearingSec: number) {
  const recording = path.join(media, `Bench hearing ${hearingSec} s.flac`);
  fourChannelRecording(recording, hearingSec);
  // Imported as the library imports it; the native channel split is left out, as on 3 hours it
  // re-encodes every channel at 44.1 kHz with loudness passes for several minutes.
  const transcriptId = await invoke<string>('process_audio_files', {
    request: { files: [recording], metadata: { knownSpeakers: [] }, copySourceAudioToLibrary: false, skipTrmBackgroundSplit: true },
  });
  const hearing = hearingWords(hearingSec, Math.round((WORD_COUNT * hearingSec) / HEARING_SEC));
  const text = hearing.words.map((w) => w.word).join(' ');
  await invoke('update_transcript_data', { id: transcriptId, fullText: text, rawJson: JSON.stringify(hearing.words), renderedText: text });
  await invoke('update_transcript_status', { id: transcriptId, status: 'COMPLETED' });
  return { transcriptId, ...hearing };
}

async function main() {
  const home = await isolatedHome('kivaro-proofreader-bench-');
  const media = path.join(home.root, 'media');
  await mkdir(media, { recursive: true });
  const bridge = await startBridge(home.bridgeOptions);
  const browser = await launchBrowser();
  try {
    const invoke: Invoke = (command, args = {}) => invokeNative(bridge, command, args);
    const { transcriptId, words, longMiddleSec, playBlock } = await importHearing(invoke, media, HEARING_SEC);
    const probe = await probeScript();

    console.log(
      `proofreader page benchmark: headless Chromium on /transcripts/:id through the bridge; ${HEARING_SEC / 3600} h, 4 channels at 8 kHz, ` +
        `${words.length.toLocaleString('en-US')} words; open = median of ${OPENS}; keys = ${KEYS.length - WARM_UP_KEYS} after ${WARM_UP_KEYS} warm-up`,
    );

    const opens: { interactive: number; splash: number }[] = [];
    for (let i = 0; i < OPENS; i++) {
      const { page } = await openPage(browser, bridge, transcriptId, probe);
      opens.push(await page.evaluate(() => ({ interactive: window.kivProofreaderBench!.interactiveAt!, splash: window.kivProofreaderBench!.splashGoneAt ?? 0 })));
      await page.close();
    }
    const interactive = median(opens.map((o) => o.interactive));
    line('open to interactive', interactive, BUDGETS.openMs, `from navigation, splash skipped; ${f(interactive - median(opens.map((o) => o.splash)), 0)} ms after the splash left`);

    const forced = await forcedLayoutsOfOpen(browser, bridge, transcriptId, probe);
    console.log(
      `  ${'forced layouts in the open'.padEnd(34)} ${String(forced.count).padStart(7)}     ${f(forced.ms, 1)} ms  (${forced.beforeInteractive} before interactive; until ${SETTLE_MS} ms after it)`,
    );
    for (const { snippet, count } of forced.sources.slice(0, 6)) console.log(`    ${String(count).padStart(4)} × ${snippet}`);

    const opened = await openPage(browser, bridge, transcriptId, probe);
    try {
      if (TRACE_DIR) await startTrace(opened.cdp);
      const scroll = await opened.page.evaluate(() => window.kivProofreaderBench!.scrollThrough());
      if (TRACE_DIR) await stopTrace(opened.cdp, 'scroll');
      line(
        'scroll through, frame p95',
        quantile(scroll.frames, 0.95),
        BUDGETS.frameMs,
        `${scroll.frames.length} frames in ${f(scroll.totalMs / 1000, 2)} s, worst ${f(Math.max(...scroll.frames), 1)} ms; ` +
          `long tasks ${scroll.longTasks.length}, ${f(scroll.longTasks.reduce((a, b) => a + b, 0), 0)} ms; ${scroll.attached} editors attached`,
      );

      const short = await typeKeys(opened, SHORT_BLOCK);
      line('keystroke p95, 30-word segment', short.p95, BUDGETS.key30Ms, `p50 ${f(short.p50, 2)} ms`);
      const long = await typeKeys(opened, LONG_BLOCK);
      line('keystroke p95, 3,000-word block', long.p95, BUDGETS.key3000Ms, `p50 ${f(long.p50, 2)} ms`);

      const { ticks, played, busy } = await playTicks(opened, longMiddleSec, playBlock);
      const p95 = quantile(ticks.map((t) => t.ms), 0.95);
      line(
        '100-ms highlight tick p95, playing',
        p95,
        BUDGETS.tickMs,
        `${ticks.length} ticks over ${f(played, 1)} s played, p50 ${f(median(ticks.map((t) => t.ms)), 2)} ms, ` +
          `${f(ticks.reduce((sum, t) => sum + t.writes, 0) / Math.max(1, ticks.length), 1)} DOM writes a tick`,
      );

      busyLine(HEARING_SEC / 3600, busy, played);

      const save = await saveCost(opened);
      line('save, main-thread time', save.ms, BUDGETS.saveMs, `median of ${SAVES}; ${f(save.wallMs, 0)} ms from the shown key to the painted answer, idle page ${f(save.idleMs, 1)} ms over as long`);
    } catch (error) {
      throw new Error(`${String(error)}\nthe page logged:\n${opened.logs.slice(-40).join('\n')}`, { cause: error });
    } finally {
      await opened.page.close();
    }

    // The busy share while playing on the shorter hearings, each in a page of its own.
    for (const hours of SHORT_HEARING_HOURS) {
      const hearing = await importHearing(invoke, media, hours * 3600);
      const short = await openPage(browser, bridge, hearing.transcriptId, probe);
      try {
        const { busy, played } = await playTicks(short, hearing.longMiddleSec, hearing.playBlock);
        busyLine(hours, busy, played);
      } catch (error) {
        throw new Error(`${String(error)}\nthe page logged:\n${short.logs.slice(-40).join('\n')}`, { cause: error });
      } finally {
        await short.page.close();
      }
    }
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
