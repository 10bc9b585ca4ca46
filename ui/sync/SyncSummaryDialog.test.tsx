import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import type { CloudSyncSummary } from './summary';
import { SyncSummaryDialog, SyncSummaryDialogHost } from './SyncSummaryDialog';
import { closeSyncSummaryDialog, isSyncSummaryDialogOpen, openSyncSummaryDialog, setCloudSyncStatus } from './syncStores';

const at = '2026-03-02T09:05:00.000Z';
const billing = {
  plan: 'pro',
  fxUsdToAud: 1.523456,
  debitedAudCents: 12345,
  balanceAudCents: null,
  walletExhausted: true,
  freeCapReached: true,
  freeMinutesUsed: 12.34,
};

afterEach(() => {
  closeSyncSummaryDialog();
  setCloudSyncStatus({ syncing: false, label: '', lastSummary: null });
});

const rowOf = (name: string) => screen.getByText(name).parentElement?.textContent;

describe('SyncSummaryDialog', () => {
  it('shows 40 of 45 errors, then how many more', () => {
    const errors = Array.from({ length: 45 }, (_, i) => ({ path: `transcripts[${i}]`, message: `row ${i} refused` }));
    render(<SyncSummaryDialog summary={{ at, accepted: { transcripts: 3 }, errors }} onClose={() => {}} />);
    const dialog = screen.getByRole('dialog', { name: 'Cloud sync result' });
    const items = within(screen.getByTestId('sync-errors')).getAllByRole('listitem');
    expect(items).toHaveLength(40);
    expect(items[39]).toHaveTextContent('transcripts[39]row 39 refused');
    expect(dialog).toHaveTextContent('…and 5 more');
    expect(dialog).toHaveTextContent(new Date(at).toLocaleString());
  });

  it.each<[string, Record<string, unknown>, string[]]>([
    ['only zeros', { transcripts: 0, usageEvents: 0 }, []],
    ['zeros, texts and counts, in key order', { usageEvents: 4, projects: 0, note: '2', transcripts: 1 }, ['usageEvents4', 'transcripts1']],
  ])('lists accepted counts above 0: %s', (_case, accepted, rows) => {
    render(<SyncSummaryDialog summary={{ at, accepted, errors: [] }} onClose={() => {}} />);
    const section = screen.getByRole('heading', { name: 'Accepted' }).parentElement!;
    if (rows.length === 0) expect(section).toHaveTextContent('No rows accepted in this batch.');
    else expect([...section.querySelectorAll('dl > div')].map((row) => row.textContent)).toEqual(rows);
    expect(screen.queryByRole('heading', { name: 'Errors' })).toBeNull();
  });

  it('shows the billing rows and flags', () => {
    render(<SyncSummaryDialog summary={{ at, accepted: {}, errors: [], billing }} onClose={() => {}} />);
    expect(rowOf('plan')).toBe('planpro');
    expect(rowOf('debitedAudCents')).toBe(`debitedAudCents${(12345).toLocaleString()}`);
    expect(rowOf('balanceAudCents')).toBe('balanceAudCents—');
    expect(rowOf('fxUsdToAud')).toBe('fxUsdToAud1.5235');
    expect(screen.getByText('walletExhausted=true')).toBeInTheDocument();
    expect(screen.getByText('freeCapReached=true (used 12.3m)')).toBeInTheDocument();
  });

  it.each<[string, Partial<CloudSyncSummary>, string]>([
    ['with a reason', { skipped: true, reason: 'push_endpoint_not_found' }, 'Push skipped: push_endpoint_not_found'],
    ['without one', { skipped: true }, 'Push skipped.'],
  ])('tells of a skipped push %s', (_case, fields, text) => {
    render(<SyncSummaryDialog summary={{ at, accepted: {}, errors: [], billing: null, ...fields }} onClose={() => {}} />);
    expect(screen.getByText(text)).toBeInTheDocument();
    expect(screen.queryByRole('heading', { name: 'Billing' })).toBeNull();
  });
});

describe('SyncSummaryDialogHost', () => {
  const summary: CloudSyncSummary = { at, accepted: {}, errors: [{ path: 'sync', message: 'manifest — not_connected' }] };

  it('shows the last summary while the flag is open, and closes by the backdrop, Escape or Close', () => {
    render(<SyncSummaryDialogHost />);
    act(() => openSyncSummaryDialog());
    expect(screen.queryByRole('dialog')).toBeNull();
    act(() => setCloudSyncStatus({ lastSummary: summary }));
    expect(screen.getByRole('dialog', { name: 'Cloud sync result' })).toHaveTextContent('manifest — not_connected');

    fireEvent.click(screen.getByRole('button', { name: 'Close sync summary' }));
    expect(isSyncSummaryDialogOpen()).toBe(false);
    expect(screen.queryByRole('dialog')).toBeNull();

    act(() => openSyncSummaryDialog());
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(isSyncSummaryDialogOpen()).toBe(false);

    act(() => openSyncSummaryDialog());
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(isSyncSummaryDialogOpen()).toBe(false);
  });

  it('hides while a sync runs and shows the new summary after, the flag staying open', () => {
    setCloudSyncStatus({ lastSummary: summary });
    render(<SyncSummaryDialogHost />);
    act(() => openSyncSummaryDialog());
    act(() => setCloudSyncStatus({ syncing: true, lastSummary: null }));
    expect(screen.queryByRole('dialog')).toBeNull();
    act(() => setCloudSyncStatus({ syncing: false, lastSummary: { at, accepted: { transcripts: 2 }, errors: [] } }));
    expect(screen.getByRole('dialog')).toHaveTextContent('transcripts2');
  });
});
