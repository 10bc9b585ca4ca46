// The library's "Proofreader sample" through the browser bridge: the button
// opens the sample transcript, and the audio address the sample record
// carries answers with the embedded MP3, which the browser plays.

import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { BROWSER_SAMPLE_ID, browserSampleAudioUrl, createBrowserSampleTranscript } from '../transcript';
import { launchBrowser, type TestBrowser } from './browser';
import { type IsolatedHome, isolatedHome, type RunningBridge, startBridge } from './nativeBridge';
import { openPage } from './pages';

let bridge: RunningBridge;
let home: IsolatedHome;
let browser: TestBrowser;

beforeAll(async () => {
  home = await isolatedHome('kivaro-sample-e2e-');
  bridge = await startBridge(home.bridgeOptions);
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await bridge?.stop();
  await home?.remove();
});

/** The sample's audio address as the page builds it on the bridge's origin. */
function sampleAddressOnBridge(): { audioUrl: string; fileUrl: string | null } {
  vi.stubGlobal('window', { location: { origin: bridge.origin } });
  try {
    return { audioUrl: browserSampleAudioUrl(), fileUrl: createBrowserSampleTranscript().fileUrl };
  } finally {
    vi.unstubAllGlobals();
  }
}

interface Played {
  status: number;
  contentType: string | null;
  head: number[];
  duration: number;
  error: string | null;
}

// Fetches the address and loads it into an audio element, in the page.
function playInPage(page: Page, url: string): Promise<Played> {
  return page.evaluate(async (address) => {
    const response = await fetch(address);
    const head = [...new Uint8Array(await response.arrayBuffer()).slice(0, 3)];
    const audio = new Audio();
    const loaded = await new Promise<{ duration: number; error: string | null }>((resolve) => {
      audio.addEventListener('loadedmetadata', () => resolve({ duration: audio.duration, error: null }));
      audio.addEventListener('error', () => resolve({ duration: Number.NaN, error: audio.error?.message ?? 'media error' }));
      audio.src = address;
    });
    return { status: response.status, contentType: response.headers.get('content-type'), head, ...loaded };
  }, url);
}

describe('the proofreader sample', () => {
  it('opens from the library, and its audio is the embedded five-second MP3', async () => {
    const { page, failure } = await openPage(browser, bridge.pageUrl('/transcripts'));
    try {
      await page.getByTestId('splash').waitFor({ timeout: 20_000 }).catch(failure('no splash', bridge));
      await page.keyboard.press('Escape');
      await page.getByRole('button', { name: 'Proofreader sample' }).click({ timeout: 10_000 }).catch(failure('no sample button', bridge));
      await expect.poll(() => new URL(page.url()).pathname).toBe(`/transcripts/${BROWSER_SAMPLE_ID}`);

      const { audioUrl, fileUrl } = sampleAddressOnBridge();
      expect(audioUrl).toBe(`${bridge.origin}/proofreader-sample.mp3`);
      expect(fileUrl).toBe(audioUrl);
      const played = await playInPage(page, audioUrl);
      expect(played.status).toBe(200);
      expect(played.contentType).toBe('audio/mpeg');
      // An ID3 tag, not the page document the lookup falls back to.
      expect(String.fromCharCode(...played.head)).toBe('ID3');
      expect(played.error).toBeNull();
      expect(played.duration).toBeGreaterThan(4.9);
      expect(played.duration).toBeLessThan(5.2);
    } finally {
      await page.close();
    }
  });
});
