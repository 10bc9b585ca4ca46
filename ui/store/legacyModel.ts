// The schemas of the page's older, relational data model: 23 entities and
// seven enumerations. Nothing validates live records with them; their
// vocabulary (the transcript statuses of the sync records, the usage kinds,
// the chunk statuses, the collection names of the sync batch) is what the
// rest of the system shares.

import { z } from 'zod';

// ---- Enumerations ----

export const TranscriptEntityStatus = z.enum(['PENDING', 'PROCESSING', 'COMPLETED', 'FAILED', 'CANCELLED', 'HUMAN_EDITING', 'EDIT_COMPLETED']);
export const ExecutionStatus = z.enum(['QUEUED', 'RUNNING', 'COMPLETED', 'FAILED', 'CANCELLED']);
export const StepStatus = z.enum(['PENDING', 'RUNNING', 'COMPLETED', 'FAILED', 'SKIPPED']);
export const RecipeStepType = z.enum([
  'AUDIO_STANDARDIZE',
  'TRM_STANDARDIZE',
  'AUDIO_TO_TEXT',
  'SAVE_GOSPEL',
  'CROSSOVER_ANALYSIS',
  'SINGLE_CHANNEL_ALT',
  'SPEAKER_DIARIZATION',
  'SPEAKER_SUMMARY',
  'GRAMMAR_CHECK',
  'LLM_ENHANCEMENT',
  'CUSTOM_SCRIPT',
]);
export const SuggestionType = z.enum(['TEXT_REWRITE', 'TIMING_REALIGN', 'GAP_FILL']);
export const EditType = z.enum([
  'TEXT_CORRECTION',
  'SPEAKER_ASSIGNMENT',
  'SEGMENT_SPLIT',
  'SEGMENT_MERGE',
  'PUNCTUATION_EDIT',
  'CASE_EDIT',
  'FORMATTING_EDIT',
  'OTHER',
]);
export const AiUsageKind = z.enum(['ASR', 'LLM_COMPLETION', 'LLM_EMBEDDING', 'IMAGE_OR_AUDIO_MODEL', 'OTHER']);

export type TranscriptEntityStatus = z.infer<typeof TranscriptEntityStatus>;
export type ExecutionStatus = z.infer<typeof ExecutionStatus>;
export type StepStatus = z.infer<typeof StepStatus>;
export type RecipeStepType = z.infer<typeof RecipeStepType>;
export type SuggestionType = z.infer<typeof SuggestionType>;
export type EditType = z.infer<typeof EditType>;
export type AiUsageKind = z.infer<typeof AiUsageKind>;

// ---- Field types ----

const id = z.cuid();
const text = z.string();
const textOrNull = z.string().nullable();
const integer = z.number().int();
const integerOrNull = integer.nullable();
const number = z.number();
const numberOrNull = z.number().nullable();
const boolean = z.boolean();
// A date and time, also given as text (ISO 8601) and converted.
const dateTime = z.coerce.date();
const dateTimeOrNull = z.union([z.null(), z.coerce.date()]);
const json = z.json();
const jsonOrNull = z.json().nullable();

// ---- Entities, fields in their declared order ----

export const ProjectEntitySchema = z.object({
  id,
  name: text,
  description: textOrNull,
  createdAt: dateTime,
  updatedAt: dateTime,
});

export const SourceFileEntitySchema = z.object({
  id,
  projectId: text,
  filename: text,
  filePath: text,
  fileSize: integer,
  duration: numberOrNull,
  channels: integerOrNull,
  sampleRate: integerOrNull,
  format: text,
  checksum: text,
  createdAt: dateTime,
});

export const TranscriptEntitySchema = z.object({
  id,
  projectId: text,
  sourceFileId: text,
  version: integer,
  name: text,
  description: textOrNull,
  status: TranscriptEntityStatus,
  createdAt: dateTime,
  updatedAt: dateTime,
  gospelWordsJson: jsonOrNull,
  currentWordsJson: jsonOrNull,
  renderedText: textOrNull,
  llmText: textOrNull,
  llmScrubbed: textOrNull,
  channelFiles: jsonOrNull,
  audioAnalysis: jsonOrNull,
  channelConfig: jsonOrNull,
  channelVolumeData: jsonOrNull,
  overtalkRegions: jsonOrNull,
  wordCountInitial: integerOrNull,
  wordCountFinal: integerOrNull,
  currentSpeakers: jsonOrNull,
  metadata: jsonOrNull,
  caseTitle: textOrNull,
  scheduledStartAt: dateTimeOrNull,
  reviewerStatus: textOrNull,
  progressPercent: numberOrNull,
  notesJson: jsonOrNull,
  selectionHistoryJson: jsonOrNull,
  checkpointsJson: jsonOrNull,
  totalAiCostUsd: numberOrNull,
  totalAsrCostUsd: numberOrNull,
  totalLlmCostUsd: numberOrNull,
  costByStageJson: jsonOrNull,
  totalInputTokens: integerOrNull,
  totalOutputTokens: integerOrNull,
  lastAiUsageAt: dateTimeOrNull,
});

export const TranscriptChunkEntitySchema = z.object({
  id,
  transcriptId: text,
  index: integer,
  startSec: number,
  endSec: number,
  status: StepStatus,
  artifactPath: textOrNull,
  wordCount: integerOrNull,
  error: textOrNull,
  createdAt: dateTime,
});

export const AudioChunkEntitySchema = z.object({
  id,
  transcriptId: text,
  channelIndex: integer,
  chunkIndex: integer,
  filePath: text,
  globalStartSec: number,
  globalEndSec: number,
  durationSec: number,
  sourceFile: textOrNull,
  createdAt: dateTime,
});

export const TranscriptAlternativeEntitySchema = z.object({
  id,
  transcriptId: text,
  startSec: number,
  endSec: number,
  sourceChannel: integerOrNull,
  candidates: json,
  score: numberOrNull,
  status: StepStatus,
  acceptedAt: dateTimeOrNull,
  acceptedBy: textOrNull,
  acceptedCandidateIdx: integerOrNull,
  createdAt: dateTime,
});

export const TranscriptSuggestionEntitySchema = z.object({
  id,
  transcriptId: text,
  type: SuggestionType,
  startSec: numberOrNull,
  endSec: numberOrNull,
  inputText: textOrNull,
  outputText: textOrNull,
  payload: jsonOrNull,
  status: StepStatus,
  createdAt: dateTime,
  resolvedAt: dateTimeOrNull,
  resolvedBy: textOrNull,
});

export const RecipeEntitySchema = z.object({
  id,
  name: text,
  description: textOrNull,
  version: text,
  isActive: boolean,
  createdAt: dateTime,
  updatedAt: dateTime,
});

export const RecipeStepEntitySchema = z.object({
  id,
  recipeId: text,
  stepType: RecipeStepType,
  order: integer,
  name: text,
  description: textOrNull,
  config: jsonOrNull,
  llmModelId: textOrNull,
  llmPromptId: textOrNull,
});

export const ExecutionEntitySchema = z.object({
  id,
  sourceFileId: text,
  recipeId: text,
  transcriptId: textOrNull,
  llmModelId: textOrNull,
  status: ExecutionStatus,
  startedAt: dateTimeOrNull,
  completedAt: dateTimeOrNull,
  error: textOrNull,
  userContextId: textOrNull,
  projectContextId: textOrNull,
  totalCost: numberOrNull,
  totalTokens: integerOrNull,
  processingTime: integerOrNull,
  clientExecutionId: textOrNull,
});

export const StepResultEntitySchema = z.object({
  id,
  executionId: text,
  stepType: RecipeStepType,
  stepOrder: integer,
  status: StepStatus,
  startedAt: dateTimeOrNull,
  completedAt: dateTimeOrNull,
  error: textOrNull,
  input: jsonOrNull,
  output: jsonOrNull,
  processingTime: integerOrNull,
  cost: numberOrNull,
  tokensUsed: integerOrNull,
  inputTokens: integerOrNull,
  outputTokens: integerOrNull,
  provider: textOrNull,
  externalRequestId: textOrNull,
  metadata: jsonOrNull,
  llmModelId: textOrNull,
  llmPromptId: textOrNull,
});

export const AiUsageEventEntitySchema = z.object({
  id,
  clientEventId: textOrNull,
  createdAt: dateTime,
  transcriptId: textOrNull,
  executionId: textOrNull,
  stepResultId: textOrNull,
  recipeIdSnapshot: textOrNull,
  stepIdSnapshot: textOrNull,
  stepOrder: integerOrNull,
  kind: AiUsageKind,
  provider: text,
  model: textOrNull,
  inputTokens: integerOrNull,
  outputTokens: integerOrNull,
  totalTokens: integerOrNull,
  audioSecondsBilled: numberOrNull,
  costUsd: numberOrNull,
  externalRequestId: textOrNull,
  providerStatus: textOrNull,
  providerCreatedAt: dateTimeOrNull,
  providerStartedAt: dateTimeOrNull,
  providerCompletedAt: dateTimeOrNull,
  metadata: jsonOrNull,
  idempotencyKey: textOrNull,
  sourceDevice: textOrNull,
  usageStage: textOrNull,
});

export const AdHocStepEntitySchema = z.object({
  id,
  transcriptId: text,
  title: text,
  description: textOrNull,
  status: StepStatus,
  createdAt: dateTime,
  startedAt: dateTimeOrNull,
  completedAt: dateTimeOrNull,
  error: textOrNull,
  input: jsonOrNull,
  output: jsonOrNull,
  metadata: jsonOrNull,
});

export const TranscriptComparisonEntitySchema = z.object({
  id,
  projectId: text,
  name: text,
  description: textOrNull,
  transcriptAId: text,
  transcriptBId: text,
  createdAt: dateTime,
  metrics: jsonOrNull,
  userRating: textOrNull,
  userNotes: textOrNull,
});

export const UserContextEntitySchema = z.object({
  id,
  userId: text,
  name: text,
  description: textOrNull,
  createdAt: dateTime,
  updatedAt: dateTime,
});

export const ContextRuleEntitySchema = z.object({
  id,
  userContextId: text,
  name: text,
  description: textOrNull,
  prompt: text,
  llmPromptId: textOrNull,
  order: integer,
  isActive: boolean,
});

export const ProjectContextEntitySchema = z.object({
  id,
  projectId: text,
  name: text,
  description: textOrNull,
  createdAt: dateTime,
  updatedAt: dateTime,
  entities: json,
});

export const ContextApplicationEntitySchema = z.object({
  id,
  transcriptId: text,
  userContextId: textOrNull,
  projectContextId: textOrNull,
  appliedAt: dateTime,
});

export const ScorecardEntitySchema = z.object({
  id,
  recipeId: text,
  sourceFileId: text,
  executionId: text,
  wer: numberOrNull,
  speakerAccuracy: numberOrNull,
  processingTime: integer,
  cost: numberOrNull,
  tokensUsed: integerOrNull,
  overallQuality: numberOrNull,
  transcriptQuality: numberOrNull,
  speakerQuality: numberOrNull,
  grammarQuality: numberOrNull,
  userRating: integerOrNull,
  userNotes: textOrNull,
  createdAt: dateTime,
});

export const TranscriptEditEntitySchema = z.object({
  id,
  transcriptId: text,
  editorId: text,
  editTime: dateTime,
  description: textOrNull,
  editType: EditType,
  changeData: json,
});

export const LlmModelEntitySchema = z.object({
  id,
  provider: text,
  modelName: text,
  version: textOrNull,
  maxTokens: integerOrNull,
  inputCostPerToken: numberOrNull,
  outputCostPerToken: numberOrNull,
  isActive: boolean,
  createdAt: dateTime,
  updatedAt: dateTime,
});

export const LlmPromptEntitySchema = z.object({
  id,
  name: text,
  description: textOrNull,
  template: text,
  version: integer,
  category: textOrNull,
  isActive: boolean,
  createdAt: dateTime,
  updatedAt: dateTime,
  llmModelId: textOrNull,
});

export const UserSettingsEntitySchema = z.object({
  id,
  userId: text,
  email: textOrNull,
  replicateToken: textOrNull,
  hfToken: textOrNull,
  defaultPromptId: textOrNull,
  debugConsole: boolean,
  createdAt: dateTime,
  updatedAt: dateTime,
});

export type ProjectEntity = z.infer<typeof ProjectEntitySchema>;
export type SourceFileEntity = z.infer<typeof SourceFileEntitySchema>;
export type TranscriptEntity = z.infer<typeof TranscriptEntitySchema>;
export type TranscriptChunkEntity = z.infer<typeof TranscriptChunkEntitySchema>;
export type AudioChunkEntity = z.infer<typeof AudioChunkEntitySchema>;
export type TranscriptAlternativeEntity = z.infer<typeof TranscriptAlternativeEntitySchema>;
export type TranscriptSuggestionEntity = z.infer<typeof TranscriptSuggestionEntitySchema>;
export type RecipeEntity = z.infer<typeof RecipeEntitySchema>;
export type RecipeStepEntity = z.infer<typeof RecipeStepEntitySchema>;
export type ExecutionEntity = z.infer<typeof ExecutionEntitySchema>;
export type StepResultEntity = z.infer<typeof StepResultEntitySchema>;
export type AiUsageEventEntity = z.infer<typeof AiUsageEventEntitySchema>;
export type AdHocStepEntity = z.infer<typeof AdHocStepEntitySchema>;
export type TranscriptComparisonEntity = z.infer<typeof TranscriptComparisonEntitySchema>;
export type UserContextEntity = z.infer<typeof UserContextEntitySchema>;
export type ContextRuleEntity = z.infer<typeof ContextRuleEntitySchema>;
export type ProjectContextEntity = z.infer<typeof ProjectContextEntitySchema>;
export type ContextApplicationEntity = z.infer<typeof ContextApplicationEntitySchema>;
export type ScorecardEntity = z.infer<typeof ScorecardEntitySchema>;
export type TranscriptEditEntity = z.infer<typeof TranscriptEditEntitySchema>;
export type LlmModelEntity = z.infer<typeof LlmModelEntitySchema>;
export type LlmPromptEntity = z.infer<typeof LlmPromptEntitySchema>;
export type UserSettingsEntity = z.infer<typeof UserSettingsEntitySchema>;
