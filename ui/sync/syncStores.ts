// The page-wide stores of cloud sync: how the last sync went, whether its
// result dialog is open, and whether administrator tools are allowed and on.

import { getSetting, saveSetting } from '../core/desktopCommands';
import { createPageStore, type ReadableStore } from '../core/pageStore';
import type { CloudSyncSummary } from './summary';

export interface CloudSyncStatus {
  syncing: boolean;
  /** A short status text while syncing. */
  label: string;
  /** The outcome of the last finished sync; null while one runs and before the first ends. */
  lastSummary: CloudSyncSummary | null;
}

const cloudSyncStatus = createPageStore<CloudSyncStatus>(() => ({ syncing: false, label: '', lastSummary: null }));

export const cloudSyncStatusStore: ReadableStore<CloudSyncStatus> = cloudSyncStatus;
export const getCloudSyncStatus = cloudSyncStatus.get;
export const subscribeCloudSyncStatus = cloudSyncStatus.subscribe;
/** The old state with the given fields replaced, as a new object; listeners are told at once. */
export const setCloudSyncStatus = (fields: Partial<CloudSyncStatus>) => cloudSyncStatus.replace({ ...cloudSyncStatus.get(), ...fields });

const syncSummaryDialog = createPageStore(() => ({ open: false }));

export const syncSummaryDialogStore: ReadableStore<{ open: boolean }> = syncSummaryDialog;
export const isSyncSummaryDialogOpen = () => syncSummaryDialog.get().open;
export const subscribeSyncSummaryDialog = syncSummaryDialog.subscribe;
export function openSyncSummaryDialog(): void {
  if (!syncSummaryDialog.get().open) syncSummaryDialog.replace({ open: true });
}
export function closeSyncSummaryDialog(): void {
  if (syncSummaryDialog.get().open) syncSummaryDialog.replace({ open: false });
}

export interface AdminMode {
  /** The linked account is a platform administrator. */
  allowed: boolean;
  /** The user has switched administrator tools on; never true while not allowed. */
  enabled: boolean;
}

export const ADMIN_MODE_SETTING = 'orbet.adminModeEnabled';

const adminMode = createPageStore<AdminMode>(() => ({ allowed: false, enabled: false }));

export const adminModeStore: ReadableStore<AdminMode> = adminMode;
export const getAdminMode = adminMode.get;
export const subscribeAdminMode = adminMode.subscribe;

/** Takes the stored switch, which counts only while the account is allowed; a failed read changes nothing. */
export async function loadAdminMode(): Promise<void> {
  let stored: string | null;
  try {
    stored = await getSetting(ADMIN_MODE_SETTING);
  } catch {
    return;
  }
  const { allowed } = adminMode.get();
  adminMode.replace({ allowed, enabled: allowed && (stored === '1' || stored === 'true') });
}

export function setAdminModeAllowed(flag: unknown): void {
  const allowed = flag === true;
  adminMode.replace({ allowed, enabled: allowed && adminMode.get().enabled });
}

/** The user's switch: applied only while allowed, then saved as "1" or "0"; a failed save is ignored. */
export async function setAdminModeEnabled(flag: unknown): Promise<void> {
  const { allowed } = adminMode.get();
  const enabled = flag === true && allowed;
  adminMode.replace({ allowed, enabled });
  try {
    await saveSetting(ADMIN_MODE_SETTING, enabled ? '1' : '0');
  } catch {
    // The switch still holds for this session.
  }
}
