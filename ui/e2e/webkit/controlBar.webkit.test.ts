// The control bar and the multi-channel controls in WebKitGTK (MiniBrowser
// through WebKitWebDriver, under Xvfb) on the harness page: a split
// recording plays from the local file server with the live level moving
// (WebKitGTK has no capture stream, so the level comes through the main
// element's one graph) and a switched-off channel silent, read from the
// page; a screenshot of the bar is kept.

import { mkdir, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { pieceUrl, testPagesArgs } from '../harness/testPages';
import { type IsolatedHome, isolatedHome, invokeNative as invokeNativeOn, type RunningBridge, startBridge } from '../nativeBridge';
import { courtRecording, importAndSplit, type SplitRecording } from '../splitFixture';
import { startWebKitSession, until as untilRead, type WebKitSession } from './webDriver';

let bridge: RunningBridge;
let home: IsolatedHome;
let split: SplitRecording;
let browser: WebKitSession & { output(): string };

const AMPLITUDES = [0.4, 0.3, 0.2, 0.1];
// Long enough that a slow start under load still leaves the recording playing for every check.
const SECONDS = 40;

beforeAll(async () => {
  home = await isolatedHome('kivaro-webkit-e2e-');
  const media = path.join(home.root, 'media');
  await mkdir(media, { recursive: true });
  bridge = await startBridge({ ...home.bridgeOptions, args: testPagesArgs() });
  split = await importAndSplit((command, args) => invokeNativeOn(bridge, command, args), courtRecording(media, 'Sitzung 4ch.trm', AMPLITUDES, SECONDS), () => bridge.output());
  // The window plays media without a gesture (WebKitGTK's default); MiniBrowser is told the same.
  browser = await startWebKitSession(['--autoplay-policy=allow', '--media-playback-requires-user-gesture=false']);
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await bridge?.stop();
  await home?.remove();
});

// Routes every channel player the page starts through an analyser of the
// test's own, and reads each player's level and the meter from the page.
const PLAYER_PROBE = `
  const probes = new Map();
  let context = null;
  const play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function (...args) {
    if (!this.isConnected && !probes.has(this)) {
      context = context || new AudioContext();
      const analyser = context.createAnalyser();
      analyser.fftSize = 2048;
      context.createMediaElementSource(this).connect(analyser);
      analyser.connect(context.destination);
      probes.set(this, analyser);
      const element = this;
      element.kivEvents = [];
      for (const type of ['seeking', 'seeked', 'waiting', 'playing', 'stalled', 'pause', 'play'])
        element.addEventListener(type, () => element.kivEvents.push(type + '@' + (performance.now() / 1000).toFixed(2) + ':' + element.currentTime.toFixed(2)));
    }
    if (context) context.resume();
    return play.apply(this, args);
  };
  window.kivReading = () => ({
    meter: Number(document.querySelector('[data-testid="live-level"]').getAttribute('data-level')),
    capture: typeof HTMLMediaElement.prototype.captureStream,
    mainPaused: document.querySelector('[data-testid="main-audio"]').paused,
    mainTime: document.querySelector('[data-testid="main-audio"]').currentTime,
    players: [...probes].map(([element, analyser]) => {
      const samples = new Float32Array(analyser.fftSize);
      analyser.getFloatTimeDomainData(samples);
      let sum = 0;
      for (const v of samples) sum += v * v;
      return {
        src: decodeURIComponent(element.src),
        paused: element.paused,
        rms: Math.sqrt(sum / samples.length),
        currentTime: element.currentTime,
        readyState: element.readyState,
        seeking: element.seeking,
        networkState: element.networkState,
        buffered: [...Array(element.buffered.length).keys()].map((i) => [element.buffered.start(i), element.buffered.end(i)]),
        context: context.state,
        events: element.kivEvents.slice(-12).join(' '),
      };
    }),
  });
  return true;
`;

interface Reading {
  meter: number;
  capture: string;
  mainPaused: boolean;
  mainTime: number;
  players: { src: string; paused: boolean; rms: number; currentTime: number; readyState: number; seeking: boolean; networkState: number; buffered: number[][]; context: string }[];
}

const until = <T,>(read: () => Promise<T>, done: (value: T) => boolean, what: string, timeoutMs = 20_000) =>
  untilRead(read, done, what, () => `driver output:\n${browser.output()}\nbridge output:\n${bridge.output()}`, timeoutMs, 150);

describe('ProofreaderControlBar with MultiChannelControls in WebKitGTK', () => {
  it('plays a split recording with the live level moving and a switched-off channel silent', async () => {
    await browser.navigate(pieceUrl(bridge, 'ProofreaderControlBar', { transcriptId: split.transcriptId }));
    await until(() => browser.execute<number>('return document.querySelectorAll(\'[data-testid="channel-card"]\').length;'), (count) => count === 4, 'no four channel cards');
    expect(await browser.execute<boolean>(PLAYER_PROBE)).toBe(true);
    const reading = () => browser.execute<Reading>('return window.kivReading();');

    await browser.click('[data-testid="play-button"]');
    const files = split.channelPaths.map((file) => path.basename(file));
    const byFile = (now: Reading) => files.map((file) => now.players.find((player) => player.src.includes(`/${file}&`) || player.src.endsWith(`/${file}`)));
    const alive = (player: Reading['players'][number] | undefined) => !!player && !player.paused && player.rms > 0.02;
    // Each channel is to be heard at its own level while the meter moves, in
    // any reading: on a loaded machine WebKitGTK holds a player silent for
    // seconds after it is put back on the main element's position, a
    // different one each time, so all four are seldom at level in one reading.
    // Until each analyser's window is filled by its player, it reads low.
    const heard = (channels: number[], meterAbove: number) => {
      const levels = new Map<number, number>();
      let meter = 0;
      return {
        levels,
        take(now: Reading) {
          meter = Math.max(meter, now.meter);
          byFile(now).forEach((player, i) => {
            if (channels.includes(i) && alive(player) && Math.abs(player!.rms - AMPLITUDES[i] / Math.SQRT2) < 0.04) levels.set(i, player!.rms);
          });
          return meter > meterAbove && levels.size === channels.length;
        },
      };
    };
    const all = heard([0, 1, 2, 3], 0.3);
    const playing = await until(reading, (now) => all.take(now), 'the meter or the channel players did not come alive at their levels');
    expect(playing.capture).toBe('undefined');
    [0, 1, 2, 3].forEach((i) => expect(all.levels.get(i), `channel ${i}`).toBeCloseTo(AMPLITUDES[i] / Math.SQRT2, 1));

    // Channel 3 switched off: its player pauses and falls silent; the others and the meter go on.
    await browser.click('[data-testid="channel-card"][data-channel="2"] button[title="Disable channel"]');
    const silent = (now: Reading) => {
      const third = byFile(now)[2];
      return !!third && third.paused && third.rms < 0.005;
    };
    const others = heard([0, 1, 3], 0.2);
    let offSeen = false;
    const muted = await until(
      reading,
      (now) => {
        offSeen ||= silent(now);
        return others.take(now) && offSeen;
      },
      'the switched-off channel is not silent, or the others fell silent',
    );
    expect(silent(muted)).toBe(true);
    expect(muted.mainPaused).toBe(false);

    const shot = await browser.screenshot();
    expect(shot.subarray(0, 8).toString('hex')).toBe('89504e470d0a1a0a');
    const folder = process.env.KIVARO_WEBKIT_SCREENSHOTS ?? tmpdir();
    await mkdir(folder, { recursive: true });
    const file = path.join(folder, 'webkit-control-bar.png');
    await writeFile(file, shot);
    console.info(`WebKitGTK screenshot of the control bar: ${file}`);
  });

  it('plays the recording itself through the splitter on the same graph as the meter, a switched-off channel at level 0', async () => {
    const transcriptId = await invokeNativeOn<string>(bridge, 'process_audio_files', {
      request: { files: [split.recording], metadata: { knownSpeakers: [] }, copySourceAudioToLibrary: false, skipTrmBackgroundSplit: true },
    });
    await browser.navigate(pieceUrl(bridge, 'ProofreaderControlBar', { transcriptId, mode: 'single-file' }));
    await until(() => browser.execute<number>('return document.querySelectorAll(\'[data-testid="channel-card"]\').length;'), (count) => count === 4, 'no four channel cards');
    const levels = () =>
      browser.execute<{ meter: number; channels: number[]; config: string }>(`
        const piece = document.querySelector('[data-testid="control-bar-piece"]');
        return {
          meter: Number(document.querySelector('[data-testid="live-level"]').getAttribute('data-level')),
          channels: piece.getAttribute('data-channel-levels').split(',').map(Number),
          config: piece.getAttribute('data-channel-config'),
        };
      `);
    await browser.click('[data-testid="channel-card"][data-channel="1"] button[title="Disable channel"]');
    await browser.click('[data-testid="play-button"]');
    // Level = rms × 4 of the channel: 4a/√2 held at 1; the switched-off one is 0.
    const expected = AMPLITUDES.map((a, i) => (i === 1 ? 0 : Math.min(1, (4 * a) / Math.SQRT2)));
    const heard = await until(levels, (now) => now.meter > 0.3 && now.channels.every((level, i) => Math.abs(level - expected[i]) < 0.08), 'the channel levels do not match');
    expect(heard.channels[1]).toBe(0);
  });
});
