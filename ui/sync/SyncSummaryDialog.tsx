import { useEffect, useRef } from 'react';
import { createPortal } from 'react-dom';
import { useLayer } from '../components';
import { useStore } from '../core/pageStore';
import type { CloudSyncSummary, SyncBilling } from './summary';
import { closeSyncSummaryDialog, cloudSyncStatusStore, syncSummaryDialogStore } from './syncStores';

export const SHOWN_SYNC_ERRORS = 40;

const finiteOrDash = (value: number | null, format: (value: number) => string) =>
  value !== null && Number.isFinite(value) ? format(value) : '—';

function BillingRow({ name, value }: { name: string; value: string }) {
  return (
    <div className="flex justify-between gap-4 font-mono text-xs">
      <dt className="text-ink-subtle">{name}</dt>
      <dd>{value}</dd>
    </div>
  );
}

export function SyncBillingSection({ billing }: { billing: SyncBilling }) {
  const used = billing.freeMinutesUsed;
  return (
    <section aria-labelledby="sync-billing" className="mt-4">
      <h3 id="sync-billing" className="text-sm font-semibold">
        Billing
      </h3>
      <dl className="mt-1 space-y-0.5">
        <BillingRow name="plan" value={billing.plan || '—'} />
        <BillingRow name="debitedAudCents" value={billing.debitedAudCents.toLocaleString()} />
        <BillingRow name="balanceAudCents" value={finiteOrDash(billing.balanceAudCents, (v) => v.toLocaleString())} />
        <BillingRow name="fxUsdToAud" value={finiteOrDash(billing.fxUsdToAud, (v) => v.toFixed(4))} />
      </dl>
      {billing.walletExhausted && <p className="mt-1 font-mono text-xs text-amber-300">walletExhausted=true</p>}
      {billing.freeCapReached && (
        <p className="mt-1 font-mono text-xs text-amber-300">
          freeCapReached=true{used !== null && Number.isFinite(used) ? ` (used ${used.toFixed(1)}m)` : ''}
        </p>
      )}
    </section>
  );
}

export function SyncSummaryDialog({ summary, onClose }: { summary: CloudSyncSummary; onClose: () => void }) {
  const closeButton = useRef<HTMLButtonElement>(null);
  useLayer(true, onClose);
  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    closeButton.current?.focus();
    return () => {
      if (before?.isConnected) before.focus();
    };
  }, []);

  const accepted = Object.entries(summary.accepted).filter(
    (entry): entry is [string, number] => typeof entry[1] === 'number' && entry[1] > 0,
  );
  const beyond = summary.errors.length - SHOWN_SYNC_ERRORS;

  return createPortal(
    <div data-layer="dialog" className="fixed inset-0 z-(--layer-dialog) flex items-center justify-center p-4">
      <button
        type="button"
        aria-label="Close sync summary"
        className="absolute inset-0 cursor-default bg-black/60 backdrop-blur-sm"
        onClick={onClose}
      />
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="sync-summary-title"
        className="relative max-h-[calc(100vh-2rem)] w-[520px] max-w-[95vw] overflow-y-auto rounded-xl border border-line bg-surface p-5 text-ink shadow-xl"
      >
        <h2 id="sync-summary-title" className="text-lg font-semibold">
          Cloud sync result
        </h2>
        <p className="text-xs text-ink-subtle">{new Date(summary.at).toLocaleString()}</p>

        {summary.skipped && (
          <p className="mt-3 text-sm text-amber-300">{summary.reason ? `Push skipped: ${summary.reason}` : 'Push skipped.'}</p>
        )}

        {summary.billing && <SyncBillingSection billing={summary.billing} />}

        <section aria-labelledby="sync-accepted" className="mt-4">
          <h3 id="sync-accepted" className="text-sm font-semibold">
            Accepted
          </h3>
          {accepted.length === 0 ? (
            <p className="mt-1 text-sm text-ink-subtle">No rows accepted in this batch.</p>
          ) : (
            <dl className="mt-1 space-y-0.5">
              {accepted.map(([table, count]) => (
                <div key={table} className="flex justify-between gap-4 text-sm">
                  <dt>{table}</dt>
                  <dd className="font-mono">{count}</dd>
                </div>
              ))}
            </dl>
          )}
        </section>

        {summary.errors.length > 0 && (
          <section aria-labelledby="sync-errors" className="mt-4">
            <h3 id="sync-errors" className="text-sm font-semibold">
              Errors
            </h3>
            <ul className="mt-1 space-y-1.5" data-testid="sync-errors">
              {summary.errors.slice(0, SHOWN_SYNC_ERRORS).map((error, index) => (
                <li key={index} className="rounded border border-line px-2 py-1 text-xs">
                  <div className="font-mono text-ink-subtle">{error.path}</div>
                  <div>{error.message}</div>
                </li>
              ))}
            </ul>
            {beyond > 0 && <p className="mt-1 text-xs text-ink-subtle">{`…and ${beyond} more`}</p>}
          </section>
        )}

        <div className="mt-5 flex justify-end">
          <button
            ref={closeButton}
            type="button"
            onClick={onClose}
            className="rounded-md border border-line px-3 py-1.5 text-sm hover:bg-white/10"
          >
            Close
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}

const selectSummary = (status: { lastSummary: CloudSyncSummary | null }) => status.lastSummary;
const selectOpen = (flag: { open: boolean }) => flag.open;

/** The result dialog while its flag is open and a last summary exists; mounted once by the page layout. */
export function SyncSummaryDialogHost() {
  const open = useStore(syncSummaryDialogStore, selectOpen);
  const summary = useStore(cloudSyncStatusStore, selectSummary);
  if (!open || !summary) return null;
  return <SyncSummaryDialog summary={summary} onClose={closeSyncSummaryDialog} />;
}
