// The last step of a transcription: the final words go to the transcript,
// through the run's metadata sink when there is one, else by the step's own
// writes in the order the record expects them.

import {
  updateTranscriptData,
  updateTranscriptMatchPercent,
  updateTranscriptStatus,
  updateTranscriptWordCounts,
} from '../../core/desktopCommands';
import { createStepOutput, type EmitMetadata, KIV_EMIT_METADATA_KEY, type RecipeStep, type StepDataType, type StepInput, type StepOutput, type WordJson } from '../stepContract';
import { STEP_COLORS } from './stepSupport';
import { speakersInOrder } from './wordSteps';

export const TRANSCRIPTION_COMPLETED_MILESTONE = 'transcription.completed';

export class SaveTranscriptStep implements RecipeStep {
  id = 'save-transcript';
  name = 'Save Transcript';
  inputType: StepDataType = 'WordJsonArray';
  outputType: StepDataType = 'WordJsonArray';
  dependsOn?: string[];
  ui = { label: 'Save', colorClass: STEP_COLORS.save };

  async run(input: StepInput): Promise<StepOutput<WordJson[]>> {
    const startedAt = Date.now();
    const words = Array.isArray(input.data) ? (input.data as WordJson[]) : [];
    const base = { stepId: this.id, executionId: input.executionId };
    const id = input.executionId;
    if (!id) return createStepOutput(words, { ...base, error: 'Error: executionId required' });

    try {
      const emit = input.metadata?.[KIV_EMIT_METADATA_KEY];
      if (typeof emit === 'function') {
        const emitEvent = emit as EmitMetadata;
        emitEvent({ kind: 'transcript.words', value: words });
        emitEvent({ kind: 'timing.milestone', value: { name: TRANSCRIPTION_COMPLETED_MILESTONE, at: Date.now(), deltaFromCreatedMs: 0 } });
      } else {
        const text = words.map((word) => word.word).join(' ');
        await updateTranscriptData(id, text, JSON.stringify(words), text);
        await updateTranscriptMatchPercent(id, String(words.length));
        await updateTranscriptStatus(id, 'COMPLETED');
        await updateTranscriptWordCounts(id, words.length, words.length);
      }
      const speakerCount = speakersInOrder(words.map((word) => word.speaker)).length;
      return createStepOutput(words, {
        ...base,
        processingTime: Date.now() - startedAt,
        metadata: { wordCount: words.length, speakerCount },
        processingLog: {
          inputWordCount: words.length,
          outputWordCount: words.length,
          inputSpeakerCount: speakerCount,
          outputSpeakerCount: speakerCount,
          wordLevelModified: false,
          renderedModified: false,
        },
      });
    } catch (error) {
      return createStepOutput(words, { ...base, processingTime: Date.now() - startedAt, error: String(error) });
    }
  }
}
