// The three recipes built into the page. The default recipe shares the very
// step objects of the standard one, so both run the same pipeline; the
// full-context recipe leaves out the volume analysis and the channel-based
// speakers, so its words keep the diarisation's labels.

import type { Recipe } from './recipeGraph';
import type { RecipeStep } from './stepContract';
import { ChunkManifestToChannelSplitAdapter, MultiTrmChannelChunkerStep } from './steps/channelChunker';
import { ChannelBasedSpeakerAssignmentStep } from './steps/channelSpeakers';
import { ChannelVolumeAnalysisStep } from './steps/channelVolume';
import {
  ActivityToAudioLocationAdapter,
  ActivityToAudioLocationFullAdapter,
  ChannelSplitToAudioLocationAdapter,
  ChannelSplitToAudioLocationFullAdapter,
} from './steps/locationAdapters';
import { SaveTranscriptStep } from './steps/saveTranscript';
import { WhisperXTranscriptionChunkedStep } from './steps/whisperxChunked';
import { AudioActivityScannerStep, SpeakerSummaryStep } from './steps/wordSteps';

export const STANDARD_RECIPE_ID = 'standard-transcription';
export const DEFAULT_RECIPE_ID = 'default-transcription';
export const FULL_CONTEXT_RECIPE_ID = 'full-context-transcription';

const CHUNK_SECONDS = 900;
const CHUNK_CONCURRENCY = 2;

function chunkedTranscription(after: string): RecipeStep {
  const step = new WhisperXTranscriptionChunkedStep({ segmentSeconds: CHUNK_SECONDS, concurrency: CHUNK_CONCURRENCY });
  step.dependsOn = [after];
  return step;
}

const standardSteps: RecipeStep[] = [
  new MultiTrmChannelChunkerStep(),
  new ChunkManifestToChannelSplitAdapter(),
  new ChannelVolumeAnalysisStep(),
  new ChannelSplitToAudioLocationAdapter(),
  new AudioActivityScannerStep(),
  new ActivityToAudioLocationAdapter(),
  chunkedTranscription('activity-to-audio-location-adapter'),
  new SpeakerSummaryStep(),
  new ChannelBasedSpeakerAssignmentStep(),
  new SaveTranscriptStep(),
];

export const standardTranscriptionRecipe: Recipe = {
  id: STANDARD_RECIPE_ID,
  name: 'Standard Transcription Pipeline',
  description: 'Full pipeline with channel splitting and activity scanning',
  inputType: 'AudioLocationArray',
  outputType: 'WordJsonArray',
  costEstimate: 0.015,
  executionTimeout: 1_800_000,
  steps: standardSteps,
};

export const defaultTranscriptionRecipe: Recipe = {
  id: DEFAULT_RECIPE_ID,
  name: 'Default Full-Feature Transcription Pipeline',
  description: 'Default full-feature transcription pipeline with channel analysis, activity scan, speaker summary, and save',
  inputType: 'AudioLocationArray',
  outputType: 'WordJsonArray',
  costEstimate: 0.015,
  executionTimeout: 1_800_000,
  steps: standardSteps,
};

export const fullContextTranscriptionRecipe: Recipe = {
  id: FULL_CONTEXT_RECIPE_ID,
  name: 'Full Context Transcription Pipeline',
  // The hyphen in "4‑channel" is U+2011, so the phrase never breaks across lines.
  description: '4\u2011channel split, activity scan, chunked WhisperX, and speaker summaries for the full picture',
  inputType: 'AudioLocationArray',
  outputType: 'WordJsonArray',
  costEstimate: 0.02,
  executionTimeout: 2_700_000,
  steps: [
    new MultiTrmChannelChunkerStep(),
    new ChunkManifestToChannelSplitAdapter(),
    new ChannelSplitToAudioLocationFullAdapter(),
    new AudioActivityScannerStep(),
    new ActivityToAudioLocationFullAdapter(),
    chunkedTranscription('activity-to-audio-location-full'),
    new SpeakerSummaryStep(),
    new SaveTranscriptStep(),
  ],
};

/** In the order the runner registers them. */
export const BUILT_IN_RECIPES: readonly Recipe[] = [defaultTranscriptionRecipe, standardTranscriptionRecipe, fullContextTranscriptionRecipe];
