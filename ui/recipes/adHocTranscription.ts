// Ad-hoc transcription of a file or a range, and the per-transcript store of
// requested ad-hoc steps.
//
// The store lives in the page's local storage. The page also offers each list
// to the native side (`get_adhoc_steps`, `update_adhoc_steps`), which has no
// such commands and refuses; a refusal is ignored. Appends of one transcript
// run one after another: each rewrites the whole list, so two at once would
// each write what they read and lose the other's record.
//
// A range is cut into a temporary WAV by the native side; the file holds
// court audio, so it is removed as soon as its transcription has settled.
import { deleteFile, extractAudioSegment, getAdhocSteps, getFileSize, updateAdhocSteps } from '../core/desktopCommands';
import { readAdHocStepList } from '../core/records';
import { randomBase36 } from './ids';
import type { WordJson } from './stepContract';

export interface AdHocStepRecord {
  id: string;
  transcriptId: string;
  title: string;
  description: string;
  status: string;
  createdAt: string;
  input: unknown;
  output: unknown;
  metadata: unknown;
}

export const adHocStepsKey = (transcriptId: string) => `kivaro.transcript_steps.${transcriptId}`;

const parsedList = (text: unknown) => readAdHocStepList(text) as AdHocStepRecord[] | null;

/** The transcript's records in creation order; the empty list on any failure. */
export async function getAdHocSteps(transcriptId: string): Promise<AdHocStepRecord[]> {
  try {
    const fromNative = parsedList(await getAdhocSteps(transcriptId));
    if (fromNative) return fromNative;
  } catch {
    // The native side keeps no ad-hoc steps; local storage holds them.
  }
  try {
    return parsedList(localStorage.getItem(adHocStepsKey(transcriptId))) ?? [];
  } catch {
    return [];
  }
}

const appending = new Map<string, Promise<unknown>>();

async function appendNow(
  transcriptId: string,
  fields: Pick<AdHocStepRecord, 'title' | 'description' | 'input' | 'output' | 'metadata'>,
): Promise<AdHocStepRecord> {
  const list = await getAdHocSteps(transcriptId);
  const record: AdHocStepRecord = {
    id: `adhoc_${Date.now()}_${randomBase36(5)}`,
    transcriptId,
    title: fields.title,
    description: fields.description,
    status: 'PENDING',
    createdAt: new Date().toISOString(),
    input: fields.input,
    output: fields.output,
    metadata: fields.metadata,
  };
  const stepsJson = JSON.stringify([...list, record]);
  // A full or unavailable storage rejects here, before anything is reported as queued.
  localStorage.setItem(adHocStepsKey(transcriptId), stepsJson);
  try {
    await updateAdhocSteps(transcriptId, stepsJson);
  } catch {
    // Refused: the native side keeps no ad-hoc steps.
  }
  return record;
}

/**
 * Appends a "PENDING" record to the transcript's list and resolves with it;
 * rejects when the list cannot be written. Starts only after every earlier
 * append of the same transcript has ended.
 */
export function appendAdHocStep(
  transcriptId: string,
  fields: Pick<AdHocStepRecord, 'title' | 'description' | 'input' | 'output' | 'metadata'>,
): Promise<AdHocStepRecord> {
  const before = appending.get(transcriptId) ?? Promise.resolve();
  const append = before.then(() => appendNow(transcriptId, fields));
  const settled = append.catch(() => {});
  appending.set(transcriptId, settled);
  void settled.then(() => {
    if (appending.get(transcriptId) === settled) appending.delete(transcriptId);
  });
  return append;
}

const fileNameOf = (path: string) => path.split(/[/\\]/).pop() || 'channel.wav';

/**
 * The words of one audio file, times relative to its start, from a single
 * WhisperX prediction. The prediction is not booked in any usage ledger.
 * Rejects with the error text of the size read or of the transcription.
 */
export async function transcribeAudioFile(path: string): Promise<WordJson[]> {
  // The step and its service code load only when first needed.
  const [{ WhisperXTranscriptionStep }, { createStepInput }] = await Promise.all([
    import('./steps/whisperxTranscription'),
    import('./stepContract'),
  ]);
  const reported = await getFileSize(path);
  const fileSize = Math.max(1, Number.isFinite(reported) ? reported : 0);
  const input = createStepInput(
    { filePath: path, fileName: fileNameOf(path), fileSize, format: 'wav', createdAt: new Date() },
    { executionId: `boost_${Date.now()}` },
  );
  const output = await new WhisperXTranscriptionStep().run(input);
  if (output.error) throw new Error(output.error);
  return Array.isArray(output.data) ? output.data : [];
}

/**
 * The words of the range [start, end] of an audio file, on the file's
 * timeline. An empty range (or one wholly before 0) gives no words and calls
 * nothing.
 */
export async function transcribeTimeRange(path: string, start: number, end: number): Promise<WordJson[]> {
  const from = Math.max(0, start);
  const to = Math.max(from, end);
  if (!(to > from)) return [];
  const segment = await extractAudioSegment(path, from, to);
  let words: WordJson[];
  try {
    words = await transcribeAudioFile(segment);
  } finally {
    await deleteFile(segment).catch((reason: unknown) => console.warn(`[adhoc-transcription] could not delete the range file ${segment}`, reason));
  }
  return words.map((word) => {
    const wordStart = typeof word.start === 'number' ? word.start : 0;
    const wordEnd = typeof word.end === 'number' ? word.end : wordStart;
    return { ...word, start: wordStart + from, end: wordEnd + from };
  });
}
