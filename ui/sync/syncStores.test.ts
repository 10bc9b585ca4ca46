import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeNative } from '../testing';
import { buildCloudSyncSummary } from './summary';
import { syncButtonModel, syncTimeOfDay } from './syncButtonModel';
import {
  ADMIN_MODE_SETTING,
  closeSyncSummaryDialog,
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
} from './syncStores';

beforeEach(() => {
  vi.useFakeTimers({ now: new Date('2026-03-02T09:00:00Z') });
  fakeNative.handle({ save_setting: null });
});

afterEach(() => {
  setAdminModeAllowed(false);
  closeSyncSummaryDialog();
  setCloudSyncStatus({ syncing: false, label: '', lastSummary: null });
  vi.useRealTimers();
});

describe('CloudSyncStatusStore', () => {
  it('replaces the given fields in a new state object and tells listeners at once', () => {
    const before = getCloudSyncStatus();
    const listener = vi.fn(() => expect(getCloudSyncStatus().label).toBe('x'));
    const stop = subscribeCloudSyncStatus(listener);
    setCloudSyncStatus({ label: 'x' });
    stop();
    setCloudSyncStatus({ label: 'y' });
    expect(listener).toHaveBeenCalledTimes(1);
    expect(getCloudSyncStatus()).not.toBe(before);
    expect(getCloudSyncStatus()).toEqual({ syncing: false, label: 'y', lastSummary: null });
  });
});

describe('SyncSummaryDialogFlag', () => {
  it('tells listeners only of a real change', () => {
    const listener = vi.fn();
    subscribeSyncSummaryDialog(listener);
    openSyncSummaryDialog();
    openSyncSummaryDialog();
    expect(isSyncSummaryDialogOpen()).toBe(true);
    closeSyncSummaryDialog();
    closeSyncSummaryDialog();
    expect(isSyncSummaryDialogOpen()).toBe(false);
    expect(listener).toHaveBeenCalledTimes(2);
  });
});

describe('AdminModeStore', () => {
  const saved = () => fakeNative.callsOf('save_setting');

  it('keeps enabled false and saves "0" when switched on while not allowed', async () => {
    await setAdminModeEnabled(true);
    expect(getAdminMode()).toEqual({ allowed: false, enabled: false });
    expect(saved()).toEqual([{ key: ADMIN_MODE_SETTING, value: '0' }]);
  });

  it('clears enabled without saving when the account is no longer allowed', async () => {
    setAdminModeAllowed(true);
    await setAdminModeEnabled(true);
    expect(getAdminMode()).toEqual({ allowed: true, enabled: true });
    expect(saved()).toEqual([{ key: ADMIN_MODE_SETTING, value: '1' }]);
    setAdminModeAllowed(false);
    expect(getAdminMode()).toEqual({ allowed: false, enabled: false });
    expect(saved()).toHaveLength(1);
  });

  it.each<[string, unknown, boolean, boolean]>([
    ['"1" while allowed', '1', true, true],
    ['"true" while allowed', 'true', true, true],
    ['"yes" while allowed', 'yes', true, false],
    ['"1" while not allowed', '1', false, false],
  ])('loads %s', async (_case, stored, allowed, enabled) => {
    fakeNative.handle({ get_setting: stored });
    setAdminModeAllowed(allowed);
    await loadAdminMode();
    expect(getAdminMode()).toEqual({ allowed, enabled });
  });

  it('leaves the state as it was when the setting cannot be read or saved', async () => {
    setAdminModeAllowed(true);
    await setAdminModeEnabled(true);
    fakeNative.fail('get_setting', 'database is locked').fail('save_setting', 'disk full');
    const listener = vi.fn();
    subscribeAdminMode(listener);
    await loadAdminMode();
    expect(listener).not.toHaveBeenCalled();
    await expect(setAdminModeEnabled(false)).resolves.toBeUndefined();
    expect(getAdminMode()).toEqual({ allowed: true, enabled: false });
  });

  it('takes only exactly true as allowed', () => {
    setAdminModeAllowed('true');
    expect(getAdminMode().allowed).toBe(false);
  });
});

describe('buildCloudSyncSummary', () => {
  it.each<[string, unknown, unknown]>([
    [
      'a skipped push without a text reason',
      { skipped: true, reason: 404, accepted: { a: 1 }, errors: [{ path: 'p', message: 'm' }] },
      { at: '2026-03-02T09:00:00.000Z', accepted: {}, errors: [], skipped: true, billing: null },
    ],
    ['a reply without accepted or billing', { accepted: null }, { at: '2026-03-02T09:00:00.000Z', accepted: {}, errors: [], billing: null }],
    [
      'row errors, the unusable ones dropped',
      { errors: [{ path: 3, message: { a: 1 } }, { path: 'only' }, 'x', null, { path: 'p', message: 'm', extra: 1 }] },
      { at: '2026-03-02T09:00:00.000Z', accepted: {}, errors: [{ path: '3', message: '[object Object]' }, { path: 'p', message: 'm' }], billing: null },
    ],
    ['billing as a list', { billing: [] }, { at: '2026-03-02T09:00:00.000Z', accepted: {}, errors: [], billing: null }],
    [
      'billing with every field of the wrong type',
      { billing: { plan: 1, fxUsdToAud: '1.5', debitedAudCents: null, balanceAudCents: 'x', walletExhausted: 'true', freeCapReached: 1, freeMinutesUsed: '3' } },
      {
        at: '2026-03-02T09:00:00.000Z',
        accepted: {},
        errors: [],
        billing: { plan: '', fxUsdToAud: null, debitedAudCents: 0, balanceAudCents: null, walletExhausted: false, freeCapReached: false, freeMinutesUsed: null },
      },
    ],
  ])('%s', (_case, reply, summary) => {
    expect(buildCloudSyncSummary(reply)).toEqual(summary);
  });
});

describe('syncButtonModel', () => {
  const summary = { at: '2026-03-02T09:05:00.000Z', accepted: {}, errors: [] };
  const synced = `Synced ${syncTimeOfDay(summary.at)}\nDouble-click to view summary, click to sync now`;
  it.each([
    ['idle, never synced', { busy: false, hasIssue: false, summary: null, label: '' }, ['text-white/60 hover:text-white', 'Sync now', 'Sync cloud data now']],
    ['busy without a label', { busy: true, hasIssue: false, summary: null, label: '' }, ['text-sky-400', 'Syncing cloud data…', 'Cloud sync in progress']],
    ['busy with a label and an old issue', { busy: true, hasIssue: true, summary, label: 'Syncing cloud data' }, ['text-amber-400', 'Syncing cloud data', 'Cloud sync in progress']],
    ['with an issue', { busy: false, hasIssue: true, summary, label: '' }, ['text-amber-400', 'Last sync had issues — click for details', 'Cloud sync had issues — view details']],
    ['synced', { busy: false, hasIssue: false, summary, label: '' }, ['text-white/60 hover:text-white', synced, 'Sync cloud data now']],
  ])('%s', (_case, input, [colorClass, title, ariaLabel]) => {
    expect(syncButtonModel(input)).toEqual({ colorClass, title, ariaLabel });
  });

  it('shows the time of day with two-digit minutes', () => {
    expect(syncTimeOfDay(summary.at)).toMatch(/\d{1,2}.05/);
  });
});
