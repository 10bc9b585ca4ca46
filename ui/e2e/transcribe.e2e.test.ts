// Transcribe as a new user does it, in Chromium through the browser bridge:
// a four-channel court recording just over one 900-second chunk long,
// generated with ffmpeg, is dropped on the library and transcribed with the
// recipe the import chooses, the inference stand-in answering. The library
// shows the run's phases and chunk progress; the record ends with the words,
// counts, usage ledger and timing events of the run, or, without a token,
// with the chunks' error.

import { randomBytes } from 'node:crypto';
import { copyFile, mkdir } from 'node:fs/promises';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Transcript } from '../core/commandTypes';
import { launchBrowser, type TestBrowser } from './browser';
import { type RunningStandIn, startInferenceStandIn } from './inferenceStandIn';
import { type IsolatedHome, isolatedHome, type RunningBridge, startBridge, invokeNative as invokeNativeOn } from './nativeBridge';
import type { OpenedPage } from './pages';
import { dropAndTranscribe, fourChannelRecording, openLibrary, userSettings } from './transcribeFlow';

// Far longer than a run takes; it only keeps a broken run from hanging.
const RUN_LIMIT_MS = 240_000;
const TOTAL_SEC = 1000;
const REPLICATE_TOKEN = `r8_e2e${randomBytes(8).toString('hex')}`;

const CHUNK_WORDS: Record<string, string[]> = {
  'chunk_000.mp3': ['may', 'it', 'please'],
  'chunk_001.mp3': ['the', 'court', 'resumes'],
};

const STANDARD_STEPS = [
  'multi-trm-channel-chunker',
  'chunk-manifest-to-channel-split-adapter',
  'channel-volume-analysis',
  'channel-split-to-audio-location-adapter',
  'audio-activity-scanner',
  'activity-to-audio-location-adapter',
  'whisperx-transcription-chunked',
  'speaker-summary',
  'channel-based-speaker-assignment',
  'save-transcript',
];

let home: IsolatedHome;
let media: string;
let standIn: RunningStandIn;
let bridge: RunningBridge;
let browser: TestBrowser;
let recording: string;

const invokeNative = <T>(command: string, args: Record<string, unknown> = {}) => invokeNativeOn<T>(bridge, command, args);

beforeAll(async () => {
  home = await isolatedHome('kivaro-transcribe-e2e-');
  media = path.join(home.root, 'media');
  await mkdir(media, { recursive: true });
  recording = path.join(media, 'Hearing 1.trm');
  fourChannelRecording(recording, TOTAL_SEC);

  standIn = await startInferenceStandIn({ token: REPLICATE_TOKEN });
  // Each prediction is polled three times before it succeeds, long enough for the library to show it running.
  await standIn.script({ words: CHUNK_WORDS, statuses: ['starting', 'processing', 'processing', 'succeeded'], metrics: { predict_time: 12.5 } });
  bridge = await startBridge({ ...home.bridgeOptions, env: { ...home.bridgeOptions.env, KIV_INFERENCE_BASE_URL: standIn.baseUrl } });
  browser = await launchBrowser();
}, 60_000);

afterAll(async () => {
  await browser?.close();
  await bridge?.stop();
  await standIn?.stop();
  await home?.remove();
});

const row = (page: Page, filename: string) => page.getByTestId('transcript-row').filter({ hasText: filename });

/** Drops the recording, chooses Transcribe and notes every badge and progress line the row shows until it settles. */
async function transcribe(opened: OpenedPage, file: string): Promise<{ seen: Set<string>; final: string }> {
  const { page, failure } = opened;
  await dropAndTranscribe(opened, bridge, file);

  const name = path.basename(file);
  const seen = new Set<string>();
  const until = Date.now() + RUN_LIMIT_MS - 20_000;
  while (Date.now() < until) {
    const texts = await page.evaluate((filename) => {
      const rows = [...document.querySelectorAll('[data-testid="transcript-row"]')].filter((r) => r.textContent?.includes(filename));
      const shown = rows[0];
      if (!shown) return [];
      const badge = shown.querySelector('[data-testid="status-badge"]')?.textContent ?? '';
      const debug = shown.nextElementSibling?.getAttribute('data-testid') === 'pipeline-debug-row' ? [...shown.nextElementSibling.querySelectorAll('div')].map((d) => d.textContent ?? '') : [];
      return [`badge: ${badge}`, ...debug.map((line) => `debug: ${line}`)];
    }, name);
    for (const text of texts) seen.add(text);
    if (seen.has('badge: Ready') || seen.has('badge: Error')) break;
    await page.waitForTimeout(200);
  }
  const final = seen.has('badge: Ready') ? 'Ready' : seen.has('badge: Error') ? 'Error' : 'unsettled';
  if (final === 'unsettled') failure(`the run of ${name} did not settle; saw ${[...seen].join(' | ')}`, bridge)(new Error('timeout'));
  return { seen, final };
}

async function recordNamed(filename: string): Promise<Transcript> {
  const all = await invokeNative<Transcript[]>('get_all_transcripts');
  const found = all.find((t) => t.filename === filename);
  if (!found) throw new Error(`no record of ${filename}`);
  return (await invokeNative<Transcript>('get_transcript', { id: found.id }))!;
}

const parsed = <T>(text: string | null): T => JSON.parse(text ?? 'null') as T;

describe('Transcribe on a dropped four-channel recording of 1000 s', () => {
  it('runs the standard recipe to COMPLETED with channel speakers, counts, chunk progress, ledger and timings', async () => {
    await invokeNative('update_user_settings', { settings: userSettings({ replicateToken: REPLICATE_TOKEN }) });
    const opened = await openLibrary(browser, bridge);
    try {
      const { seen, final } = await transcribe(opened, recording);
      expect(final).toBe('Ready');
      // The phases of the run and its chunks, as the library showed them on the way.
      expect(seen).toContain('badge: Audio cleaning');
      expect(seen).toContain('badge: Text convention');
      expect([...seen].some((text) => /^debug: Transcription chunks: [01]\/2 done \(\d in flight\)$/.test(text))).toBe(true);
      await row(opened.page, 'Hearing 1.trm').getByTestId('words-cell').filter({ hasText: '6' }).waitFor({ timeout: 5_000 }).catch(opened.failure('no word count on the row', bridge));

      const record = await recordNamed('Hearing 1.trm');
      expect(record.status).toBe('COMPLETED');
      const words = parsed<Array<{ word: string; start: number; speaker: string }>>(record.rawJson);
      expect(words.map((w) => [w.word, w.start, w.speaker])).toEqual([
        ['may', 0, 'CHANNEL_0'],
        ['it', 0.5, 'CHANNEL_0'],
        ['please', 1, 'CHANNEL_0'],
        ['the', 900, 'CHANNEL_1'],
        ['court', 900.5, 'CHANNEL_1'],
        ['resumes', 901, 'CHANNEL_1'],
      ]);
      expect(record.fullText).toBe('may it please the court resumes');
      expect([record.wordCountInitial, record.wordCountFinal, record.matchPercent]).toEqual([6, 6, '6']);
      expect(parsed<Array<{ chunkIndex: number; status: string; wordCount: number }>>(record.chunkProgress).map((c) => [c.chunkIndex, c.status, c.wordCount])).toEqual([
        [0, 'COMPLETED', 3],
        [1, 'COMPLETED', 3],
      ]);
      expect(parsed<Array<{ stepId: string; success: boolean }>>(record.stepResults).map((s) => s.stepId)).toEqual(STANDARD_STEPS);

      // One ledger row per chunk, priced, all of it speech to text.
      const ledger = parsed<Array<{ kind: string; costUsd: number }>>(record.usageEvents);
      expect(ledger.map((r) => r.kind)).toEqual(['ASR', 'ASR']);
      expect(ledger.every((r) => r.costUsd > 0)).toBe(true);
      expect(Object.keys(parsed<Record<string, number>>(record.costByStageJson))).toEqual(['audio-to-text']);
      expect(record.totalAiCostUsd).toBeGreaterThan(0);

      const events = parsed<Array<{ kind?: string; value?: Record<string, unknown> }>>(record.timingEventsJson);
      // Provenance is written before the run's first step; the import's own job ends
      // (ffprobe) are recorded as they finish and may come before it.
      const provenanceAt = events.findIndex((e) => e.kind === 'recipe.provenance');
      expect(provenanceAt).toBeGreaterThanOrEqual(0);
      expect(provenanceAt).toBeLessThan(events.findIndex((e) => e.kind === 'timing.step'));
      expect(events[provenanceAt]).toMatchObject({ kind: 'recipe.provenance', value: { requestedRecipeId: 'default-transcription', executedRecipeId: 'standard-transcription', trmFileCount: 1, totalSourceFiles: 1, joinHint: null } });
      expect(events.filter((e) => e.kind === 'timing.step').map((e) => e.value?.stepId).sort()).toEqual([...STANDARD_STEPS].sort());
      const milestones = events.filter((e) => e.kind === 'timing.milestone').map((e) => e.value?.name);
      for (const name of ['transcription.firstChunk', 'transcription.completed', 'recipe.completed']) expect(milestones).toContain(name);
      expect(events.filter((e) => e.kind === 'usage.trace').map((e) => e.value?.phase)).toContain('persist_recipe');
    } finally {
      await opened.page.close();
    }
  }, RUN_LIMIT_MS);

  it('ends ERROR with the chunks’ error when no token is set', async () => {
    await invokeNative('update_user_settings', { settings: userSettings({ replicateToken: null }) });
    const second = path.join(media, 'Hearing 2.trm');
    await copyFile(recording, second);
    const opened = await openLibrary(browser, bridge);
    try {
      const { final } = await transcribe(opened, second);
      expect(final).toBe('Error');
      const record = await recordNamed('Hearing 2.trm');
      const chunks = parsed<Array<{ status: string; error: string | null }>>(record.chunkProgress);
      expect(chunks.map((c) => c.status)).toEqual(['FAILED', 'FAILED']);
      expect(record.status).toBe('ERROR');
      expect(record.errorMessage).toBe(`All 2 chunks failed: ${chunks[0].error}`);
      expect(await row(opened.page, 'Hearing 2.trm').getByTestId('row-error').textContent()).toContain('All 2 chunks failed: ');
    } finally {
      await opened.page.close();
    }
  }, RUN_LIMIT_MS);
});
