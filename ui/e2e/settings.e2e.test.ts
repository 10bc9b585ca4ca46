// The settings pages as a new user meets them, in Chromium through the
// browser bridge: the inference token entered on the user page reaches the
// inference stand-in when a dropped recording is transcribed; the two pages
// saved in either order keep each other's keys; a fraction in the segment
// field fails to save; clearing the database behind its question removes
// the tokens from the secret store and from the form; the About dialog shows
// the footer's version. Screenshots of both pages and the dialog go to
// build/artifacts.

import { spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { UserSettings } from '../core/commandTypes';
import { launchBrowser, type TestBrowser } from './browser';
import { type RunningStandIn, startInferenceStandIn } from './inferenceStandIn';
import { type IsolatedHome, isolatedHome, type RunningBridge, startBridge, invokeNative as invokeNativeOn } from './nativeBridge';
import { type OpenedPage, openPage } from './pages';
import { dropAndTranscribe, fourChannelRecording, openLibrary } from './transcribeFlow';

const artifacts = path.resolve(import.meta.dirname, '../../build/artifacts');
const RUN_LIMIT_MS = 240_000;
const REPLICATE_TOKEN = `r8_e2e${randomBytes(8).toString('hex')}`;

let home: IsolatedHome;
let standIn: RunningStandIn;
let bridge: RunningBridge;
let browser: TestBrowser;
let recording: string;

const invokeNative = <T>(command: string, args: Record<string, unknown> = {}) => invokeNativeOn<T>(bridge, command, args);

beforeAll(async () => {
  home = await isolatedHome('kivaro-settings-e2e-');
  await mkdir(artifacts, { recursive: true });
  recording = path.join(home.root, 'Hearing 1.trm');
  fourChannelRecording(recording, 1000);
  standIn = await startInferenceStandIn({ token: REPLICATE_TOKEN });
  await standIn.script({ words: { 'chunk_000.mp3': ['may', 'it', 'please'], 'chunk_001.mp3': ['the', 'court', 'resumes'] }, statuses: ['starting', 'succeeded'] });
  bridge = await startBridge({ ...home.bridgeOptions, env: { ...home.bridgeOptions.env, KIV_INFERENCE_BASE_URL: standIn.baseUrl } });
  browser = await launchBrowser();
}, 60_000);

afterAll(async () => {
  await browser?.close();
  await bridge?.stop();
  await standIn?.stop();
  await home?.remove();
});

interface SettingsPage extends OpenedPage {
  /** The messages of the page's alerts and questions so far, in order. */
  dialogs: string[];
}

/** Opens a settings page past the splash; questions are answered with `answer`, alerts acknowledged. */
async function openSettings(pathname: string, heading: string, answer = true): Promise<SettingsPage> {
  const opened = await openPage(browser, bridge.pageUrl(pathname));
  const dialogs: string[] = [];
  opened.page.on('dialog', (dialog) => {
    dialogs.push(dialog.message());
    void (dialog.type() === 'confirm' && !answer ? dialog.dismiss() : dialog.accept());
  });
  await opened.page.getByTestId('splash').waitFor({ timeout: 20_000 }).catch(() => {});
  await opened.page.keyboard.press('Escape');
  await opened.page.getByRole('heading', { name: heading, level: 1 }).waitFor({ timeout: 15_000 }).catch(opened.failure(`no ${heading}`, bridge));
  return { ...opened, dialogs };
}

const userPage = (answer = true) => openSettings('/settings/user', 'User Settings', answer);
const transcriptPage = () => openSettings('/settings/transcripts', 'Transcript Settings');

/** Waits until the page has shown this message. */
async function expectDialog(opened: SettingsPage, message: string): Promise<void> {
  await expect.poll(() => opened.dialogs, { timeout: 10_000 }).toContain(message);
}

/** Waits until the user page holds the stored record (the e-mail field leaves its sample address). */
async function userFormLoaded(page: Page): Promise<void> {
  await expect.poll(async () => page.getByLabel('Email').inputValue(), { timeout: 10_000 }).not.toMatch(/^transcriber@example\.com$/);
}

async function transcriptFormLoaded(page: Page, recipeValue: string): Promise<void> {
  await expect.poll(async () => page.getByLabel('Default processing recipe').inputValue(), { timeout: 10_000 }).toBe(recipeValue);
}

const stored = () => invokeNative<UserSettings | null>('get_user_settings');

/** The secret-store item of one field, or null when there is none. */
function secretItem(field: string): string | null {
  const found = spawnSync('secret-tool', ['lookup', 'service', 'Kivaro', 'field', field], { encoding: 'utf8' });
  return found.status === 0 ? found.stdout.replace(/\n$/, '') : null;
}

describe('the inference token entered on the user page', () => {
  it('reaches the inference stand-in when a dropped recording is transcribed', async () => {
    const settings = await userPage();
    try {
      // The record (none yet) arrives first and empties the fields; typing before it would be undone.
      await userFormLoaded(settings.page);
      await settings.page.getByLabel('Replicate API Token').fill(REPLICATE_TOKEN);
      await settings.page.getByRole('button', { name: 'Save Settings' }).click();
      await expectDialog(settings, 'Settings saved');
      await settings.page.screenshot({ path: path.join(artifacts, 'settings-user.png'), fullPage: true });
    } finally {
      await settings.page.close();
    }
    expect(secretItem('replicateToken')).toBe(REPLICATE_TOKEN);

    const library = await openLibrary(browser, bridge);
    try {
      await dropAndTranscribe(library, bridge, recording);
      const badge = library.page.getByTestId('transcript-row').filter({ hasText: 'Hearing 1.trm' }).getByTestId('status-badge');
      await expect.poll(async () => badge.textContent({ timeout: 1_000 }).catch(() => ''), { timeout: RUN_LIMIT_MS - 30_000, interval: 500 }).toMatch(/^(Ready|Error)$/);
      const seen = await standIn.requests();
      expect(seen.length).toBeGreaterThan(0);
      // The stand-in marks the token it accepts; every call of the run carried it.
      expect(seen.map((request) => request.headers.authorization)).toEqual(seen.map(() => 'Token <accepted>'));
      expect(seen.some((request) => request.method === 'POST' && request.target.includes('predictions'))).toBe(true);
    } finally {
      await library.page.close();
    }
  }, RUN_LIMIT_MS);
});

describe('both settings pages', () => {
  it('keep each other’s keys, saved transcripts first and then user', async () => {
    // The user page saved first on a fresh database: the switches it does not show kept the
    // database's own values, chunking on above all.
    expect(await stored()).toMatchObject({ enableChunking: true, prioritizeFirst20m: true, splitTrmChannels: false });
    const opened = await transcriptPage();
    const { page } = opened;
    try {
      // What is typed before the record arrives is kept, so the page can be used at once.
      expect(await page.getByRole('checkbox', { name: /Enable chunking/ }).isChecked()).toBe(true);
      expect(await page.getByLabel('Default processing recipe').inputValue()).toBe('standard-transcription');
      expect(await page.getByRole('checkbox', { name: /Prioritize first 20 minutes/ }).isChecked()).toBe(true);
      await page.getByLabel('Default processing recipe').selectOption('full-context-transcription');
      await page.getByLabel('Segment length (seconds)').fill('1200');
      await page.getByText('Guess speaker names', { exact: true }).click();
      await page.getByRole('button', { name: 'Save settings' }).click();
      await expectDialog(opened, 'Transcript settings saved');
      await page.screenshot({ path: path.join(artifacts, 'settings-transcripts.png'), fullPage: true });

      // The settings navigation changes the route on the page; the user page reads the record anew.
      await page.getByRole('navigation', { name: 'Settings' }).getByRole('link', { name: 'User' }).click();
      await page.getByRole('heading', { name: 'User Settings', level: 1 }).waitFor({ timeout: 5_000 });
      await userFormLoaded(page);
      expect(await page.getByLabel('Replicate API Token').inputValue()).toBe(REPLICATE_TOKEN);
      await page.getByLabel('Email').fill('clerk@example.com');
      await page.getByRole('button', { name: 'Save Settings' }).click();
      await expectDialog(opened, 'Settings saved');
    } finally {
      await page.close();
    }
    expect(await stored()).toMatchObject({
      email: 'clerk@example.com',
      replicateToken: REPLICATE_TOKEN,
      defaultRecipeId: 'full-context-transcription',
      segmentSeconds: 1200,
      guessSpeakerNames: true,
      enableChunking: true,
    });
  });

  it('keep each other’s keys, saved user first and then transcripts', async () => {
    const hfToken = `hf_e2e${randomBytes(6).toString('hex')}`;
    const user = await userPage();
    try {
      await userFormLoaded(user.page);
      await user.page.getByLabel('HuggingFace API Token').fill(hfToken);
      await user.page.getByRole('button', { name: 'Save Settings' }).click();
      await expectDialog(user, 'Settings saved');
    } finally {
      await user.page.close();
    }
    const transcripts = await transcriptPage();
    try {
      await transcriptFormLoaded(transcripts.page, 'full-context-transcription');
      expect(await transcripts.page.getByLabel('Segment length (seconds)').inputValue()).toBe('1200');
      await transcripts.page.getByLabel('Plain text / copy template').fill('[{timestamp}] {speakerName}: {text}');
      await transcripts.page.getByRole('button', { name: 'Save settings' }).click();
      await expectDialog(transcripts, 'Transcript settings saved');
    } finally {
      await transcripts.page.close();
    }
    expect(await stored()).toMatchObject({
      email: 'clerk@example.com',
      replicateToken: REPLICATE_TOKEN,
      hfToken,
      exportTemplate: '[{timestamp}] {speakerName}: {text}',
      defaultRecipeId: 'full-context-transcription',
      segmentSeconds: 1200,
    });
  });

  it('refuse a fraction in the segment field: "Save failed, see console", the record unchanged', async () => {
    const opened = await transcriptPage();
    try {
      await transcriptFormLoaded(opened.page, 'full-context-transcription');
      await opened.page.getByLabel('Segment length (seconds)').fill('90.5');
      await opened.page.getByRole('button', { name: 'Save settings' }).click();
      await expectDialog(opened, 'Save failed, see console');
      // The console has the store's error text, and no token.
      const logged = opened.logs.filter((line) => line.includes('[TranscriptSettingsPage] save failed:'));
      expect(logged).toHaveLength(1);
      expect(logged[0]).not.toContain(REPLICATE_TOKEN);
    } finally {
      await opened.page.close();
    }
    expect((await stored())?.segmentSeconds).toBe(1200);
  });
});

describe('Clear DB', () => {
  const QUESTION = 'This will permanently delete all local database data (including transcripts and settings). This cannot be undone.\n\nContinue?';

  it('declined, changes nothing', async () => {
    const opened = await userPage(false);
    try {
      await userFormLoaded(opened.page);
      await opened.page.getByRole('button', { name: 'Clear DB' }).click();
      await expectDialog(opened, QUESTION);
      expect(opened.dialogs).toEqual([QUESTION]);
    } finally {
      await opened.page.close();
    }
    expect(secretItem('replicateToken')).toBe(REPLICATE_TOKEN);
    expect((await stored())?.email).toBe('clerk@example.com');
  });

  it('confirmed, removes the tokens from the secret store and from the form, and a later save keeps them gone', async () => {
    const opened = await userPage(true);
    const { page } = opened;
    try {
      await userFormLoaded(page);
      expect(await page.getByLabel('Replicate API Token').inputValue()).toBe(REPLICATE_TOKEN);
      await page.getByRole('button', { name: 'Clear DB' }).click();
      await expectDialog(opened, 'Local database cleared successfully.');
      expect(opened.dialogs[0]).toBe(QUESTION);
      expect(secretItem('replicateToken')).toBeNull();
      expect(secretItem('hfToken')).toBeNull();
      expect(await stored()).toBeNull();
      await expect.poll(async () => page.getByLabel('Replicate API Token').inputValue()).toBe('');
      expect(await page.getByLabel('HuggingFace API Token').inputValue()).toBe('');
      expect(await page.getByLabel('Email').inputValue()).toBe('');

      await page.getByRole('button', { name: 'Save Settings' }).click();
      await expectDialog(opened, 'Settings saved');
    } finally {
      await page.close();
    }
    // The save stored the empty field (an empty item at most): the old token did not come back.
    expect(secretItem('replicateToken') ?? '').toBe('');
    const after = await stored();
    expect([after?.replicateToken ?? null, after?.hfToken ?? null].map((token) => token || null)).toEqual([null, null]);
    // The library is empty again.
    expect(await invokeNative<unknown[]>('get_all_transcripts')).toEqual([]);
  });
});

describe('the About dialog', () => {
  it('shows the version of the footer', async () => {
    const opened = await userPage();
    const { page } = opened;
    try {
      const footer = (await page.getByText(/^Kivaro desktop v/).textContent()) ?? '';
      const version = footer.replace('Kivaro desktop v', '');
      expect(version).toMatch(/^\d+\.\d+\.\d+$/);
      await page.getByRole('button', { name: 'About Kivaro' }).click();
      const dialog = page.getByRole('dialog', { name: 'About' });
      await dialog.waitFor({ timeout: 5_000 });
      expect(await dialog.textContent()).toContain(`Version ${version}`);
      await page.screenshot({ path: path.join(artifacts, 'settings-about.png') });
      await dialog.getByRole('button', { name: 'Close' }).last().click();
      await dialog.waitFor({ state: 'detached', timeout: 5_000 });
    } finally {
      await page.close();
    }
  });
});
