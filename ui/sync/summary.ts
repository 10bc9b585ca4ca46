// The outcome of one sync as the user interface shows it, made from the
// push command's reply.

export interface SyncRowError {
  path: string;
  message: string;
}

export interface SyncBilling {
  plan: string;
  fxUsdToAud: number | null;
  debitedAudCents: number;
  balanceAudCents: number | null;
  walletExhausted: boolean;
  freeCapReached: boolean;
  freeMinutesUsed: number | null;
}

export interface CloudSyncSummary {
  /** UTC, ISO 8601 with milliseconds and "Z". */
  at: string;
  /** Table name to the number of rows the service accepted. */
  accepted: Record<string, unknown>;
  errors: SyncRowError[];
  /** Only on skipped pushes. */
  skipped?: true;
  reason?: string;
  /** Absent on failed syncs. */
  billing?: SyncBilling | null;
}

type UnknownRecord = Record<string, unknown>;

const isPlainObject = (value: unknown): value is UnknownRecord =>
  typeof value === 'object' && value !== null && !Array.isArray(value);
const numberOr = <T,>(value: unknown, fallback: T): number | T => (typeof value === 'number' ? value : fallback);

function readPushErrors(reply: UnknownRecord): SyncRowError[] {
  if (!Array.isArray(reply.errors)) return [];
  return reply.errors
    .filter((entry): entry is UnknownRecord => isPlainObject(entry) && 'path' in entry && 'message' in entry)
    .map((entry) => ({ path: String(entry.path), message: String(entry.message) }));
}

function readBilling(reply: UnknownRecord): SyncBilling | null {
  const billing = reply.billing;
  if (!isPlainObject(billing)) return null;
  return {
    plan: typeof billing.plan === 'string' ? billing.plan : '',
    fxUsdToAud: numberOr(billing.fxUsdToAud, null),
    debitedAudCents: numberOr(billing.debitedAudCents, 0),
    balanceAudCents: numberOr(billing.balanceAudCents, null),
    walletExhausted: billing.walletExhausted === true,
    freeCapReached: billing.freeCapReached === true,
    freeMinutesUsed: numberOr(billing.freeMinutesUsed, null),
  };
}

/** The summary of a push reply, stamped now. */
export function buildCloudSyncSummary(reply: unknown): CloudSyncSummary {
  const at = new Date().toISOString();
  const source: UnknownRecord = isPlainObject(reply) ? reply : {};
  if (source.skipped) {
    return {
      at,
      accepted: {},
      errors: [],
      skipped: true,
      ...(typeof source.reason === 'string' ? { reason: source.reason } : {}),
      billing: null,
    };
  }
  return {
    at,
    // Only an object can be read as counts by table.
    accepted: isPlainObject(source.accepted) ? source.accepted : {},
    errors: readPushErrors(source),
    billing: readBilling(source),
  };
}

/** Whether a summary calls for the user's attention: row errors, or a skipped push. */
export const summaryHasIssue = (summary: CloudSyncSummary | null): boolean =>
  summary !== null && (summary.errors.length > 0 || summary.skipped === true);
