// The audio player page in WebKitGTK (MiniBrowser through WebKitWebDriver,
// under Xvfb) on the bridge's own page: a listen-only WAV in the single-file
// player, whose audio element, read from the page, plays from the local file
// server with its position moving (a screenshot of the page is kept); and a
// 3-hour split hearing on four channel files, which the channel-files player
// streams from its start and from its middle without decoding a file.

import { execFileSync } from 'node:child_process';
import { mkdir, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { type IsolatedHome, isolatedHome, invokeNative as invokeNativeOn, type RunningBridge, startBridge } from '../nativeBridge';
import { startWebKitSession, until as untilRead, type WebKitSession } from './webDriver';

let bridge: RunningBridge;
let home: IsolatedHome;
let browser: WebKitSession & { output(): string };
let wav: string;

// Long enough that a slow start under load still leaves the recording playing for every check.
const SECONDS = 30;
const HEARING_MINUTES = 180;
const TONES = [300, 500, 700, 900];
// A space and a non-ASCII letter, so the file server URL's encoding is part of what plays.
const NAME = 'Anhörung 3.wav';

beforeAll(async () => {
  home = await isolatedHome('kivaro-webkit-audio-player-');
  const media = path.join(home.root, 'media');
  await mkdir(media, { recursive: true });
  wav = path.join(media, NAME);
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', `sine=frequency=440:duration=${SECONDS}`, '-c:a', 'pcm_s16le', wav]);
  bridge = await startBridge(home.bridgeOptions);
  // The window plays media without a gesture (WebKitGTK's default); MiniBrowser is told the same.
  browser = await startWebKitSession(['--autoplay-policy=allow', '--media-playback-requires-user-gesture=false']);
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await bridge?.stop();
  await home?.remove();
});

// The player's element is never put into the document: every element the
// page starts is kept where the test can read it, and the page's errors with it.
const PLAYER_PROBE = `
  const played = [];
  const errors = [];
  const play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function (...args) {
    if (!played.includes(this)) played.push(this);
    return play.apply(this, args);
  };
  const error = console.error;
  console.error = (...args) => {
    errors.push(args.map(String).join(' '));
    return error.apply(console, args);
  };
  window.addEventListener('error', (event) => errors.push('error: ' + event.message));
  window.addEventListener('unhandledrejection', (event) => errors.push('unhandled: ' + String(event.reason)));
  window.kivReading = () => ({
    errors,
    readout: document.querySelector('[data-testid="single-current"]')?.textContent ?? null,
    players: played.map((element) => ({
      src: element.src,
      paused: element.paused,
      currentTime: element.currentTime,
      readyState: element.readyState,
      error: element.error ? element.error.code + ' ' + element.error.message : null,
    })),
  });
  return true;
`;

interface Reading {
  errors: string[];
  readout: string | null;
  players: { src: string; paused: boolean; currentTime: number; readyState: number; error: string | null }[];
}

// The channel-files player's elements as they play, its position readout,
// and the page's decodes of audio from here on.
const CHANNEL_PROBE = `
  const played = [];
  const errors = [];
  const counted = { decodes: 0 };
  const play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function (...args) {
    if (!played.includes(this)) played.push(this);
    return play.apply(this, args);
  };
  const decode = BaseAudioContext.prototype.decodeAudioData;
  BaseAudioContext.prototype.decodeAudioData = function (...args) {
    counted.decodes++;
    return decode.apply(this, args);
  };
  const error = console.error;
  console.error = (...args) => {
    errors.push(args.map(String).join(' '));
    return error.apply(console, args);
  };
  window.kivChannels = () => ({
    errors,
    decodes: counted.decodes,
    readout: document.querySelector('[data-testid="channel-files-position"]')?.textContent ?? null,
    players: played.map((element) => ({
      paused: element.paused,
      currentTime: element.currentTime,
      error: element.error ? element.error.code + ' ' + element.error.message : null,
    })),
  });
  return true;
`;

interface ChannelReading {
  errors: string[];
  decodes: number;
  readout: string | null;
  players: { paused: boolean; currentTime: number; error: string | null }[];
}

/** The seconds of a "m:ss / m:ss" readout's position. */
const readoutSeconds = (readout: string | null) => {
  const [minutes, seconds] = (readout ?? '').split(' / ')[0].split(':').map(Number);
  return minutes * 60 + seconds;
};

const until = <T,>(read: () => Promise<T>, done: (value: T) => boolean, what: string, timeoutMs = 30_000) =>
  untilRead(read, done, what, () => `driver output:\n${browser.output()}\nbridge output:\n${bridge.output()}`, timeoutMs, 200);

describe('the audio player page in WebKitGTK', () => {
  it('plays a listen-only WAV from the local file server in the single-file player', async () => {
    const id = await invokeNativeOn<string>(bridge, 'process_audio_files', {
      request: { files: [wav], metadata: { knownSpeakers: [] }, copySourceAudioToLibrary: false, skipTrmBackgroundSplit: false },
    });
    await browser.navigate(bridge.pageUrl(`/audio-player/${id}`));
    // The splash skipped as a user would, with Escape, until the player is there.
    const shown = await until(
      () =>
        browser.execute<{ player: boolean; waveformLoading: boolean; heading: string | null }>(`
          if (document.querySelector('[data-testid="splash"]')) window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
          const player = document.querySelector('[data-testid="single-file-player"]');
          return {
            player: !!player,
            waveformLoading: !!player && player.textContent.includes('Loading waveform…'),
            heading: document.querySelector('h1')?.textContent ?? null,
          };
        `),
      (now) => now.player && !now.waveformLoading,
      'no single-file player with its waveform',
    );
    expect(shown.heading).toBe(NAME);
    expect(await browser.execute<boolean>(PLAYER_PROBE)).toBe(true);
    const reading = () => browser.execute<Reading>('return window.kivReading();');

    // Play is the player's first button.
    await browser.click('[data-testid="single-file-player"] button');
    const started = await until(reading, (now) => now.players.length === 1 && !now.players[0].paused && now.players[0].currentTime > 0.5, 'the recording did not start playing');
    const [player] = started.players;
    const src = new URL(player.src);
    expect(src.origin).toMatch(/^http:\/\/127\.0\.0\.1:\d+$/);
    expect(src.pathname).toBe('/files');
    expect(src.searchParams.get('path')).toBe(wav);
    expect(src.searchParams.get('key')).toBe(bridge.fileKey);

    // Still going a second later, and the page's readout follows the element.
    const going = await until(
      reading,
      (now) => {
        const [later] = now.players;
        const shownSeconds = Number(/\(([\d.]+)s\)/.exec(now.readout ?? '')?.[1] ?? 0);
        return !!later && !later.paused && later.currentTime > player.currentTime + 1 && shownSeconds > player.currentTime;
      },
      'the recording stopped or the readout stood still',
    );
    expect(going.players[0].error).toBeNull();
    expect(going.players[0].currentTime).toBeLessThan(SECONDS);
    expect(going.errors).toEqual([]);

    const shot = await browser.screenshot();
    expect(shot.subarray(0, 8).toString('hex')).toBe('89504e470d0a1a0a');
    const folder = process.env.KIVARO_WEBKIT_SCREENSHOTS ?? tmpdir();
    await mkdir(folder, { recursive: true });
    const file = path.join(folder, 'webkit-audio-player.png');
    await writeFile(file, shot);
    console.info(`WebKitGTK screenshot of the audio player page: ${file}`);
  });

  it('streams a 3-hour split hearing on four channels from its start and from its middle', async () => {
    const media = path.join(home.root, 'media');
    // Three hours of mono MP3 at 8 kHz per channel: a minute encoded, then repeated by stream copy.
    const channelPaths = TONES.map((frequency, channel) => {
      const minute = path.join(media, `minute ${channel + 1}.mp3`);
      const out = path.join(media, `long hearing ch${channel + 1}.mp3`);
      const quiet = ['-hide_banner', '-loglevel', 'error', '-y'];
      execFileSync('ffmpeg', [...quiet, '-f', 'lavfi', '-i', `sine=frequency=${frequency}:sample_rate=8000:duration=60`, '-ac', '1', '-c:a', 'libmp3lame', '-b:a', '8k', minute]);
      execFileSync('ffmpeg', [...quiet, '-stream_loop', String(HEARING_MINUTES - 1), '-i', minute, '-c', 'copy', out]);
      return out;
    });
    const id = await invokeNativeOn<string>(bridge, 'process_audio_files', {
      request: { files: [channelPaths[0]], metadata: { knownSpeakers: [] }, copySourceAudioToLibrary: false, skipTrmBackgroundSplit: true },
    });
    await invokeNativeOn(bridge, 'update_transcript_channel_files', { id, channelFiles: JSON.stringify({ allMixPath: channelPaths[0], channelPaths }) });
    await browser.navigate(bridge.pageUrl(`/audio-player/${id}`));
    await until(
      () =>
        browser.execute<string | null>(`
          if (document.querySelector('[data-testid="splash"]')) window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
          return document.querySelector('[data-testid="channel-files-player"]')?.dataset.loaded ?? null;
        `),
      (loaded) => loaded === '4',
      'the four channel files did not load',
    );
    expect(await browser.execute<boolean>(CHANNEL_PROBE)).toBe(true);
    const reading = () => browser.execute<ChannelReading>('return window.kivChannels();');
    const allPlaying = (now: ChannelReading, from: number) => now.players.length === 4 && now.players.every((player) => !player.paused && player.error === null && player.currentTime > from);

    // Play is the player's first button.
    await browser.click('[data-testid="channel-files-player"] button');
    const started = await until(reading, (now) => allPlaying(now, 1) && readoutSeconds(now.readout) >= 1, 'the four channels did not start playing');
    expect(started.readout).toMatch(/ \/ 180:\d\d$/);

    // A click at the middle of the progress bar: 90 minutes in, every channel going on from there.
    await browser.click('[data-testid="channel-files-progress"]');
    const middle = await until(reading, (now) => allPlaying(now, 90 * 60) && readoutSeconds(now.readout) >= 90 * 60, 'the channels did not play from the middle');
    const later = await until(
      reading,
      (now) => allPlaying(now, Math.min(...middle.players.map((player) => player.currentTime)) + 1) && readoutSeconds(now.readout) > readoutSeconds(middle.readout),
      'the channels stood still in the middle of the hearing',
    );
    expect(later.decodes).toBe(0);
    expect(later.errors).toEqual([]);
  }, 180_000);
});
