// The single waveform's own decoding: five ways to get the audio bytes,
// tried in order until one decodes, each failure logged and the next tried.
// A superseded load (its signal aborted) stops at the next await and stores
// nothing.

import { invoke } from '../core/bridge';
import { withoutFileScheme } from '../transcript';
import { binSamples } from './waveformGeometry';
import { fileServerPathFromUrl, type Float32Peaks } from './waveformSource';

export type WaveformLoadState = 'idle' | 'fetching' | 'decoding' | 'ready' | 'error';

export interface WaveformLoadStatus {
  state: WaveformLoadState;
  /** A whole percentage, when known. */
  percent?: number;
}

export const WAVEFORM_LOAD_FAILED = 'Waveform failed to load';

export interface DecodedAudio {
  duration: number;
  channels: Float32Array[];
}

/** The platform services a load uses; the page's own by default. */
export interface WaveformLoadServices {
  /** The whole file through the shell's file-read service; rejects when the shell refuses. */
  readFile(path: string): Promise<ArrayBuffer>;
  fetch(url: string, init: { signal: AbortSignal }): Promise<Response>;
  /** Decodes a whole file into per-channel samples. */
  decode(bytes: ArrayBuffer): Promise<DecodedAudio>;
}

export interface WaveformLoadRequest {
  src?: string;
  filePath?: string;
  bins: number;
  signal: AbortSignal;
  onStatus(status: WaveformLoadStatus): void;
  services?: WaveformLoadServices;
}

export type WaveformLoadResult = { peaks: Float32Peaks } | { error: string } | { superseded: true };

const FILE_SCHEME = 'file://';
const BLOB_SCHEME = 'blob:';
const ASSET_SCHEME = 'asset://';
const LOG = 'WaveformBar: ';

// One diagnostics line: the message, then key=value for each field given.
const line = (message: string, fields: Record<string, unknown> = {}) =>
  [LOG + message, ...Object.entries(fields).filter(([, v]) => v !== undefined).map(([k, v]) => `${k}=${String(v)}`)].join(' ');

class Superseded extends Error {}

function asArrayBuffer(value: unknown): ArrayBuffer {
  if (value instanceof ArrayBuffer) return value;
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength).slice().buffer;
  if (Array.isArray(value)) return Uint8Array.from(value as number[]).buffer;
  throw new Error('the shell handed back no bytes');
}

async function decodeWithAudioContext(bytes: ArrayBuffer): Promise<DecodedAudio> {
  const context = new AudioContext();
  try {
    const buffer = await context.decodeAudioData(bytes);
    const channels = Array.from({ length: buffer.numberOfChannels }, (_, i) => buffer.getChannelData(i));
    return { duration: buffer.duration, channels };
  } finally {
    context.close().catch(() => {});
  }
}

export const pageLoadServices: WaveformLoadServices = {
  readFile: async (path) => asArrayBuffer(await invoke<unknown>('plugin:fs|read_file', { path })),
  fetch: (url, init) => fetch(url, init),
  decode: decodeWithAudioContext,
};

// The path after "asset://" and its host, percent-decoded.
function assetPath(src: string): string {
  const rest = src.slice(ASSET_SCHEME.length);
  const slash = rest.indexOf('/');
  return decodeURIComponent(slash < 0 ? '' : rest.slice(slash + 1));
}

/**
 * Loads and decodes the audio of `src` (or `filePath`) into peaks of `bins`
 * bins. Never throws: every failure ends in the error text, and a load whose
 * signal was aborted ends as superseded without reporting further status.
 */
export async function loadWaveformPeaks(request: WaveformLoadRequest): Promise<WaveformLoadResult> {
  const { src = '', filePath, bins, signal } = request;
  const services = request.services ?? pageLoadServices;
  const current = () => {
    if (signal.aborted) throw new Superseded();
  };
  const status = (next: WaveformLoadStatus) => {
    current();
    request.onStatus(next);
  };

  const decodeBytes = async (bytes: ArrayBuffer): Promise<Float32Peaks> => {
    status({ state: 'decoding' });
    const audio = await services.decode(bytes);
    current();
    const left = audio.channels[0] ?? new Float32Array(0);
    const right = audio.channels.length > 1 ? audio.channels[1] : left;
    const peaks = { duration: audio.duration, ...binSamples(left, right, bins) };
    console.info(line('decoded OK', { duration: audio.duration.toFixed(3), bins, samples: left.length }));
    return peaks;
  };

  const readShell = async (path: string) => {
    status({ state: 'fetching' });
    const bytes = await services.readFile(path);
    current();
    return decodeBytes(bytes);
  };

  const fetchBytes = async (url: string, withProgress: boolean): Promise<ArrayBuffer> => {
    status({ state: 'fetching' });
    const response = await services.fetch(url, { signal });
    current();
    if (!response.ok) throw new Error('HTTP ' + response.status);
    const length = Number(response.headers.get('content-length'));
    const reader = withProgress && length > 0 ? response.body?.getReader() : undefined;
    if (!reader) {
      const whole = await response.arrayBuffer();
      current();
      return whole;
    }
    status({ state: 'fetching', percent: 0 });
    const pieces: Uint8Array[] = [];
    let received = 0;
    for (;;) {
      const { done, value } = await reader.read();
      current();
      if (done) break;
      pieces.push(value);
      received += value.byteLength;
      status({ state: 'fetching', percent: Math.min(100, Math.floor((received / length) * 100)) });
    }
    const joined = new Uint8Array(received);
    let offset = 0;
    for (const piece of pieces) {
      joined.set(piece, offset);
      offset += piece.byteLength;
    }
    return joined.buffer;
  };

  // Runs one strategy; a failure is logged and gives null, so the next is tried.
  const attempt = async (run: () => Promise<Float32Peaks>, onFailure: (error: unknown) => void): Promise<Float32Peaks | null> => {
    try {
      return await run();
    } catch (error) {
      if (error instanceof Superseded || signal.aborted) throw new Superseded();
      onFailure(error);
      return null;
    }
  };

  const strategies: (() => Promise<Float32Peaks | null>)[] = [
    async () => {
      const served = fileServerPathFromUrl(src);
      if (served === null) return null;
      return attempt(
        () => readShell(served),
        (error) => console.warn(line('shell read of file-server path failed; attempting fetch', { path: served, error })),
      );
    },
    async () => {
      if (!src.startsWith(FILE_SCHEME)) return null;
      return attempt(
        () => readShell(withoutFileScheme(src)),
        (error) => console.warn(line('fs/decode from file:// src failed; attempting fetch', { src, error })),
      );
    },
    async () => {
      if (!src.startsWith(BLOB_SCHEME)) return null;
      return attempt(
        async () => decodeBytes(await fetchBytes(src, false)),
        (error) => console.warn(line('blob URL fetch/decode failed', { src, filePath, error })),
      );
    },
    async () => {
      console.info(line('fetching audio for waveform', { src }));
      return attempt(
        async () => {
          if (!/^https?:/i.test(src)) throw new Error('not an http(s) URL: ' + src);
          return decodeBytes(await fetchBytes(src, true));
        },
        (error) => console.warn(line('fetch by URL failed; attempting shell file read', { src, filePath, error })),
      );
    },
    async () => {
      if (!filePath && !src.startsWith(ASSET_SCHEME)) return null;
      return attempt(
        async () => {
          const path = filePath || assetPath(src);
          return readShell(withoutFileScheme(path));
        },
        (error) => console.error(line('fs/decode failed', { filePath, error })),
      );
    },
  ];

  try {
    for (const strategy of strategies) {
      const peaks = await strategy();
      current();
      if (peaks) {
        request.onStatus({ state: 'ready', percent: 100 });
        return { peaks };
      }
    }
    console.error(line('failed to load waveform after all strategies', { src, filePath }));
  } catch (error) {
    if (error instanceof Superseded || signal.aborted) return { superseded: true };
    console.error(line('unexpected error', { error }));
  }
  request.onStatus({ state: 'error' });
  return { error: WAVEFORM_LOAD_FAILED };
}
