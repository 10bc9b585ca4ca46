import type { CloudSyncSummary } from './summary';

export interface SyncButtonInput {
  busy: boolean;
  hasIssue: boolean;
  summary: CloudSyncSummary | null;
  label: string;
}

export interface SyncButtonModel {
  colorClass: string;
  title: string;
  ariaLabel: string;
}

export const SYNC_COLOR_ISSUE = 'text-amber-400';
export const SYNC_COLOR_BUSY = 'text-sky-400';
export const SYNC_COLOR_IDLE = 'text-white/60 hover:text-white';

/** The local time of day of an ISO time, hours and two-digit minutes. */
export const syncTimeOfDay = (iso: string) => new Date(iso).toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' });

/** The look of the navigation bar's sync button; an issue outranks a running sync in colour only. */
export function syncButtonModel({ busy, hasIssue, summary, label }: SyncButtonInput): SyncButtonModel {
  const colorClass = hasIssue ? SYNC_COLOR_ISSUE : busy ? SYNC_COLOR_BUSY : SYNC_COLOR_IDLE;
  let title: string;
  if (busy) title = label || 'Syncing cloud data…';
  else if (summary && hasIssue) title = 'Last sync had issues — click for details';
  else if (summary) title = `Synced ${syncTimeOfDay(summary.at)}\nDouble-click to view summary, click to sync now`;
  else title = 'Sync now';
  const ariaLabel = busy ? 'Cloud sync in progress' : hasIssue ? 'Cloud sync had issues — view details' : 'Sync cloud data now';
  return { colorClass, title, ariaLabel };
}
