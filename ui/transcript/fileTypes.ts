// Everything the page decides about a file from its path alone: its audio
// type, whether it is a four-channel court recording, which files of a
// selection are audio or subtitles and which belong together, and recipe advice.

import type { Transcript } from '../core/commandTypes';
import { readChannelFiles } from '../core/records';
import { fileNameOf } from './paths';

export interface AudioFileTypeInfo {
  extension: string;
  isTRM: boolean;
  canPlayDirectly: boolean;
  needsConversionForAPI: boolean;
  mimeType: string;
  isMultiChannel?: boolean;
}

export interface AudioSubtitlePair {
  audioPath: string;
  subtitlePath: string;
}

export interface RecipePolicy {
  format: string;
  isMultiChannel: boolean;
  recommendedRecipes: string[];
  tip?: string;
  issues?: string[];
}

export const audioImportExtensions: readonly string[] = ['trm', 'mp3', 'm4a', 'wav'];

/** Text after the last "." lower-cased; a folder with a dot can leak in (a/b.c/file gives "c/file"), matching nothing. */
export function pathExtension(path: string | null | undefined): string {
  if (!path) return '';
  const dot = path.lastIndexOf('.');
  return (dot < 0 ? path : path.slice(dot + 1)).toLowerCase();
}

const KNOWN_TYPES: Record<string, Omit<AudioFileTypeInfo, 'extension'>> = {
  trm: { isTRM: true, canPlayDirectly: true, needsConversionForAPI: true, mimeType: 'audio/aac', isMultiChannel: true },
  mp3: { isTRM: false, canPlayDirectly: true, needsConversionForAPI: false, mimeType: 'audio/mpeg' },
  m4a: { isTRM: false, canPlayDirectly: true, needsConversionForAPI: true, mimeType: 'audio/mp4' },
  wav: { isTRM: false, canPlayDirectly: true, needsConversionForAPI: true, mimeType: 'audio/wav' },
  aac: { isTRM: false, canPlayDirectly: true, needsConversionForAPI: true, mimeType: 'audio/aac' },
};

export function getAudioFileTypeInfo(path: string | null | undefined): AudioFileTypeInfo {
  if (!path) return { extension: '', isTRM: false, canPlayDirectly: false, needsConversionForAPI: false, mimeType: 'audio/*' };
  const extension = pathExtension(path);
  const known = Object.hasOwn(KNOWN_TYPES, extension) ? KNOWN_TYPES[extension] : undefined;
  if (known) return { extension, ...known };
  return { extension, isTRM: false, canPlayDirectly: false, needsConversionForAPI: true, mimeType: 'audio/*' };
}

const TRM_SUFFIX = /\.trm$/i;

/** The one rule for a four-channel court recording: the path ends in ".trm", in any case. */
export function isTrmPath(path: string | null | undefined): boolean {
  return !!path && TRM_SUFFIX.test(path);
}

const inTrmSplitFolder = (value: unknown) =>
  typeof value === 'string' && value !== '' && (value.includes('/trm_split/') || value.includes('\\trm_split\\'));

export function isTrmTranscript(transcript: Partial<Transcript> | null | undefined): boolean {
  if (!transcript) return false;
  if (isTrmPath(transcript.filename) || isTrmPath(transcript.fileUrl) || isTrmPath(transcript.sourceFilePath)) return true;
  const files = readChannelFiles(transcript.channelFiles);
  if (!files) return false;
  return inTrmSplitFolder(files.allMixPath) || (files.channelPaths ?? []).some(inTrmSplitFolder);
}

export function describeAudioFileType(path: string | null | undefined): string {
  const info = getAudioFileTypeInfo(path);
  if (info.isTRM) {
    return 'TRM file detected. Can play directly in browser (4-channel AAC). Will auto-convert to MP3 when sending to external APIs.';
  }
  if (info.canPlayDirectly && !info.needsConversionForAPI) return 'Ready to play. No conversion needed.';
  if (info.canPlayDirectly) return 'Can play directly in browser. Will convert to MP3 for external APIs.';
  return 'May need conversion for playback or API use.';
}

export function filterAudioPaths(paths: readonly string[]): string[] {
  return paths.filter((path) => audioImportExtensions.includes(pathExtension(path)));
}

export function isSubtitlePath(path: string | null | undefined): boolean {
  if (!path) return false;
  const extension = pathExtension(path);
  return extension === 'srt' || extension === 'vtt';
}

export function baseNameWithoutExtension(path: string): string {
  const segment = fileNameOf(path) || path;
  const dot = segment.lastIndexOf('.');
  return dot > 0 ? segment.slice(0, dot) : segment;
}

export function findAudioSubtitlePair(paths: readonly string[]): AudioSubtitlePair | null {
  const audio = filterAudioPaths(paths);
  const subtitles = paths.filter(isSubtitlePath);
  if (audio.length === 0 || subtitles.length === 0) return null;
  for (const audioPath of audio) {
    const base = baseNameWithoutExtension(audioPath);
    const subtitlePath = subtitles.find((candidate) => baseNameWithoutExtension(candidate) === base);
    if (subtitlePath) return { audioPath, subtitlePath };
  }
  return null;
}

const GENERAL_RECIPES = ['standard-transcription', 'default-transcription'];

export function recipePolicyForPath(path: string | null | undefined): RecipePolicy | null {
  if (!path) return null;
  const extension = pathExtension(path);
  if (extension === 'trm') {
    return {
      format: 'trm',
      isMultiChannel: true,
      recommendedRecipes: ['standard-transcription', 'full-context-transcription'],
      tip: 'TRM detected (4-channel). For per-channel control and best transcriptions, use Standard or Full Context.',
      issues: ['4 channels; split for per-channel control and transcription'],
    };
  }
  return { format: extension || 'unknown', isMultiChannel: false, recommendedRecipes: [...GENERAL_RECIPES] };
}

export function recipePolicyForFiles(paths: readonly string[]) {
  const infos = paths.map(getAudioFileTypeInfo);
  const firstTrm = paths.find(isTrmPath);
  const hasTrm = firstTrm !== undefined;
  const chosen = firstTrm ?? paths[0];
  return { infos, hasTrm, policy: chosen === undefined ? null : recipePolicyForPath(chosen) };
}
