// The transcript surface in WebKitGTK (MiniBrowser through WebKitWebDriver,
// under Xvfb) on the harness page: words heard through the listen trail are
// painted as the engine's highlight, not cut into the text as elements, and
// the screenshot shows them in the heard colour beside words not yet heard;
// a long transcript's gutter makes the buttons near the view, each at its block.

import { writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { pieceUrl, testPagesArgs } from '../harness/testPages';
import { type IsolatedHome, isolatedHome, type RunningBridge, startBridge } from '../nativeBridge';
import { decodePng } from './png';
import { startWebKitSession, until as untilRead, type WebKitSession } from './webDriver';

let bridge: RunningBridge;
let home: IsolatedHome;
let browser: WebKitSession & { output(): string };

beforeAll(async () => {
  home = await isolatedHome('kivaro-webkit-transcript-');
  bridge = await startBridge({ ...home.bridgeOptions, args: testPagesArgs() });
  browser = await startWebKitSession();
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await bridge?.stop();
  await home?.remove();
});

const until = <T,>(read: () => Promise<T>, done: (value: T) => boolean, what: string, timeoutMs = 20_000) =>
  untilRead(read, done, what, () => `driver output:\n${browser.output()}\nbridge output:\n${bridge.output()}`, timeoutMs, 100);

// The painted heard runs' texts, the elements marked heard, and the view-port boxes of a heard word and a plain one.
const READ_SURFACE = `
  const painted = [...(CSS.highlights.get('kiv-word-heard') ?? [])].map((run) => {
    const range = document.createRange();
    range.setStart(run.startContainer, run.startOffset);
    range.setEnd(run.endContainer, run.endOffset);
    return range;
  });
  const boxOfWord = (word) => {
    const walker = document.createTreeWalker(document.querySelector('[data-proofreader-unified-transcript="true"]'), NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const at = (' ' + node.data + ' ').indexOf(' ' + word + ' ');
      if (at < 0) continue;
      const range = document.createRange();
      range.setStart(node, at);
      range.setEnd(node, at + word.length);
      const box = range.getBoundingClientRect();
      return { x: box.x, y: box.y, width: box.width, height: box.height };
    }
    return null;
  };
  return {
    painted: painted.map((range) => range.toString()),
    decorated: document.querySelectorAll('[data-word-state="heard"]').length,
    heardBox: boxOfWord('w2'),
    plainBox: boxOfWord('w14'),
    ratio: window.devicePixelRatio,
  };`;

interface Surface {
  painted: string[];
  decorated: number;
  heardBox: { x: number; y: number; width: number; height: number } | null;
  plainBox: { x: number; y: number; width: number; height: number } | null;
  ratio: number;
}

describe('the transcript surface in WebKitGTK', () => {
  it('paints the words the listen trail confirms as a highlight, in the heard colour, with no element of their own', async () => {
    const words = 40;
    await browser.navigate(pieceUrl(bridge, 'UnifiedTranscript', { evenWords: words }));
    await until(() => browser.execute<number>('return document.querySelectorAll(".ProseMirror").length;'), (count) => count > 0, 'the surface did not show');

    // Played through from 0 to 4 s as the control bar mirrors the element: heard by 3 s are w0 to w5.
    await browser.execute(`
      const sync = window.kivHarness.sync();
      sync.seek(0, 'controlbar');
      sync.play('controlbar');
      for (let t = 0.1; t <= 4 + 1e-9; t += 0.1) sync.setTimeExternal(Math.round(t * 1000) / 1000, 'controlbar-rAF');
      sync.pause('controlbar');`);
    const surface = await until(
      () => browser.execute<Surface>(READ_SURFACE),
      (read) => read.painted.join('|') === 'w0 w1 w2 w3 w4 w5',
      'the heard words were not painted',
    );
    expect(surface.decorated).toBe(0);

    const shot = await browser.screenshot();
    const file = path.join(process.env.KIVARO_WEBKIT_SCREENSHOTS ?? tmpdir(), 'webkit-transcript-heard.png');
    await writeFile(file, shot);
    console.info(`WebKitGTK screenshot of the heard words: ${file}`);
    // The brightest pixel of each word's box: the text's own colour where a glyph's stem is drawn whole.
    const pixels = decodePng(shot);
    const brightest = (box: Surface['heardBox']) => {
      if (!box) throw new Error('a word was not found on the surface');
      let most = 0;
      for (let y = Math.floor(box.y * surface.ratio); y < Math.ceil((box.y + box.height) * surface.ratio); y++) {
        for (let x = Math.floor(box.x * surface.ratio); x < Math.ceil((box.x + box.width) * surface.ratio); x++) {
          const [r, g, b] = pixels.rgb(x, y);
          most = Math.max(most, (r + g + b) / 3);
        }
      }
      return most;
    };
    const heard = brightest(surface.heardBox);
    const plain = brightest(surface.plainBox);
    // Light text on the dark surface: heard words are drawn in the subtler ink.
    expect(plain, `plain ${plain}, heard ${heard}`).toBeGreaterThan(heard + 30);
  });

  it('makes the gutter buttons of the blocks near the view, each at its block, before and after a scroll to the end', async () => {
    await browser.navigate(pieceUrl(bridge, 'UnifiedTranscript', { evenWords: 8000 }));
    // The buttons made and those whose top is off their block's top by more than a pixel.
    const read = () =>
      browser.execute<{ made: number[]; misplaced: string[] }>(`
        const made = [];
        const misplaced = [];
        for (const button of document.querySelectorAll('[data-gutter-index]')) {
          const index = button.dataset.gutterIndex;
          made.push(Number(index));
          const section = document.querySelector('section[data-proofreader-block-index="' + index + '"]');
          const off = button.getBoundingClientRect().top - section.getBoundingClientRect().top;
          if (Math.abs(off) > 1) misplaced.push(index + ': ' + off.toFixed(1) + ' px');
        }
        return { made, misplaced };`);
    const top = await until(read, (gutter) => gutter.made.includes(5), 'the gutter did not show its first buttons');
    expect(top.made.length).toBeLessThan(200);
    expect(top.misplaced).toEqual([]);
    // The surface shows its first blocks, then the rest in the task after that paint.
    await until(() => browser.execute<boolean>(`return !!document.querySelector('section[data-proofreader-block-index="399"]');`), Boolean, 'the last block did not show');
    await browser.execute(`document.querySelector('section[data-proofreader-block-index="399"]').scrollIntoView();`);
    const end = await until(read, (gutter) => gutter.made.includes(399), 'the gutter did not make the last buttons after the scroll');
    expect(end.misplaced).toEqual([]);
    expect(end.made.length).toBeLessThan(200);
    const shot = await browser.screenshot();
    const file = path.join(process.env.KIVARO_WEBKIT_SCREENSHOTS ?? tmpdir(), 'webkit-transcript-gutter-end.png');
    await writeFile(file, shot);
    console.info(`WebKitGTK screenshot of the gutter at the end: ${file}`);
  });
});
