// The records that cross the command boundary, as the native side writes
// them. Records owned by a later feature area are typed by the keys this
// layer knows; their owners narrow them further.

export type JsonValue = string | number | boolean | null | JsonValue[] | { [key: string]: JsonValue };
export type JsonObject = { [key: string]: JsonValue };

/** One row of `simple_transcripts`: every key always present, absent values null. */
export interface Transcript {
  id: string;
  filename: string;
  status: string;
  createdAt: string;
  completedAt: string | null;
  errorMessage: string | null;
  replicateId: string | null;
  duration: number | null;
  fullText: string | null;
  rawJson: string | null;
  renderedText: string | null;
  formattedText: string | null;
  llmText: string | null;
  llmScrubbed: string | null;
  fileUrl: string | null;
  sourceFilePath: string | null;
  convStartedAt: string | null;
  llmStartedAt: string | null;
  caseMetadata: string | null;
  wordCountInitial: number | null;
  wordCountFinal: number | null;
  matchPercent: string | null;
  compareText: string | null;
  stepResults: string | null;
  audioAnalysis: string | null;
  channelFiles: string | null;
  channelConfig: string | null;
  activityAnalysis: string | null;
  paragraphsJson: string | null;
  caseTitle: string | null;
  scheduledStartAt: string | null;
  reviewerStatus: string | null;
  progressPercent: number | null;
  notesJson: string | null;
  selectionHistoryJson: string | null;
  checkpointsJson: string | null;
  channelPeaksJson: string | null;
  chunkProgress: string | null;
  channelVolumeData: string | null;
  overtalkRegions: string | null;
  usageEvents: string | null;
  totalAiCostUsd: number | null;
  totalInputTokens: number | null;
  totalOutputTokens: number | null;
  lastAiUsageAt: string | null;
  timingEventsJson: string | null;
  totalAsrCostUsd: number | null;
  totalLlmCostUsd: number | null;
  costByStageJson: string | null;
}

export type JobKind = 'audioPrep' | 'peaks' | 'channelSplit' | 'ffprobe' | 'libraryCopy' | 'recipeStep' | 'whisperxPrediction';
export type JobStatus = 'pending' | 'running' | 'done' | 'failed' | 'cancelled';

/** The state of one background job, as "kiv:job:progress" carries it. */
export interface JobSnapshot {
  id: string;
  transcriptId: string;
  kind: JobKind;
  status: JobStatus;
  pct: number;
  payload: JsonValue;
  queuedAt: number;
  startedAt: number | null;
  endedAt: number | null;
}

/** The page's view of an audio-preparation job (`get_audio_prep_job`). */
export interface AudioPrepJobView {
  endedAt: number | null;
  error: string | null;
  jobId: string;
  kind: JobKind;
  logs: string[];
  progressPercent: number;
  queuedAt: number;
  result: JsonValue;
  stage: string;
  startedAt: number | null;
  status: 'running' | 'completed' | 'failed';
}

export interface WaveformPeaksDto {
  bins: number;
  duration: number;
  min: number[];
  max: number[];
}

/** The single row of user settings. Holds the user's tokens: never log it. */
export interface UserSettings {
  email: string | null;
  replicateToken: string | null;
  hfToken: string | null;
  defaultPromptId: string | null;
  debugConsole: boolean;
  exportTemplate: string | null;
  exportTemplateWord: string | null;
  exportBlankLineBetweenParagraphs: boolean;
  splitTrmChannels: boolean;
  enableChunking: boolean;
  prioritizeFirst20m: boolean;
  segmentSeconds: number | null;
  defaultRecipeId: string | null;
  enableSummariesGlossary: boolean;
  guessSpeakerNames: boolean;
  regexRecipesJson: string | null;
}

export interface SavedRecipe {
  id: string;
  name: string;
  description: string | null;
  rowsJson: string;
  createdAt: string;
  updatedAt: string;
}

export interface SavedRecipeSummary {
  id: string;
  name: string;
  description: string | null;
  updatedAt: string;
}

export interface SaveSavedRecipeInput {
  id?: string | null;
  name: string;
  description?: string | null;
  rowsJson: string;
}

export interface AudioChunkInsert {
  channelIndex: number;
  chunkIndex: number;
  filePath: string;
  globalStartSec: number;
  globalEndSec: number;
  durationSec: number;
  sourceFile?: string | null;
}

export interface AudioChunkRow {
  id: string;
  transcriptId: string;
  channelIndex: number;
  chunkIndex: number;
  filePath: string;
  globalStartSec: number;
  globalEndSec: number;
  durationSec: number;
  sourceFile: string | null;
  createdAt: string | null;
}

export interface CaseMetadata {
  knownSpeakers: string;
  judge?: string | null;
  prosecutor?: string | null;
  defendant?: string | null;
  victims?: string | null;
  caseType?: string | null;
  slang?: string | null;
  places?: string | null;
}

export interface AudioProcessingRequest {
  files: string[];
  metadata: CaseMetadata;
  copySourceAudioToLibrary: boolean;
  skipTrmBackgroundSplit?: boolean;
}

/** One entry appended to a transcript's timing events. */
export type TimingEvent = JsonObject;

/** The answer of `enqueue_waveform_peaks_for_transcript`. */
export interface EnqueueWaveformPeaksResult {
  scheduled: boolean;
  alreadyHasPeaks: boolean;
  bins?: number;
  path?: string;
  error?: string;
}

export interface TrmPlaybackRepair {
  repaired: boolean;
  message: string;
}

export interface SegmentAudioResult {
  dir: string;
  files: string[];
  segmentSeconds: number;
}

export interface RunReplicateLlmResult {
  text: string;
  predictionId: string;
  metrics: JsonValue;
  usage: JsonValue;
  predictionStatus: string | null;
  predictionCreatedAt: string | null;
  predictionStartedAt: string | null;
  predictionCompletedAt: string | null;
  predictionError: string | null;
  requestId: string | null;
  model: string;
}

export interface FLSMetadata {
  case_number: string | null;
  magistrate: string | null;
  prosecutor: string | null;
  clerk: string | null;
  monitor: string | null;
  location: string | null;
  session_date: string | null;
  matter: string | null;
  charges: string[];
  recorded_at: string | null;
}

export interface OrbetSyncDiagnostics {
  connected: boolean;
  apiKeyLength: number;
  baseUrl: string;
  initialSyncMarker: string | null;
  localTranscriptCount: number;
  transcriptsWithUsageEvents: number;
  usageEventRows: number;
  usageEventRowsWithCost: number;
  replicateUsageRows: number;
  replicateUsageRowsWithCost: number;
  latestUsageEventAt: string | null;
}

export interface OrbetLinkResponse {
  code: string;
  pollUrl: string;
  expiresAt: string;
}

/** Carries the device's API key once approved: never log it. */
export interface OrbetPollResponse {
  status: string;
  apiKey: string | null;
}

// Records whose shape belongs to the recipe engine and the inference client.
export type Recipe = JsonObject & { id: string };
export type RecipeExecutionRequest = JsonObject;
export type RecipeExecutionResult = JsonObject;
export type ReplicatePrediction = JsonObject & { id: string };
