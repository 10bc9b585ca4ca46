// The recipes page as a user works with it, in Chromium through the browser
// bridge: the native list of recipes, a built-in default stored in the user
// settings, the template "Simple" duplicated, edited and saved in the
// builder, made the default, and a dropped recording transcribed with it, the
// inference stand-in answering.

import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { SavedRecipe, SavedRecipeSummary, Transcript, UserSettings } from '../core/commandTypes';
import { launchBrowser, type TestBrowser } from './browser';
import { type RunningStandIn, startInferenceStandIn } from './inferenceStandIn';
import { type IsolatedHome, isolatedHome, type RunningBridge, startBridge, invokeNative as invokeNativeOn } from './nativeBridge';
import { type OpenedPage, openPage } from './pages';
import { dropAndTranscribe, openLibrary, userSettings } from './transcribeFlow';

const artifacts = path.resolve(import.meta.dirname, '../../build/artifacts');
// Far longer than a run takes; it only keeps a broken run from hanging.
const RUN_LIMIT_MS = 180_000;
const REPLICATE_TOKEN = `r8_e2e${randomBytes(8).toString('hex')}`;

const EDITED_STEPS = ['adhoc_audio-to-mp3_0', 'adhoc_whisperx-transcription_1', 'adhoc_speaker-summary_2', 'adhoc_save-transcript_3'];

let home: IsolatedHome;
let media: string;
let standIn: RunningStandIn;
let bridge: RunningBridge;
let browser: TestBrowser;

const invokeNative = <T>(command: string, args: Record<string, unknown> = {}) => invokeNativeOn<T>(bridge, command, args);

beforeAll(async () => {
  home = await isolatedHome('kivaro-recipes-e2e-');
  media = path.join(home.root, 'media');
  await mkdir(media, { recursive: true });
  await mkdir(artifacts, { recursive: true });
  standIn = await startInferenceStandIn({ token: REPLICATE_TOKEN });
  // Polled twice before it succeeds: time enough to script the words for the uploaded file's name.
  await standIn.script({ statuses: ['starting', 'processing', 'succeeded'], metrics: { predict_time: 2 } });
  bridge = await startBridge({ ...home.bridgeOptions, env: { ...home.bridgeOptions.env, KIV_INFERENCE_BASE_URL: standIn.baseUrl } });
  browser = await launchBrowser();
}, 60_000);

afterAll(async () => {
  await browser?.close();
  await bridge?.stop();
  await standIn?.stop();
  await home?.remove();
});

async function openRecipes(): Promise<OpenedPage> {
  const opened = await openPage(browser, bridge.pageUrl('/recipes'));
  const { page, failure } = opened;
  await page.getByTestId('splash').waitFor({ timeout: 20_000 }).catch(() => {});
  await page.keyboard.press('Escape');
  await page.getByRole('heading', { name: 'Recipes', level: 1 }).waitFor({ timeout: 15_000 }).catch(failure('no recipes page', bridge));
  await page.getByTestId('built-in-recipe').first().waitFor({ timeout: 10_000 }).catch(failure('no recipe lists', bridge));
  return opened;
}

const builtIn = (page: Page, label: string) => page.getByTestId('built-in-recipe').filter({ hasText: label });
const saved = (page: Page, name: string) => page.getByTestId('saved-recipe').filter({ hasText: name });
const storedDefault = async () => (await invokeNative<UserSettings | null>('get_user_settings'))?.defaultRecipeId;

/** The stand-in hears its words by the uploaded file's name, which carries a stamp of the upload: script them once it arrives. */
async function scriptWordsForUpload(words: string[]): Promise<string> {
  const until = Date.now() + 60_000;
  while (Date.now() < until) {
    const upload = (await standIn.requests()).find((r) => r.target === '/v1/files')?.parts[0]?.fileName;
    if (upload) {
      await standIn.script({ words: { [upload]: words } });
      return upload;
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`no upload reached the stand-in; the bridge printed:\n${bridge.output()}`);
}

/** Waits until the record of this file settles, and returns it. */
async function settledRecord(filename: string): Promise<Transcript> {
  const until = Date.now() + RUN_LIMIT_MS - 20_000;
  while (Date.now() < until) {
    const found = (await invokeNative<Transcript[]>('get_all_transcripts')).find((t) => t.filename === filename);
    if (found && ['COMPLETED', 'ERROR'].includes(found.status)) return (await invokeNative<Transcript>('get_transcript', { id: found.id }))!;
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
  throw new Error(`the run of ${filename} did not settle; the bridge printed:\n${bridge.output()}`);
}

describe('The recipes page', () => {
  it('lists the recipes, sets a default, and transcribes with a duplicated and edited template', async () => {
    await invokeNative('update_user_settings', { settings: userSettings({ replicateToken: REPLICATE_TOKEN }) });
    const opened = await openRecipes();
    const { page, failure } = opened;
    try {
      // The built-in pipelines carry the native catalogue's descriptions.
      await expect(page.getByTestId('built-in-recipe').allTextContents()).resolves.toEqual([
        'Standard transcriptionFull pipeline with 4-channel split, activity scanning, and multi-channel controlsDefault',
        'Default transcriptionConvert audio files to MP3 and transcribe using WhisperXSet as default',
        'Full context transcriptionExtended context pipeline for long-form audioSet as default',
      ]);
      await expect(page.getByTestId('starter-template').count()).resolves.toBe(5);
      await page.getByText('No saved recipes yet. Duplicate a template or create a new one.').waitFor();

      await builtIn(page, 'Default transcription').getByRole('button', { name: 'Set as default' }).click();
      await builtIn(page, 'Default transcription').getByTestId('default-badge').waitFor({ timeout: 15_000 }).catch(failure('no default badge', bridge));
      expect(await storedDefault()).toBe('default-transcription');
      await page.screenshot({ path: path.join(artifacts, 'recipes-page.png'), fullPage: true });

      // "Simple" duplicated opens in the builder; a speaker summary goes in before the save.
      await page.getByTestId('starter-template').filter({ hasText: 'Normalize to MP3' }).getByRole('button', { name: 'Duplicate to my recipes' }).click();
      const builder = page.getByRole('dialog', { name: 'Edit recipe' });
      await builder.waitFor({ timeout: 15_000 }).catch(failure('no builder', bridge));
      expect(await builder.getByLabel('Recipe name').inputValue()).toBe('Simple (copy)');
      await saved(page, 'Simple (copy)').waitFor();
      await builder.getByRole('searchbox', { name: 'Search steps…' }).fill('speaker summary');
      await builder.getByTestId('palette-entry').filter({ hasText: 'Speaker Summary' }).click();
      await builder.getByTestId('step-card').nth(3).getByRole('button', { name: 'Up' }).click();
      // Moved up, the summary waits for WhisperX beside the save; the save is wired to wait for it.
      const save = builder.getByTestId('step-card').nth(3);
      await save.getByRole('button', { name: 'Edit dependencies' }).click();
      await save.getByRole('checkbox', { name: '#3 Speaker summary' }).check();
      await save.getByRole('checkbox', { name: '#2 WhisperX' }).uncheck();
      expect(await save.textContent()).toContain('Depends on #3');
      await builder.getByLabel('Recipe name').fill('Simple with speakers');
      expect(await builder.getByTestId('builder-status').textContent()).toBe('DAG valid');
      await builder.getByTestId('wave').first().waitFor();
      await page.screenshot({ path: path.join(artifacts, 'recipe-builder.png'), fullPage: true });
      await builder.getByRole('button', { name: 'Save', exact: true }).click();
      await saved(page, 'Simple with speakers').waitFor({ timeout: 15_000 }).catch(failure('the saved name is not listed', bridge));
      await builder.getByRole('button', { name: 'Close', exact: true }).click();
      await builder.waitFor({ state: 'detached' });

      const summaries = await invokeNative<SavedRecipeSummary[]>('list_saved_recipes');
      expect(summaries.map((s) => s.name)).toEqual(['Simple with speakers']);
      const stored = (await invokeNative<SavedRecipe>('get_saved_recipe', { id: summaries[0].id }))!;
      expect(JSON.parse(stored.rowsJson)).toEqual([
        { paletteKey: 'audio-to-mp3', dependsOnIndices: [] },
        { paletteKey: 'whisperx-transcription', dependsOnIndices: [0] },
        { paletteKey: 'speaker-summary', dependsOnIndices: [1] },
        { paletteKey: 'save-transcript', dependsOnIndices: [2] },
      ]);

      await saved(page, 'Simple with speakers').getByRole('button', { name: 'Set as default' }).click();
      await saved(page, 'Simple with speakers').getByTestId('default-badge').waitFor({ timeout: 15_000 });
      expect(await storedDefault()).toBe(`saved:${stored.id}`);
      expect((await invokeNative<UserSettings>('get_user_settings')).replicateToken).toBe(REPLICATE_TOKEN);
    } finally {
      await page.close();
    }

    // A dropped recording runs the saved recipe, the stand-in transcribing it.
    const recording = path.join(media, 'Hearing.wav');
    execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=3', '-c:a', 'pcm_s16le', recording]);
    const library = await openLibrary(browser, bridge);
    try {
      await dropAndTranscribe(library, bridge, recording);
      expect(await scriptWordsForUpload(['all', 'rise'])).toMatch(/Hearing\.(wav|mp3)$/);
      const record = await settledRecord('Hearing.wav');
      expect(record.errorMessage ?? null).toBeNull();
      expect(record.status).toBe('COMPLETED');
      expect(JSON.parse(record.rawJson ?? '[]').map((w: { word: string }) => w.word)).toEqual(['all', 'rise']);
      expect(JSON.parse(record.stepResults ?? '[]').map((s: { stepId: string }) => s.stepId)).toEqual(EDITED_STEPS);
      const events = JSON.parse(record.timingEventsJson ?? '[]') as Array<{ kind?: string; value?: Record<string, unknown> }>;
      const provenance = events.find((e) => e.kind === 'recipe.provenance')?.value;
      expect(provenance).toMatchObject({ customRecipe: true, executedRecipeName: 'Ad-hoc recipe', totalSourceFiles: 1 });
      expect(provenance?.executedRecipeId).toMatch(/^adhoc-\d+$/);
      expect(provenance?.requestedRecipeId).toBe(provenance?.executedRecipeId);
    } finally {
      await library.page.close();
    }
  }, RUN_LIMIT_MS);
});
