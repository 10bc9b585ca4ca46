// WhisperX transcription of one audio file with one prediction. The file is
// copied into the uploads folder and the copy uploaded; the copy is court
// audio in a shared temporary folder, so it is deleted as soon as the upload
// has answered, whatever the answer.

import { copyFileToUploads, deleteFile, getUserSettings, uploadFileToReplicate } from '../../core/desktopCommands';
import { failureText } from '../../core/failureText';
import { randomUuid } from '../ids';
import { summarizeReplicateUsage } from '../pricing';
import { createStepOutput, type RecipeStep, type StepDataType, type StepInput, type StepOutput, type WordJson } from '../stepContract';
import { isPlainObject } from '../usage';
import { usageTraceLog } from '../usageTrace';
import { whisperxModelVersion } from '../whisperxConfig';
import { finiteNumber, nonEmptyText, STEP_COLORS, stepLog } from './stepSupport';
import {
  asrUsageRow,
  channelIndexOf,
  createPredictionWithRetry,
  pollPredictionToEnd,
  requireReplicateToken,
  sortedByStart,
  WHISPERX_FIXED_INPUT,
  whisperxSegmentsToWords,
} from './whisperxService';

export const WHISPERX_COST_PER_AUDIO_MINUTE = 0.01;
export const SINGLE_FILE_POLL_MS = 3000;

const CASE_PROMPT_OPENING = "You're a transcriptionist for Australian Courts, verbatim required.";

/** The case facts of the input location: `flsMetadata`, else `caseMetadata`. */
export function caseFactsOf(location: unknown): Record<string, unknown> | undefined {
  const metadata = isPlainObject(location) && isPlainObject(location.metadata) ? location.metadata : undefined;
  const facts = metadata?.flsMetadata ?? metadata?.caseMetadata;
  return isPlainObject(facts) ? facts : undefined;
}

/** The prompt a transcriptionist would be given; logged only, the prediction gets an empty prompt. */
export function casePrompt(facts: Record<string, unknown> | undefined): string {
  const pieces = [CASE_PROMPT_OPENING];
  if (facts) {
    const labelled: Array<[string, unknown]> = [
      ['Case: ', facts.case_number],
      ['Defendant: ', facts.defendant],
      ['Judge: ', facts.judge],
      ['Prosecutor: ', facts.prosecutor],
      ['Matter: ', facts.matter],
    ];
    for (const [label, value] of labelled) if (value !== undefined && value !== null && value !== '') pieces.push(`${label}${String(value)}`);
  }
  return `${pieces.join('. ')}.`;
}

/** The run's `executionId` when it is a non-empty text, else the location's `metadata.transcriptId`, else "unknown". */
function transcriptIdOf(input: StepInput): string {
  if (nonEmptyText(input.executionId)) return input.executionId;
  const metadata = isPlainObject(input.data) && isPlainObject(input.data.metadata) ? input.data.metadata : undefined;
  return nonEmptyText(metadata?.transcriptId) ? metadata.transcriptId : 'unknown';
}

export class WhisperXTranscriptionStep implements RecipeStep {
  id = 'whisperx-transcription';
  name = 'WhisperX Transcription';
  inputType: StepDataType = 'AudioLocation';
  outputType: StepDataType = 'WordJsonArray';
  dependsOn?: string[];
  costEstimate = WHISPERX_COST_PER_AUDIO_MINUTE;
  ui = { label: 'Transcribe', colorClass: STEP_COLORS.transcription };

  async run(input: StepInput): Promise<StepOutput<WordJson[]>> {
    const startedAt = Date.now();
    const log = stepLog(`[${this.name}]`);
    const location = isPlainObject(input.data) ? input.data : {};
    const filePath = typeof location.filePath === 'string' ? location.filePath : '';
    const inputFile = location.fileName;
    const base = { stepId: this.id, executionId: input.executionId };
    try {
      const localPath = await copyFileToUploads(filePath);
      let audioUrl: string;
      try {
        audioUrl = await uploadFileToReplicate(localPath);
      } finally {
        await discardUploadCopy(localPath, log);
      }

      const settings = await getUserSettings();
      requireReplicateToken(settings);
      log.info('Creating prediction with body', {
        version: whisperxModelVersion(),
        input: { audio_file: audioUrl, initial_prompt: '', ...WHISPERX_FIXED_INPUT },
        casePrompt: casePrompt(caseFactsOf(location)),
      });
      const created = await createPredictionWithRetry(audioUrl, settings, log);
      const final = await pollPredictionToEnd(created, SINGLE_FILE_POLL_MS);
      const words = sortedByStart(whisperxSegmentsToWords(final.output, { offset: 0, channelIndex: channelIndexOf(location), missingEndAt: 'segmentStart' }));

      const transcriptId = transcriptIdOf(input);
      const row = asrUsageRow({
        id: randomUuid(),
        transcriptId,
        executionId: input.executionId || null,
        stepId: this.id,
        created,
        final,
        audioSecondsBilled: finiteNumber(location.duration) ? location.duration : null,
        costPerAudioMinute: WHISPERX_COST_PER_AUDIO_MINUTE,
      });
      usageTraceLog(
        'whisperx_step',
        'prediction succeeded — aiUsage attached to step metadata',
        { predictionId: created.id, costUsd: row.costUsd, usageSummary: summarizeReplicateUsage(final.usage), wordCount: words.length },
        { transcriptId, stepId: this.id, predictionId: created.id },
      );
      return createStepOutput(words, {
        ...base,
        processingTime: Date.now() - startedAt,
        cost: WHISPERX_COST_PER_AUDIO_MINUTE,
        metadata: { inputFile, wordCount: words.length, localPath, audioUrl, predictionId: created.id, aiUsage: row },
      });
    } catch (error) {
      return createStepOutput([], {
        ...base,
        processingTime: Date.now() - startedAt,
        error: failureText(error),
        metadata: { inputFile, failed: true, localPath: filePath },
      });
    }
  }
}

async function discardUploadCopy(path: string, log: ReturnType<typeof stepLog>): Promise<void> {
  try {
    await deleteFile(path);
  } catch (error) {
    log.warn(`could not delete the upload copy ${path}`, failureText(error));
  }
}
