import { beforeEach, describe, expect, it, vi } from 'vitest';
import { type DecodedAudio, loadWaveformPeaks, type WaveformLoadServices, type WaveformLoadStatus } from './waveformLoad';

const SERVED = 'http://127.0.0.1:17620/files?path=%2Fr%2FDay%201.wav&key=k3y';

// Every console line the load writes, as "level: text".
let lines: string[] = [];
beforeEach(() => {
  lines = [];
  for (const level of ['info', 'warn', 'error'] as const) {
    vi.spyOn(console, level).mockImplementation((text: unknown) => void lines.push(`${level}: ${String(text)}`));
  }
});

const BYTES = new Uint8Array([1, 2, 3, 4]).buffer;
// Two channels of 8 samples: their mean is 0.5, -0.5, ... so every bin spans -0.5..0.5.
const STEREO: DecodedAudio = {
  duration: 1.5,
  channels: [Float32Array.from([1, -1, 1, -1, 1, -1, 1, -1]), new Float32Array(8)],
};

interface World {
  /** Paths the shell reads; the rest it refuses as the window does. */
  readable?: string[];
  /** Statuses the fetch answers by URL; an absent URL fails as the network does. */
  served?: Record<string, number>;
  undecodable?: boolean;
}

function services(world: World) {
  const calls: string[] = [];
  const fake: WaveformLoadServices = {
    readFile: async (path) => {
      calls.push(`read ${path}`);
      if (world.readable?.includes(path)) return BYTES;
      throw new Error(`forbidden path: ${path}`);
    },
    fetch: async (url) => {
      calls.push(`fetch ${url}`);
      const status = world.served?.[url];
      if (status === undefined) throw new TypeError('Failed to fetch');
      return new Response(status === 200 ? BYTES : null, { status });
    },
    decode: async () => {
      calls.push('decode');
      if (world.undecodable) throw new Error('Unable to decode audio data');
      return STEREO;
    },
  };
  return { fake, calls };
}

async function load(src: string | undefined, filePath: string | undefined, world: World) {
  const { fake, calls } = services(world);
  const statuses: WaveformLoadStatus[] = [];
  const result = await loadWaveformPeaks({ src, filePath, bins: 4, signal: new AbortController().signal, onStatus: (s) => statuses.push(s), services: fake });
  return { result, calls, statuses };
}

const decoded = 'info: WaveformBar: decoded OK duration=1.500 bins=4 samples=8';
const fetching = (src: string) => `info: WaveformBar: fetching audio for waveform src=${src}`;

describe('the five loading strategies', () => {
  it.each<[string, string | undefined, string | undefined, World, string[], string[]]>([
    [
      'a file-server URL the shell refuses falls through to the fetch',
      SERVED, undefined, { served: { [SERVED]: 200 } },
      ['read /r/Day 1.wav', `fetch ${SERVED}`, 'decode'],
      [
        'warn: WaveformBar: shell read of file-server path failed; attempting fetch path=/r/Day 1.wav error=Error: forbidden path: /r/Day 1.wav',
        fetching(SERVED),
        decoded,
      ],
    ],
    ['a file-server URL the shell reads', SERVED, undefined, { readable: ['/r/Day 1.wav'] }, ['read /r/Day 1.wav', 'decode'], [decoded]],
    ['a file URL the shell reads', 'file:///r/a.mp3', undefined, { readable: ['/r/a.mp3'] }, ['read /r/a.mp3', 'decode'], [decoded]],
    [
      'a blob URL that answers 404, then the file path',
      'blob:kiv://app/77', '/r/a.mp3', { served: { 'blob:kiv://app/77': 404 }, readable: ['/r/a.mp3'] },
      ['fetch blob:kiv://app/77', 'read /r/a.mp3', 'decode'],
      [
        'warn: WaveformBar: blob URL fetch/decode failed src=blob:kiv://app/77 filePath=/r/a.mp3 error=Error: HTTP 404',
        fetching('blob:kiv://app/77'),
        'warn: WaveformBar: fetch by URL failed; attempting shell file read src=blob:kiv://app/77 filePath=/r/a.mp3 error=Error: not an http(s) URL: blob:kiv://app/77',
        decoded,
      ],
    ],
    [
      'an asset URL read through the shell at its decoded path',
      'asset://localhost/%2Fr%2Fa%20b.wav', undefined, { readable: ['/r/a b.wav'] },
      ['read /r/a b.wav', 'decode'],
      [
        fetching('asset://localhost/%2Fr%2Fa%20b.wav'),
        'warn: WaveformBar: fetch by URL failed; attempting shell file read src=asset://localhost/%2Fr%2Fa%20b.wav error=Error: not an http(s) URL: asset://localhost/%2Fr%2Fa%20b.wav',
        decoded,
      ],
    ],
    [
      'an HTTPS URL in capitals that answers 500, then the file path without its scheme',
      'HTTPS://example.test/a.mp3', 'file:///r/a.mp3', { served: { 'HTTPS://example.test/a.mp3': 500 }, readable: ['/r/a.mp3'] },
      ['fetch HTTPS://example.test/a.mp3', 'read /r/a.mp3', 'decode'],
      [
        fetching('HTTPS://example.test/a.mp3'),
        'warn: WaveformBar: fetch by URL failed; attempting shell file read src=HTTPS://example.test/a.mp3 filePath=file:///r/a.mp3 error=Error: HTTP 500',
        decoded,
      ],
    ],
  ])('%s', async (_label, src, filePath, world, calls, logged) => {
    const outcome = await load(src, filePath, world);
    expect(outcome.calls).toEqual(calls);
    expect(lines).toEqual(logged);
    expect(outcome.result).toEqual({ peaks: { duration: 1.5, min: Float32Array.from([-0.5, -0.5, -0.5, -0.5]), max: Float32Array.from([0.5, 0.5, 0.5, 0.5]) } });
  });

  it.each<[string, string | undefined, string | undefined, World, string[], string[]]>([
    [
      'a file URL the shell refuses, without a file path',
      'file:///r/a.mp3', undefined, {},
      ['read /r/a.mp3'],
      [
        'warn: WaveformBar: fs/decode from file:// src failed; attempting fetch src=file:///r/a.mp3 error=Error: forbidden path: /r/a.mp3',
        fetching('file:///r/a.mp3'),
        'warn: WaveformBar: fetch by URL failed; attempting shell file read src=file:///r/a.mp3 error=Error: not an http(s) URL: file:///r/a.mp3',
        'error: WaveformBar: failed to load waveform after all strategies src=file:///r/a.mp3',
      ],
    ],
    [
      'a served file that does not decode, and a refused file path',
      SERVED, '/r/Day 1.wav', { served: { [SERVED]: 200 }, undecodable: true },
      ['read /r/Day 1.wav', `fetch ${SERVED}`, 'decode', 'read /r/Day 1.wav'],
      [
        'warn: WaveformBar: shell read of file-server path failed; attempting fetch path=/r/Day 1.wav error=Error: forbidden path: /r/Day 1.wav',
        fetching(SERVED),
        `warn: WaveformBar: fetch by URL failed; attempting shell file read src=${SERVED} filePath=/r/Day 1.wav error=Error: Unable to decode audio data`,
        'error: WaveformBar: fs/decode failed filePath=/r/Day 1.wav error=Error: forbidden path: /r/Day 1.wav',
        `error: WaveformBar: failed to load waveform after all strategies src=${SERVED} filePath=/r/Day 1.wav`,
      ],
    ],
    ['no source at all', undefined, undefined, {}, [], [
      'info: WaveformBar: fetching audio for waveform src=',
      'warn: WaveformBar: fetch by URL failed; attempting shell file read src= error=Error: not an http(s) URL: ',
      'error: WaveformBar: failed to load waveform after all strategies src=',
    ]],
  ])('all fail: %s', async (_label, src, filePath, world, calls, logged) => {
    const outcome = await load(src, filePath, world);
    expect(outcome.calls).toEqual(calls);
    expect(lines).toEqual(logged);
    expect(outcome.result).toEqual({ error: 'Waveform failed to load' });
    expect(outcome.statuses.at(-1)).toEqual({ state: 'error' });
  });

  it('takes channel 0 twice for mono audio', async () => {
    const { fake } = services({ readable: ['/r/a.wav'] });
    fake.decode = async () => ({ duration: 2, channels: [Float32Array.from([0.25, -0.75, 0.5, 0])] });
    const result = await loadWaveformPeaks({ src: 'file:///r/a.wav', bins: 2, signal: new AbortController().signal, onStatus: () => {}, services: fake });
    expect(result).toEqual({ peaks: { duration: 2, min: Float32Array.from([-0.75, 0]), max: Float32Array.from([0.25, 0.5]) } });
  });
});

describe('load states', () => {
  // A body in pieces of 3, 3 and 4 bytes, with or without its length.
  function pieces(length: string | null): Response {
    const chunks = [new Uint8Array(3), new Uint8Array(3), new Uint8Array(4)];
    const body = new ReadableStream<Uint8Array>({
      pull(controller) {
        const next = chunks.shift();
        if (next) controller.enqueue(next);
        else controller.close();
      },
    });
    return new Response(body, { headers: length === null ? {} : { 'content-length': length } });
  }

  it.each<[string, string | null, WaveformLoadStatus[]]>([
    ['a known length shows the percentage received', '10', [
      { state: 'fetching' },
      { state: 'fetching', percent: 0 },
      { state: 'fetching', percent: 30 },
      { state: 'fetching', percent: 60 },
      { state: 'fetching', percent: 100 },
      { state: 'decoding' },
      { state: 'ready', percent: 100 },
    ]],
    ['a length shorter than the body is capped at 100', '5', [
      { state: 'fetching' },
      { state: 'fetching', percent: 0 },
      { state: 'fetching', percent: 60 },
      { state: 'fetching', percent: 100 },
      { state: 'fetching', percent: 100 },
      { state: 'decoding' },
      { state: 'ready', percent: 100 },
    ]],
    ['an unknown length shows none', null, [{ state: 'fetching' }, { state: 'decoding' }, { state: 'ready', percent: 100 }]],
  ])('%s', async (_label, length, expected) => {
    const { fake } = services({});
    let received = 0;
    fake.fetch = async () => pieces(length);
    fake.decode = async (bytes) => {
      received = bytes.byteLength;
      return STEREO;
    };
    const statuses: WaveformLoadStatus[] = [];
    await loadWaveformPeaks({ src: 'http://example.test/a.mp3', bins: 4, signal: new AbortController().signal, onStatus: (s) => statuses.push(s), services: fake });
    expect(statuses).toEqual(expected);
    expect(received).toBe(10);
  });
});

describe('a superseded load', () => {
  function gate<T>() {
    let open!: (value: T) => void;
    const promise = new Promise<T>((resolve) => (open = resolve));
    return { promise, open };
  }

  it.each<[string, 'fetch' | 'read' | 'decode']>([
    ['while the fetch is answered', 'fetch'],
    ['while the shell reads', 'read'],
    ['while decoding', 'decode'],
  ])('aborted %s reports nothing more and stores no peaks', async (_label, where) => {
    const { fake, calls } = services({ served: { 'http://example.test/a.mp3': 200 }, readable: ['/r/a.mp3'] });
    const held = gate<void>();
    const reached = gate<void>();
    const hold = <A extends unknown[], R>(step: (...args: A) => Promise<R>) => async (...args: A) => {
      reached.open();
      await held.promise;
      return step(...args);
    };
    if (where === 'fetch') fake.fetch = hold(fake.fetch);
    if (where === 'read') fake.readFile = hold(fake.readFile);
    if (where === 'decode') fake.decode = hold(fake.decode);
    const controller = new AbortController();
    const statuses: WaveformLoadStatus[] = [];
    const src = where === 'read' ? 'file:///r/a.mp3' : 'http://example.test/a.mp3';
    const loading = loadWaveformPeaks({ src, bins: 4, signal: controller.signal, onStatus: (s) => statuses.push(s), services: fake });

    await reached.promise;
    const before = statuses.length;
    controller.abort();
    held.open();

    await expect(loading).resolves.toEqual({ superseded: true });
    expect(statuses.slice(before)).toEqual([]);
    expect(lines.filter((line) => !line.startsWith('info: WaveformBar: fetching audio'))).toEqual([]);
    if (where !== 'decode') expect(calls).not.toContain('decode');
  });

  it('whose fetch is cancelled falls through to no other strategy', async () => {
    const { fake, calls } = services({ readable: ['/r/a.mp3'] });
    const controller = new AbortController();
    fake.fetch = (_url, { signal }) =>
      new Promise((_resolve, reject) => signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))));
    const loading = loadWaveformPeaks({ src: 'http://example.test/a.mp3', filePath: '/r/a.mp3', bins: 4, signal: controller.signal, onStatus: () => {}, services: fake });
    await Promise.resolve();
    controller.abort();
    await expect(loading).resolves.toEqual({ superseded: true });
    expect(calls).toEqual([]);
  });
});
