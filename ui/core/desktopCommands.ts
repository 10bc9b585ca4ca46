// DesktopCommands: one asynchronous wrapper per native command, named like
// the command in camelCase, sending exactly the argument keys the native side
// reads. Beside them: the job-progress listener, the timing-event appends and
// the wait for paint. The module keeps no state.
//
// Conventions shared by every wrapper:
// - parameters follow the command's argument order; a parameter left
//   undefined is absent from the call, except the few marked "or null",
//   which always send the key (null in place of undefined);
// - a result that may be absent ("X or null") is never undefined;
// - a failure rejects with the command's error text as a plain string, not an
//   Error, so callers can show or compare it as the native side wrote it; a
//   service's JSON answer at its end is reduced to the reason it carries.

import { type CallText, type CallTexts, invoke } from './bridge';
import type {
  AudioChunkInsert,
  AudioChunkRow,
  AudioPrepJobView,
  AudioProcessingRequest,
  EnqueueWaveformPeaksResult,
  FLSMetadata,
  JobSnapshot,
  JsonObject,
  JsonValue,
  OrbetLinkResponse,
  OrbetPollResponse,
  OrbetSyncDiagnostics,
  Recipe,
  RecipeExecutionRequest,
  RecipeExecutionResult,
  ReplicatePrediction,
  RunReplicateLlmResult,
  SavedRecipe,
  SavedRecipeSummary,
  SaveSavedRecipeInput,
  SegmentAudioResult,
  TimingEvent,
  Transcript,
  TrmPlaybackRepair,
  UserSettings,
  WaveformPeaksDto,
} from './commandTypes';
import { failureText } from './failureText';
import { JOB_PROGRESS_EVENT, listenNative } from './nativeEvents';
import { confirmDialog } from './shellDialogs';

type Args = Record<string, unknown>;

/** The argument object as sent: keys whose value is undefined are left out. */
function commandArgs(args: Args): Args {
  const sent: Args = {};
  for (const [key, value] of Object.entries(args)) if (value !== undefined) sent[key] = value;
  return sent;
}

async function call<T>(command: string, args?: Args, texts?: CallTexts): Promise<T> {
  try {
    const sent = commandArgs(args ?? {});
    return await (texts ? invoke<T>(command, sent, texts) : invoke<T>(command, sent));
  } catch (reason) {
    throw failureText(reason);
  }
}

async function callOrNull<T>(command: string, args?: Args): Promise<T | null> {
  return (await call<T | null | undefined>(command, args)) ?? null;
}

const orNull = <T>(value: T | undefined): T | null => (value === undefined ? null : value);

// ---- The wrappers of the page command layer, in its order ----

export const saveWaveformPeaks = (transcriptId: string, peaks: WaveformPeaksDto) =>
  call<null>('save_waveform_peaks', {
    transcriptId,
    bins: peaks.bins,
    duration: peaks.duration,
    peaksMin: JSON.stringify(peaks.min),
    peaksMax: JSON.stringify(peaks.max),
  });
export const getWaveformPeaks = (transcriptId: string) =>
  callOrNull<WaveformPeaksDto>('get_waveform_peaks', { transcriptId });
export const computeAndSaveWaveformPeaks = (transcriptId: string, filePath: string, maxBins?: number) =>
  call<WaveformPeaksDto>('compute_and_save_waveform_peaks', { transcriptId, filePath, maxBins });
export const enqueueWaveformPeaksForTranscript = (transcriptId: string, filePath?: string | null) =>
  call<EnqueueWaveformPeaksResult>('enqueue_waveform_peaks_for_transcript', { transcriptId, filePath: orNull(filePath) });
export const computeWaveformPeaksForChannel = (filePath: string, channelIndex: number, maxBins?: number) =>
  call<WaveformPeaksDto>('compute_waveform_peaks_for_channel', { filePath, channelIndex, maxBins });
export const computeStitchedWaveformPeaksForMixChunks = (chunkFilePaths: string[], channelIndex: number, binsPerChunk?: number) =>
  call<WaveformPeaksDto>('compute_stitched_waveform_peaks_for_mix_chunks', { chunkFilePaths, channelIndex, binsPerChunk });
export const getAllTranscripts = () => call<Transcript[]>('get_all_transcripts');
export const getTranscript = (id: string) => callOrNull<Transcript>('get_transcript', { id });
export const deleteTranscript = (id: string) => call<null>('delete_transcript', { id });
export const updateTranscriptStatus = (id: string, status: string) => call<null>('update_transcript_status', { id, status });
export const updateTranscriptError = (id: string, errorMessage: string) =>
  call<null>('update_transcript_error', { id, errorMessage });
export const updateTranscriptWordCounts = (id: string, initial: number, finalCount: number) =>
  call<null>('update_transcript_word_counts', { id, initial, finalCount });
export const updateTranscriptStepResults = (id: string, stepResults: string) =>
  call<null>('update_transcript_step_results', { id, stepResults });
export const updateTranscriptAudioAnalysis = (id: string, audioAnalysis: string) =>
  call<null>('update_transcript_audio_analysis', { id, audioAnalysis });
export const updateTranscriptChannelFiles = (id: string, channelFiles: string) =>
  call<null>('update_transcript_channel_files', { id, channelFiles });
export const updateTranscriptChannelConfig = (id: string, channelConfig: string) =>
  call<null>('update_transcript_channel_config', { id, channelConfig });
export const updateTranscriptChannelPeaks = (id: string, channelPeaksJson: string) =>
  call<null>('update_transcript_channel_peaks', { id, channelPeaksJson });
export const computeAndSaveAllChannelPeaks = (transcriptId: string, channelPaths: string[], maxBinsPerChannel?: number) =>
  call<null>('compute_and_save_all_channel_peaks', { transcriptId, channelPaths, maxBinsPerChannel });
export const updateTranscriptActivityAnalysis = (id: string, activityAnalysis: string) =>
  call<null>('update_transcript_activity_analysis', { id, activityAnalysis });
export const updateTranscriptParagraphs = (id: string, paragraphsJson: string) =>
  call<null>('update_transcript_paragraphs', { id, paragraphsJson });
export const updateTranscriptCaseMetadata = (id: string, caseFacts: object) =>
  call<null>('update_transcript_case_metadata', { id, caseMetadata: JSON.stringify(caseFacts) });
export const updateTranscriptReviewMetadata = (id: string, update: ReviewMetadataUpdate) =>
  call<null>('update_transcript_review_metadata', reviewMetadataArgs(id, update));
export const updateTranscriptFileUrl = (id: string, fileUrl: string) => call<null>('update_transcript_file_url', { id, fileUrl });
export const ffprobeAudio = (filePath: string) => call<JsonValue>('ffprobe_audio', { filePath });
// The word list, megabytes on a long hearing, and its text go as texts of their own (whole or in pieces).
export const updateTranscriptData = (id: string, fullText: CallText, rawJson: CallText, renderedText?: CallText) =>
  call<null>('update_transcript_data', { id }, renderedText === undefined ? { fullText, rawJson } : { fullText, rawJson, renderedText });
export const saveSetting = (key: string, value: string) => call<null>('save_setting', { key, value });
export const getSetting = (key: string) => callOrNull<string>('get_setting', { key });
export const getUserSettings = () => callOrNull<UserSettings>('get_user_settings');
/** The store gives a key left out its value for an absent key. */
export const updateUserSettings = (settings: Partial<UserSettings>) => call<null>('update_user_settings', { settings });
export const selectFiles = () => call<string[]>('select_files');
export const getAudioChunks = (transcriptId: string) => call<AudioChunkRow[]>('get_audio_chunks', { transcriptId });
export const saveAudioChunks = (transcriptId: string, chunks: AudioChunkInsert[]) =>
  call<null>('save_audio_chunks', { transcriptId, chunks });
export const readTextFile = (filePath: string) => call<string>('read_text_file', { filePath });
export const saveTextFileWithDialog = (
  content: string,
  defaultFileName: string,
  fileExtension?: string | null,
  options: SaveTextFileOptions = {},
) => saveTextThenOfferToOpen(content, defaultFileName, fileExtension, options);
export const saveDocxFileWithDialog = (content: string, defaultFileName: string) =>
  callOrNull<string>('save_docx_file_with_dialog', { content, defaultFileName });
export const readKivDataFile = (audioPath: string) => callOrNull<string>('read_kiv_data_file', { audioPath });
export const probeAdjacentKivData = async (paths: string[]): Promise<string | null> =>
  paths.length === 0 ? null : callOrNull<string>('probe_adjacent_kiv_data', { paths });
export const processAudioFiles = (request: AudioProcessingRequest) => call<string>('process_audio_files', { request });
export const ensureTrmPlaybackAssets = (transcriptId: string) =>
  call<TrmPlaybackRepair>('ensure_trm_playback_assets', { transcriptId });
export const exportTranscriptToKivPackage = (transcriptId: string) =>
  callOrNull<string>('export_transcript_to_kiv_package', { transcriptId });
export const openTranscriptFromKivPackage = (packagePath: string) =>
  call<string>('open_transcript_from_kiv_package', { kivPath: packagePath });
export const takePendingKivOpenPaths = () => call<string[]>('take_pending_kiv_open_paths');
export const runReplicateLlm = (systemPrompt: string, userText: string, modelVersion?: string | null) =>
  call<RunReplicateLlmResult>('run_replicate_llm', { systemPrompt, userText, modelVersion: orNull(modelVersion) });
export const exportChannelWithGain = (filePath: string, channelIndex: number, gain: number) =>
  call<string>('export_channel_with_gain', { filePath, channelIndex, gain });
export const remixWithChannelBoosts = (filePath: string, boosts: number[]) =>
  call<string>('remix_with_channel_boosts', { filePath, boosts });
export const getFileSize = (filePath: string) => call<number>('get_file_size', { filePath });

/** Calls back with every "kiv:job:progress" snapshot; resolves with the function that stops listening. */
export async function listenJobProgress(onSnapshot: (snapshot: JobSnapshot) => void): Promise<() => void> {
  return listenNative(JOB_PROGRESS_EVENT, onSnapshot);
}

/** Appends one timing event; a failure rejects. */
export async function appendTranscriptTimingEvent(id: string, event: TimingEvent): Promise<void> {
  await call<null>('append_transcript_timing_event', { id, eventJson: JSON.stringify(event) });
}

/** Appends one timing event and ignores every failure, so a lost event never stops a recipe. */
export async function tryAppendTranscriptTimingEvent(id: string, event: TimingEvent): Promise<void> {
  try {
    await appendTranscriptTimingEvent(id, event);
  } catch {
    // Deliberately ignored: timing events are telemetry.
  }
}

/** Resolves after two animation frames and a 0 ms timer, so a state change is painted before long work starts. */
export function waitForPaint(): Promise<void> {
  return new Promise((resolve) => {
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 0)));
  });
}

export const listRecipes = () => call<Recipe[]>('list_recipes');
export const listSavedRecipes = () => call<SavedRecipeSummary[]>('list_saved_recipes');
export const getSavedRecipe = (id: string) => callOrNull<SavedRecipe>('get_saved_recipe', { id });
export const saveSavedRecipe = (input: SaveSavedRecipeInput) => call<SavedRecipe>('save_saved_recipe', { input });
export const deleteSavedRecipe = (id: string) => call<null>('delete_saved_recipe', { id });
export const extractAudioSegment = (filePath: string, startSec: number, endSec: number, channelIndex?: number) =>
  call<string>('extract_audio_segment', { filePath, startSec, endSec, channelIndex });

// The ad-hoc step store's native side: asked for by the page, registered by no
// dispatcher, so every call is refused with the shell's not-found text.
export const getAdhocSteps = (transcriptId: string) => call<unknown>('get_adhoc_steps', { transcriptId });
export const updateAdhocSteps = (transcriptId: string, stepsJson: string) => call<unknown>('update_adhoc_steps', { transcriptId, stepsJson });

// ---- The rest of the command table ----

// Application core
export const jobsCancel = (jobId: string) => call<null>('jobs_cancel', { jobId });
export const jobsStatus = (transcriptId: string) => call<JobSnapshot[]>('jobs_status', { transcriptId });
export const getAudioPrepJob = (jobId: string) => call<AudioPrepJobView>('get_audio_prep_job', { jobId });
export const deleteFile = (path: string) => call<null>('delete_file', { path });
export const openPathInDefaultApp = (path: string) => call<null>('open_path_in_default_app', { path });
export const selectDirectory = () => callOrNull<string>('select_directory');

// Local database
export const clearLocalDatabase = () => call<null>('clear_local_database');
export const updateTranscriptChannelVolumeData = (id: string, channelVolumeData: string) =>
  call<null>('update_transcript_channel_volume_data', { id, channelVolumeData });
export const updateTranscriptChunkProgress = (id: string, chunkProgress: string) =>
  call<null>('update_transcript_chunk_progress', { id, chunkProgress });
export const updateTranscriptCompareText = (id: string, compareText: string) =>
  call<null>('update_transcript_compare_text', { id, compareText });
export const updateTranscriptMatchPercent = (id: string, matchPercent: string) =>
  call<null>('update_transcript_match_percent', { id, matchPercent });
export const updateTranscriptOvertalkRegions = (id: string, overtalkRegions: string) =>
  call<null>('update_transcript_overtalk_regions', { id, overtalkRegions });
export const appendUsageTraceLog = (line: string, transcriptId?: string | null) =>
  call<null>('append_usage_trace_log', { line, transcriptId });
export const updateTranscriptUsageLedger = (id: string, usageEvents: string, totals: UsageLedgerTotals = {}) =>
  call<null>('update_transcript_usage_ledger', {
    id,
    usageEvents,
    totalAiCostUsd: totals.totalAiCostUsd,
    totalInputTokens: totals.totalInputTokens,
    totalOutputTokens: totals.totalOutputTokens,
    lastAiUsageAt: totals.lastAiUsageAt,
    totalAsrCostUsd: totals.totalAsrCostUsd,
    totalLlmCostUsd: totals.totalLlmCostUsd,
    costByStageJson: totals.costByStageJson,
  });

// Audio import and processing
export const concatenateAudioFiles = (filePaths: string[]) => call<JsonValue>('concatenate_audio_files', { filePaths });
export const convertM4aToMp3 = (filePath: string, transcriptId?: string) =>
  call<JsonValue>('convert_m4a_to_mp3', { filePath, transcriptId });
export const convertTrmToMp3 = (filePath: string, transcriptId?: string) =>
  call<JsonValue>('convert_trm_to_mp3', { filePath, transcriptId });
export const copyFileToUploads = (sourcePath: string) => call<string>('copy_file_to_uploads', { sourcePath });
export const listTrmFilesInDirectory = (dirPath: string) => call<string[]>('list_trm_files_in_directory', { dirPath });
export const parseFlsMetadata = (flsPath: string) => call<FLSMetadata>('parse_fls_metadata', { flsPath });
export const segmentAudioFile = (filePath: string, segmentSeconds?: number, transcriptId?: string) =>
  call<SegmentAudioResult>('segment_audio_file', { filePath, segmentSeconds, transcriptId });
export const splitAudioChannels = (filePath: string, transcriptId?: string) =>
  call<JsonValue>('split_audio_channels', { filePath, transcriptId });
export const startAudioPrepJob = (filePaths: string[], transcriptId?: string) =>
  call<{ jobId: string }>('start_audio_prep_job', { filePaths, transcriptId });

// Recipes and cloud inference
export const createReplicatePrediction = (
  audioUrl: string,
  webhookUrl: string | undefined,
  modelVersion: string,
  apiToken: string,
  hfToken: string,
  prompt: string,
  caseMetadata?: string,
) =>
  call<ReplicatePrediction>('create_replicate_prediction', {
    audioUrl,
    webhookUrl,
    modelVersion,
    apiToken,
    hfToken,
    prompt,
    caseMetadata,
  });
export const executeRecipe = (request: RecipeExecutionRequest) => call<RecipeExecutionResult>('execute_recipe', { request });
export const getRecipe = (recipeId: string) => callOrNull<Recipe>('get_recipe', { recipeId });
export const getReplicatePrediction = (predictionId: string) =>
  call<ReplicatePrediction>('get_replicate_prediction', { predictionId });
export const uploadFileToReplicate = (filePath: string) => call<string>('upload_file_to_replicate', { filePath });

// Packages and sync
export const getKivDataPathForAudio = (audioPath: string) => call<string>('get_kiv_data_path_for_audio', { audioPath });
export const writeKivDataFile = (audioPath: string, jsonContent: string) =>
  call<string>('write_kiv_data_file', { audioPath, jsonContent });
export const orbetClearApiKey = () => call<null>('orbet_clear_api_key');
export const orbetGetApiKey = () => callOrNull<string>('orbet_get_api_key');
export const orbetGetBaseUrl = () => call<string>('orbet_get_base_url');
export const orbetGetStatus = () => call<JsonObject>('orbet_get_status');
export const orbetGetSyncDiagnostics = () => call<OrbetSyncDiagnostics>('orbet_get_sync_diagnostics');
export const orbetLinkDevice = (deviceName?: string) => call<OrbetLinkResponse>('orbet_link_device', { deviceName });
export const orbetOpenBrowser = (url: string) => call<null>('orbet_open_browser', { url });
export const orbetPollLink = (pollUrl: string) => call<OrbetPollResponse>('orbet_poll_link', { pollUrl });
export const orbetPushLocalTranscripts = () => call<JsonValue>('orbet_push_local_transcripts');
export const orbetRunInitialSync = () => call<JsonValue>('orbet_run_initial_sync');
export const orbetSetBaseUrl = (url: string) => call<null>('orbet_set_base_url', { url });
export const orbetStoreApiKey = (key: string) => call<null>('orbet_store_api_key', { key });

// ---- Argument rules of the few wrappers that do more than forward ----

export const REVIEW_METADATA_KEYS = [
  'caseTitle',
  'scheduledStartAt',
  'reviewerStatus',
  'progressPercent',
  'notesJson',
  'selectionHistoryJson',
  'checkpointsJson',
] as const;

/** Review fields to change: a key present with null (or undefined) clears its column, an absent key leaves it. */
export type ReviewMetadataUpdate = Partial<{
  caseTitle: string | null;
  scheduledStartAt: string | null;
  reviewerStatus: string | null;
  progressPercent: number | null;
  notesJson: string | null;
  selectionHistoryJson: string | null;
  checkpointsJson: string | null;
}>;

// Built by hand rather than through commandArgs: here an own key whose value
// is undefined must still be sent, as null.
function reviewMetadataArgs(id: string, update: ReviewMetadataUpdate): Args {
  const args: Args = { id };
  for (const key of REVIEW_METADATA_KEYS) {
    if (!Object.prototype.hasOwnProperty.call(update, key)) continue;
    const value: unknown = update[key];
    if (value === undefined || value === null) args[key] = null;
    // JSON has no NaN or infinity: the native side would read null anyway.
    else if (key === 'progressPercent' && typeof value === 'number' && !Number.isFinite(value)) args[key] = null;
    else args[key] = value;
  }
  return args;
}

export interface UsageLedgerTotals {
  totalAiCostUsd?: number | null;
  totalInputTokens?: number | null;
  totalOutputTokens?: number | null;
  lastAiUsageAt?: string | null;
  totalAsrCostUsd?: number | null;
  totalLlmCostUsd?: number | null;
  costByStageJson?: string | null;
}

export interface SaveTextFileOptions {
  /** Only exactly true offers to open the saved file. */
  openAfterSave?: unknown;
  openPromptMessage?: string;
}

export const DEFAULT_OPEN_PROMPT = 'File saved successfully.\n\nOpen it now?';

async function saveTextThenOfferToOpen(
  content: string,
  defaultFileName: string,
  fileExtension: string | null | undefined,
  options: SaveTextFileOptions,
): Promise<string | null> {
  const saved = await call<string | null | undefined>('save_text_file_with_dialog', {
    content,
    defaultFileName,
    fileExtension: orNull(fileExtension),
  });
  if (!saved) return null;
  if (options.openAfterSave === true && typeof window !== 'undefined') {
    const prompt = typeof options.openPromptMessage === 'string' ? options.openPromptMessage.trim() : '';
    const message = prompt || DEFAULT_OPEN_PROMPT;
    if (await confirmDialog({ message })) await call<null>('open_path_in_default_app', { path: saved });
  }
  return saved;
}
