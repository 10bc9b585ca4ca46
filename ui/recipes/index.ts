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
export { type RecipeRunner, RecipeRunnerProvider, useRecipeRunner } from './recipeRunner';
export { RecipesPage } from './RecipesPage';
export { RecipeBuilder, type RecipeBuilderProps } from './RecipeBuilder';
export { TimingRunPanel } from './TimingRunPanel';
export { lastProvenance, runTelemetry, TIMING_STREAM_LENGTH, type RunTelemetry, type TelemetryRecord, type TelemetryStep } from './runTelemetry';
export {
  currentDefaultRecipeId,
  defaultRecipeRows,
  fullContextRecipeEntry,
  recipeTemplates,
  searchPalette,
  withFullContextEntry,
  type RecipeTemplate,
} from './recipeTemplates';

// Step contract and records
export {
  ActivityAnalysisOutputSchema,
  ActivityIntervalSchema,
  AUDIO_FORMATS,
  AudioLocationSchema,
  ChannelChunkManifestSchema,
  ChannelSplitOutputSchema,
  createStepInput,
  createStepOutput,
  KIV_EMIT_METADATA_KEY,
  KivStepResultSchema,
  METADATA_EVENT_KINDS,
  SilencePeriodSchema,
  STEP_DATA_TYPES,
  StepDataTypeSchema,
  toWordJsonRuntime,
  WordJsonArraySchema,
  WordJsonSchema,
  type ActivityAnalysisOutput,
  type AudioLocation,
  type ChannelChunkManifest,
  type ChannelSplitOutput,
  type EmitMetadata,
  type MetadataEvent,
  type MetadataEventContext,
  type MetadataEventKind,
  type MetadataSink,
  type RecipeStep,
  type StepDataType,
  type StepExecutionResult,
  type StepInput,
  type StepInputOptions,
  type StepMetadata,
  type StepOutput,
  type StepOutputOptions,
  type WordJson,
  type WordJsonRuntime,
} from './stepContract';
export {
  argmaxWithGap,
  groupWordsBySpeaker,
  HumanReadableTranscriptSchema,
  inferAudioFormatFromPath,
  normalizeRelativeRms,
  renderTranscriptForLLM,
  RMS_NORM_EPS,
  type HumanReadableTranscript,
} from './stepHelpers';
export * from './serviceRecords';

// Usage and cost accounting
export {
  AI_USAGE_KINDS,
  asrIdempotencyKey,
  collectAiUsageFromStepResults,
  getPredictionIdFromUsageRow,
  llmIdempotencyKey,
  mergeUsageEvents,
  parseAiUsageEventRecord,
  rollUpUsageFromEvents,
  shouldDispatchUsageAiEvent,
  usageRowsOf,
  type AiUsageEvent,
  type AiUsageKind,
  type UsageRollUp,
  type UsageRowContext,
} from './usage';
export {
  DEFAULT_COST_PER_AUDIO_MINUTE,
  REPLICATE_L40S_USD_PER_SEC,
  replicateCostFromPrediction,
  replicatePredictTimeSeconds,
  replicateUsageCostUsd,
  summarizeReplicateUsage,
  type PredictionCostInput,
  type PricingContext,
} from './pricing';
export {
  enrichReplicateAiUsageCostsInMetadata,
  enrichStepResultsWithReplicateCosts,
  FINAL_COST_POLL,
  STEP_COST_POLL,
  type CostPollOptions,
  type FetchPredictionForCost,
  type PredictionCostFacts,
} from './costEnrichment';
export { updateUsageLedger, type UsageLedgerHooks, type UsageLedgerWrite } from './usageLedger';
export {
  desktopUsageTraceSink,
  formatUsageTraceLine,
  setUsageTraceSink,
  traceErrorText,
  USAGE_TRACE_DATA_LIMIT,
  usageTraceLog,
  type UsageTraceContext,
  type UsageTraceSink,
} from './usageTrace';

// Recipe engine
export {
  DEFAULT_MAX_CONCURRENCY,
  RecipeEngine,
  type CompletedStepData,
  type ExecuteRecipeOptions,
  type ExecutionLog,
  type LogLevel,
  type RecipeCompletion,
  type RecipeEngineOptions,
  type RecipeExecutionResult,
  type StepProgressSnapshot,
} from './engine';
export { parentsOf, validateRecipeForExecution, type Recipe } from './recipeGraph';
export { generateExecutionId, randomBase36, randomUuid } from './ids';

// Pipeline steps
export { mapWithLimit } from './workerPool';
export { WHISPERX_MODEL_ID, WHISPERX_MODEL_VERSION, whisperxModelVersion } from './whisperxConfig';
export { CHANNEL_COUNT, CHUNK_SECONDS, ChunkManifestToChannelSplitAdapter, MultiTrmChannelChunkerStep } from './steps/channelChunker';
export { TrmFourChannelSplitStep } from './steps/trmSplit';
export { AUDIO_PREP_POLL_MS, AudioToMp3Step } from './steps/audioToMp3';
export {
  ActivityToAudioLocationAdapter,
  ActivityToAudioLocationFullAdapter,
  ChannelSplitToAudioLocationAdapter,
  ChannelSplitToAudioLocationFullAdapter,
} from './steps/locationAdapters';
export {
  CREATE_ATTEMPTS,
  CREATE_RETRY_STEP_MS,
  isTransientFailure,
  TOKEN_MISSING,
  whisperxSegmentsToWords,
  type SegmentWordOptions,
} from './steps/whisperxService';
export { SINGLE_FILE_POLL_MS, WHISPERX_COST_PER_AUDIO_MINUTE, WhisperXTranscriptionStep } from './steps/whisperxTranscription';
export {
  CHUNK_POLL_MS,
  DEFAULT_CHUNK_CONCURRENCY,
  DEFAULT_SEGMENT_SECONDS,
  WhisperXTranscriptionChunkedStep,
  type ChunkProgressEntry,
  type ChunkStatus,
  type WhisperXChunkedOptions,
} from './steps/whisperxChunked';
export {
  ChannelVolumeAnalysisStep,
  computeOvertalkRegions,
  OVERTALK_THRESHOLD,
  VOLUME_BINS,
  type ChannelVolumeEntry,
  type OvertalkRegion,
} from './steps/channelVolume';
export { ChannelBasedSpeakerAssignmentStep } from './steps/channelSpeakers';
export { AudioActivityScannerStep, SpeakerSummaryStep, SpellingLocationCheckStep, type SpeakerStats } from './steps/wordSteps';
export { SaveTranscriptStep, TRANSCRIPTION_COMPLETED_MILESTONE } from './steps/saveTranscript';

// The transcript document of packages and data files
export {
  type ChannelPeaksSidecar,
  ChannelPeaksSidecarSchema,
  type KivTranscriptDocument,
  KivTranscriptDocumentSchema,
  type WaveformPeaksSidecar,
  WaveformPeaksSidecarSchema,
} from './kivDocumentSchemas';

// Built-in recipes, saved recipes and the palette, the metadata sink and the transcript runner
export {
  BUILT_IN_RECIPES,
  DEFAULT_RECIPE_ID,
  defaultTranscriptionRecipe,
  FULL_CONTEXT_RECIPE_ID,
  fullContextTranscriptionRecipe,
  STANDARD_RECIPE_ID,
  standardTranscriptionRecipe,
} from './builtIns';
export {
  addRecipeRow,
  ArrayToFirstAdapter,
  builtInRecipeChoices,
  ChannelSplitChannelAdapter,
  compileRecipeRows,
  computeRecipeWaves,
  describeRowDependencies,
  MergeWordJsonArraysStep,
  moveRecipeRow,
  normalizeRecipeRows,
  PALETTE_GROUPS,
  paletteStepLabel,
  parseSavedRecipeId,
  recipeRowStepId,
  removeRecipeRow,
  runRecipeById,
  setRowDependency,
  stepPalette,
  toSavedRecipeId,
  validateStepChain,
  type PaletteEntry,
  type PaletteGroup,
  type RecipeChoice,
  type RecipeRow,
  type TranscriptRecipeRequest,
} from './savedRecipes';
export { createDesktopMetadataSink, DESKTOP_METADATA_SINK_ID, milestoneEvent } from './metadataSink';
export {
  appendUsageEventsToLedger,
  chooseRecipe,
  executeRecipeForTranscript,
  persistTranscriptUsageFromRecipe,
  PROCESSING_FAILED,
  runTranscriptRecipe,
  STEP_RESULT_DEBOUNCE_MS,
  type JobTimingValue,
  type MilestoneValue,
  type RecipeProvenance,
  type StepTimingValue,
  type TimingEvent,
  type TranscriptRunResult,
  type UsageTraceValue,
} from './transcriptRunner';

// Language-model runs and ad-hoc transcription
export { DEFAULT_LLM_STEP_ID, llmCostUsd, llmUsageEvent, runLlm, type RunLlmRequest, type RunLlmResponse } from './llm';
export {
  adHocStepsKey,
  appendAdHocStep,
  getAdHocSteps,
  transcribeAudioFile,
  transcribeTimeRange,
  type AdHocStepRecord,
} from './adHocTranscription';
