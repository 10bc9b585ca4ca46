// The write of a transcript's usage ledger: read the stored rows, merge the
// new ones by key, roll up, write the whole ledger back. The native side has
// no merge of its own, so two updates of one transcript that overlap would
// each write what they read and lose the other's rows; updates of one
// transcript therefore run one after another on one promise chain.

import { getTranscript, updateTranscriptUsageLedger } from '../core/desktopCommands';
import { readUsageLedger } from '../core/records';
import { type AiUsageEvent, mergeUsageEvents, rollUpUsageFromEvents, type UsageRollUp } from './usage';

export interface UsageLedgerWrite {
  merged: AiUsageEvent[];
  rollUp: UsageRollUp;
}

export interface UsageLedgerHooks {
  /** Called with the merged ledger just before it is written, e.g. for a trace line. */
  beforeWrite?(write: UsageLedgerWrite): void;
}

const pending = new Map<string, Promise<unknown>>();

function storedRows(record: Record<string, unknown> | null): AiUsageEvent[] {
  return readUsageLedger(record?.usageEvents ?? record?.usage_events) as AiUsageEvent[];
}

async function writeLedger(transcriptId: string, rows: readonly AiUsageEvent[], hooks: UsageLedgerHooks): Promise<UsageLedgerWrite> {
  const record = (await getTranscript(transcriptId)) as Record<string, unknown> | null;
  const merged = mergeUsageEvents(storedRows(record), rows);
  const rollUp = rollUpUsageFromEvents(merged);
  const write = { merged, rollUp };
  hooks.beforeWrite?.(write);
  await updateTranscriptUsageLedger(transcriptId, JSON.stringify(merged), {
    totalAiCostUsd: rollUp.totalAiCostUsd,
    totalInputTokens: rollUp.totalInputTokens,
    totalOutputTokens: rollUp.totalOutputTokens,
    lastAiUsageAt: rollUp.lastAiUsageAt,
    totalAsrCostUsd: rollUp.totalAsrCostUsd,
    totalLlmCostUsd: rollUp.totalLlmCostUsd,
    costByStageJson: rollUp.costByStageJson === null ? null : JSON.stringify(rollUp.costByStageJson),
  });
  return write;
}

/**
 * Merges the rows into the transcript's ledger and writes it whole; resolves
 * with what was written, rejects when reading or writing the record fails.
 * Starts only after every earlier update of the same transcript has ended.
 */
export function updateUsageLedger(
  transcriptId: string,
  rows: readonly AiUsageEvent[],
  hooks: UsageLedgerHooks = {},
): Promise<UsageLedgerWrite> {
  const before = pending.get(transcriptId) ?? Promise.resolve();
  const update = before.then(() => writeLedger(transcriptId, rows, hooks));
  // The chain goes on after a failed update; the caller still sees the failure.
  const settled = update.catch(() => {});
  pending.set(transcriptId, settled);
  void settled.then(() => {
    if (pending.get(transcriptId) === settled) pending.delete(transcriptId);
  });
  return update;
}
