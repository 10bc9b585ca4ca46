// The recipe tests' native side: an in-memory table of transcripts and the
// commands the recipe code calls on it, answered through the one fake native
// side, so the page's real DesktopCommands and bridge run in between. Every
// call is recorded there; `fail` makes a chosen command fail with its text,
// `hold` keeps a command's answers back until the test releases them.
//
// Audio is modelled by length only: a file registered with `addAudio` has a
// length in seconds that its probe reports (unless told not to), that its
// split tracks and joined files inherit, and that `segment_audio_file` cuts.

import type {
  AudioChunkInsert,
  AudioPrepJobView,
  JsonObject,
  JsonValue,
  ReplicatePrediction,
  SavedRecipe,
  Transcript,
  UserSettings,
  WaveformPeaksDto,
} from '../core/commandTypes';
import { fakeNative, type FakeNative, type NativeArgs } from './fakeNative';
import { freshUserSettings } from '../core/userSettings';

/** A transcript row with every key present, absent values null. */
export function transcriptRecord(fields: Partial<Transcript> & { id: string }): Transcript {
  return {
    filename: 'hearing.trm',
    status: 'PROCESSING',
    createdAt: '2026-03-02T09:00:00+00:00',
    completedAt: null,
    errorMessage: null,
    replicateId: null,
    duration: null,
    fullText: null,
    rawJson: null,
    renderedText: null,
    formattedText: null,
    llmText: null,
    llmScrubbed: null,
    fileUrl: null,
    sourceFilePath: null,
    convStartedAt: null,
    llmStartedAt: null,
    caseMetadata: null,
    wordCountInitial: null,
    wordCountFinal: null,
    matchPercent: null,
    compareText: null,
    stepResults: null,
    audioAnalysis: null,
    channelFiles: null,
    channelConfig: null,
    activityAnalysis: null,
    paragraphsJson: null,
    caseTitle: null,
    scheduledStartAt: null,
    reviewerStatus: null,
    progressPercent: null,
    notesJson: null,
    selectionHistoryJson: null,
    checkpointsJson: null,
    channelPeaksJson: null,
    chunkProgress: null,
    channelVolumeData: null,
    overtalkRegions: null,
    usageEvents: null,
    totalAiCostUsd: null,
    totalInputTokens: null,
    totalOutputTokens: null,
    lastAiUsageAt: null,
    timingEventsJson: null,
    totalAsrCostUsd: null,
    totalLlmCostUsd: null,
    costByStageJson: null,
    ...fields,
  };
}

/** One answer of `get_replicate_prediction`: the prediction, or `{ fails }` to fail with that text. */
export type PredictionAnswer = ReplicatePrediction | { fails: string };

export interface TraceLogEntry {
  line: string;
  transcriptId: string | null;
}

/** The settings row with every key present; tokens absent unless a test sets them. */
export function userSettingsRecord(fields: Partial<UserSettings> = {}): UserSettings {
  return { ...freshUserSettings(), splitTrmChannels: true, prioritizeFirst20m: false, ...fields };
}

/** One answer of `create_replicate_prediction`, given its arguments: the prediction, or `{ fails }`. */
export type CreateAnswer = (args: NativeArgs) => PredictionAnswer;

export interface FakeAudioOptions {
  /** The probe reports no duration, as for a recording whose header lacks it. */
  probeWithoutDuration?: boolean;
}

/** A prediction record with every key present, absent values null. */
export function predictionRecord(fields: Partial<ReplicatePrediction> & { id: string }): ReplicatePrediction {
  return {
    status: 'starting',
    output: null,
    error: null,
    metrics: null,
    usage: null,
    createdAt: '2026-03-02T09:00:00Z',
    startedAt: null,
    completedAt: null,
    requestId: null,
    ...fields,
  };
}

const baseName = (path: string) => path.split(/[/\\]/).pop() ?? path;
const stem = (path: string) => baseName(path).replace(/\.[^.]*$/, '');

interface HeldCall {
  release: () => void;
}

const LEDGER_KEYS = [
  'usageEvents',
  'totalAiCostUsd',
  'totalInputTokens',
  'totalOutputTokens',
  'lastAiUsageAt',
  'totalAsrCostUsd',
  'totalLlmCostUsd',
  'costByStageJson',
] as const;

export class FakeRecipeDesk {
  private readonly transcripts = new Map<string, Transcript>();
  private readonly predictionAnswers = new Map<string, PredictionAnswer[]>();
  private readonly failures = new Map<string, { errorText: string; times: number }>();
  private readonly held = new Map<string, HeldCall[]>();
  private readonly holding = new Set<string>();
  private readonly running = new Map<string, number>();
  private readonly peaks = new Map<string, number>();
  private readonly audio = new Map<string, { seconds: number; probeWithoutDuration: boolean }>();
  private readonly splitResults = new Map<string, JsonValue>();
  private readonly chunkRows = new Map<string, AudioChunkInsert[]>();
  private readonly channelPeaks = new Map<string, WaveformPeaksDto>();
  private readonly files = new Set<string>();
  private prepViews: AudioPrepJobView[] = [];
  private settings: UserSettings | null = null;
  private readonly savedRecipes = new Map<string, SavedRecipe>();
  private importCount = 0;
  private createAnswer: CreateAnswer = ({ audioUrl }) => predictionRecord({ id: `pred_${stem(String(audioUrl))}` });
  readonly traceLog: TraceLogEntry[] = [];

  constructor(private readonly native: FakeNative = fakeNative) {
    const command = (name: string, answer: (args: NativeArgs) => unknown) => [name, (args: NativeArgs) => this.answer(name, args, answer)];
    native.handle(
      Object.fromEntries([
        command('get_transcript', ({ id }) => this.transcripts.get(String(id)) ?? null),
        command('update_transcript_status', ({ id, status }) => this.update(id, { status: String(status) })),
        command('update_transcript_step_results', ({ id, stepResults }) => this.update(id, { stepResults: String(stepResults) })),
        command('update_transcript_error', ({ id, errorMessage }) => this.update(id, { status: 'ERROR', errorMessage: String(errorMessage) })),
        command('update_transcript_usage_ledger', (args) => {
          const fields: Record<string, unknown> = {};
          for (const key of LEDGER_KEYS) fields[key] = args[key] ?? null;
          return this.update(args.id, fields as Partial<Transcript>);
        }),
        command('append_transcript_timing_event', ({ id, eventJson }) => {
          const record = this.transcripts.get(String(id));
          if (!record) return null;
          const events = record.timingEventsJson ? (JSON.parse(record.timingEventsJson) as JsonValue[]) : [];
          events.push(JSON.parse(String(eventJson)) as JsonValue);
          return this.update(id, { timingEventsJson: JSON.stringify(events) });
        }),
        command('append_usage_trace_log', ({ line, transcriptId }) => {
          this.traceLog.push({ line: String(line), transcriptId: typeof transcriptId === 'string' ? transcriptId : null });
          return null;
        }),
        command('get_user_settings', () => this.settings),
        command('get_saved_recipe', ({ id }) => this.savedRecipes.get(String(id)) ?? null),
        command('process_audio_files', ({ request }) => {
          const files = (request as { files: string[] }).files;
          this.importCount += 1;
          const id = `imported-${this.importCount}`;
          this.addTranscript({ id, filename: baseName(files[0] ?? ''), status: 'AUDIO_ONLY', sourceFilePath: files[0] ?? null });
          return id;
        }),
        command('update_transcript_channel_files', ({ id, channelFiles }) => this.update(id, { channelFiles: String(channelFiles) })),
        command('update_transcript_audio_analysis', ({ id, audioAnalysis }) => this.update(id, { audioAnalysis: String(audioAnalysis) })),
        command('update_transcript_channel_config', ({ id, channelConfig }) => this.update(id, { channelConfig: String(channelConfig) })),
        command('update_transcript_channel_peaks', ({ id, channelPeaksJson }) => this.update(id, { channelPeaksJson: String(channelPeaksJson) })),
        command('enqueue_waveform_peaks_for_transcript', () => ({ scheduled: true })),
        command('update_transcript_file_url', ({ id, fileUrl }) => this.update(id, { fileUrl: String(fileUrl) })),
        command('update_transcript_chunk_progress', ({ id, chunkProgress }) => this.update(id, { chunkProgress: String(chunkProgress) })),
        command('update_transcript_channel_volume_data', ({ id, channelVolumeData }) =>
          this.update(id, { channelVolumeData: String(channelVolumeData) }),
        ),
        command('update_transcript_overtalk_regions', ({ id, overtalkRegions }) => this.update(id, { overtalkRegions: String(overtalkRegions) })),
        command('update_transcript_data', ({ id, fullText, rawJson, renderedText }) =>
          this.update(id, {
            fullText: String(fullText),
            rawJson: String(rawJson),
            renderedText: typeof renderedText === 'string' ? renderedText : null,
            completedAt: '2026-03-02T10:00:00+00:00',
          }),
        ),
        command('update_transcript_match_percent', ({ id, matchPercent }) => this.update(id, { matchPercent: String(matchPercent) })),
        command('update_transcript_word_counts', ({ id, initial, finalCount }) =>
          this.update(id, { wordCountInitial: Number(initial), wordCountFinal: Number(finalCount) }),
        ),
        command('save_audio_chunks', ({ transcriptId, chunks }) => {
          this.chunkRows.set(String(transcriptId), [...(chunks as AudioChunkInsert[])]);
          return null;
        }),
        command('ffprobe_audio', ({ filePath }) => {
          const audio = this.audio.get(String(filePath));
          if (!audio) throw `Failed to run ffprobe: ${String(filePath)}: No such file or directory`;
          const format: JsonObject = { format_name: 'wav', size: '1024' };
          if (!audio.probeWithoutDuration) format.duration = audio.seconds.toFixed(6);
          return { format, streams: [{ index: 0, codec_type: 'audio', codec_name: 'pcm_s16le', channels: 4 }] };
        }),
        command('split_audio_channels', ({ filePath }) => {
          const path = String(filePath);
          const scripted = this.splitResults.get(path);
          if (scripted) return scripted;
          const audio = this.audio.get(path);
          if (!audio) throw `ffmpeg all-mix WAV failed: ${path}: No such file or directory`;
          const dir = `${path}.split`;
          const all = this.addAudio(`${dir}/all.mp3`, audio.seconds);
          const channels = [0, 1, 2, 3].map((n) => this.addAudio(`${dir}/ch${n}.mp3`, audio.seconds));
          return { all, channels, channelWavs: channels.map((c) => c.replace(/mp3$/, 'wav')), dir, channelCount: 4, duration: audio.seconds };
        }),
        command('concatenate_audio_files', ({ filePaths }) => {
          const paths = (filePaths as string[]).map(String);
          const seconds = paths.reduce((sum, path) => sum + (this.audio.get(path)?.seconds ?? 0), 0);
          const file_path = this.addAudio(`/tmp/kiv_concat/${paths.map(stem).join('+')}.mp3`, seconds);
          return { file_path, file_size: 4096 };
        }),
        command('segment_audio_file', ({ filePath, segmentSeconds }) => {
          const path = String(filePath);
          const length = typeof segmentSeconds === 'number' ? segmentSeconds : 600;
          const audio = this.audio.get(path);
          if (!audio) throw `ffmpeg segment failed: ${path}: No such file or directory`;
          const count = Math.max(1, Math.ceil(audio.seconds / length));
          const dir = `${path}.chunks`;
          const files = Array.from({ length: count }, (_, k) => {
            const seconds = Math.min(length, audio.seconds - k * length);
            return this.addAudio(`${dir}/chunk_${String(k).padStart(3, '0')}.mp3`, Math.max(0, seconds));
          });
          return { dir, files, segmentSeconds: length };
        }),
        command('start_audio_prep_job', () => ({ jobId: 'prep_job_1' })),
        command('get_audio_prep_job', ({ jobId }) => {
          const view = this.prepViews.length > 1 ? this.prepViews.shift()! : this.prepViews[0];
          if (!view) throw `audio prep job not found: ${String(jobId)}`;
          return view;
        }),
        command('copy_file_to_uploads', ({ sourcePath }) => {
          const copy = `/tmp/kiv_uploads/1772442000_${baseName(String(sourcePath))}`;
          this.files.add(copy);
          return copy;
        }),
        command('delete_file', ({ path }) => {
          if (!this.files.delete(String(path))) throw 'No such file or directory (os error 2)';
          return null;
        }),
        command('upload_file_to_replicate', ({ filePath }) => `https://files.inference.test/${baseName(String(filePath))}`),
        command('create_replicate_prediction', (args) => {
          const answer = this.createAnswer(args);
          if ('fails' in answer && typeof answer.fails === 'string') throw answer.fails;
          return answer;
        }),
        command('compute_waveform_peaks_for_channel', ({ filePath }) => {
          const peaks = this.channelPeaks.get(String(filePath));
          if (!peaks) throw `Failed to open audio: ${String(filePath)}`;
          return peaks;
        }),
        command('get_replicate_prediction', ({ predictionId }) => {
          const answers = this.predictionAnswers.get(String(predictionId));
          if (!answers || answers.length === 0) throw `Prediction not found: ${String(predictionId)}`;
          // Answers in turn; the last one repeats.
          const answer = answers.length > 1 ? answers.shift()! : answers[0];
          if ('fails' in answer && typeof answer.fails === 'string') throw answer.fails;
          return answer;
        }),
      ]),
    );
  }

  /** Stores (or replaces) a transcript row. */
  addTranscript(fields: Partial<Transcript> & { id: string }): Transcript {
    const record = transcriptRecord(fields);
    this.transcripts.set(record.id, record);
    return record;
  }

  /** The stored row, as the next `get_transcript` would answer it. */
  transcript(id: string): Transcript | undefined {
    return this.transcripts.get(id);
  }

  /** The usage rows stored on the transcript's ledger. */
  ledgerRows(id: string): Array<Record<string, unknown>> {
    const text = this.transcripts.get(id)?.usageEvents;
    return text ? (JSON.parse(text) as Array<Record<string, unknown>>) : [];
  }

  /** What `get_replicate_prediction` answers for this id, in turn (the last answer repeats). */
  answerPrediction(predictionId: string, ...answers: PredictionAnswer[]): this {
    this.predictionAnswers.set(predictionId, [...answers]);
    return this;
  }

  /** What `get_user_settings` answers: a full settings row with these fields, or null for none stored. */
  setUserSettings(fields: Partial<UserSettings> | null): this {
    this.settings = fields === null ? null : userSettingsRecord(fields);
    return this;
  }

  /** Stores a saved recipe with these rows under its id, as the recipe builder would. */
  addSavedRecipe(id: string, name: string, rows: unknown): SavedRecipe {
    const recipe: SavedRecipe = { id, name, description: null, rowsJson: JSON.stringify(rows), createdAt: '2026-03-02T09:00:00+00:00', updatedAt: '2026-03-02T09:00:00+00:00' };
    this.savedRecipes.set(id, recipe);
    return recipe;
  }

  /** The timing events appended to the transcript, in order. */
  timingEvents(id: string): Array<Record<string, unknown>> {
    const text = this.transcripts.get(id)?.timingEventsJson;
    return text ? (JSON.parse(text) as Array<Record<string, unknown>>) : [];
  }

  /** An audio file of this length; returns its path. */
  addAudio(path: string, seconds: number, options: FakeAudioOptions = {}): string {
    this.audio.set(path, { seconds, probeWithoutDuration: options.probeWithoutDuration === true });
    this.files.add(path);
    return path;
  }

  /** Whether the file exists: audio, chunks and upload copies exist until `delete_file` removes them. */
  exists(path: string): boolean {
    return this.files.has(path);
  }

  /** What `split_audio_channels` answers for this path, in place of the four-track split of its length. */
  answerSplit(path: string, result: JsonValue): this {
    this.splitResults.set(path, result);
    return this;
  }

  /** The rows the last `save_audio_chunks` stored for the transcript. */
  audioChunks(transcriptId: string): AudioChunkInsert[] {
    return this.chunkRows.get(transcriptId) ?? [];
  }

  /** What `get_audio_prep_job` answers, in turn (the last answer repeats). */
  answerPrepJob(...views: Array<Partial<AudioPrepJobView>>): this {
    this.prepViews = views.map((view) => ({
      jobId: 'prep_job_1',
      kind: 'audioPrep',
      status: 'running',
      stage: 'queued',
      progressPercent: 0,
      logs: [],
      result: null,
      error: null,
      queuedAt: 0,
      startedAt: null,
      endedAt: null,
      ...view,
    }));
    return this;
  }

  /** How `create_replicate_prediction` answers; by default a "starting" prediction named after the uploaded file. */
  answerCreatePrediction(answer: CreateAnswer): this {
    this.createAnswer = answer;
    return this;
  }

  /** What `compute_waveform_peaks_for_channel` answers for this file. */
  answerChannelPeaks(path: string, peaks: WaveformPeaksDto): this {
    this.channelPeaks.set(path, peaks);
    return this;
  }

  /** Keeps the answers of the command back until `release`; calls are recorded as they arrive. */
  hold(command: string): this {
    this.holding.add(command);
    return this;
  }

  /** Lets the held calls answer; with `all` the command is no longer held. */
  release(command: string, { all = false } = {}): this {
    if (all) this.holding.delete(command);
    const calls = this.held.get(command) ?? [];
    this.held.set(command, []);
    for (const call of calls) call.release();
    return this;
  }

  /** Calls of the command now waiting for `release`. */
  waiting(command: string): number {
    return this.held.get(command)?.length ?? 0;
  }

  /** The most calls of the command that were unanswered at one time. */
  peakInFlight(command: string): number {
    return this.peaks.get(command) ?? 0;
  }

  /** Makes the next `times` calls of the command (all of them by default) fail with this error text. */
  fail(command: string, errorText: string, times = Infinity): this {
    this.failures.set(command, { errorText, times });
    return this;
  }

  /** The arguments of every call of the command, in call order. */
  calls(command: string): NativeArgs[] {
    return this.native.callsOf(command);
  }

  private async answer(command: string, args: NativeArgs, answer: (args: NativeArgs) => unknown): Promise<unknown> {
    const running = (this.running.get(command) ?? 0) + 1;
    this.running.set(command, running);
    this.peaks.set(command, Math.max(this.peakInFlight(command), running));
    try {
      if (this.holding.has(command)) {
        await new Promise<void>((release) => {
          const queue = this.held.get(command) ?? [];
          queue.push({ release });
          this.held.set(command, queue);
        });
      }
      const failure = this.failures.get(command);
      if (failure && failure.times > 0) {
        failure.times -= 1;
        throw failure.errorText;
      }
      return await answer(args);
    } finally {
      this.running.set(command, (this.running.get(command) ?? 1) - 1);
    }
  }

  // Like the native UPDATE: a row that does not exist is left alone.
  private update(id: unknown, fields: Partial<Transcript>): null {
    const record = this.transcripts.get(String(id));
    if (record) this.transcripts.set(record.id, { ...record, ...fields });
    return null;
  }
}

/** A fresh desk behind the fake native side; make one per test (the native side is reset after each). */
export function fakeRecipeDesk(): FakeRecipeDesk {
  return new FakeRecipeDesk();
}
