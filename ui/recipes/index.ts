export {
  computePipelineProgress,
  describeTrmChannels,
  isTerminalStatus,
  PIPELINE_PHASES,
  PIPELINE_STEP_LABELS,
  pipelineChangeKey,
  pipelinePhaseForStatus,
  pipelineRunSummary,
  pipelineStepLabel,
  type PipelinePhase,
  type PipelineProgress,
  type PipelineRecord,
} from './pipelineProgress';
export { type AudioLocation, type RecipeRunner, RecipeRunnerProvider, useRecipeRunner } from './recipeRunner';
export {
  type ChannelPeaksSidecar,
  ChannelPeaksSidecarSchema,
  type KivTranscriptDocument,
  KivTranscriptDocumentSchema,
  type WaveformPeaksSidecar,
  WaveformPeaksSidecarSchema,
} from './kivDocumentSchemas';
