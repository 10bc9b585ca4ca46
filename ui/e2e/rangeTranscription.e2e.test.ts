// A range of a recording transcribed again on the real native side: the range
// is cut into a temporary WAV with ffmpeg, uploaded to the inference stand-in
// and transcribed, the words come back on the recording's timeline, and the
// temporary WAV is gone afterwards, also when the transcription fails. The
// page code runs in node and reaches `kivaro --bridge` through the page's own
// bridge module over HTTP.

import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { readdirSync } from 'node:fs';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import type { UserSettings } from '../core/commandTypes';
import { type RunningStandIn, startInferenceStandIn } from './inferenceStandIn';
import { type IsolatedHome, isolatedHome, type RunningBridge, startBridge } from './nativeBridge';
import { userSettings } from './transcribeFlow';

const REPLICATE_TOKEN = `r8_e2e${randomBytes(8).toString('hex')}`;

let home: IsolatedHome;
let temp: string;
let recording: string;
let standIn: RunningStandIn;
let bridge: RunningBridge;
let page: typeof import('../recipes/adHocTranscription');
let saveSettings: (settings: UserSettings) => Promise<null>;

beforeAll(async () => {
  home = await isolatedHome('kivaro-range-e2e-');
  temp = path.join(home.root, 'tmp');
  await mkdir(temp, { recursive: true });
  recording = path.join(home.root, 'Hearing 3.wav');
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=16000:duration=8', '-c:a', 'pcm_s16le', recording]);

  standIn = await startInferenceStandIn({ token: REPLICATE_TOKEN });
  // Polled twice before it succeeds: time enough to script the words for the uploaded file's name.
  await standIn.script({ statuses: ['starting', 'processing', 'succeeded'] });
  // The native side cuts ranges into TMPDIR.
  bridge = await startBridge({ ...home.bridgeOptions, env: { ...home.bridgeOptions.env, KIV_INFERENCE_BASE_URL: standIn.baseUrl, TMPDIR: temp } });

  // The page's bridge module picks its transport from `window` when it loads.
  vi.stubGlobal('window', {
    location: { search: `?token=${encodeURIComponent(bridge.token)}&fileKey=${encodeURIComponent(bridge.fileKey)}` },
    fetch: (input: string, init: RequestInit) => fetch(new URL(input, bridge.origin), init),
  });
  for (const method of ['log', 'info', 'warn', 'error'] as const) vi.spyOn(console, method).mockImplementation(() => {});
  page = await import('../recipes/adHocTranscription');
  const commands = await import('../core/desktopCommands');
  saveSettings = commands.updateUserSettings;
  await saveSettings(userSettings({ replicateToken: REPLICATE_TOKEN }));
}, 60_000);

afterAll(async () => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  await bridge?.stop();
  await standIn?.stop();
  await home?.remove();
});

const rangeFiles = () => readdirSync(temp).filter((name) => name.startsWith('kiv_seg_'));

/** The stand-in hears its words by the uploaded file's name, which carries a stamp of the upload: script them once it arrives. */
async function scriptWordsForUpload(words: string[], seen: number): Promise<string> {
  const until = Date.now() + 60_000;
  while (Date.now() < until) {
    const upload = (await standIn.requests()).filter((r) => r.target === '/v1/files')[seen]?.parts[0]?.fileName;
    if (upload) {
      await standIn.script({ words: { [upload]: words } });
      return upload;
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`no upload reached the stand-in; the bridge printed:\n${bridge.output()}`);
}

describe('a range transcribed again', () => {
  it('returns the words of 3–5.5 s on the recording\'s timeline and removes the cut', async () => {
    const words = page.transcribeTimeRange(recording, 3, 5.5);
    const upload = await scriptWordsForUpload(['objection', 'sustained'], 0);
    const result = await words.catch((error: unknown) => {
      throw new Error(`${String(error)}\n--- bridge output ---\n${bridge.output()}`);
    });

    expect(upload).toMatch(/kiv_seg_.*\.wav$/);
    const uploaded = (await standIn.requests()).find((r) => r.target === '/v1/files')!.parts[0];
    // 2.5 s of 16-bit audio: the cut, not the whole 8-second recording.
    expect(uploaded.size).toBeGreaterThan(2 * 16_000 * 2);
    expect(uploaded.size).toBeLessThan(3 * 48_000 * 2 * 2);
    // The stand-in hears word i at 0.5·i to 0.5·i + 0.4 s of the cut.
    expect(result.map((w) => [w.word, w.start, w.end, w.speaker, w.tokenOrigin])).toEqual([
      ['objection', 3, 3.4, 'SPEAKER_00', 'whisperx'],
      ['sustained', 3.5, 3.9, 'SPEAKER_00', 'whisperx'],
    ]);
    expect(rangeFiles()).toEqual([]);
  }, 90_000);

  it('calls nothing for an empty range', async () => {
    const before = (await standIn.requests()).length;
    expect(await page.transcribeTimeRange(recording, 4, 4)).toEqual([]);
    expect((await standIn.requests()).length).toBe(before);
  });

  it('removes the cut when the service refuses the transcription', async () => {
    await saveSettings(userSettings({ replicateToken: 'r8_not_the_one' }));
    try {
      await expect(page.transcribeTimeRange(recording, 1, 2)).rejects.toThrow();
      expect(rangeFiles()).toEqual([]);
    } finally {
      await saveSettings(userSettings({ replicateToken: REPLICATE_TOKEN }));
    }
  }, 60_000);

  it('rejects with the cut\'s error text for a missing recording', async () => {
    await expect(page.transcribeTimeRange(path.join(home.root, 'missing.wav'), 1, 2)).rejects.toEqual(expect.any(String));
    expect(rangeFiles()).toEqual([]);
  });
});
