// The matter panel and its provider on the harness page, over transcripts made
// through the native commands: the analysis through the language model of the
// inference stand-in, "Use suggested", the usage ledger, the cloud sync 4000 ms
// after an edit at the Orbet stand-in (key in the real secret store), and
// "Research search" through a recording xdg-open on the bridge's PATH.

import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync } from 'node:fs';
import { chmod, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Transcript } from '../core/commandTypes';
import { launchBrowser, type TestBrowser } from './browser';
import { pieceUrl, testPagesDir } from './harness/testPages';
import { type RunningStandIn, startInferenceStandIn } from './inferenceStandIn';
import { type IsolatedHome, invokeNative as invokeNativeOn, isolatedHome, type RunningBridge, startBridge } from './nativeBridge';
import { type RunningOrbetStandIn, startOrbetStandIn } from './orbetStandIn';
import { type OpenedPage, openPage } from './pages';
import { userSettings } from './transcribeFlow';

const artifacts = path.resolve(import.meta.dirname, '../../build/artifacts');
const ORBET_KEY = 'e2e-matter-key-4c19';
const REPLICATE_TOKEN = `r8_e2e${randomBytes(8).toString('hex')}`;
const SEARCH_TEMPLATE = 'http://search.test/find?src=kivaro&q={query}';

const HEARING =
  'All rise. The District Court of Queensland is now in session, Judge Smith presiding. ' +
  'In the matter of R v Jones, Ms Lee appears for the Crown and Mr Patel of counsel for the accused. ' +
  'The Crown calls Ms Ng, who lives in Toowong, Brisbane.';

const ENTITIES = {
  court: 'District Court of Queensland',
  judge: 'Smith J',
  matter: 'R v Jones',
  prosecutor: 'Ms Lee, Crown Prosecutor',
  defence: 'Mr Patel of counsel',
  names: ['Ms Lee', 'Mr Patel', 'Ms Ng'],
  locations: ['Toowong', 'Brisbane'],
};
const SUMMARY_LEAD = 'A District Court trial of R v Jones: the Crown opens and calls its first witness.';
// One reply for both requests, as the stand-in gives every language-model run
// the same output: the summary takes the whole text, the extraction the fenced
// block. Streamed as tokens, as the service sends them.
const REPLY = `${SUMMARY_LEAD}\n\n\`\`\`json\n${JSON.stringify(ENTITIES)}\n\`\`\``;
const REPLY_TOKENS = REPLY.match(/[\s\S]{1,40}/g) ?? [];

let orbet: RunningOrbetStandIn;
let inference: RunningStandIn;
let home: IsolatedHome;
let bridge: RunningBridge;
let browser: TestBrowser;
let opener: string;

const invokeNative = <T>(command: string, args: Record<string, unknown> = {}) => invokeNativeOn<T>(bridge, command, args);
const openedUrls = async () => (await readFile(path.join(opener, 'opened.txt'), 'utf8').catch(() => '')).split('\n').filter(Boolean);
const batchPushes = async () => (await orbet.requests()).filter((r) => r.method === 'POST' && r.target.endsWith('/api/v1/sync/batch'));
const record = async (id: string) => {
  const found = await invokeNative<Transcript | null>('get_transcript', { id });
  if (!found) throw new Error(`no transcript ${id}`);
  return found;
};
const factsOf = async (id: string) => JSON.parse((await record(id)).caseMetadata ?? 'null') as Record<string, unknown>;

/**
 * A transcript of a short generated recording with this text; the import
 * writes `metadata` as labelled lines, `caseFacts` then replaces them.
 */
async function storedTranscript(name: string, text: string, metadata: Record<string, unknown>, caseFacts?: object): Promise<string> {
  const media = path.join(home.root, 'media');
  await mkdir(media, { recursive: true });
  const recording = path.join(media, name);
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=2', '-c:a', 'pcm_s16le', recording]);
  const id = await invokeNative<string>('process_audio_files', {
    request: { files: [recording], metadata: { knownSpeakers: [], ...metadata }, copySourceAudioToLibrary: false },
  });
  const words = text.split(/\s+/).map((word, i) => ({ word, start: i * 0.3, end: i * 0.3 + 0.25, speaker: 'SPEAKER_00' }));
  await invokeNative('update_transcript_data', { id, fullText: text, rawJson: JSON.stringify(words), renderedText: text });
  if (caseFacts) await invokeNative('update_transcript_case_metadata', { id, caseMetadata: JSON.stringify(caseFacts) });
  return id;
}

beforeAll(async () => {
  if (!existsSync(path.join(testPagesDir(), 'index.html'))) {
    throw new Error(`No harness build in ${testPagesDir()}: run "npm run build:harness" (or set KIVARO_TEST_PAGES)`);
  }
  await mkdir(artifacts, { recursive: true });
  opener = await mkdtemp(path.join(tmpdir(), 'kivaro-e2e-opener-'));
  await writeFile(path.join(opener, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opener}/opened.txt'\n`);
  await chmod(path.join(opener, 'xdg-open'), 0o755);
  orbet = await startOrbetStandIn({ keys: [ORBET_KEY] });
  inference = await startInferenceStandIn({ token: REPLICATE_TOKEN });
  await inference.script({ llmOutput: REPLY_TOKENS, statuses: ['starting', 'processing', 'succeeded'] });
  home = await isolatedHome('kivaro-matter-e2e-');
  bridge = await startBridge({
    ...home.bridgeOptions,
    args: ['--bridge', '--port', '0', '--test-pages', testPagesDir()],
    env: {
      ...home.bridgeOptions.env,
      ORBET_BASE_URL: orbet.baseUrl,
      KIV_INFERENCE_BASE_URL: inference.baseUrl,
      PATH: `${opener}:${process.env.PATH ?? ''}`,
    },
  });
  browser = await launchBrowser();
  await invokeNative('update_user_settings', { settings: userSettings({ replicateToken: REPLICATE_TOKEN }) });
  await invokeNative('orbet_store_api_key', { key: ORBET_KEY });
  await invokeNative('save_setting', { key: 'matter.researchSearchUrl', value: SEARCH_TEMPLATE });
}, 60_000);

afterAll(async () => {
  await browser?.close();
  await bridge?.stop();
  await inference?.stop();
  await orbet?.stop();
  await home?.remove();
  if (opener) await rm(opener, { recursive: true, force: true });
});

async function openMatter(transcriptId: string, options: { frozenClock?: boolean } = {}): Promise<OpenedPage> {
  const opened = await openPage(browser, pieceUrl(bridge, 'Matter', { transcriptId }), options);
  await opened.page.setViewportSize({ width: 1000, height: 900 });
  await opened.page.getByTestId('matter-piece').waitFor({ timeout: 20_000 }).catch(opened.failure('no piece', bridge));
  await opened.page.getByRole('button', { name: 'Matter', exact: true }).click();
  await opened.page.getByRole('heading', { name: 'Matter details' }).waitFor();
  return opened;
}

const syncLines = ({ logs }: OpenedPage) => logs.filter((line) => line.includes('[kiv:sync]'));

describe('the matter panel', () => {
  it('fills from the language model, stores a suggested court and records both model runs', async () => {
    // A court already stated, so its suggestion is offered rather than filled in.
    const id = await storedTranscript('R v Jones.wav', HEARING, {}, { court: 'Magistrates Court', knownSpeakers: ['Associate'] });
    const opened = await openMatter(id);
    const { page } = opened;
    try {
      await expect
        .poll(() => page.getByTestId('matter-summary').textContent(), { timeout: 30_000 })
        .toContain(SUMMARY_LEAD)
        .catch(opened.failure('no summary', bridge));
      expect(await page.getByTestId('matter-names').locator('li').allTextContents()).toEqual(ENTITIES.names);
      expect(await page.getByTestId('matter-locations').locator('li').allTextContents()).toEqual(ENTITIES.locations);
      await expect.poll(() => page.getByTestId('matter-title').textContent()).toBe('R v Jones');
      expect(await page.getByPlaceholder('e.g. Smith J').inputValue()).toBe('Smith J');
      expect(await page.getByText('Suggested: District Court of Queensland').count()).toBe(1);

      // The panel shows what it found before its saves and bookings land.
      await expect
        .poll(() => factsOf(id))
        .toMatchObject({ court: 'Magistrates Court', judge: 'Smith J', knownSpeakers: ['Associate', ...ENTITIES.names] });
      await expect.poll(async () => (await record(id)).caseTitle).toBe('R v Jones');
      const modelRuns = async () =>
        (JSON.parse((await record(id)).usageEvents ?? '[]') as { kind: string }[]).filter((row) => row.kind === 'LLM_COMPLETION');
      await expect.poll(modelRuns).toHaveLength(2);

      await page.getByRole('button', { name: 'Use suggested' }).first().click();
      await expect.poll(async () => (await factsOf(id)).court).toBe('District Court of Queensland');
      expect(await page.getByPlaceholder('e.g. District Court of Queensland').inputValue()).toBe('District Court of Queensland');
      await page.getByTestId('matter-panel').screenshot({ path: path.join(artifacts, 'matter-panel.png') });
    } finally {
      await page.close();
    }
  }, 60_000);

  it('syncs 4000 ms after an edit and opens the research search in the system browser', async () => {
    // Too short for an analysis of its own, so the edit alone schedules the sync.
    const id = await storedTranscript('R v Smith.wav', 'All rise. Judge Smith presiding.', { judge: 'Smith J', knownSpeakers: ['A', 'B'] });
    expect((await record(id)).caseMetadata).toBe('Judge: Smith J\nKnown Speakers: A, B');
    const opened = await openMatter(id, { frozenClock: true });
    const { page } = opened;
    try {
      const before = (await batchPushes()).length;
      expect(await page.getByTestId('matter-known-speakers').textContent()).toBe('Known speakers: A, B');
      const prosecutor = page.getByPlaceholder('e.g. Ms Lee, Crown Prosecutor');
      await prosecutor.fill('Ms Lee, Crown');
      await prosecutor.press('Enter');
      await expect.poll(() => factsOf(id)).toEqual({ judge: 'Smith J', knownspeakers: 'A, B', prosecutor: 'Ms Lee, Crown' });
      // The delay starts once the page has its answer to the save, which can
      // come after the record shows the edit.
      await expect.poll(() => syncLines(opened).some((line) => line.endsWith('sync scheduled in 4000 ms (force=true)'))).toBe(true);

      await page.clock.runFor(3999);
      expect(syncLines(opened).some((line) => line.endsWith('sync requested (force=true)'))).toBe(false);
      await page.clock.runFor(1);
      await expect.poll(() => syncLines(opened).some((line) => line.endsWith('sync requested (force=true)'))).toBe(true);
      await expect.poll(async () => (await batchPushes()).length, { timeout: 20_000 }).toBe(before + 1);
      // The push carries every local transcript, the first case's too.
      await expect.poll(() => page.getByTestId('matter-sync').textContent(), { timeout: 10_000 }).toMatch(/^Accepted [12] transcripts?$/);

      await page.getByRole('button', { name: 'Research search' }).click();
      await expect.poll(openedUrls).toEqual(['http://search.test/find?src=kivaro&q=Smith%20J%20Ms%20Lee%2C%20Crown']);
      expect(await page.getByTestId('matter-errors').count()).toBe(0);
      await page.getByTestId('matter-panel').screenshot({ path: path.join(artifacts, 'matter-panel-synced.png') });
    } finally {
      await page.close();
    }
  }, 60_000);
});
