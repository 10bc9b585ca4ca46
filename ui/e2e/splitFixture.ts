// A four-channel court recording made with ffmpeg, imported and split by the
// native side, and cut into chunk files on the global timeline: the fixture
// of the browser tests that play a split recording.

import { execFile, execFileSync } from 'node:child_process';
import path from 'node:path';
import { promisify } from 'node:util';

type Invoke = <T>(command: string, args?: Record<string, unknown>) => Promise<T>;

export interface SplitRecording {
  transcriptId: string;
  /** The four-channel recording itself. */
  recording: string;
  /** The split's mono channel files, in channel order. */
  channelPaths: string[];
  allMixPath: string;
}

const FFMPEG_QUIET = ['-hide_banner', '-loglevel', 'error', '-y'];

function ffmpeg(args: string[]) {
  execFileSync('ffmpeg', [...FFMPEG_QUIET, ...args]);
}

// Between bridge calls the event loop must stay free: a loop of blocking
// ffmpeg runs outlasts the bridge's keep-alive, and the client would then
// send the next call on a connection the bridge has already closed.
const ffmpegAsync = (args: string[]) => promisify(execFile)('ffmpeg', [...FFMPEG_QUIET, ...args]);

/** A four-channel recording: channel i a tone of 300 + 100·i Hz at its amplitude. */
export function courtRecording(folder: string, name: string, amplitudes: number[], seconds: number): string {
  const out = path.join(folder, name);
  const inputs = amplitudes.flatMap((amplitude, i) => ['-f', 'lavfi', '-i', `aevalsrc=${amplitude}*sin(2*PI*${300 + 100 * i}*t):s=44100:d=${seconds}`]);
  const formats = amplitudes.map((_, i) => `[${i}]aformat=sample_fmts=fltp[c${i}]`).join(';');
  const join = `${amplitudes.map((_, i) => `[c${i}]`).join('')}join=inputs=4:channel_layout=4.0:map=0.0-FL|1.0-FR|2.0-FC|3.0-BC[m]`;
  ffmpeg([...inputs, '-filter_complex', `${formats};${join}`, '-map', '[m]', '-c:a', 'pcm_s16le', '-f', 'wav', out]);
  return out;
}

/** Imports the recording for listening and splits it into channel files through the native commands. */
export async function importAndSplit(invoke: Invoke, recording: string, bridgeOutput: () => string): Promise<SplitRecording> {
  const transcriptId = await invoke<string>('process_audio_files', {
    request: { files: [recording], metadata: { knownSpeakers: [] }, copySourceAudioToLibrary: false, skipTrmBackgroundSplit: true },
  });
  await invoke('split_audio_channels', { filePath: recording, transcriptId });
  // The split queues the channel peaks; the rows draw them once they are in.
  const deadline = Date.now() + 60_000;
  for (;;) {
    const transcript = await invoke<{ channelPeaksJson: string | null; channelFiles: string | null }>('get_transcript', { id: transcriptId });
    const peaks = transcript.channelPeaksJson ? Object.keys(JSON.parse(transcript.channelPeaksJson) as object) : [];
    const files = JSON.parse(transcript.channelFiles ?? '{}') as { channelPaths?: string[]; allMixPath?: string };
    if (peaks.length === 4 && files.channelPaths?.length === 4 && files.allMixPath) {
      return { transcriptId, recording, channelPaths: files.channelPaths, allMixPath: files.allMixPath };
    }
    if (Date.now() > deadline) throw new Error(`no split with channel peaks for ${recording}; bridge output:\n${bridgeOutput()}`);
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
}

/**
 * A second split of the same recording whose audio is stored as chunks of
 * `chunkSec` seconds: WAV chunks of the mix ("mix_chunk_N.wav") and of each
 * channel ("chN_chunk_N.wav"), recorded as audio chunk rows.
 */
export async function chunkedSplit(invoke: Invoke, recording: string, folder: string, chunkSec: number, seconds: number, bridgeOutput: () => string): Promise<SplitRecording> {
  const split = await importAndSplit(invoke, recording, bridgeOutput);
  const chunks: Record<string, unknown>[] = [];
  const sources: [number, string, string][] = [[-1, split.allMixPath, 'mix'], ...split.channelPaths.map((file, i): [number, string, string] => [i, file, `ch${i}`])];
  for (let chunkIndex = 0; chunkIndex * chunkSec < seconds; chunkIndex++) {
    const start = chunkIndex * chunkSec;
    const length = Math.min(chunkSec, seconds - start);
    for (const [channelIndex, source, prefix] of sources) {
      const filePath = path.join(folder, `${prefix}_chunk_${chunkIndex}.wav`);
      await ffmpegAsync(['-i', source, '-ss', String(start), '-t', String(length), '-ac', '1', '-c:a', 'pcm_s16le', filePath]);
      chunks.push({ channelIndex, chunkIndex, filePath, globalStartSec: start, globalEndSec: start + length, durationSec: length, sourceFile: source });
    }
  }
  await invoke('save_audio_chunks', { transcriptId: split.transcriptId, chunks });
  return split;
}
