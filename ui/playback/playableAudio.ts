// Which file of a transcript the page plays (the main source or one
// channel), and the URL that plays it. Every failure is logged and ends in
// null, so a player simply shows no audio.

import type { Transcript } from '../core/commandTypes';
import { readChannelFiles } from '../core/records';
import { isTrmPath, withoutFileScheme } from '../transcript';
import { filePathToBlobUrl, filePathToUrl } from './audioUrl';

export interface PlayableAudioOptions {
  /** Ask for this channel's file instead of the main source. */
  channelIndex?: number;
  /** A path the caller wants played. */
  preferredPath?: string;
}

/** Ends in an extension the web view decodes itself, maybe followed by a query. */
export function isBrowserDecodable(path: string): boolean {
  return /\.(mp3|m4a|wav|aac|ogg|flac|webm)(\?.*)?$/i.test(path);
}

/**
 * A chunk in one of the temporary chunk folders of the audio tools, which the
 * system may have emptied since; a chunk under the transcript's own folder is not.
 */
export function isStaleTempChunkPath(path: string): boolean {
  const slashed = path.replaceAll('\\', '/');
  if (!slashed.includes('kiv_chunks_')) return false;
  return (
    slashed.includes('/var/folders/') ||
    slashed.includes('/tmp/') ||
    /(^|\/)windows\/temp\//i.test(slashed) ||
    /(^|\/)local\/temp\//i.test(slashed)
  );
}

interface TranscriptChannelFiles {
  /** Present when the channel files hold a text, an empty one included. */
  allMixPath: string | undefined;
  channelPaths: string[];
}

function channelFilesOf(transcript: Partial<Transcript>): TranscriptChannelFiles {
  const files = readChannelFiles(transcript.channelFiles);
  return { allMixPath: files?.allMixPath, channelPaths: files?.channelPaths ?? [] };
}

const nonEmpty = (value: unknown): string | undefined => (typeof value === 'string' && value !== '' ? value : undefined);

/** The mix when the channel files name one (even empty), else the record's file URL. */
const mainSource = (transcript: Partial<Transcript>, { allMixPath }: TranscriptChannelFiles) =>
  allMixPath ?? nonEmpty(transcript.fileUrl);

function chosenPath(transcript: Partial<Transcript>, files: TranscriptChannelFiles, options: PlayableAudioOptions): string | undefined {
  const { channelIndex, preferredPath } = options;
  const preferred = typeof preferredPath === 'string' && preferredPath.trim() !== '' ? preferredPath : undefined;
  if (preferred !== undefined) {
    if (channelIndex === undefined && isStaleTempChunkPath(withoutFileScheme(preferred).trim())) {
      console.warn('[kiv:fe] getPlayableAudioUrl main: ignoring stale temp mix-chunk path; use allMixPath / fileUrl');
      return mainSource(transcript, files);
    }
    return preferred;
  }
  if (channelIndex !== undefined) {
    const channelPath = nonEmpty(files.channelPaths[channelIndex]);
    if (channelPath !== undefined) return channelPath;
  }
  return mainSource(transcript, files);
}

// A four-channel recording plays through its first channel file the web view
// can decode, once the split has made one.
function browserPlayableMain(path: string, { channelPaths }: TranscriptChannelFiles): string {
  if (!isTrmPath(withoutFileScheme(path).trim()) || channelPaths.length === 0) return path;
  const decodable = channelPaths.find(isBrowserDecodable);
  if (decodable !== undefined) {
    console.info('[kiv:fe] getPlayableAudioUrl main: TRM → first browser-decodable channel file', decodable);
    return decodable;
  }
  console.warn('[kiv:fe] getPlayableAudioUrl main: TRM but no mp3/wav/m4a channelPaths yet — HTML audio may fail until split completes');
  return path;
}

/** A URL that plays the transcript's main source or one channel's file, or null when there is none. */
export async function getPlayableAudioUrl(
  transcript: Partial<Transcript>,
  options: PlayableAudioOptions = {},
): Promise<string | null> {
  const label = options.channelIndex === undefined ? 'main' : `channel ${options.channelIndex}`;
  const files = channelFilesOf(transcript);
  let chosen = chosenPath(transcript, files, options);
  if (chosen !== undefined && options.channelIndex === undefined) chosen = browserPlayableMain(chosen, files);
  if (!chosen) {
    console.warn(`[kiv:fe] getPlayableAudioUrl no path ${label}`, transcript);
    return null;
  }
  const source = withoutFileScheme(chosen).trim();
  console.info(`[kiv:fe] getPlayableAudioUrl ${label} path=${source}`);
  try {
    const url = await filePathToUrl(source);
    if (url) {
      console.info(`[kiv:fe] getPlayableAudioUrl ${label} strategy=http ok`);
      return url;
    }
  } catch (error) {
    console.warn(`[kiv:fe] getPlayableAudioUrl ${label} filePathToUrl failed`, error);
  }
  try {
    const url = await filePathToBlobUrl(source);
    if (url) {
      console.info(`[kiv:fe] getPlayableAudioUrl ${label} strategy=blob ok`);
      return url;
    }
  } catch (error) {
    console.warn(`[kiv:fe] getPlayableAudioUrl ${label} filePathToBlobUrl failed`, error);
  }
  console.warn(`[kiv:fe] getPlayableAudioUrl ${label} all strategies failed path=${source}`);
  return null;
}
