// The usage trace: one line per decision about usage rows and costs, to the
// console and to one sink. The sink from the start sends each line to the
// native usage trace file; bookkeeping never fails a run, so neither the
// line nor the sink ever throws to the caller.

import { appendUsageTraceLog } from '../core/desktopCommands';

export interface UsageTraceContext {
  transcriptId?: string | null;
  stepId?: string | null;
  predictionId?: string | null;
}

export type UsageTraceSink = (line: string, context: UsageTraceContext) => void | Promise<void>;

export const USAGE_TRACE_DATA_LIMIT = 1200;

/** Sends the line to `append_usage_trace_log`, the transcript's own trace too when the context names one. */
export const desktopUsageTraceSink: UsageTraceSink = async (line, context) => {
  try {
    await appendUsageTraceLog(line, context.transcriptId ?? null);
  } catch (error) {
    console.warn('[kiv:usage] append_usage_trace_log failed', error);
  }
};

let sink: UsageTraceSink = desktopUsageTraceSink;

/** Sets the one function that receives every trace line with its context. */
export function setUsageTraceSink(next: UsageTraceSink): void {
  sink = next;
}

/** The error of a failed call as trace data can carry it (an Error turns into "{}" as JSON). */
export function traceErrorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === 'string' ? error : String(error);
}

function dataText(data: unknown): string | null {
  if (data === null || typeof data !== 'object' || Object.keys(data).length === 0) return null;
  let text: string;
  try {
    text = JSON.stringify(data);
  } catch {
    text = String(data);
  }
  return text.length > USAGE_TRACE_DATA_LIMIT ? `${text.slice(0, USAGE_TRACE_DATA_LIMIT)}… (${text.length} chars)` : text;
}

/** The trace line as written: "[kiv:usage] <stage>[ transcript=…][ step=…][ prediction=…] — <message>[ <data>]". */
export function formatUsageTraceLine(stage: string, message: string, data?: unknown, context: UsageTraceContext = {}): string {
  let line = `[kiv:usage] ${stage}`;
  if (context.transcriptId) line += ` transcript=${context.transcriptId}`;
  if (context.stepId) line += ` step=${context.stepId}`;
  if (context.predictionId) line += ` prediction=${context.predictionId}`;
  line += ` — ${message}`;
  const text = dataText(data);
  return text === null ? line : `${line} ${text}`;
}

export function usageTraceLog(stage: string, message: string, data?: unknown, context: UsageTraceContext = {}): void {
  const line = formatUsageTraceLine(stage, message, data, context);
  console.info(line);
  try {
    void Promise.resolve(sink(line, context)).catch(() => {});
  } catch {
    // A sink that throws at once is as harmless as one that rejects.
  }
}
