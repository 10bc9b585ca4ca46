import { useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useLayer } from '../components';
import { baseNameOf, type CompositeWaveformDebugSnapshot, type SnapshotChannel, snapshotJson } from './peaksSnapshot';

export interface PeaksInspectorProps {
  snapshot: CompositeWaveformDebugSnapshot | null;
}

type Tab = 'overview' | 'channels' | 'json';

const TABS: { id: Tab; label: string }[] = [
  { id: 'overview', label: 'Overview' },
  { id: 'channels', label: 'Channels' },
  { id: 'json', label: 'Raw JSON' },
];

const COPIED_MS = 2000;
const DASH = '—';

const orDash = (value: string | number | null | undefined) => (value === null || value === undefined || value === '' ? DASH : String(value));

/**
 * What feeds the composite channel waveform, for diagnosis: a line in place
 * and a full-screen window with an overview, a table of the channels and the
 * snapshot's JSON, which it can copy. It reads and saves nothing.
 */
export function PeaksInspector({ snapshot }: PeaksInspectorProps) {
  const [open, setOpen] = useState(false);
  const [tab, setTab] = useState<Tab>('overview');
  const shown = open && !!snapshot;

  useEffect(() => {
    if (!snapshot) setOpen(false);
  }, [snapshot]);

  const openWindow = () => {
    setTab('overview');
    setOpen(true);
  };

  return (
    <div data-testid="peaks-inspector" className="flex flex-col gap-2 text-sm">
      <p>
        Inspect composite waveform inputs (<code>channelPeakLayers</code>, peak sources, mixer gain). Opens a large window so JSON and tables are easy to read.
      </p>
      <button type="button" disabled={!snapshot} onClick={openWindow} className="flex flex-col items-start rounded border border-line px-3 py-2 text-left disabled:opacity-50">
        <span>Open full-screen inspector</span>
        <span className="text-xs text-ink-subtle">
          {snapshot
            ? `Transcript ${orDash(snapshot.transcriptId)} · ${orDash(snapshot.filename)} · ${snapshot.capturedAtIso}`
            : 'Waiting for snapshot from the header bar…'}
        </span>
      </button>
      {shown && <InspectorWindow snapshot={snapshot} tab={tab} onTab={setTab} onClose={() => setOpen(false)} />}
    </div>
  );
}

interface WindowProps {
  snapshot: CompositeWaveformDebugSnapshot;
  tab: Tab;
  onTab(tab: Tab): void;
  onClose(): void;
}

function InspectorWindow({ snapshot, tab, onTab, onClose }: WindowProps) {
  useLayer(true, onClose);

  // The page behind stays where it is while the window is open.
  useEffect(() => {
    const before = document.body.style.overflow;
    document.body.style.overflow = 'hidden';
    return () => {
      document.body.style.overflow = before;
    };
  }, []);

  return createPortal(
    <div data-layer="dialog" className="fixed inset-0 z-(--layer-dialog) flex items-center justify-center">
      <button type="button" aria-label="Close inspector" className="absolute inset-0 cursor-default bg-black/60" onClick={onClose} />
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="peaks-inspector-title"
        data-testid="peaks-inspector-window"
        className="relative flex h-[90vh] w-[90vw] max-w-[min(1400px,96vw)] flex-col overflow-hidden rounded-xl border border-line bg-surface text-ink shadow-xl"
      >
        <header className="flex items-start justify-between gap-4 border-b border-line px-4 py-3">
          <div>
            <h2 id="peaks-inspector-title" className="text-base font-semibold">
              Peaks &amp; composite waveform
            </h2>
            <p className="text-xs text-ink-subtle">{[orDash(snapshot.transcriptId), orDash(snapshot.filename), 'Esc to close'].join(' · ')}</p>
          </div>
          <button type="button" onClick={onClose} className="rounded border border-line px-2 py-1">
            Close
          </button>
        </header>
        <div className="flex min-h-0 flex-1">
          <nav role="tablist" aria-orientation="vertical" className="flex w-40 flex-col gap-1 border-r border-line p-2">
            {TABS.map(({ id, label }) => (
              <button
                key={id}
                type="button"
                role="tab"
                aria-selected={tab === id}
                onClick={() => onTab(id)}
                className={`rounded px-2 py-1 text-left ${tab === id ? 'bg-surface-sunken font-medium' : ''}`}
              >
                {label}
              </button>
            ))}
          </nav>
          <div role="tabpanel" className="min-w-0 flex-1 overflow-auto p-4">
            {tab === 'overview' && <OverviewTab snapshot={snapshot} />}
            {tab === 'channels' && <ChannelsTab snapshot={snapshot} />}
            {tab === 'json' && (
              <pre data-testid="peaks-inspector-json" className="whitespace-pre-wrap break-all font-mono text-xs">
                {snapshotJson(snapshot)}
              </pre>
            )}
          </div>
        </div>
      </div>
    </div>,
    document.body,
  );
}

function OverviewTab({ snapshot }: { snapshot: CompositeWaveformDebugSnapshot }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);

  const copy = () => {
    navigator.clipboard.writeText(snapshotJson(snapshot)).then(
      () => {
        setCopied(true);
        if (timer.current) clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), COPIED_MS);
      },
      // A refused copy leaves the button as it was.
      () => {},
    );
  };

  return (
    <div className="flex flex-col gap-3">
      <section className="rounded border border-line p-3">
        <h3 className="font-medium">What you are inspecting</h3>
        <ul className="list-disc pl-5 text-xs">
          <li>
            <code>channelPeakLayers</code>: one layer per configuration row with merged peaks; its <code>min</code> and <code>max</code> bins and the mixer{' '}
            <code>volume</code> scale its height in <code>CompositeChannelWaveform</code>.
          </li>
          <li>
            <code>peakSource</code> &quot;precomputed_db&quot; comes from the transcript&apos;s <code>channelPeaksJson</code>; &quot;client_fetch&quot; from the native
            decode when stored bins are missing.
          </li>
          <li>
            Per-channel bars in the mixer dropdown use the same peak objects as here; RMS “sky” hints come from <code>channel_volume_data</code> (bin counts appear
            under Channels).
          </li>
        </ul>
      </section>
      {snapshot.notes.length > 0 && (
        <section className="rounded border border-warning p-3" data-testid="peaks-inspector-hints">
          <h3 className="font-medium">Hints</h3>
          <ul className="list-disc pl-5 text-xs">
            {snapshot.notes.map((note) => (
              <li key={note}>{note}</li>
            ))}
          </ul>
        </section>
      )}
      <div className="flex items-center gap-3">
        <button type="button" onClick={copy} className="rounded border border-line px-2 py-1">
          {copied ? 'Copied' : 'Copy full JSON'}
        </button>
        <span data-testid="peaks-inspector-counts">
          Overlay layers: {orDash(snapshot.compositeOverlayLayerCount)} · mix bins: {orDash(snapshot.mixPeaks?.bins)}
        </span>
      </div>
    </div>
  );
}

function fetchCell(fetch: SnapshotChannel['peakFetch']): { text: string; title?: string } {
  if (!fetch) return { text: DASH };
  if (fetch.ok) return { text: 'ok' };
  return { text: fetch.error || 'err', title: fetch.error };
}

const fixed = (value: number | undefined, digits: number) => (typeof value === 'number' && Number.isFinite(value) ? value.toFixed(digits) : DASH);
const exponential = (value: number | undefined) => (typeof value === 'number' && Number.isFinite(value) ? value.toExponential(3) : DASH);

function ChannelsTab({ snapshot }: { snapshot: CompositeWaveformDebugSnapshot }) {
  const series = snapshot.channelVolumeRms;
  return (
    <div className="flex flex-col gap-3">
      <table className="w-full text-left text-xs" data-testid="peaks-inspector-table">
        <thead>
          <tr>
            {['Ch', 'Label', 'peakSource', 'vol', 'fetch', 'bins', 'dur (s)', 'mean env', 'file'].map((name) => (
              <th key={name} className="px-2 py-1 font-medium">
                {name}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {snapshot.channels.map((channel) => {
            const fetch = fetchCell(channel.peakFetch);
            return (
              <tr key={channel.listPosition} className="border-t border-line">
                <td className="px-2 py-1">{channel.channelIndex}</td>
                <td className="px-2 py-1">{channel.label}</td>
                <td className="px-2 py-1">{channel.peakSource}</td>
                <td className="px-2 py-1">{fixed(channel.volume, 2)}</td>
                <td className="px-2 py-1" title={fetch.title}>
                  {fetch.text}
                </td>
                <td className="px-2 py-1">{orDash(channel.peaks?.bins)}</td>
                <td className="px-2 py-1">{fixed(channel.peaks?.durationSec, 2)}</td>
                <td className="px-2 py-1">{exponential(channel.peaks?.meanHalfEnvelope)}</td>
                <td className="px-2 py-1" title={channel.path}>
                  {baseNameOf(channel.path)}
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
      {series && (
        <p className="text-xs" data-testid="peaks-inspector-series">
          channel_volume_data: {series.seriesCount} series · {series.byChannel.map((entry) => `ch${entry.ch}=${entry.rmsBins} bins`).join(', ')}
        </p>
      )}
    </div>
  );
}
