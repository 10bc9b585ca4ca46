// One cloud sync at a time against the Orbet web service: the manifest
// handshake, the batch push, the summary in the status store and the marker
// of a finished sync; and the debounced form that the triggers use.

import * as commands from '../core/desktopCommands';
import { failureText } from '../core/failureText';
import { buildCloudSyncSummary, type CloudSyncSummary } from './summary';
import { describeSyncError, summarizeManifest, summarizePushReply, syncLog, syncWarn } from './syncLog';
import { runSyncStep } from './syncStepError';
import { setCloudSyncStatus } from './syncStores';

export const INITIAL_SYNC_MARKER = 'orbet.initialSyncAt';
export const SYNC_STEP_MANIFEST = 'manifest';
export const SYNC_STEP_PUSH = 'push /api/v1/sync/batch';
export const DEFAULT_SYNC_DEBOUNCE_MS = 3200;

export interface CloudSyncResult {
  ran: boolean;
}

let inFlight: Promise<CloudSyncResult> | null = null;
let scheduled: ReturnType<typeof setTimeout> | null = null;

/**
 * Whether a device key is stored. The key itself goes no further than this
 * test: it is neither returned nor logged.
 */
export async function hasConnectedAccount(): Promise<boolean> {
  const key = await commands.orbetGetApiKey();
  return typeof key === 'string' && key !== '';
}

/**
 * Runs one sync, or joins the one in flight (whose `force` then decides).
 * Rejects with the failure after recording it as the last summary.
 */
export function runCloudSync(force = false): Promise<CloudSyncResult> {
  if (inFlight) {
    syncLog('sync already in-flight; reusing existing promise');
    return inFlight;
  }
  const run = syncOnce(force);
  inFlight = run;
  const clear = () => {
    if (inFlight === run) inFlight = null;
  };
  run.then(clear, clear);
  return run;
}

/**
 * Runs a sync that starts once the one in flight, if any, has settled. A
 * change the caller has just made (a device linked a moment ago) is then part
 * of what the sync reads; joining a run that began before it would skip it.
 */
export async function runFreshCloudSync(force = false): Promise<CloudSyncResult> {
  while (inFlight) await inFlight.catch(() => {});
  return runCloudSync(force);
}

async function syncOnce(force: boolean): Promise<CloudSyncResult> {
  syncLog(`sync requested (force=${force ? 'true' : 'false'})`);
  if (!(await hasConnectedAccount())) {
    syncLog('skip: no connected Orbet account');
    return { ran: false };
  }
  const marker = await commands.getSetting(INITIAL_SYNC_MARKER);
  if (!force && typeof marker === 'string' && marker !== '') {
    syncLog('skip: initial sync marker already present');
    return { ran: false };
  }

  setCloudSyncStatus({ syncing: true, label: 'Syncing cloud data', lastSummary: null });
  let outcome: CloudSyncSummary | null = null;
  try {
    const baseUrl = await commands.orbetGetBaseUrl();
    syncLog('resolved Orbet base URL', baseUrl);

    syncLog('starting cloud sync handshake (GET …/api/v1/sync/manifest)');
    const manifest = await runSyncStep(SYNC_STEP_MANIFEST, () => commands.orbetRunInitialSync());
    syncLog('handshake OK', summarizeManifest(manifest));

    syncLog('pushing local transcripts to cloud (desktop batch push)');
    const reply = await runSyncStep(SYNC_STEP_PUSH, () => commands.orbetPushLocalTranscripts());
    const summary = buildCloudSyncSummary(reply);
    if (summary.skipped) {
      syncWarn('push skipped', summarizePushReply(reply));
    } else {
      syncLog('push completed', summarizePushReply(reply));
      if (summary.errors.length > 0) syncWarn('push finished with row errors', summary.errors);
      await logUsageDiagnostics();
    }

    outcome = summary;
    await commands.saveSetting(INITIAL_SYNC_MARKER, new Date().toISOString());
    syncLog('sync completed successfully');
    return { ran: true };
  } catch (failure) {
    syncWarn('sync failed', describeSyncError(failure));
    outcome = { at: new Date().toISOString(), accepted: {}, errors: [{ path: 'sync', message: failureText(failure) }] };
    throw failure;
  } finally {
    setCloudSyncStatus({ syncing: false, label: '', lastSummary: outcome });
  }
}

async function logUsageDiagnostics(): Promise<void> {
  try {
    const diagnostics = await commands.orbetGetSyncDiagnostics();
    syncLog('local usage ledger (post-push snapshot)', {
      transcriptsWithUsageEvents: diagnostics.transcriptsWithUsageEvents,
      usageEventRows: diagnostics.usageEventRows,
      usageEventRowsWithCost: diagnostics.usageEventRowsWithCost,
      replicateUsageRows: diagnostics.replicateUsageRows,
      replicateUsageRowsWithCost: diagnostics.replicateUsageRowsWithCost,
      latestUsageEventAt: diagnostics.latestUsageEventAt ?? null,
    });
  } catch (failure) {
    syncWarn('post-push diagnostics skipped', describeSyncError(failure));
  }
}

export interface ScheduleCloudSyncOptions {
  debounceMs?: number;
  force?: boolean;
}

/** A sync `debounceMs` from now; a later call restarts the wait, so at most one is pending. */
export function scheduleCloudSync({ debounceMs = DEFAULT_SYNC_DEBOUNCE_MS, force = true }: ScheduleCloudSyncOptions = {}): void {
  cancelScheduledCloudSync();
  syncLog(`sync scheduled in ${debounceMs} ms (force=${force ? 'true' : 'false'})`);
  scheduled = setTimeout(() => {
    scheduled = null;
    // The sync logs its own failure.
    runCloudSync(force).catch(() => {});
  }, debounceMs);
}

export function cancelScheduledCloudSync(): void {
  if (scheduled !== null) clearTimeout(scheduled);
  scheduled = null;
}
