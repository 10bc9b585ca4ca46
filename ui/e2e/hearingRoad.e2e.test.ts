// A hearing's whole road, in Chromium through the browser bridge, as a new
// user travels it: a spoken four-channel recording of 20 minutes (a silent
// last minute, as hearings end) is transcribed after the token is entered on
// the user page, with the inference stand-in answering each 900-second chunk
// with timed words under diarisation labels that are not the channels. The
// record keeps full-length audio, every chunk's words and the channel
// speakers; the proofreader plays it, takes a correction and a speaker fix and
// exports a .kiv package; a second machine, with none of the first one's
// files, opens the package and has the same words, its own audio and playback.

import { execFile } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync } from 'node:fs';
import { copyFile, mkdir, rename, rm } from 'node:fs/promises';
import path from 'node:path';
import { promisify } from 'node:util';
import type { Dialog, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Transcript, UserSettings } from '../core/commandTypes';
import type { WordJson } from '../transcript';
import { launchBrowser, type TestBrowser } from './browser';
import { chunkOutputs, type Hearing, MISHEARD, spokenHearing, type Turn, turnAt } from './hearingFixture';
import { type RunningStandIn, startInferenceStandIn } from './inferenceStandIn';
import { type IsolatedHome, invokeNative, isolatedHome, type RunningBridge, startBridge } from './nativeBridge';
import { type OpenedPage, openPage } from './pages';
import { dropAndTranscribe, openLibrary } from './transcribeFlow';

const run = promisify(execFile);

const SECONDS = 1200;
const FILE_NAME = 'Hearing 1.trm';
// The export dialog proposes the recording's stem with the package extension.
const PACKAGE_NAME = 'Hearing 1.kiv';
const REPLICATE_TOKEN = `r8_e2e${randomBytes(8).toString('hex')}`;
const FIXED_SPEAKER = 'Ms. Adler';
// Two files of one 20-minute recording may differ by a frame or a container's rounding, not by more.
const LENGTH_TOLERANCE_SEC = 3;

type StoredWord = Pick<WordJson, 'word' | 'start' | 'end' | 'speaker' | 'channel'>;

interface ChannelFiles {
  allMixPath?: string;
  channelPaths?: string[];
}

interface Machine {
  home: IsolatedHome;
  bridge: RunningBridge;
  exports: string;
}

/** The proofreader of one transcript, with the window's alerts as they came. */
interface Proofreader extends OpenedPage {
  dialogs: string[];
}

let hearing: Hearing;
let standIn: RunningStandIn;
let browser: TestBrowser;
let first: Machine;
let second: Machine | undefined;
// Where the first machine's home went once the second machine takes over.
let firstHomeMoved: string | undefined;
let transcriptId: string;
let proofreader: Proofreader | undefined;
let exportedWords: StoredWord[] | undefined;
let packagePath: string | undefined;

const localPath = (file: string) => (file.startsWith('file://') ? file.slice('file://'.length) : file);
const parsed = <T>(text: string | null | undefined, fallback: T): T => (text ? (JSON.parse(text) as T) : fallback);
const wordsOf = (record: Transcript) => parsed<StoredWord[]>(record.rawJson, []);
const textAndSpeaker = (words: readonly StoredWord[]) => words.map((word) => [word.word, word.speaker ?? null]);

async function recordOf(bridge: RunningBridge, id: string): Promise<Transcript> {
  const record = await invokeNative<Transcript | null>(bridge, 'get_transcript', { id });
  if (!record) throw new Error(`no record ${id}`);
  return record;
}

async function recordNamed(bridge: RunningBridge, filename: string): Promise<Transcript> {
  const all = await invokeNative<Transcript[]>(bridge, 'get_all_transcripts');
  const found = all.find((record) => record.filename === filename);
  if (!found) throw new Error(`no record of ${filename} among ${JSON.stringify(all.map((record) => record.filename))}`);
  return recordOf(bridge, found.id);
}

async function lengthOf(file: string): Promise<number> {
  const { stdout } = await run('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'default=nw=1:nk=1', file]);
  return Number(stdout.trim());
}

/** The file exists, is the whole recording long and, when `under` is given, lies below it. */
async function expectFullLengthFile(label: string, file: string | null | undefined, under?: string): Promise<void> {
  expect.soft(file, `${label} is named`).toBeTruthy();
  if (!file) return;
  const local = localPath(file);
  if (under) expect.soft(local.startsWith(under + path.sep), `${label} ${local} lies under ${under}`).toBe(true);
  const exists = existsSync(local);
  expect.soft(exists, `${label} ${local} exists`).toBe(true);
  if (!exists) return;
  const seconds = await lengthOf(local);
  expect.soft(Math.abs(seconds - SECONDS), `${label} ${local} is ${seconds} s long`).toBeLessThan(LENGTH_TOLERANCE_SEC);
}

/** Polls `read` until `done` holds of its value or the limit passes; the last value either way. */
async function eventually<T>(read: () => Promise<T>, done: (value: T) => boolean, timeoutMs: number): Promise<T> {
  const until = Date.now() + timeoutMs;
  let value = await read();
  while (!done(value) && Date.now() < until) {
    await new Promise((resolve) => setTimeout(resolve, 250));
    value = await read();
  }
  return value;
}

/** How the words fell onto the turns' channels, per turn, for a message. */
function channelSummary(words: readonly StoredWord[], turns: readonly Turn[]): string {
  return turns
    .map((turn) => {
      const inside = words.filter((word) => turnAt([turn], word.start));
      const labels = new Map<string, number>();
      for (const word of inside) labels.set(word.speaker ?? '-', (labels.get(word.speaker ?? '-') ?? 0) + 1);
      return `turn ${turn.index} (ch ${turn.channel}, ${turn.start.toFixed(0)}-${turn.end.toFixed(0)} s): ${[...labels].map(([label, n]) => `${label}×${n}`).join(' ')}`;
    })
    .join('\n');
}

/**
 * A machine: a fresh home (its data, its audio tools' scratch files) and a
 * bridge whose test dialogs save into its exports folder and answer a request
 * for files with `openPath(home)`.
 */
async function startMachine(prefix: string, extraEnv: NodeJS.ProcessEnv, openPath: (home: string) => string, prepare?: (home: string) => Promise<void>): Promise<Machine> {
  const home = await isolatedHome(prefix);
  const exports = path.join(home.root, 'exports');
  const scratch = path.join(home.root, 'tmp');
  await mkdir(exports, { recursive: true });
  await mkdir(scratch, { recursive: true });
  try {
    await prepare?.(home.root);
    const bridge = await startBridge({
      ...home.bridgeOptions,
      env: { ...home.bridgeOptions.env, TMPDIR: scratch, ...extraEnv },
      args: ['--bridge', '--port', '0', '--test-dialog-folder', exports, '--test-open-path', openPath(home.root)],
    });
    return { home, bridge, exports };
  } catch (error) {
    await home.remove();
    throw error;
  }
}

/** The transcript's block whose time span holds the middle of the turn. */
async function blockOf(page: Page, turn: Turn) {
  const middle = (turn.start + turn.end) / 2;
  const index = await page.evaluate((t) => {
    for (const section of document.querySelectorAll<HTMLElement>('section[data-proofreader-block-index]')) {
      if (Number(section.dataset.rowStart) <= t && t <= Number(section.dataset.rowEnd)) return section.dataset.proofreaderBlockIndex ?? null;
    }
    return null;
  }, middle);
  if (index === null) throw new Error(`no block of the transcript spans ${middle.toFixed(1)} s (turn ${turn.index})`);
  return page.locator(`section[data-proofreader-block-index="${index}"]`);
}

/** Opens the transcript from the library's row, as a user does; the window's alerts are acknowledged and kept. */
async function openFromLibrary(machine: Machine, id: string, filename: string, beforeOpen?: (page: Page) => Promise<void>): Promise<Proofreader> {
  const opened = await openLibrary(browser, machine.bridge);
  const { page, failure } = opened;
  const dialogs: string[] = [];
  page.on('dialog', (dialog: Dialog) => {
    dialogs.push(dialog.message());
    void (dialog.type() === 'confirm' ? dialog.dismiss() : dialog.accept());
  });
  await page.setViewportSize({ width: 1280, height: 900 });
  await beforeOpen?.(page);
  const row = page.getByTestId('transcript-row').filter({ hasText: filename });
  await row.getByRole('button', { name: 'Open', exact: true }).click({ timeout: 15_000 }).catch(failure('no Open on the row', machine.bridge));
  // A record still preparing shows the readiness dialog, which opens the editor once it is ready.
  await page.waitForURL((url) => url.pathname === `/transcripts/${id}`, { timeout: 90_000 }).catch(async (error: unknown) => {
    const waiting = await page.getByRole('dialog').allTextContents().catch(() => []);
    return failure(`the proofreader did not open; dialogs on the page: ${JSON.stringify(waiting)}`, machine.bridge)(error);
  });
  await page.locator('section[data-proofreader-block-index]').first().waitFor({ timeout: 30_000 }).catch(failure('no transcript in the proofreader', machine.bridge));
  return { ...opened, dialogs };
}

interface Played {
  src: string;
  path: string;
  elementDuration: number;
}

/** Plays from the page's own control until the element's position has moved on, then pauses it. */
async function playAndPause(opened: Proofreader, machine: Machine): Promise<Played> {
  const { page, failure } = opened;
  const element = () =>
    page.evaluate(() => {
      const audio = document.querySelector<HTMLAudioElement>('[data-testid="main-audio"]');
      return audio ? { src: audio.src, time: audio.currentTime, paused: audio.paused, duration: audio.duration, error: audio.error?.message ?? null } : null;
    });
  const ready = await eventually(element, (audio) => !!audio?.src, 30_000);
  if (!ready?.src) failure('the proofreader has no main audio element with a source', machine.bridge)(new Error(JSON.stringify(ready)));
  const src = ready!.src;
  // The file server's address with this run's key, naming a file of this machine.
  const url = new URL(src);
  expect(`${url.protocol}//${url.hostname}`, `the audio source ${src}`).toBe('http://127.0.0.1');
  expect(url.pathname).toBe('/files');
  expect(url.searchParams.get('key')).toBe(machine.bridge.fileKey);
  const played = url.searchParams.get('path') ?? '';
  expect.soft(existsSync(played), `the played file ${played} exists`).toBe(true);
  expect.soft(await page.getByRole('alert').filter({ hasText: 'Audio unavailable' }).count(), 'an "Audio unavailable" alert').toBe(0);

  const from = ready!.time;
  await page.getByTestId('play-button').click();
  const moving = await eventually(element, (audio) => !!audio && audio.time > from + 1.5, 30_000);
  if (!moving || !(moving.time > from + 1.5)) failure(`playback did not advance from ${from} s`, machine.bridge)(new Error(JSON.stringify(moving)));
  expect(moving!.paused).toBe(false);
  await page.getByTestId('play-button').click();
  const stopped = await eventually(element, (audio) => !!audio?.paused, 10_000);
  expect(stopped?.paused, 'paused by the play control').toBe(true);
  return { src, path: played, elementDuration: moving!.duration };
}

beforeAll(async () => {
  standIn = await startInferenceStandIn({ token: REPLICATE_TOKEN, lifetimeSeconds: 900 });
  first = await startMachine('kivaro-hearing-road-', { KIV_INFERENCE_BASE_URL: standIn.baseUrl }, (home) => path.join(home, 'exports', PACKAGE_NAME));
  packagePath = path.join(first.exports, PACKAGE_NAME);
  const media = path.join(first.home.root, 'media');
  await mkdir(media, { recursive: true });
  hearing = await spokenHearing(media, FILE_NAME, SECONDS);
  await standIn.script({ outputs: chunkOutputs(hearing), statuses: ['starting', 'processing', 'succeeded'] });
  browser = await launchBrowser();
}, 120_000);

afterAll(async () => {
  await proofreader?.page.close().catch(() => {});
  await browser?.close();
  await first?.bridge.stop();
  await second?.bridge.stop();
  await standIn?.stop();
  await first?.home.remove();
  await second?.home.remove();
  if (firstHomeMoved) await rm(firstHomeMoved, { recursive: true, force: true });
});

describe('a hearing from the first drop to a second machine', () => {
  it('takes the token a new user enters on the user page, keeping chunking on', async () => {
    const opened = await openPage(browser, first.bridge.pageUrl('/settings/user'));
    const { page, failure } = opened;
    const dialogs: string[] = [];
    page.on('dialog', (dialog) => {
      dialogs.push(dialog.message());
      void dialog.accept();
    });
    try {
      await page.getByTestId('splash').waitFor({ timeout: 20_000 }).catch(() => {});
      await page.keyboard.press('Escape');
      await page.getByRole('heading', { name: 'User Settings', level: 1 }).waitFor({ timeout: 15_000 }).catch(failure('no user page', first.bridge));
      // The stored record (none yet) arrives first and empties the fields; typing before it would be undone.
      await expect.poll(() => page.getByLabel('Email').inputValue(), { timeout: 10_000 }).not.toBe('transcriber@example.com');
      await page.getByLabel('Replicate API Token').fill(REPLICATE_TOKEN);
      await page.getByRole('button', { name: 'Save Settings' }).click();
      await expect.poll(() => dialogs, { timeout: 10_000 }).toContain('Settings saved');
    } finally {
      await page.close();
    }
    const stored = await invokeNative<UserSettings | null>(first.bridge, 'get_user_settings');
    expect(stored?.replicateToken).toBe(REPLICATE_TOKEN);
    // The user page has no chunking switch: saving it must not turn chunking off.
    expect.soft(stored?.enableChunking, 'enableChunking after the user page was saved').not.toBe(false);
  }, 60_000);

  it('transcribes the dropped recording until its row is Ready', async () => {
    const library = await openLibrary(browser, first.bridge);
    const { page, failure } = library;
    try {
      await dropAndTranscribe(library, first.bridge, hearing.file);
      const row = page.getByTestId('transcript-row').filter({ hasText: FILE_NAME });
      const badge = row.getByTestId('status-badge');
      const shown = await eventually(() => badge.textContent({ timeout: 1_000 }).catch(() => ''), (text) => /^(Ready|Error)$/.test(text ?? ''), 240_000);
      if (shown !== 'Ready') {
        const error = await row.getByTestId('row-error').textContent({ timeout: 1_000 }).catch(() => null);
        failure(`the row settled as ${JSON.stringify(shown)}${error ? ` with the error ${JSON.stringify(error)}` : ''}`, first.bridge)(new Error('not Ready'));
      }
    } finally {
      await page.close();
    }
    transcriptId = (await recordNamed(first.bridge, FILE_NAME)).id;
  }, 300_000);

  it('keeps full-length audio, every chunk’s words, the channel speakers and the length on the record', async () => {
    const record = await recordOf(first.bridge, transcriptId);
    expect.soft(record.status, 'status').toBe('COMPLETED');

    // Both chunks went to the recogniser, by their names.
    const uploads = (await standIn.requests()).filter((request) => request.target === '/v1/files').map((request) => request.parts[0]?.fileName);
    expect.soft([...uploads].sort(), 'the uploaded files').toEqual(['chunk_000.mp3', 'chunk_001.mp3']);

    await expectFullLengthFile('fileUrl', record.fileUrl);
    const files = parsed<ChannelFiles>(record.channelFiles, {});
    await expectFullLengthFile('channelFiles.allMixPath', files.allMixPath);
    expect.soft(files.channelPaths?.length, 'channelFiles.channelPaths').toBe(4);
    for (const [channel, file] of (files.channelPaths ?? []).entries()) await expectFullLengthFile(`channelFiles.channelPaths[${channel}]`, file);

    const words = wordsOf(record);
    const scripted = hearing.turns.flatMap((turn) => turn.words);
    const last = words[words.length - 1];
    const lastTurn = hearing.turns[hearing.turns.length - 1];
    expect.soft(words.length, 'the number of words (both chunks)').toBe(scripted.length);
    expect.soft(last?.start ?? 0, 'the last word’s start').toBeGreaterThan(1050);
    expect.soft(!!last && !!turnAt([lastTurn], last.start), `the last word (${JSON.stringify(last)}) lies in the last turn (${lastTurn.start}-${lastTurn.end} s)`).toBe(true);
    const onTheirChannel = words.filter((word) => {
      const turn = turnAt(hearing.turns, word.start);
      return !!turn && word.speaker === `CHANNEL_${turn.channel}`;
    }).length;
    expect
      .soft(words.length === 0 ? 0 : onTheirChannel / words.length, `the share of words on their turn's channel; per turn:\n${channelSummary(words, hearing.turns)}`)
      .toBeGreaterThanOrEqual(0.95);

    expect.soft(record.duration, 'the record’s duration').not.toBeNull();
    expect.soft(Math.abs((record.duration ?? 0) - SECONDS), `the record’s duration ${record.duration}`).toBeLessThan(LENGTH_TOLERANCE_SEC);
  }, 60_000);

  it('opens in the proofreader from the library and plays the recording from the file server', async () => {
    proofreader = await openFromLibrary(first, transcriptId, FILE_NAME);
    const { page, failure } = proofreader;
    // The channels carry generic labels, so the naming gate asks once per window.
    await page.getByRole('button', { name: 'Skip for now' }).click({ timeout: 15_000 }).catch(failure('no channel naming gate', first.bridge));
    await expect.poll(() => page.getByRole('button', { name: 'Skip for now' }).count()).toBe(0);
    const played = await playAndPause(proofreader, first);
    expect.soft(played.path.startsWith(first.home.root + path.sep), `the played file ${played.path} is this machine's`).toBe(true);
    expect.soft(Math.abs(played.elementDuration - SECONDS), `the played element's duration ${played.elementDuration}`).toBeLessThan(LENGTH_TOLERANCE_SEC);
  }, 120_000);

  it('saves a text correction and a speaker fix made in the proofreader', async () => {
    if (!proofreader) throw new Error('the proofreader did not open');
    const { page, failure } = proofreader;
    const before = wordsOf(await recordOf(first.bridge, transcriptId));
    const [opening, , third] = hearing.turns;

    // The misheard name, double-clicked and typed over.
    const corrected = await blockOf(page, opening);
    await corrected.locator('.ProseMirror').waitFor({ timeout: 10_000 }).catch(failure('no editor on the first turn', first.bridge));
    const at = await corrected.locator('.ProseMirror').evaluate((root, word) => {
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const found = (node.textContent ?? '').search(new RegExp(`\\b${word}\\b`));
        if (found < 0) continue;
        // In the middle of the window, clear of the sticky bars above the transcript.
        node.parentElement?.scrollIntoView({ block: 'center' });
        const range = document.createRange();
        range.setStart(node, found);
        range.setEnd(node, found + word.length);
        const box = range.getBoundingClientRect();
        return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
      }
      return null;
    }, MISHEARD.heard);
    if (!at) throw new Error(`"${MISHEARD.heard}" is not in the first turn's editor: ${await corrected.textContent()}`);
    await page.mouse.dblclick(at.x, at.y);
    await page.keyboard.type(MISHEARD.corrected);

    // The third turn's speaker, renamed for that segment from its chip.
    const fixed = await blockOf(page, third);
    await fixed.locator('[data-speaker-chip]').dblclick();
    await page.getByRole('textbox', { name: 'Rename speaker' }).fill(FIXED_SPEAKER);
    await page.getByRole('button', { name: 'This segment' }).click();

    const inThird = (word: StoredWord) => !!turnAt([third], word.start);
    const saved = await eventually(
      async () => wordsOf(await recordOf(first.bridge, transcriptId)),
      (words) => words.some((word) => word.word === MISHEARD.corrected) && words.filter(inThird).length > 0 && words.filter(inThird).every((word) => word.speaker === FIXED_SPEAKER),
      30_000,
    );
    // The one word changed its text; every other word kept its own.
    expect(saved.map((word) => word.word)).toEqual(before.map((word) => (word.word === MISHEARD.heard ? MISHEARD.corrected : word.word)));
    expect(saved.filter(inThird).map((word) => word.speaker)).toEqual(before.filter(inThird).map(() => FIXED_SPEAKER));
    // The fix may name the whole channel after its speaker, and the edited segment takes its block's label;
    // every other word keeps its speaker.
    const untouched = (word: StoredWord) => {
      const turn = turnAt(hearing.turns, word.start);
      return turn?.channel !== third.channel && turn !== opening;
    };
    expect.soft(saved.filter(untouched).map((word) => word.speaker), 'the speakers of the words neither edited nor on the fixed channel').toEqual(before.filter(untouched).map((word) => word.speaker));
    await expect.poll(() => page.getByTitle('Transcript save status').textContent(), { timeout: 10_000 }).toMatch(/^Saved /);

    // Both show on the page.
    expect(await (await blockOf(page, opening)).textContent()).toContain(MISHEARD.corrected);
    const chip = await eventually(async () => (await blockOf(page, third)).locator('[data-speaker-chip]').textContent(), (text) => text === FIXED_SPEAKER, 10_000);
    expect.soft(chip, 'the fixed segment’s speaker chip').toBe(FIXED_SPEAKER);
  }, 90_000);

  it('exports the .kiv package from the Export menu with the edited words', async () => {
    if (!proofreader) throw new Error('the proofreader did not open');
    const { page, dialogs } = proofreader;
    exportedWords = wordsOf(await recordOf(first.bridge, transcriptId));
    await page.getByRole('button', { name: 'Export', exact: true }).click();
    const item = page.getByRole('menuitem', { name: 'Export .kiv package…', exact: true });
    await item.waitFor({ timeout: 5_000 });
    // What a pointer over the entry's middle reaches: the entry, or whatever is painted over it.
    const reached = await item.evaluate((entry) => {
      const box = entry.getBoundingClientRect();
      const hit = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
      return !hit || entry.contains(hit) ? 'the entry' : `${hit.tagName.toLowerCase()}${hit.getAttribute('data-testid') ? `[data-testid="${hit.getAttribute('data-testid')}"]` : ''}`;
    });
    expect.soft(reached, 'what a click on the menu’s .kiv entry reaches').toBe('the entry');
    if (reached === 'the entry') {
      await item.click();
    } else {
      // A keyboard user reaches a covered entry all the same, so the road goes on.
      await item.focus();
      await page.keyboard.press('Enter');
    }
    const said = await eventually(async () => dialogs.find((text) => /^Saved portable \.kiv package:\n/.test(text)) ?? dialogs.find((text) => /kiv/i.test(text)), (text) => !!text, 120_000);
    expect(said, `the export's alert (all alerts: ${JSON.stringify(dialogs)})`).toMatch(/^Saved portable \.kiv package:\n/);
    const written = said!.slice(said!.indexOf('\n') + 1);
    expect(written).toBe(packagePath);
    expect(existsSync(written)).toBe(true);

    // What the package itself carries: the words as the record has them, and which files.
    const { stdout } = await run('python3', [
      '-c',
      'import json, sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); m = json.loads(z.read("manifest.json")); t = json.loads(z.read("transcript.json")); print(json.dumps({"assets": m.get("assets"), "words": t.get("words"), "names": z.namelist()}))',
      written,
    ], { maxBuffer: 64 * 1024 * 1024 });
    const carried = JSON.parse(stdout) as { assets: unknown; words: StoredWord[]; names: string[] };
    console.info(`[hearing road] the package holds ${JSON.stringify(carried.names)}; its assets: ${JSON.stringify(carried.assets)}`);
    expect.soft(textAndSpeaker(carried.words), 'the package’s words').toEqual(textAndSpeaker(exportedWords));
    expect(exportedWords.some((word) => word.word === MISHEARD.corrected)).toBe(true);
    await page.close();
    proofreader = undefined;
  }, 150_000);

  it('opens on a second machine with the same words, its own audio files and playback', async () => {
    if (!packagePath || !existsSync(packagePath) || !exportedWords) throw new Error('no exported package to carry over');
    // The package goes over on its own; the first machine's recording, splits and data go away.
    await first.bridge.stop();
    const received = (home: string) => path.join(home, 'inbox', PACKAGE_NAME);
    const exported = packagePath;
    second = await startMachine('kivaro-hearing-road-second-', {}, received, async (home) => {
      await mkdir(path.dirname(received(home)), { recursive: true });
      await copyFile(exported, received(home));
      firstHomeMoved = `${first.home.root}-gone`;
      await rename(first.home.root, firstHomeMoved);
    });
    const machine = second;

    const library = await openLibrary(browser, machine.bridge);
    try {
      const { page, failure } = library;
      await page.getByRole('button', { name: /Upload Files/ }).click();
      const dialog = page.getByRole('dialog', { name: 'How would you like to process?' });
      await dialog.getByRole('button', { name: /Open with existing transcript/ }).click({ timeout: 10_000 }).catch(failure('no open choice', machine.bridge));
      const row = page.getByTestId('transcript-row').filter({ hasText: FILE_NAME });
      await row.waitFor({ timeout: 60_000 }).catch(failure('no row for the opened package', machine.bridge));
      await row.getByTestId('status-badge').filter({ hasText: 'Ready' }).waitFor({ timeout: 60_000 }).catch(failure('the opened row is not Ready', machine.bridge));
    } finally {
      await library.page.close();
    }

    const record = await recordNamed(machine.bridge, FILE_NAME);
    expect.soft(record.status, 'status').toBe('COMPLETED');
    const words = wordsOf(record);
    expect.soft(words.length, 'the number of imported words').toBe(exportedWords.length);
    expect.soft(textAndSpeaker(words), 'the imported words, text and speaker').toEqual(textAndSpeaker(exportedWords));

    const home = machine.home.root;
    await expectFullLengthFile('fileUrl', record.fileUrl, home);
    const files = parsed<ChannelFiles>(record.channelFiles, {});
    await expectFullLengthFile('channelFiles.allMixPath', files.allMixPath, home);
    expect.soft(files.channelPaths?.length, 'channelFiles.channelPaths').toBe(4);
    for (const [channel, file] of (files.channelPaths ?? []).entries()) await expectFullLengthFile(`channelFiles.channelPaths[${channel}]`, file, home);

    // This window has no stake in the channel names: answer the gate before the page can ask.
    const opened = await openFromLibrary(machine, record.id, FILE_NAME, (page) =>
      page.evaluate((id) => sessionStorage.setItem(`kiv_gate_ch_${id}`, '1'), record.id),
    );
    proofreader = opened;
    const played = await playAndPause(opened, machine);
    expect.soft(played.path.startsWith(home + path.sep), `the played file ${played.path} is this machine's`).toBe(true);

    const [opening, , third] = hearing.turns;
    expect.soft(await (await blockOf(opened.page, opening)).textContent(), 'the first turn on screen').toContain(MISHEARD.corrected);
    expect.soft(await opened.page.locator('section[data-proofreader-block-index]').filter({ hasText: MISHEARD.heard }).count(), 'blocks still showing the misheard word').toBe(0);
    const chip = await eventually(async () => (await blockOf(opened.page, third)).locator('[data-speaker-chip]').textContent(), (text) => text === FIXED_SPEAKER, 10_000);
    expect.soft(chip, 'the fixed segment’s speaker chip').toBe(FIXED_SPEAKER);
  }, 300_000);
});
