// Opening an audio file together with the `.kiv.json` data file beside it:
// the audio becomes a new transcript and the document's words, status and
// paragraphs are written onto it (a failure aborts), then its review data,
// step results, channel data, chunks and peaks (failures ignored).

import type { AudioChunkInsert, AudioProcessingRequest, CaseMetadata } from '../core/commandTypes';
import * as commands from '../core/desktopCommands';

export const NO_DATA_FILE = 'No .kiv.json file found next to this audio file';

type Json = Record<string, unknown>;

const isObject = (value: unknown): value is Json => typeof value === 'object' && value !== null && !Array.isArray(value);
const nonEmptyList = (value: unknown): value is unknown[] => Array.isArray(value) && value.length > 0;
const hasKeys = (value: unknown): value is Json => isObject(value) && Object.keys(value).length > 0;
const textOrNull = (value: unknown) => (typeof value === 'string' ? value : null);
const numberOrNull = (value: unknown) => (typeof value === 'number' ? value : null);

/**
 * The peaks to restore, when `min` is non-empty and `max` has its length.
 * `bins` and `duration` are the peaks record's own: the document's top-level
 * `duration` is the audio's length, which the peaks need not cover.
 */
export function restorablePeaks(peaks: unknown): { bins: number; duration: number; min: number[]; max: number[] } | null {
  if (!isObject(peaks)) return null;
  const { min, max } = peaks;
  if (!nonEmptyList(min) || !Array.isArray(max) || max.length !== min.length) return null;
  return {
    bins: typeof peaks.bins === 'number' ? peaks.bins : min.length,
    duration: typeof peaks.duration === 'number' ? peaks.duration : 0,
    min: min as number[],
    max: max as number[],
  };
}

/** The new transcript's identifier; rejects with the first failure of the import or of the first four writes. */
export async function openAudioWithDataFile(audioPath: string): Promise<string> {
  const text = await commands.readKivDataFile(audioPath);
  if (!text) throw new Error(NO_DATA_FILE);
  const parsed: unknown = JSON.parse(text);
  const doc: Json = isObject(parsed) ? parsed : {};
  const words: unknown[] = Array.isArray(doc.words) ? doc.words : [];
  const paragraphs: unknown[] = Array.isArray(doc.paragraphs) ? doc.paragraphs : [];

  // The native reader takes the speaker names as a list although the shared type names them as text.
  const request = { files: [audioPath], metadata: { knownSpeakers: [] } as unknown as CaseMetadata } as AudioProcessingRequest;
  const id = await commands.processAudioFiles(request);

  const fullText = words.map((w) => (isObject(w) ? w.word : undefined)).join(' ');
  await commands.updateTranscriptData(id, fullText, JSON.stringify(words), fullText);
  await commands.updateTranscriptWordCounts(id, words.length, words.length);
  await commands.updateTranscriptStatus(id, typeof doc.status === 'string' ? doc.status : 'COMPLETED');
  if (paragraphs.length > 0) await commands.updateTranscriptParagraphs(id, JSON.stringify(paragraphs));

  const optional: Array<() => Promise<unknown> | undefined> = [
    () =>
      commands.updateTranscriptReviewMetadata(id, {
        scheduledStartAt: textOrNull(doc.scheduledStartAt),
        selectionHistoryJson: nonEmptyList(doc.selectionHistory) ? JSON.stringify(doc.selectionHistory) : null,
        checkpointsJson: nonEmptyList(doc.checkpoints) ? JSON.stringify(doc.checkpoints) : null,
        reviewerStatus: textOrNull(doc.reviewerStatus),
        progressPercent: numberOrNull(doc.progressPercent),
      }),
    () => (nonEmptyList(doc.stepResults) ? commands.updateTranscriptStepResults(id, JSON.stringify(doc.stepResults)) : undefined),
    () => (hasKeys(doc.channelFiles) ? commands.updateTranscriptChannelFiles(id, JSON.stringify(doc.channelFiles)) : undefined),
    () =>
      hasKeys(doc.activityAnalysis) ? commands.updateTranscriptActivityAnalysis(id, JSON.stringify(doc.activityAnalysis)) : undefined,
    () => (nonEmptyList(doc.audioChunks) ? commands.saveAudioChunks(id, doc.audioChunks as AudioChunkInsert[]) : undefined),
    () => {
      const peaks = restorablePeaks(doc.waveformPeaks);
      return peaks ? commands.saveWaveformPeaks(id, peaks) : undefined;
    },
    () => (hasKeys(doc.channelPeaks) ? commands.updateTranscriptChannelPeaks(id, JSON.stringify(doc.channelPeaks)) : undefined),
  ];
  for (const write of optional) {
    try {
      await write();
    } catch {
      // These carry what the transcript can live without; the words are stored.
    }
  }
  return id;
}
