// The transcript surface on the harness page, under a host that keeps the
// word list and records every call, driven by real key presses in Chromium.
// The words each edit saves are checked against the re-timing rules,
// computed here from the words the host held before the edit.

import { existsSync } from 'node:fs';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type EditorWord, normalizeToken, retimeEditedText, splitWordsAtCaret } from '../transcript';
import type { EditorHost, HostCall } from './harness/pieces';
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
  home = await isolatedHome('kivaro-editor-e2e-');
  bridge = await startBridge({ ...home.bridgeOptions, args: testPagesArgs() });
  browser = await launchBrowser();
}, 60_000);

afterAll(async () => {
  await browser?.close();
  await bridge?.stop();
  await home?.remove();
});

interface SurfaceProps {
  words?: EditorWord[];
  enabledChannelIndices?: number[];
  channelLabels?: string[];
  duringFirstEdit?: { confirm?: number; renameFirstParagraph?: string };
}

async function mount(props: SurfaceProps = {}): Promise<Page> {
  const page = await browser.context.newPage();
  const logs: string[] = [];
  page.on('pageerror', (error) => logs.push(error.message));
  await page.goto(pieceUrl(bridge, 'UnifiedTranscript', props));
  await page
    .locator('[data-proofreader-unified-transcript="true"], [data-testid="editor-surface-piece"] p')
    .first()
    .waitFor({ timeout: 20_000 })
    .catch((error: unknown) => {
      throw new Error(`the surface did not show (${String(error)}): ${logs.join('\n')}`);
    });
  return page;
}

const hostWords = (page: Page) => page.evaluate(() => window.kivEditorHost!.words());
const hostCalls = (page: Page, kind?: HostCall['kind']) =>
  page.evaluate((k) => window.kivEditorHost!.calls.filter((call) => (k ? call.kind === k : call.kind !== 'onWordClick')), kind);
const waitForCalls = (page: Page, kind: HostCall['kind'], count: number) =>
  page.waitForFunction(([k, n]) => window.kivEditorHost!.calls.filter((call) => call.kind === k).length >= n, [kind, count] as const);

const segment = (page: Page, index: number) => page.locator(`section[data-proofreader-block-index="${index}"] .ProseMirror`);
const segmentTexts = (page: Page) => page.locator('section[data-proofreader-block-index] .ProseMirror').allTextContents();
const speakers = (page: Page) => page.locator('[data-speaker-chip]').allTextContents();

// Where the caret is: the focused block's index and the caret's offset in its segment text.
const caret = (page: Page) =>
  page.evaluate(() => {
    const editor = document.activeElement as HTMLElement | null;
    const section = editor?.closest('section[data-proofreader-block-index]');
    const selection = window.getSelection();
    if (!editor || !section || !selection || selection.rangeCount === 0) return null;
    const range = document.createRange();
    range.setStart(editor, 0);
    range.setEnd(selection.anchorNode!, selection.anchorOffset);
    return { block: Number(section.getAttribute('data-proofreader-block-index')), offset: range.toString().length };
  });

/** A click on the first line, then Home: the caret at the segment's start (Chromium binds no Ctrl+Home here). */
async function caretToStart(page: Page, index: number) {
  const box = (await segment(page, index).boundingBox())!;
  await page.mouse.click(box.x + 2, box.y + 6);
  await page.keyboard.press('Home');
}

/** Focus leaves the surface: the segment commits at once. */
const blur = (page: Page) => page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());

// The host's paragraphs as the surface merges them: consecutive words of one shown label.
function blocksOf(words: readonly EditorWord[], enabled?: number[]): { speaker: string; indices: number[] }[] {
  const blocks: { speaker: string; indices: number[] }[] = [];
  words.forEach((word, i) => {
    const speaker = normalizeToken(word.speaker ?? '') || 'SPEAKER';
    const open = blocks[blocks.length - 1];
    if (open && open.speaker === speaker) open.indices.push(i);
    else blocks.push({ speaker, indices: [i] });
  });
  return blocks
    .map((block) => ({ ...block, indices: block.indices.filter((i) => !enabled || typeof words[i].channel !== 'number' || enabled.includes(words[i].channel!)) }))
    .filter((block) => block.indices.length > 0);
}

// The list with a block's words replaced, put where the first stood, ordered by start (stably).
function spliced(list: readonly EditorWord[], indices: readonly number[], next: readonly EditorWord[]): EditorWord[] {
  const at = Math.min(...indices);
  const out: EditorWord[] = [];
  list.forEach((word, i) => {
    if (i === at) out.push(...next);
    if (!indices.includes(i)) out.push(word);
  });
  return out.map((word, i) => ({ word, i })).sort((a, b) => a.word.start - b.word.start || a.i - b.i).map(({ word }) => word);
}

const textOf = (words: readonly EditorWord[]) => words.map((word) => word.word).join(' ');

describe('typing in a segment', () => {
  it('shows the preview at once, saves once 400 ms after the last key, and saves nothing for the same text', async () => {
    const page = await mount();
    const before = await hostWords(page);
    const [first] = blocksOf(before);
    await segment(page, 0).click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type(' indeed');
    const text = `${textOf(first.indices.map((i) => before[i]))} indeed`;

    await waitForCalls(page, 'onWordsChange', 1);
    const host = await page.evaluate(() => window.kivEditorHost as EditorHost);
    const lastKey = Math.max(...host.keyTimes);
    const [saved] = host.calls.filter((call) => call.kind === 'onWordsChange');
    const expected = retimeEditedText(text, first.indices.map((i) => before[i]), { speakerOverride: first.speaker });
    // The preview of the whole text came with the last key, before the save, unpolished.
    const preview = host.previews.filter((p) => p.words && p.at >= lastKey - 1 && p.at <= saved.at);
    expect(preview.length).toBeGreaterThan(0);
    expect(preview[preview.length - 1].words).toEqual(retimeEditedText(text, first.indices.map((i) => before[i]), { speakerOverride: first.speaker, polish: false }));
    expect(saved.at - lastKey).toBeGreaterThanOrEqual(COMMIT_LOWER_BOUND_MS);
    expect(saved.words).toEqual(spliced(before, first.indices, expected));
    expect(host.calls.map((call) => call.kind).filter((kind) => kind !== 'onWordClick')).toEqual(['setLocalWords', 'onWordsChange']);

    // The same word typed over itself, then focus leaves: nothing to save.
    const lastWord = 'indeed';
    for (let i = 0; i < lastWord.length; i++) await page.keyboard.press('Shift+ArrowLeft');
    await page.keyboard.type(lastWord);
    await blur(page);
    await page.waitForTimeout(600);
    expect((await hostCalls(page)).filter((call) => call.kind !== 'onWordClick').length).toBe(2);
    expect((await segmentTexts(page))[0]).toBe(text);
    await page.close();
  });

  it.each(['Delete', 'Backspace'])('removes the words of a segment selected whole and deleted with %s', async (key) => {
    const page = await mount();
    const before = await hostWords(page);
    const blocks = blocksOf(before);
    await segment(page, 1).click();
    await page.keyboard.press('Control+a');
    await page.keyboard.press(key);
    await waitForCalls(page, 'onWordsChange', 1);
    const [saved] = await hostCalls(page, 'onWordsChange');
    expect(saved.words).toEqual(before.filter((_, i) => !blocks[1].indices.includes(i)));
    // The segments on either side share a label and now stand together.
    expect(await speakers(page)).toEqual([blocks[0].speaker, blocks[3].speaker]);
    await page.close();
  });

  it('undoes its own typing after the save, and the undone text is saved in turn', async () => {
    const page = await mount();
    const before = await hostWords(page);
    const [first] = blocksOf(before);
    const original = textOf(first.indices.map((i) => before[i]));
    await segment(page, 0).click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type(' indeed');
    await waitForCalls(page, 'onWordsChange', 1);
    await page.keyboard.press('Control+z');
    expect((await segmentTexts(page))[0]).toBe(original);
    await waitForCalls(page, 'onWordsChange', 2);
    const [, undone] = await hostCalls(page, 'onWordsChange');
    expect(textOf(undone.words!.slice(0, first.indices.length))).toBe(original);
    expect(undone.words!.length).toBe(before.length);
    await page.close();
  });

  it('pastes HTML and several lines as one plain paragraph', async () => {
    const page = await mount();
    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: bridge.origin });
    await segment(page, 0).click();
    await page.keyboard.press('Control+End');
    await page.evaluate(async () => {
      const html = '<p><b>bold</b> <img src="x" onerror="window.pasted=1">move</p><p>line two</p>';
      await navigator.clipboard.write([
        new ClipboardItem({
          'text/html': new Blob([html], { type: 'text/html' }),
          'text/plain': new Blob([' bold move\nline two\r\n\n three'], { type: 'text/plain' }),
        }),
      ]);
    });
    await page.keyboard.press('Control+v');
    const editor = segment(page, 0);
    expect(await editor.locator('p').count()).toBe(1);
    expect(await editor.locator('b, img').count()).toBe(0);
    expect((await editor.textContent())!.endsWith(' bold move line two three')).toBe(true);
    await blur(page);
    await waitForCalls(page, 'onWordsChange', 1);
    const [saved] = await hostCalls(page, 'onWordsChange');
    expect(saved.words!.map((word) => word.word)).toEqual(expect.arrayContaining(['bold', 'move', 'line', 'two', 'three']));
    await page.close();
  });
});

// Below the lower bound of the commit delay by the clocks' rounding only.
const COMMIT_LOWER_BOUND_MS = 399;

describe('Enter in a segment', () => {
  // Segments alternate JUDGE and PROSECUTION; the second segment's tail goes to the JUDGE.
  async function enterInSecond(place: (page: Page) => Promise<void>, withShift = false) {
    const page = await mount();
    const before = await hostWords(page);
    const blocks = blocksOf(before);
    await caretToStart(page, 1);
    await place(page);
    const position = await caret(page);
    await page.keyboard.press(withShift ? 'Shift+Enter' : 'Enter');
    return { page, before, blocks, position: position! };
  }

  it('in the middle of a word hands the rest to the previous speaker, then the tail takes the caret', async () => {
    const { page, before, blocks, position } = await enterInSecond((p) => p.keyboard.press('ArrowRight'));
    await waitForCalls(page, 'onWordsChange', 1);
    const words = blocks[1].indices.map((i) => before[i]);
    const next = splitWordsAtCaret(words, textOf(words), position.offset, blocks[0].speaker)!;
    const [local] = await hostCalls(page, 'setLocalWords');
    const [saved] = await hostCalls(page, 'onWordsChange');
    expect(saved.words).toEqual(spliced(before, blocks[1].indices, next));
    expect(local.words).toEqual(saved.words);
    // The head keeps its speaker, marked; the tail joins the next JUDGE segment, where the caret now stands.
    expect(await speakers(page)).toEqual([blocks[0].speaker, blocks[1].speaker, blocks[0].speaker, blocks[3].speaker]);
    await page.waitForFunction(() => document.activeElement?.closest('section')?.getAttribute('data-proofreader-block-index') === '2');
    expect(await caret(page)).toEqual({ block: 2, offset: 0 });
    expect((await segmentTexts(page))[2].startsWith(words[0].word.slice(1))).toBe(true);
    await page.close();
  });

  it('at the very start hands the whole segment over, and the segment after it takes the caret', async () => {
    const { page, before, blocks } = await enterInSecond(async () => {});
    await waitForCalls(page, 'onWordsChange', 1);
    const words = blocks[1].indices.map((i) => before[i]);
    const [saved] = await hostCalls(page, 'onWordsChange');
    expect(saved.words).toEqual(spliced(before, blocks[1].indices, splitWordsAtCaret(words, textOf(words), 0, blocks[0].speaker)!));
    expect(await speakers(page)).toEqual([blocks[0].speaker, blocks[3].speaker]);
    await page.waitForFunction(() => document.activeElement?.closest('section')?.getAttribute('data-proofreader-block-index') === '1');
    expect(await caret(page)).toEqual({ block: 1, offset: 0 });
    await page.close();
  });

  it('after the last word splits nothing and moves to the start of the next segment; Shift+Enter does nothing', async () => {
    const { page, blocks } = await enterInSecond((p) => p.keyboard.press('Control+End'));
    await page.waitForFunction(() => document.activeElement?.closest('section')?.getAttribute('data-proofreader-block-index') === '2');
    expect(await caret(page)).toEqual({ block: 2, offset: 0 });
    await blur(page);
    expect(await hostCalls(page)).toEqual([]);
    await page.close();

    const shifted = await enterInSecond((p) => p.keyboard.press('ArrowRight'), true);
    const textsBefore = blocks.length;
    expect(await caret(shifted.page)).toEqual({ block: 1, offset: 1 });
    await blur(shifted.page);
    await shifted.page.waitForTimeout(500);
    expect(await hostCalls(shifted.page)).toEqual([]);
    expect((await segmentTexts(shifted.page)).length).toBe(textsBefore);
    await shifted.page.close();
  });
});

describe('moving between segments', () => {
  it('keeps segments apart on Backspace at the start, and crosses them with Up and Down from the edges', async () => {
    const page = await mount();
    const texts = await segmentTexts(page);
    await caretToStart(page, 1);
    await page.keyboard.press('Backspace');
    expect(await segmentTexts(page)).toEqual(texts);
    expect(await caret(page)).toEqual({ block: 1, offset: 0 });

    await page.keyboard.press('ArrowUp');
    expect(await caret(page)).toEqual({ block: 0, offset: texts[0].length });
    await page.keyboard.press('ArrowDown');
    expect(await caret(page)).toEqual({ block: 1, offset: 0 });
    await page.keyboard.press('Control+End');
    await page.keyboard.press('ArrowDown');
    expect(await caret(page)).toEqual({ block: 2, offset: 0 });
    await blur(page);
    expect(await hostCalls(page)).toEqual([]);
    await page.close();
  });

  it('takes a change of its words from outside only while it is not focused', async () => {
    const page = await mount();
    const before = await hostWords(page);
    const blocks = blocksOf(before);
    const texts = await segmentTexts(page);
    const [first, second] = [blocks[1].indices[0], blocks[2].indices[0]];
    await segment(page, 1).click();
    await page.evaluate(([a, b]) => {
      window.kivEditorHost!.setWordText(a, 'Objection');
      window.kivEditorHost!.setWordText(b, 'Sustained');
    }, [first, second]);
    await page.waitForFunction((b) => window.kivEditorHost!.words()[b].word === 'Sustained', second);
    const now = await segmentTexts(page);
    expect([now[1], now[2].split(' ')[0]]).toEqual([texts[1], 'Sustained']);
    await blur(page);
    expect((await segmentTexts(page))[1].split(' ')[0]).toBe('Objection');
    expect(await hostCalls(page)).toEqual([]);
    await page.close();
  });

  it('toggles playback on a double Space, types the first one, and ignores a held Space', async () => {
    const page = await mount();
    const playing = () => page.evaluate(() => (window as unknown as { kivHarness: { sync(): { isPlaying: boolean } } }).kivHarness.sync().isPlaying);
    const texts = await segmentTexts(page);
    await segment(page, 0).click();
    await page.keyboard.press('Control+End');
    await page.keyboard.press(' ');
    await page.keyboard.press(' ');
    expect(await playing()).toBe(true);
    expect((await segmentTexts(page))[0]).toBe(`${texts[0]} `);
    await page.keyboard.press(' ');
    await page.keyboard.press(' ');
    expect(await playing()).toBe(false);

    // Auto-repeat: the key held down sends repeated presses, which never toggle.
    await page.keyboard.down(' ');
    await page.keyboard.down(' ');
    await page.keyboard.down(' ');
    await page.keyboard.up(' ');
    expect(await playing()).toBe(false);
    await page.close();
  });
});

describe('channels, labels and outside changes', () => {
  const w = (word: string, start: number, channel: number, speaker = 'WITNESS'): EditorWord => ({
    word,
    start,
    end: start + 0.4,
    channel,
    speaker,
    confidence: 0.9,
    tokenOrigin: 'whisperx',
  });
  const mixed = [
    w('<b>Question</b>', 0, 1, 'JUDGE <i>one</i>'),
    w('first', 1, 1),
    w('second', 1.5, 0),
    w('<img src=x onerror="window.injected=1">', 2, 1),
    w('fourth', 2.5, 0),
  ];

  it('shows the channel met first for equal channels, words and labels as text, and hides a disabled channel', async () => {
    const page = await mount({ words: mixed, channelLabels: ['Bench', 'Witness box'] });
    expect(await speakers(page)).toEqual(['JUDGE <i>one</i>', 'WITNESS']);
    expect(await page.locator('[data-channel-chip]').allTextContents()).toEqual(['Ch 2 · Witness box', 'Ch 2 · Witness box']);
    expect(await page.locator('[data-channel-chip]').nth(1).getAttribute('title')).toBe('Recorder channel 2 · Witness box');
    expect(await segmentTexts(page)).toEqual(['<b>Question</b>', 'first second <img src=x onerror="window.injected=1"> fourth']);
    expect(await page.locator('[data-proofreader-unified-transcript] b, [data-proofreader-unified-transcript] img, [data-proofreader-unified-transcript] i').count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { injected?: number }).injected)).toBeUndefined();
    const block = page.locator('section[data-proofreader-block-index="1"]');
    expect([await block.getAttribute('data-row-start'), await block.getAttribute('data-row-end')]).toEqual(['1', '2.9']);
    await page.close();

    const only = await mount({ words: mixed, enabledChannelIndices: [1] });
    expect(await segmentTexts(only)).toEqual(['<b>Question</b>', 'first <img src=x onerror="window.injected=1">']);
    await segment(only, 1).click();
    await only.keyboard.press('Control+End');
    await only.keyboard.type(' again');
    await blur(only);
    await waitForCalls(only, 'onWordsChange', 1);
    const [saved] = await hostCalls(only, 'onWordsChange');
    const next = retimeEditedText('first <img src=x onerror="window.injected=1"> again', [mixed[1], mixed[3]], { speakerOverride: 'WITNESS' });
    expect(saved.words).toEqual(spliced(mixed, [1, 3], next));
    // The hidden channel's words are the host's own, untouched, and the list is in time order.
    expect(saved.words!.filter((word) => word.channel === 0)).toEqual([mixed[2], mixed[4]]);
    await only.close();
  });

  it('keeps a confirmation and a rename made while the commit waits', async () => {
    // The generated hearing is the same on every mount: find a word of the third segment first.
    const probe = await mount();
    const before = await hostWords(probe);
    await probe.close();
    const blocks = blocksOf(before);
    const confirmIndex = blocks[2].indices[0];

    const page = await mount({ duringFirstEdit: { confirm: confirmIndex, renameFirstParagraph: 'Hon. Ruiz' } });
    await segment(page, 0).click();
    await page.keyboard.press('Control+End');
    // One key, so the host's change lands after the last key and before the commit.
    await page.keyboard.press('s');
    await waitForCalls(page, 'onWordsChange', 1);
    const [saved] = await hostCalls(page, 'onWordsChange');
    const now = before.map((word, i) =>
      i === confirmIndex ? { ...word, confirmed: true } : blocks[0].indices.includes(i) ? { ...word, speaker: 'Hon. Ruiz' } : word,
    );
    const words = blocks[0].indices.map((i) => now[i]);
    const next = retimeEditedText(`${textOf(words)}s`, words, { speakerOverride: 'Hon. Ruiz' });
    expect(saved.words).toEqual(spliced(now, blocks[0].indices, next));
    expect(saved.words!.filter((word) => word.confirmed).length).toBe(1);
    expect((await speakers(page))[0]).toBe('Hon. Ruiz');
    await page.close();
  });

  it('asks the host to rename one segment or a whole channel, with the entry trimmed', async () => {
    const page = await mount();
    const before = await hostWords(page);
    const blocks = blocksOf(before);
    await page.locator('[data-speaker-chip]').nth(1).dblclick();
    const field = page.getByRole('textbox', { name: 'Rename speaker' });
    expect(await field.inputValue()).toBe(blocks[1].speaker);
    await field.fill('  Ms. <b>Adler</b>  ');
    await page.getByRole('button', { name: 'This segment' }).click();

    await page.locator('[data-speaker-chip]').nth(0).dblclick();
    await field.fill('   ');
    await field.press('Enter');
    expect(await field.count()).toBe(1);
    await field.fill(' Judge Ruiz ');
    await page.getByRole('button', { name: 'All on channel 1' }).click();

    const requests = (await hostCalls(page, 'onSpeakerRenameFromTranscript')).map((call) => call.request);
    expect(requests).toEqual([
      { newLabel: 'Ms. <b>Adler</b>', scope: 'segment', channelIndex: 1, originalLabel: blocks[1].speaker, globalWordIndices: blocks[1].indices },
      { newLabel: 'Judge Ruiz', scope: 'allChannel', channelIndex: 0, originalLabel: blocks[0].speaker, globalWordIndices: blocks[0].indices },
    ]);
    expect(await speakers(page)).toEqual(['Judge Ruiz', 'Ms. <b>Adler</b>', 'Judge Ruiz', blocks[3].speaker]);
    await page.close();

    // Without a channel there is no chip, and the whole-channel scope is not offered.
    const plain = await mount({ words: [{ word: 'yes', start: 0, end: 0.4, speaker: 'A' }] });
    expect(await plain.locator('[data-channel-chip]').count()).toBe(0);
    await plain.locator('[data-speaker-chip]').dblclick();
    expect(await plain.getByRole('button', { name: 'All on channel' }).isDisabled()).toBe(true);
    await plain.getByRole('button', { name: 'Cancel' }).click();
    expect(await speakers(plain)).toEqual(['A']);
    await plain.close();
  });

  it('reports a click on a word with its times and its block, and shows a transcript without words as such', async () => {
    const page = await mount();
    const before = await hostWords(page);
    const blocks = blocksOf(before);
    const box = (await segment(page, 1).boundingBox())!;
    await page.mouse.click(box.x + 3, box.y + 8);
    const [click] = await hostCalls(page, 'onWordClick');
    const first = before[blocks[1].indices[0]];
    expect(click.click).toEqual({ start: first.start, end: first.end, blockFirstWordStart: first.start, blockIndex: 1 });
    await page.close();

    const empty = await mount({ words: [] });
    expect(await empty.getByText('No words in this transcript.').count()).toBe(1);
    await empty.close();
  });
});
