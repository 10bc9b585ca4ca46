// The import steps shared by the window-wide drop zone and the library page:
// the subtitle import, the channel-boost remix and the start of a
// transcription once a recording is imported.

import type { AudioProcessingRequest, CaseMetadata } from '../core/commandTypes';
import * as commands from '../core/desktopCommands';
import { failureText } from '../core/failureText';
import { cuesToWords, parseSrt, parseVtt, pathExtension } from '../transcript';
import type { AudioLocation, RecipeRunner } from '../recipes';

export type ImportAction = 'audio-only' | 'default-transcription' | 'import-with-subtitles' | 'open-with-kiv-data';

export interface ImportOptions {
  copySourceAudioToLibrary?: boolean;
  channelBoosts?: number[];
  audioPath?: string;
  subtitlePath?: string;
}

export const TRANSCRIPTION_UNAVAILABLE =
  'Transcription is not available yet: the recording was imported for listening only.';

export const BOOST_FAILED = 'Failed to apply channel volume boosts. Proceeding with original audio.';

/** The notice of an import that failed, with the command's own error text. */
export function importFailedText(reason: unknown): string {
  return `Import failed: ${failureText(reason)}`;
}

// The native reader takes the speaker names as a list although the shared type names them as text.
const emptyMetadata = () => ({ knownSpeakers: [] }) as unknown as CaseMetadata;

export function importRequest(files: string[], copySourceAudioToLibrary: boolean, skipTrmBackgroundSplit?: boolean): AudioProcessingRequest {
  const request: AudioProcessingRequest = { files, metadata: emptyMetadata(), copySourceAudioToLibrary };
  if (skipTrmBackgroundSplit) request.skipTrmBackgroundSplit = true;
  return request;
}

/** Makes a completed transcript from an audio file and its SRT or WebVTT file; rejects with the first error. */
export async function importAudioWithSubtitles(audioPath: string, subtitlePath: string): Promise<string> {
  const id = await commands.processAudioFiles({ files: [audioPath], metadata: emptyMetadata() } as AudioProcessingRequest);
  const text = await commands.readTextFile(subtitlePath);
  const cues = pathExtension(subtitlePath) === 'vtt' ? parseVtt(text) : parseSrt(text);
  const words = cuesToWords(cues);
  const fullText = words.map((w) => w.word).join(' ');
  await commands.updateTranscriptData(id, fullText, JSON.stringify(words), fullText);
  await commands.updateTranscriptWordCounts(id, words.length, words.length);
  await commands.updateTranscriptStatus(id, 'COMPLETED');
  return id;
}

/** Remixes the first path with the boosts when any differs from 1; on failure keeps the paths and reports it. */
export async function applyChannelBoosts(
  paths: string[],
  boosts: number[] | undefined,
  onFailure?: () => void,
): Promise<string[]> {
  if (!boosts || paths.length === 0 || boosts.every((factor) => factor === 1)) return paths;
  console.log('Applying channel boosts before transcription:', boosts);
  try {
    const remixed = await commands.remixWithChannelBoosts(paths[0], boosts);
    return [remixed, ...paths.slice(1)];
  } catch (error) {
    console.error('Channel boost remix failed:', error);
    onFailure?.();
    return paths;
  }
}

/**
 * Starts the transcription of an imported recording with the runner handed
 * in (`useRecipeRunner`). Without one the record stays "AUDIO_ONLY" (never
 * "PROCESSING" with nothing running) and `onUnavailable` says so. A settings
 * read that fails after the record was marked "PROCESSING" is recorded on the
 * transcript, so its row does not spin for ever.
 */
export async function startTranscription(
  transcriptId: string,
  inputs: AudioLocation[],
  onUnavailable: (message: string) => void,
  runner: RecipeRunner | null,
): Promise<void> {
  if (!runner) {
    onUnavailable(TRANSCRIPTION_UNAVAILABLE);
    return;
  }
  await commands.updateTranscriptStatus(transcriptId, 'PROCESSING');
  await commands.waitForPaint();
  let recipeId = 'default-transcription';
  try {
    const settings = await commands.getUserSettings();
    if (settings?.defaultRecipeId) recipeId = settings.defaultRecipeId;
  } catch (error) {
    const message = `Could not read the user settings to start the transcription: ${failureText(error)}`;
    console.error('Recipe execution failed:', error);
    await commands.updateTranscriptError(transcriptId, message).catch(() => {});
    await commands.updateTranscriptStatus(transcriptId, 'ERROR').catch(() => {});
    return;
  }
  void runner(recipeId, inputs, transcriptId).catch((error: unknown) => console.error('Recipe execution failed:', error));
}
