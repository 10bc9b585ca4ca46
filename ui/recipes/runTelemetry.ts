// What the run telemetry panel shows of one transcript record, read from its
// stored texts: the timing events, the usage roll-up, the step results and
// the provenance of the run. A text that does not parse reads as nothing.

import { readJsonList } from '../core/records';
import type { RecipeProvenance } from './transcriptRunner';
import { rollUpUsageFromEvents, type UsageRollUp, isPlainObject } from './usage';

/** The fields the panel reads; the record may carry them in either spelling. */
export interface TelemetryRecord {
  timingEventsJson?: string | null;
  timing_events_json?: string | null;
  usageEvents?: string | null;
  usage_events?: string | null;
  stepResults?: string | unknown[] | null;
  duration?: number | null;
}

export interface TelemetryStep {
  label: string;
  seconds: number;
  /** Whole percent of the longest step. */
  widthPercent: number;
  failed: boolean;
}

export interface RunTelemetry {
  timingEvents: unknown[];
  rollUp: UsageRollUp;
  steps: TelemetryStep[];
  stepWallSeconds: number;
  provenance: RecipeProvenance | null;
  durationSeconds: number | null;
}

/** The events the stream shows: the last ones, oldest first. */
export const TIMING_STREAM_LENGTH = 40;

const isText = (value: unknown): value is string => typeof value === 'string';
const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

function isProvenance(value: unknown): value is RecipeProvenance {
  return (
    isPlainObject(value) &&
    isText(value.startedAt) &&
    isText(value.executedRecipeId) &&
    isText(value.executedRecipeName) &&
    typeof value.customRecipe === 'boolean' &&
    Array.isArray(value.sourceFiles) &&
    isNumber(value.trmFileCount) &&
    isNumber(value.totalSourceFiles)
  );
}

/** The value of the last well-formed "recipe.provenance" event, or null. */
export function lastProvenance(events: readonly unknown[]): RecipeProvenance | null {
  for (let i = events.length - 1; i >= 0; i -= 1) {
    const event = events[i];
    if (isPlainObject(event) && event.kind === 'recipe.provenance' && isProvenance(event.value)) return event.value;
  }
  return null;
}

const stepTime = (result: Record<string, unknown>) => (isNumber(result.executionTime) ? result.executionTime : 0);

export function runTelemetry(record: TelemetryRecord): RunTelemetry {
  const timingEvents = readJsonList(record.timingEventsJson ?? record.timing_events_json);
  const usage = readJsonList(record.usageEvents ?? record.usage_events).filter(isPlainObject);
  const results = readJsonList(record.stepResults).filter(isPlainObject);
  const longest = Math.max(1, ...results.map(stepTime));
  const steps = results.map((result) => ({
    label: isText(result.stepName) && result.stepName !== '' ? result.stepName : String(result.stepId ?? ''),
    seconds: stepTime(result) / 1000,
    widthPercent: Math.round((stepTime(result) / longest) * 100),
    failed: result.success === false,
  }));
  return {
    timingEvents,
    rollUp: rollUpUsageFromEvents(usage),
    steps,
    stepWallSeconds: results.reduce((sum, result) => sum + stepTime(result), 0) / 1000,
    provenance: lastProvenance(timingEvents),
    durationSeconds: isNumber(record.duration) ? record.duration : null,
  };
}
