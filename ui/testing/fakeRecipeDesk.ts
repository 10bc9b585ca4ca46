// The recipe tests' native side: an in-memory table of transcripts and the
// commands the recipe code calls on it, answered through the one fake native
// side, so the page's real DesktopCommands and bridge run in between. Every
// call is recorded there; `fail` makes a chosen command fail with its text.

import type { JsonValue, ReplicatePrediction, Transcript } from '../core/commandTypes';
import { fakeNative, type FakeNative, type NativeArgs } from './fakeNative';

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

  /** Makes the next `times` calls of the command (all of them by default) fail with this error text. */
  fail(command: string, errorText: string, times = Infinity): this {
    this.failures.set(command, { errorText, times });
    return this;
  }

  /** The arguments of every call of the command, in call order. */
  calls(command: string): NativeArgs[] {
    return this.native.callsOf(command);
  }

  private answer(command: string, args: NativeArgs, answer: (args: NativeArgs) => unknown): unknown {
    const failure = this.failures.get(command);
    if (failure && failure.times > 0) {
      failure.times -= 1;
      throw failure.errorText;
    }
    return answer(args);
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
