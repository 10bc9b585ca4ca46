// The transcript surface following the shared playback state on the harness
// page in Chromium: the listen trail, the word states, the gutter, the scroll
// to the playhead, the waveform link and the active word card. The test
// drives the state as the control bar would, through window.kivHarness.

import { existsSync } from 'node:fs';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type EditorWord, formatMinutesSeconds, formatWordRange, tokenOriginLabel } from '../transcript';
import { launchBrowser, type TestBrowser } from './browser';
import { pieceUrl, testPagesArgs, testPagesDir } from './harness/testPages';
import { type IsolatedHome, isolatedHome, type RunningBridge, startBridge } from './nativeBridge';

let bridge: RunningBridge;
let browser: TestBrowser;
let home: IsolatedHome;

beforeAll(async () => {
  if (!existsSync(path.join(testPagesDir(), 'index.html'))) {
    throw new Error(`No harness build in ${testPagesDir()}: run "npm run build:harness" (or set KIVARO_TEST_PAGES)`);
  }
  home = await isolatedHome('kivaro-editor-playback-e2e-');
  bridge = await startBridge({ ...home.bridgeOptions, args: testPagesArgs() });
  browser = await launchBrowser();
}, 60_000);

afterAll(async () => {
  await browser?.close();
  await bridge?.stop();
  await home?.remove();
});

// Words every 0.5 s, 0.4 s long, in segments of 20 words between two speakers (as the piece's `evenWords`).
function evenWords(count: number, confirmed: (i: number) => boolean = () => false): EditorWord[] {
  return Array.from({ length: count }, (_, i) => ({
    word: `w${i}`,
    start: i * 0.5,
    end: i * 0.5 + 0.4,
    speaker: Math.floor(i / 20) % 2 === 0 ? 'Judge' : 'Counsel',
    confidence: 0.9,
    confirmed: confirmed(i),
  }));
}

async function mount(props: Record<string, unknown>): Promise<Page> {
  const page = await browser.context.newPage();
  const logs: string[] = [];
  page.on('pageerror', (error) => logs.push(error.message));
  await page.setViewportSize({ width: 1000, height: 700 });
  await page.goto(pieceUrl(bridge, 'UnifiedTranscript', props));
  await page
    .locator('section[data-proofreader-block-index] .ProseMirror')
    .first()
    .waitFor({ timeout: 20_000 })
    .catch((error: unknown) => {
      throw new Error(`the surface did not show (${String(error)}): ${logs.join('\n')}`);
    });
  return page;
}

/** Plays on from `from` to `to` in steps of `step`, as the control bar mirrors a playing element. */
const playThrough = (page: Page, from: number, to: number, step = 0.1) =>
  page.evaluate(
    ([a, b, s]) => {
      const sync = window.kivHarness!.sync();
      for (let t = a; t <= b + 1e-9; t += s) sync.setTimeExternal(Math.round(t * 1000) / 1000, 'controlbar-rAF');
    },
    [from, to, step] as const,
  );

/** Waits for two decoration ticks. */
const ticks = (page: Page) => page.waitForTimeout(250);
/** Polls until a value the ticker shows settles (the machine may be slow to tick). */
const settled = <T>(read: () => Promise<T>) => expect.poll(read, { timeout: 5000, interval: 100 });

// The word states as the runs show them, decorated or painted as highlights: the state of every word that has one.
const shownStates = (page: Page) =>
  page.evaluate(() => {
    const states: Record<string, string> = {};
    const show = (text: string, state: string) => {
      for (const word of text.split(/\s+/).filter(Boolean)) states[word] = state;
    };
    for (const run of document.querySelectorAll<HTMLElement>('[data-word-state]')) show(run.textContent ?? '', run.dataset.wordState!);
    for (const [name, highlight] of CSS.highlights) {
      if (!name.startsWith('kiv-word-')) continue;
      for (const painted of highlight) {
        const range = document.createRange();
        range.setStart(painted.startContainer, painted.startOffset);
        range.setEnd(painted.endContainer, painted.endOffset);
        show(range.toString(), name.slice('kiv-word-'.length));
      }
    }
    return states;
  });

describe('the listen trail', () => {
  it('confirms what plays through without jumps, one second behind, and nothing across a jump', async () => {
    const page = await mount({ evenWords: 160 });
    await page.evaluate(() => {
      const sync = window.kivHarness!.sync();
      sync.seek(10, 'controlbar');
      sync.play('controlbar');
    });
    await playThrough(page, 10.1, 15);
    await settled(() => page.evaluate(() => window.kivEditorHost!.words().filter((word) => word.confirmed).length)).toBe(8);
    let words = await page.evaluate(() => window.kivEditorHost!.words());
    const confirmed = words.flatMap((word, i) => (word.confirmed ? [i] : []));
    // Ends after 10 s and by 14 s: words 20 (10.4 s) to 27 (13.9 s).
    expect(confirmed).toEqual([20, 21, 22, 23, 24, 25, 26, 27]);
    for (const i of confirmed) {
      expect(words[i].confirmedAs).toBe('auto');
      expect(new Date(words[i].confirmedAt as string).toISOString()).toBe(words[i].confirmedAt);
    }
    const calls = await page.evaluate(() => window.kivEditorHost!.calls.map((call) => call.kind));
    expect(calls.length).toBeGreaterThan(0);
    expect(calls.every((kind) => kind === 'setLocalWords')).toBe(true);

    // Paused, then played from 20 s with a jump to 60 s: nothing in between, nothing around the jump.
    await page.evaluate(() => {
      const sync = window.kivHarness!.sync();
      sync.pause('controlbar');
      sync.seek(20, 'controlbar');
      sync.play('controlbar');
      sync.setTimeExternal(20.1, 'controlbar-rAF');
      sync.setTimeExternal(60, 'controlbar-rAF');
    });
    await playThrough(page, 60.1, 61);
    words = await page.evaluate(() => window.kivEditorHost!.words());
    expect(words.flatMap((word, i) => (word.confirmed ? [i] : []))).toEqual(confirmed);
    // The heard words show as such.
    await settled(async () => {
      const states = await shownStates(page);
      return confirmed.map((i) => states[`w${i}`]);
    }).toEqual(confirmed.map(() => 'heard'));
    await page.close();
  });
});

describe('word states', () => {
  it('shows active over heard over selected, and the jump origin over heard', async () => {
    const page = await mount({ words: evenWords(40, (i) => i >= 2 && i <= 5) });
    await page.evaluate(() => {
      const sync = window.kivHarness!.sync();
      sync.setSelection({ start: 1.5, end: 4.4 }, 'controlbar');
      sync.seek(2.1, 'controlbar');
    });
    await settled(async () => {
      const states = await shownStates(page);
      return ['w2', 'w3', 'w4', 'w5', 'w6', 'w7', 'w8', 'w9', 'w1'].map((w) => states[w]);
    }).toEqual([
      'heard',
      'heard',
      'active',
      'heard',
      'selected',
      'selected',
      'selected',
      undefined,
      undefined,
    ]);
    expect(await page.locator('[data-proofreader-active-word="1"]').allTextContents()).toEqual(['w4']);

    // A seek of 0.35 s or more leaves a jump origin in w4.
    await page.evaluate(() => window.kivHarness!.sync().seek(12.1, 'controlbar'));
    await settled(async () => {
      const after = await shownStates(page);
      return [after.w4, after.w24, after.w3];
    }).toEqual(['jump-origin', 'active', 'heard']);
    const marker = page.locator('[data-gutter-marker="jump-origin"]');
    expect(await marker.textContent()).toBe(`↩ ${formatMinutesSeconds(2.1)}`);
    expect(await marker.getAttribute('title')).toBe(`Return to ${formatMinutesSeconds(2.1)} (where you came from)`);
    await marker.click();
    expect(await page.evaluate(() => window.kivHarness!.sync().currentTime)).toBe(2.1);
    await page.close();
  });
});

describe('the gutter', () => {
  it('seeks to 0.2 s before a block and highlights the block holding the playhead', async () => {
    const page = await mount({ evenWords: 80 });
    const gutter = page.getByRole('navigation', { name: 'Segment start times' });
    const buttons = gutter.locator('button[title^="Seek to"]');
    expect(await buttons.allTextContents()).toEqual(['0:00', '0:10', '0:20', '0:30']);
    await buttons.nth(2).click();
    const sync = await page.evaluate(() => {
      const s = window.kivHarness!.sync();
      return { time: s.currentTime, origin: s.lastSeekMeta.origin };
    });
    expect(sync).toEqual({ time: 19.8, origin: 'text-gutter' });
    // 19.8 s is still inside block 1, whose last word ends at 19.9 s.
    await settled(() => gutter.locator('[data-gutter-current="true"]').allTextContents()).toEqual(['0:10']);
    await page.evaluate(() => window.kivHarness!.sync().seek(20.1, 'controlbar'));
    await settled(() => gutter.locator('[data-gutter-current="true"]').allTextContents()).toEqual(['0:20']);
    await settled(() => page.locator('[data-gutter-marker="playhead"]').textContent()).toBe('0:20');
    await ticks(page);
    // The playhead marker sits at the active word's height.
    const word = (await page.locator('[data-proofreader-active-word="1"]').boundingBox())!;
    const marker = (await page.locator('[data-gutter-marker="playhead"]').boundingBox())!;
    expect(Math.abs(marker.y + marker.height / 2 - (word.y + word.height / 2))).toBeLessThan(1.5);
    expect(await page.locator('[data-gutter-marker="playhead"]').textContent()).toBe('0:20');
    await page.close();
  });
});

describe('the gutter of a long transcript', () => {
  // The buttons' tops against their blocks' tops, for every button made.
  const misplaced = (page: Page) =>
    page.evaluate(() => {
      const wrong: string[] = [];
      for (const button of document.querySelectorAll<HTMLElement>('[data-gutter-index]')) {
        const section = document.querySelector(`section[data-proofreader-block-index="${button.dataset.gutterIndex}"]`)!;
        const off = button.getBoundingClientRect().top - section.getBoundingClientRect().top;
        if (Math.abs(off) > 1) wrong.push(`${button.dataset.gutterIndex}: ${off.toFixed(1)} px`);
      }
      return wrong;
    });
  const made = (page: Page) => page.evaluate(() => [...document.querySelectorAll<HTMLElement>('[data-gutter-index]')].map((button) => Number(button.dataset.gutterIndex)));
  const focusedIndex = (page: Page) => page.evaluate(() => (document.activeElement as HTMLElement | null)?.dataset.gutterIndex ?? null);

  it('makes the buttons of the blocks near the view, each at its block, as the view moves and as the arrows move the focus', async () => {
    const page = await mount({ evenWords: 8000 });
    // The surface shows its first blocks, then the rest in the task after that paint.
    const blocks = 400;
    await settled(() => page.locator('section[data-proofreader-block-index]').count()).toBe(blocks);
    await settled(async () => (await made(page)).includes(5)).toBe(true);
    const first = await made(page);
    expect(first[0]).toBe(0);
    expect(first.length).toBeLessThan(blocks / 2);
    expect(await misplaced(page)).toEqual([]);

    await page.locator('section[data-proofreader-block-index="399"]').scrollIntoViewIfNeeded();
    await settled(async () => (await made(page)).includes(399)).toBe(true);
    expect(await misplaced(page)).toEqual([]);
    // The tab stop stays made far from the view.
    expect(await made(page)).toContain(0);
    expect(await page.locator('[data-gutter-index="0"]').getAttribute('tabindex')).toBe('0');

    // From the last block, Home focuses the first button, then End the last again, neither seeking.
    await page.locator('[data-gutter-index="399"]').focus();
    await page.keyboard.press('Home');
    await settled(() => focusedIndex(page)).toBe('0');
    await page.keyboard.press('ArrowDown');
    await settled(() => focusedIndex(page)).toBe('1');
    await page.keyboard.press('End');
    await settled(() => focusedIndex(page)).toBe('399');
    expect(await page.evaluate(() => window.kivHarness!.sync().currentTime)).toBe(0);
    await settled(() => misplaced(page)).toEqual([]);
    await page.close();
  });
});

describe('scrolling to the playhead', () => {
  it('lands the active word 10 px below the reserve and flashes it', async () => {
    const page = await mount({ segments: 120, rootStyle: { '--app-navbar-height': '40px', '--proofreader-sticky-height': '100px' } });
    const words = await page.evaluate(() => window.kivEditorHost!.words());
    const target = words[Math.floor(words.length * 0.8)];
    const t = target.start + 0.01;
    await page.evaluate((time) => {
      const sync = window.kivHarness!.sync();
      sync.seek(time, 'controlbar');
      sync.requestTranscriptScrollToTime(time, 'simple-proofreader-control-bar');
    }, t);
    const active = page.locator('[data-proofreader-active-word="1"]');
    await page.waitForFunction(() => document.querySelector('[data-word-state="flash"]') !== null, undefined, { timeout: 3000 });
    // Reserve: 40 + 100 + 12 = 152 px; the word's top lands 10 px below.
    const box = (await active.boundingBox())!;
    expect(Math.abs(box.y - 162)).toBeLessThan(1.5);
    expect(await active.textContent()).toBe(target.word);
    await page.waitForFunction(() => document.querySelector('[data-word-state="flash"]') === null, undefined, { timeout: 3000 });
    expect(await active.getAttribute('data-word-state')).toBe('active');

    // A pulse from elsewhere does not scroll.
    const scrolled = () => page.evaluate(() => [window.scrollY, document.body.scrollTop, document.documentElement.scrollTop]);
    const before = await scrolled();
    await page.evaluate(() => window.kivHarness!.sync().requestTranscriptScrollToTime(1, 'somewhere-else'));
    await page.waitForTimeout(700);
    expect(await scrolled()).toEqual(before);
    await page.close();
  });
});

describe('the waveform following the text', () => {
  it('sends the window of the blocks in view only when it moves by 0.3 s or more', async () => {
    const page = await mount({ segments: 120 });
    await page.evaluate(() => window.kivHarness!.sync().registerDuration(5000));
    await page.mouse.move(500, 400);
    for (let i = 0; i < 40; i++) {
      await page.mouse.wheel(0, 3);
      await page.waitForTimeout(20);
    }
    for (let i = 0; i < 5; i++) {
      await page.mouse.wheel(0, 400);
      await page.waitForTimeout(60);
    }
    // The wheel's own scrolling may still run after its last event: one more check once it has stopped.
    await page.waitForTimeout(400);
    await page.evaluate(() => window.dispatchEvent(new Event('resize')));
    await page.waitForTimeout(200);
    const sent = await page.evaluate(() => window.kivEditorHost!.zooms.filter((zoom) => zoom.fromViewport));
    expect(sent.length).toBeGreaterThan(1);
    expect(sent.length).toBeLessThan(45);
    for (let i = 1; i < sent.length; i++) {
      const moved = Math.max(Math.abs(sent[i].startSec - sent[i - 1].startSec), Math.abs(sent[i].durationSec - sent[i - 1].durationSec));
      expect(moved).toBeGreaterThanOrEqual(0.3);
    }
    // The last window is the time of the blocks overlapping the band under the reserve.
    const expected = await page.evaluate(() => {
      let low = Infinity;
      let high = -Infinity;
      for (const section of document.querySelectorAll('section[data-proofreader-block-index]')) {
        const rect = section.getBoundingClientRect();
        if (rect.bottom <= 76 || rect.top >= window.innerHeight - 28) continue;
        low = Math.min(low, Number(section.getAttribute('data-row-start')));
        high = Math.max(high, Number(section.getAttribute('data-row-end')));
      }
      return { startSec: low, durationSec: high - low };
    });
    const last = sent[sent.length - 1];
    expect(last.startSec).toBeCloseTo(expected.startSec, 6);
    expect(last.durationSec).toBeCloseTo(expected.durationSec, 6);
    await page.close();
  });
});

describe('the active word card', () => {
  it('shows the word under the playhead with its notes and steps to its neighbours', async () => {
    const words = evenWords(40);
    words[5] = { ...words[5], start: 2.3, confidence: 0.3, tokenOrigin: 'whisperx' };
    const page = await mount({ words, showWordTimings: true });
    const card = page.locator('[data-active-word-card="true"]');
    await page.evaluate(() => window.kivHarness!.sync().seek(2.5, 'controlbar'));
    await settled(() => card.locator('[data-card-word="true"]').textContent()).toBe('w5');
    expect(await card.locator('span.font-semibold').textContent()).toBe('Active word · ⌘T');
    expect(await card.locator('[data-card-origin="true"]').textContent()).toBe(tokenOriginLabel('whisperx'));
    expect(await card.locator('[data-card-times="true"]').textContent()).toBe(`${formatWordRange(2.3, 2.9)} · d0.60 g-0.10 c30 ov,lc`);
    expect(await card.getByText('Hover this card for full ASR / timing notes.').count()).toBe(1);
    const tooltip = (await card.getAttribute('title'))!.split('\n');
    expect(tooltip.slice(0, 5)).toEqual([
      'Word: w5',
      'Duration: 0.600s',
      'Gap after previous: -0.100s (overlap — boundaries may be WhisperX noise)',
      'ASR confidence: 30% (from JSON; low values often co-occur with shaky timings)',
      'Flags: overlap with previous word (timings); low ASR confidence',
    ]);
    await card.getByRole('button', { name: 'Next word' }).click();
    expect(await page.evaluate(() => window.kivHarness!.sync().currentTime)).toBe(3);
    await settled(() => card.locator('[data-card-word="true"]').textContent()).toBe('w6');
    await card.getByRole('button', { name: 'Previous word' }).click();
    expect(await page.evaluate(() => window.kivHarness!.sync().currentTime)).toBe(2.3);

    await page.evaluate(() => window.kivHarness!.sync().seek(0.1, 'controlbar'));
    await settled(() => card.locator('[data-card-word="true"]').textContent()).toBe('w0');
    expect(await card.getByRole('button', { name: 'Previous word' }).isDisabled()).toBe(true);
    expect((await card.getAttribute('title'))!.split('\n')[2]).toBe('Gap after previous word: (first in this segment)');
    await page.close();
  });
});
