// Local steps around the words: the speaker summary the editor reads its
// speaker names from, and the places of an activity scan and of a spelling
// and place-name check, which hand back empty results.

import { ffprobeAudio } from '../../core/desktopCommands';
import { failureText } from '../../core/failureText';
import {
  type ActivityAnalysisOutput,
  createStepOutput,
  type RecipeStep,
  type StepDataType,
  type StepInput,
  type StepOutput,
  type WordJson,
} from '../stepContract';
import { groupWordsBySpeaker, type HumanReadableTranscript, renderTranscriptForLLM } from '../stepHelpers';
import { isPlainObject } from '../usage';
import { probeDurationSec, STEP_COLORS } from './stepSupport';

export const SCAN_LIMIT_SEC = 600;
const SPELLING_EXCERPT_WORDS = 200;

const wordsOf = (data: unknown): WordJson[] => (Array.isArray(data) ? (data as WordJson[]) : []);

export interface SpeakerStats {
  segmentCount: number;
  wordCount: number;
  speakingSeconds: number;
}

/** Distinct non-empty speakers in order of first appearance. */
export const speakersInOrder = (labels: ReadonlyArray<string | undefined>): string[] => [
  ...new Set(labels.filter((label): label is string => typeof label === 'string' && label !== '')),
];

const unchangedLog = (stepName: string, wordCount: number, speakerCount: number) => ({
  stepName,
  inputWordCount: wordCount,
  outputWordCount: wordCount,
  inputSpeakerCount: speakerCount,
  outputSpeakerCount: speakerCount,
  wordLevelModified: false,
  renderedModified: false,
});

export class SpeakerSummaryStep implements RecipeStep {
  id = 'speaker-summary';
  name = 'Speaker Summary';
  inputType: StepDataType = 'WordJsonArray';
  outputType: StepDataType = 'WordJsonArray';
  dependsOn?: string[];
  ui = { label: 'Speaker Summary', colorClass: STEP_COLORS.analysis };

  async run(input: StepInput): Promise<StepOutput<WordJson[]>> {
    const startedAt = Date.now();
    const words = wordsOf(input.data);
    const base = { stepId: this.id, executionId: input.executionId };
    try {
      const segments = groupWordsBySpeaker(words);
      const speakerList = speakersInOrder(segments.map((segment) => segment.speaker));
      const humanReadableTranscript: HumanReadableTranscript = {
        segments,
        renderedText: renderTranscriptForLLM(segments),
        speakerList,
        totalDuration: words.length === 0 ? 0 : Math.max(0, words[words.length - 1].end - words[0].start),
        totalWords: words.length,
      };
      const perSpeakerStats: Record<string, SpeakerStats> = {};
      for (const segment of segments) {
        const stats = (perSpeakerStats[segment.speaker || 'UNKNOWN'] ??= { segmentCount: 0, wordCount: 0, speakingSeconds: 0 });
        stats.segmentCount += 1;
        stats.wordCount += segment.wordCount;
        stats.speakingSeconds += Math.max(0, segment.end - segment.start);
      }
      return createStepOutput(words, {
        ...base,
        processingTime: Date.now() - startedAt,
        metadata: { speakerSummary: { humanReadableTranscript, perSpeakerStats } },
        processingLog: unchangedLog(this.name, words.length, speakerList.length),
      });
    } catch (error) {
      return createStepOutput(words, { ...base, processingTime: Date.now() - startedAt, error: String(error) });
    }
  }
}

export class AudioActivityScannerStep implements RecipeStep {
  id = 'audio-activity-scanner';
  name = 'Audio Activity Scanner';
  inputType: StepDataType = 'AudioLocation';
  outputType: StepDataType = 'ActivityAnalysisOutput';
  dependsOn?: string[];
  ui = { label: 'Activity Scan', colorClass: STEP_COLORS.analysis };

  async run(input: StepInput): Promise<StepOutput<ActivityAnalysisOutput>> {
    const startedAt = Date.now();
    const location = isPlainObject(input.data) ? input.data : {};
    const base = { stepId: this.id, executionId: input.executionId };
    try {
      const probe = await ffprobeAudio(typeof location.filePath === 'string' ? location.filePath : '');
      const duration = probeDurationSec(probe);
      const analysis: ActivityAnalysisOutput = {
        firstSpeechStart: 0,
        recordingStartTime: new Date().toISOString(),
        activityIntervals: [],
        silencePeriods: [],
      };
      return createStepOutput(analysis, {
        ...base,
        processingTime: Date.now() - startedAt,
        metadata: { duration, scanDuration: Math.min(duration, SCAN_LIMIT_SEC), probe, inputFile: location.fileName },
      });
    } catch (error) {
      return createStepOutput<ActivityAnalysisOutput>(
        { firstSpeechStart: 0, activityIntervals: [], silencePeriods: [] },
        { ...base, processingTime: Date.now() - startedAt, error: failureText(error) },
      );
    }
  }
}

/** The case facts of a spelling check request, from `flsMetadata` (else `caseMetadata`) of the run. */
function spellingCaseFacts(runMetadata: Record<string, unknown> | undefined): Record<string, unknown> | undefined {
  const facts = runMetadata?.flsMetadata ?? runMetadata?.caseMetadata;
  if (!isPlainObject(facts)) return undefined;
  return {
    caseNumber: facts.case_number ?? facts.caseNumber,
    matter: facts.matter,
    location: facts.location,
    judge: facts.judge ?? facts.magistrate,
    prosecutor: facts.prosecutor,
    defendant: facts.defendant,
  };
}

export class SpellingLocationCheckStep implements RecipeStep {
  id = 'spelling-location-check';
  name = 'Spelling & Location Check';
  inputType: StepDataType = 'WordJsonArray';
  outputType: StepDataType = 'WordJsonArray';
  dependsOn?: string[];
  costEstimate = 0.002;
  ui = { label: 'Spelling & Location', colorClass: STEP_COLORS.analysis };

  async run(input: StepInput): Promise<StepOutput<WordJson[]>> {
    const words = wordsOf(input.data);
    const caseMetadata = spellingCaseFacts(input.metadata);
    const request = {
      transcriptExcerpt: words
        .slice(0, SPELLING_EXCERPT_WORDS)
        .map((word) => word.word)
        .join(' '),
      ...(caseMetadata ? { caseMetadata } : {}),
      focus: 'all',
    };
    return createStepOutput(words, {
      stepId: this.id,
      executionId: input.executionId,
      processingTime: 0,
      metadata: { spellingLocationCheck: { request, suggestions: [], appliedCount: 0 } },
      processingLog: unchangedLog(this.name, words.length, 0),
    });
  }
}
