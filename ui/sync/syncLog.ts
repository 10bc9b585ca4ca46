// The sync client's console lines: "[kiv:sync] <message>[ | <value>]...",
// each value as text or JSON cut at 16000 characters, and the shapes logged
// for failures, manifests and push replies.

import { SyncStepError } from './syncStepError';

export const SYNC_LOG_TAG = '[kiv:sync]';
export const SYNC_LOG_VALUE_LIMIT = 16000;
const STACK_LINES = 8;

type UnknownRecord = Record<string, unknown>;

const isRecord = (value: unknown): value is UnknownRecord => typeof value === 'object' && value !== null;
const isPlainObject = (value: unknown): value is UnknownRecord => isRecord(value) && !Array.isArray(value);

function firstStackLines(stack: string | undefined): string | undefined {
  return stack === undefined ? undefined : stack.split('\n').slice(0, STACK_LINES).join('\n');
}

/** One logged value: errors with their stack head, scalars whole, the rest as JSON cut at 16000 characters. */
export function formatSyncLogValue(value: unknown): string {
  if (value instanceof Error) {
    const head = `${value.name}: ${value.message}`;
    return value.stack ? `${head}\n${firstStackLines(value.stack)}` : head;
  }
  if (value === undefined) return 'undefined';
  if (value === null) return 'null';
  if (typeof value === 'string' || typeof value === 'number' || typeof value === 'boolean') return String(value);
  let json: string | undefined;
  try {
    json = JSON.stringify(value);
  } catch {
    json = undefined;
  }
  // A function or symbol has no JSON text at all.
  if (json === undefined) return '[value not JSON-serializable]';
  if (json.length <= SYNC_LOG_VALUE_LIMIT) return json;
  return `${json.slice(0, SYNC_LOG_VALUE_LIMIT)}… (truncated from ${json.length} chars)`;
}

function syncLine(message: string, values: unknown[]): string {
  const line = `${SYNC_LOG_TAG} ${message}`;
  return values.length === 0 ? line : `${line} | ${values.map(formatSyncLogValue).join(' | ')}`;
}

export function syncLog(message: string, ...values: unknown[]): void {
  console.info(syncLine(message, values));
}

export function syncWarn(message: string, ...values: unknown[]): void {
  console.warn(syncLine(message, values));
}

export type SyncErrorDescription =
  | { kind: 'SyncStepError'; step: string; message: string; inner: SyncErrorDescription }
  | { kind: 'Error'; name: string; message: string; stack: string | undefined }
  | { kind: 'string'; message: string }
  | { kind: 'object'; message: string | undefined; keys: string[]; raw: string }
  | { kind: 'other'; value: string };

/** The value logged for a failure, whatever was thrown. */
export function describeSyncError(failure: unknown): SyncErrorDescription {
  if (failure instanceof SyncStepError) {
    return { kind: 'SyncStepError', step: failure.step, message: failure.message, inner: describeSyncError(failure.original) };
  }
  if (failure instanceof Error) {
    return { kind: 'Error', name: failure.name, message: failure.message, stack: firstStackLines(failure.stack) };
  }
  if (typeof failure === 'string') return { kind: 'string', message: failure };
  if (isRecord(failure)) {
    const first = [failure.message, failure.error, failure.msg].find((candidate) => candidate !== null && candidate !== undefined);
    let raw: string;
    try {
      raw = JSON.stringify(failure) ?? '[object not JSON-serializable]';
    } catch {
      raw = '[object not JSON-serializable]';
    }
    return { kind: 'object', message: typeof first === 'string' ? first : undefined, keys: Object.keys(failure), raw };
  }
  return { kind: 'other', value: String(failure) };
}

const SAMPLE_KEYS = 20;

export interface ManifestSummary {
  keyCount: number;
  sampleKeys: string[];
  truncatedKeyCount: number;
  recipes?: { count: number; withTemplateId: number };
}

/** What the handshake log shows of a manifest: its top-level keys and how many recipes carry a template. */
export function summarizeManifest(reply: unknown): ManifestSummary {
  const keys = isRecord(reply) ? Object.keys(reply) : [];
  const summary: ManifestSummary = {
    keyCount: keys.length,
    sampleKeys: keys.slice(0, SAMPLE_KEYS),
    truncatedKeyCount: Math.max(0, keys.length - SAMPLE_KEYS),
  };
  const recipes = isRecord(reply) ? reply.recipes : undefined;
  if (Array.isArray(recipes)) {
    const withTemplateId = recipes.filter(
      (recipe) => isRecord(recipe) && typeof recipe.templateId === 'string' && recipe.templateId.trim() !== '',
    ).length;
    summary.recipes = { count: recipes.length, withTemplateId };
  }
  return summary;
}

export interface PushReplySummary {
  skipped: boolean;
  reason?: string;
  accepted?: Record<string, number>;
  errorCount: number;
}

/** What the push log shows of a reply: skipped and why, the numeric accepted counts, how many row errors. */
export function summarizePushReply(reply: unknown): PushReplySummary {
  const source: UnknownRecord = isRecord(reply) ? reply : {};
  const accepted = isPlainObject(source.accepted)
    ? Object.fromEntries(Object.entries(source.accepted).filter((entry): entry is [string, number] => typeof entry[1] === 'number'))
    : undefined;
  return {
    skipped: Boolean(source.skipped),
    ...(typeof source.reason === 'string' ? { reason: source.reason } : {}),
    ...(accepted ? { accepted } : {}),
    errorCount: Array.isArray(source.errors) ? source.errors.length : 0,
  };
}
