export {
  ACCOUNT_PAGE_SUBTITLE,
  ACCOUNT_PAGE_TITLE,
  AccountPage,
  formatExpiry,
  ORBET_WEB_ADDRESS,
  PAIRING_COPIED_MS,
  PairingCodeButton,
} from './AccountPage';
export {
  accountDeviceName,
  AccountSession,
  type AccountState,
  LINK_POLL_INTERVAL_MS,
  PAIRING_CONSUMED_MESSAGE,
  PAIRING_EXPIRED_MESSAGE,
} from './accountSession';
export {
  type ApiBaseUrlStore,
  apiBaseUrlStore,
  type ApiBaseUrlToggle,
  createApiBaseUrlStore,
  isLocalBaseUrl,
  isProductionBaseUrl,
  normalizeBaseUrl,
} from './apiBaseUrl';
export { API_BANNER_TOOLTIP, API_URL_MESSAGE_MS, ApiBaseUrlIndicator, type ApiUrlMessage } from './ApiBaseUrlIndicator';
export * from './orbetAddresses';
export * from './orbetCommands';
export {
  cancelScheduledCloudSync,
  type CloudSyncResult,
  DEFAULT_SYNC_DEBOUNCE_MS,
  hasConnectedAccount,
  INITIAL_SYNC_MARKER,
  runCloudSync,
  scheduleCloudSync,
  type ScheduleCloudSyncOptions,
  SYNC_STEP_MANIFEST,
  SYNC_STEP_PUSH,
} from './cloudSync';
export { buildCloudSyncSummary, type CloudSyncSummary, summaryHasIssue, type SyncBilling, type SyncRowError } from './summary';
export { describeSyncError, formatSyncLogValue, summarizeManifest, summarizePushReply, syncLog, syncWarn } from './syncLog';
export { runSyncStep, SyncStepError } from './syncStepError';
export {
  ADMIN_MODE_SETTING,
  type AdminMode,
  adminModeStore,
  closeSyncSummaryDialog,
  type CloudSyncStatus,
  cloudSyncStatusStore,
  getAdminMode,
  getCloudSyncStatus,
  isSyncSummaryDialogOpen,
  loadAdminMode,
  openSyncSummaryDialog,
  setAdminModeAllowed,
  setAdminModeEnabled,
  setCloudSyncStatus,
  subscribeAdminMode,
  subscribeCloudSyncStatus,
  subscribeSyncSummaryDialog,
  syncSummaryDialogStore,
} from './syncStores';
export { syncButtonModel, type SyncButtonInput, type SyncButtonModel } from './syncButtonModel';
export { SyncBillingSection, SyncSummaryDialog, SyncSummaryDialogHost } from './SyncSummaryDialog';
