// Audio through the native side's local file server, as the page plays it:
// a media element (with the seeks WebKit makes as range requests), a fetch
// for Web Audio, and the same URLs tried by a page of another site, which
// must not learn whether a recording exists.

import { execFileSync } from 'node:child_process';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, type TestBrowser } from './browser';
import { type IsolatedHome, isolatedHome, type RunningBridge, startBridge } from './nativeBridge';
import { openPage } from './pages';

let bridge: RunningBridge;
let browser: TestBrowser;
let home: IsolatedHome;
let recording: string;

beforeAll(async () => {
  home = await isolatedHome('kivaro-playback-e2e-');
  // A name with characters the query must carry escaped.
  recording = path.join(home.root, 'Hearing 1+2 & more.wav');
  execFileSync('ffmpeg', [
    '-hide_banner', '-loglevel', 'error', '-y',
    '-f', 'lavfi', '-i', 'sine=frequency=440:duration=4', '-c:a', 'pcm_s16le', recording,
  ]);
  bridge = await startBridge(home.bridgeOptions);
  browser = await launchBrowser();
}, 60_000);

afterAll(async () => {
  await browser?.close();
  await bridge?.stop();
  await home?.remove();
});

interface Played {
  key: string | null;
  duration: number;
  playedPast: number;
  decodedSeconds: number;
  part: { status: number; bytes: number };
  pastTheEnd: { status: number; bytes: number };
  whole: number;
}

// Plays `file` in the page as its players do, with the key the page took
// from its first URL, and decodes it as the waveform does.
function playInPage(page: Page, file: string): Promise<Played> {
  return page.evaluate(async (file) => {
    const key = sessionStorage.getItem('kiv.fileServerKey');
    const url = 'http://127.0.0.1:17620/files?path=' + encodeURIComponent(file) + '&key=' + encodeURIComponent(key ?? '');
    const audio = new Audio();
    // As in the window, where Web Audio hears silence without it.
    audio.crossOrigin = 'anonymous';
    audio.muted = true;
    const event = (name: string) =>
      new Promise<void>((resolve, reject) => {
        audio.addEventListener(name, () => resolve(), { once: true });
        audio.addEventListener('error', () => reject(new Error(`media error ${audio.error?.code}: ${audio.error?.message}`)), {
          once: true,
        });
      });
    const loaded = event('loadedmetadata');
    audio.src = url;
    await loaded;
    const seeked = event('seeked');
    audio.currentTime = 3;
    await seeked;
    await audio.play();
    await new Promise<void>((resolve) => {
      const onTime = () => {
        if (audio.currentTime <= 3.1) return;
        audio.removeEventListener('timeupdate', onTime);
        resolve();
      };
      audio.addEventListener('timeupdate', onTime);
    });
    audio.pause();
    const fetched = async (range?: string) => {
      const response = await fetch(url, range ? { headers: { Range: range } } : {});
      return { status: response.status, bytes: (await response.arrayBuffer()).byteLength };
    };
    const bytes = await (await fetch(url)).arrayBuffer();
    const decoded = await new OfflineAudioContext(1, 1, 44_100).decodeAudioData(bytes.slice(0));
    return {
      key,
      duration: audio.duration,
      playedPast: audio.currentTime,
      decodedSeconds: decoded.duration,
      part: await fetched('bytes=0-99'),
      pastTheEnd: await fetched('bytes=100-99999999999'),
      whole: bytes.byteLength,
    };
  }, file);
}

describe('audio through the local file server', () => {
  it('plays, seeks and decodes a recording in the page with the key the bridge handed it', async () => {
    const { page, failure } = await openPage(browser, bridge.pageUrl('/'));
    try {
      await page.locator('[data-app-navbar]').waitFor({ timeout: 20_000 }).catch(failure('no frame on the page', bridge));
      const played = await playInPage(page, recording).catch(failure('the recording did not play', bridge));
      expect(played.key).toBe(bridge.fileKey);
      expect(played.duration).toBeCloseTo(4, 1);
      expect(played.playedPast).toBeGreaterThan(3.1);
      expect(played.decodedSeconds).toBeCloseTo(4, 1);
      expect(played.part).toEqual({ status: 206, bytes: 100 });
      // An end past the file is held to its last byte.
      expect(played.pastTheEnd).toEqual({ status: 206, bytes: played.whole - 100 });
    } finally {
      await page.close();
    }
  });

  it('tells a page of another site nothing: without the key a recording fails as a missing file does', async () => {
    const site: Server = createServer((_req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end('<!doctype html><title>elsewhere</title>');
    });
    await new Promise<void>((resolve) => site.listen(0, '127.0.0.1', resolve));
    const page = await browser.context.newPage();
    try {
      await page.goto(`http://127.0.0.1:${(site.address() as AddressInfo).port}/`);
      const outcomes = await page.evaluate(
        async ({ existing, missing, wrongKey }) => {
          const probe = (url: string) =>
            new Promise<string>((resolve) => {
              const audio = new Audio();
              audio.addEventListener('loadedmetadata', () => resolve('loaded'), { once: true });
              audio.addEventListener('error', () => resolve('error'), { once: true });
              audio.src = url;
            });
          const url = (file: string, query = '') =>
            'http://127.0.0.1:17620/files?path=' + encodeURIComponent(file) + query;
          return {
            existing: await probe(url(existing)),
            missing: await probe(url(missing)),
            wrongKey: await probe(url(existing, '&key=' + wrongKey)),
          };
        },
        { existing: recording, missing: recording.replace('.wav', ' (none).wav'), wrongKey: 'f'.repeat(32) },
      );
      expect(outcomes).toEqual({ existing: 'error', missing: 'error', wrongKey: 'error' });
    } finally {
      await page.close();
      // The browser keeps its connection alive; close() alone would wait for it.
      site.closeAllConnections();
      await new Promise((resolve) => site.close(resolve));
    }
  });
});
