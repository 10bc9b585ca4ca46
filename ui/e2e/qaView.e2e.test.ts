// "View Q&A" in the library, in Chromium through the browser bridge: the
// transcript's text goes to the language model of the inference stand-in, the
// reply shows in the Q&A dialog, and the call is booked as one
// "LLM_COMPLETION" row in the transcript's usage ledger.

import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Transcript } from '../core/commandTypes';
import { QA_SYSTEM_PROMPT } from '../editor/tools/qaFormat';
import { launchBrowser, type TestBrowser } from './browser';
import { type RunningStandIn, startInferenceStandIn } from './inferenceStandIn';
import { type IsolatedHome, isolatedHome, type RunningBridge, startBridge, invokeNative as invokeNativeOn } from './nativeBridge';
import { openLibrary, userSettings } from './transcribeFlow';

const artifacts = path.resolve(import.meta.dirname, '../../build/artifacts');
const REPLICATE_TOKEN = `r8_e2e${randomBytes(8).toString('hex')}`;

const HEARING_TEXT = 'MR SMITH: What is your name? WITNESS: Tavrin. MR SMITH: Why are you here? WITNESS: I was called.';
// The model's reply as a list of pieces, with blank lines around it that the page trims.
const LLM_PIECES = ['\n\nQ.  What is your name?\n', 'A.  Tavrin.\n', 'Q.  Why are you here?\nA.  I was called.\n\n'];
const SHOWN = 'Q.  What is your name?\nA.  Tavrin.\nQ.  Why are you here?\nA.  I was called.';

let home: IsolatedHome;
let standIn: RunningStandIn;
let bridge: RunningBridge;
let browser: TestBrowser;

const invokeNative = <T>(command: string, args: Record<string, unknown> = {}) => invokeNativeOn<T>(bridge, command, args);

beforeAll(async () => {
  home = await isolatedHome('kivaro-qa-e2e-');
  await mkdir(path.join(home.root, 'media'), { recursive: true });
  await mkdir(artifacts, { recursive: true });
  standIn = await startInferenceStandIn({ token: REPLICATE_TOKEN });
  await standIn.script({
    statuses: ['starting', 'processing', 'succeeded'],
    llmOutput: [...LLM_PIECES.slice(0, 2), 7, ...LLM_PIECES.slice(2)],
    usage: { total_cost: 0.0031 },
    metrics: { predict_time: 1.5 },
  });
  bridge = await startBridge({ ...home.bridgeOptions, env: { ...home.bridgeOptions.env, KIV_INFERENCE_BASE_URL: standIn.baseUrl } });
  browser = await launchBrowser();
}, 60_000);

afterAll(async () => {
  await browser?.close();
  await bridge?.stop();
  await standIn?.stop();
  await home?.remove();
});

/** A finished transcript of a short tone with this text. */
async function finishedTranscript(text: string): Promise<string> {
  const audio = path.join(home.root, 'media', 'Trial day 2.wav');
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=2', '-c:a', 'pcm_s16le', audio]);
  const id = await invokeNative<string>('process_audio_files', { request: { files: [audio], metadata: { knownSpeakers: [] }, copySourceAudioToLibrary: false } });
  await invokeNative('update_transcript_data', { id, fullText: text, rawJson: '[]', renderedText: text });
  await invokeNative('update_transcript_status', { id, status: 'COMPLETED' });
  return id;
}

describe('"View Q&A" in the library', () => {
  it('shows the model\'s reply and books one "LLM_COMPLETION" row', async () => {
    await invokeNative('update_user_settings', { settings: userSettings({ replicateToken: REPLICATE_TOKEN }) });
    const id = await finishedTranscript(HEARING_TEXT);

    const opened = await openLibrary(browser, bridge);
    const { page, failure } = opened;
    try {
      const row = page.getByTestId('transcript-row').filter({ hasText: 'Trial day 2.wav' });
      await row.waitFor({ timeout: 10_000 }).catch(failure('no row', bridge));
      await row.getByRole('button', { name: 'More' }).click();
      await page.getByRole('menuitem', { name: 'View Q&A' }).click();

      // The dialog, or the error line when the run failed: then say why.
      const dialog = page.getByRole('dialog', { name: 'Q&A format' });
      const alert = page.getByRole('alert');
      await Promise.race([dialog.waitFor({ timeout: 60_000 }), alert.waitFor({ timeout: 60_000 })]).catch(failure('no Q&A dialog', bridge));
      if (await alert.isVisible()) {
        await failure(`the Q&A request failed with "${await alert.textContent()}"`, bridge)(new Error('no Q&A dialog'));
      }
      expect(await dialog.getByRole('textbox', { name: 'Q&A text' }).inputValue()).toBe(SHOWN);
      await page.screenshot({ path: path.join(artifacts, 'library-qa-dialog.png') });
      await dialog.getByRole('button', { name: 'Close', exact: true }).click();
      await dialog.waitFor({ state: 'detached', timeout: 5_000 });
    } finally {
      await page.close();
    }

    // What the native side sent: the fixed prompt, the text unchanged, the default model.
    const created = (await standIn.requests()).filter((r) => r.method === 'POST' && r.target.startsWith('/v1/models/'));
    expect(created.map((r) => r.target)).toEqual(['/v1/models/meta/meta-llama-3-70b-instruct/predictions']);
    expect(created[0].json).toMatchObject({ input: { prompt: HEARING_TEXT, system_prompt: QA_SYSTEM_PROMPT, max_tokens: 16384 } });

    const record = (await invokeNative<Transcript>('get_transcript', { id }))!;
    const rows = JSON.parse(record.usageEvents ?? '[]') as Array<Record<string, unknown>>;
    const untrimmed = LLM_PIECES.join('');
    expect(rows).toHaveLength(1);
    expect(rows[0]).toMatchObject({
      kind: 'LLM_COMPLETION',
      provider: 'replicate',
      transcriptId: id,
      stepIdSnapshot: 'qa-llm-format',
      idempotencyKey: expect.stringMatching(new RegExp(`^llm:${id}:.+$`)),
      inputTokens: Math.ceil((QA_SYSTEM_PROMPT.length + HEARING_TEXT.length) / 4),
      outputTokens: Math.ceil(untrimmed.length / 4),
      costUsd: 0.0031,
      providerStatus: 'succeeded',
      usageStage: 'text-to-text',
    });
    expect(record.totalLlmCostUsd).toBe(0.0031);
  }, 120_000);
});
