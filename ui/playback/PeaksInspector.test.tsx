import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ChannelConfigEntry } from './channelConfig';
import {
  buildCompositeWaveformDebugSnapshot,
  type CompositeWaveformDebugSnapshot,
  FLAT_ENVELOPE_HINT,
  INDEX_OUT_OF_RANGE_HINT,
  peakStats,
  type SnapshotInputs,
  snapshotJson,
} from './peaksSnapshot';
import { PeaksInspector } from './PeaksInspector';
import type { ChannelPeakLayer } from './waveformSource';

const level = (value: number, bins = 4) => ({ duration: 8, min: new Float32Array(bins).fill(-value), max: new Float32Array(bins).fill(value) });
const entry = (index: number, path: string, more: Partial<ChannelConfigEntry> = {}): ChannelConfigEntry => ({
  index,
  label: `Channel ${index + 1}`,
  path,
  enabled: true,
  volume: 1,
  ...more,
});

function inputs(more: Partial<SnapshotInputs> = {}): SnapshotInputs {
  return {
    transcriptId: 't1',
    filename: 'Sitzung.trm',
    hasMultiChannel: true,
    channelConfig: [],
    precomputedByChannel: null,
    fetchedChannelPeaks: {},
    mergedPeaksByChannel: null,
    peakFetchByChannel: {},
    channelPeakLayers: null,
    peaksMix: null,
    channelVolumeSeries: null,
    ...more,
  };
}

const AT = new Date(Date.UTC(2026, 11, 16, 9, 5, 7, 40));

describe('peak statistics', () => {
  it('sums up the bins: extremes, mean half envelope, first and middle bin', () => {
    expect(peakStats({ duration: 12, min: [-0.5, -0.25, -0.1], max: [0.25, 0.75, 0.1] })).toEqual({
      bins: 3,
      durationSec: 12,
      minOfMinArray: -0.5,
      maxOfMaxArray: 0.75,
      meanHalfEnvelope: (0.375 + 0.5 + 0.1) / 3,
      firstBin: { min: -0.5, max: 0.25 },
      midBin: { min: -0.25, max: 0.75 },
    });
  });

  it.each([
    ['no min', { duration: 1, max: [1] }],
    ['an empty min', { duration: 1, min: [], max: [] }],
    ['min and max of different lengths', { duration: 1, min: [-1, -1], max: [1] }],
  ])('has none for %s', (_label, peaks) => {
    expect(peakStats(peaks)).toBeNull();
  });
});

describe('buildCompositeWaveformDebugSnapshot', () => {
  it('lists every key in its fixed order, with the sources, the decode index asked and the fetch outcomes', () => {
    const config = [
      entry(0, '/t/trm_split/ch1.mp3'),
      entry(1, '/t/trm_split/ch2.mp3', { volume: Number.NaN }),
      entry(2, '/r/court.trm', { label: 'Judge', enabled: false }),
      entry(3, ''),
    ];
    const stored = { 0: level(0.5) };
    const fetched = { 2: level(0.2) };
    const layers = [{ channelIndex: 0 }, { channelIndex: 2 }] as ChannelPeakLayer[];
    const snapshot = buildCompositeWaveformDebugSnapshot(
      inputs({
        channelConfig: config,
        precomputedByChannel: stored,
        fetchedChannelPeaks: fetched,
        mergedPeaksByChannel: { ...stored, ...fetched },
        peakFetchByChannel: { 1: { ok: false, error: 'decode returned no bins' }, 2: { ok: true } },
        channelPeakLayers: layers,
        peaksMix: level(0.6, 10),
        channelVolumeSeries: [
          { ch: 0, rms: [0.1, 0.2] },
          { ch: 2, rms: [0.3] },
        ],
      }),
      AT,
    );
    expect(Object.keys(snapshot)).toEqual([
      'capturedAtIso',
      'transcriptId',
      'filename',
      'hasMultiChannel',
      'compositeOverlayLayerCount',
      'mixPeaks',
      'channelVolumeRms',
      'channels',
      'notes',
    ]);
    expect(snapshot.capturedAtIso).toBe('2026-12-16T09:05:07.040Z');
    expect(snapshot.compositeOverlayLayerCount).toBe(2);
    expect(Object.keys(snapshot.mixPeaks!)).toEqual(['bins', 'durationSec', 'minOfMinArray', 'maxOfMaxArray', 'meanHalfEnvelope', 'firstBin', 'midBin']);
    expect(snapshot.mixPeaks!.bins).toBe(10);
    expect(snapshot.channelVolumeRms).toEqual({ seriesCount: 2, byChannel: [{ ch: 0, rmsBins: 2 }, { ch: 2, rmsBins: 1 }] });
    expect(Object.keys(snapshot.channels[0])).toEqual(['listPosition', 'channelIndex', 'label', 'enabled', 'volume', 'path', 'peakSource', 'ipcDecodeChannelIndexUsed', 'peakFetch', 'peaks']);
    expect(snapshot.channels.map(({ listPosition, volume, path, peakSource, ipcDecodeChannelIndexUsed, peakFetch }) => [listPosition, volume, path, peakSource, ipcDecodeChannelIndexUsed, peakFetch])).toEqual([
      [0, 1, '/t/trm_split/ch1.mp3', 'precomputed_db', 0, null],
      [1, 1, '/t/trm_split/ch2.mp3', 'none', 0, { ok: false, error: 'decode returned no bins' }],
      [2, 1, '/r/court.trm', 'client_fetch', 2, { ok: true }],
      [3, 1, '', 'none', 0, null],
    ]);
    expect(snapshot.channels.map((channel) => channel.peaks?.bins ?? null)).toEqual([4, null, 4, null]);
    expect(snapshot.notes).toEqual([]);
    // Two spaces of indent.
    expect(snapshotJson(snapshot).split('\n')[1]).toBe('  "capturedAtIso": "2026-12-16T09:05:07.040Z",');
  });

  it('has no layer count without layers and no volume figures without a series', () => {
    const snapshot = buildCompositeWaveformDebugSnapshot(inputs({ channelPeakLayers: [] }), AT);
    expect(snapshot.compositeOverlayLayerCount).toBeNull();
    expect(snapshot.channelVolumeRms).toBeNull();
    expect(snapshot.mixPeaks).toBeNull();
  });

  const two = [entry(0, '/t/c1.mp3'), entry(1, '/t/c2.mp3')];
  it.each<[string, Partial<SnapshotInputs>, string[]]>([
    [
      'a decode refused for its channel index',
      { peakFetchByChannel: { 1: { ok: false, error: 'Channel index 1 out of range (file has 1 channels)' } } },
      [INDEX_OUT_OF_RANGE_HINT],
    ],
    ['another decode failure', { peakFetchByChannel: { 1: { ok: false, error: 'Failed to open audio' } } }, []],
    ['a flat stored channel beside a loud one', { precomputedByChannel: { 0: level(0), 1: level(0.3) }, mergedPeaksByChannel: { 0: level(0), 1: level(0.3) } }, [FLAT_ENVELOPE_HINT]],
    ['every channel silent', { precomputedByChannel: { 0: level(0), 1: level(0) }, mergedPeaksByChannel: { 0: level(0), 1: level(0) } }, []],
    [
      'both at once, in order',
      {
        precomputedByChannel: { 0: level(0) },
        fetchedChannelPeaks: {},
        mergedPeaksByChannel: { 0: level(0), 1: level(0.3) },
        peakFetchByChannel: { 1: { ok: false, error: 'index out of range' } },
      },
      [INDEX_OUT_OF_RANGE_HINT, FLAT_ENVELOPE_HINT],
    ],
  ])('hints for %s', (_label, more, notes) => {
    expect(buildCompositeWaveformDebugSnapshot(inputs({ channelConfig: two, ...more }), AT).notes).toEqual(notes);
  });

  it('gives the hint texts with their curly quotes and dash', () => {
    expect(INDEX_OUT_OF_RANGE_HINT).toContain('“channel index out of range”');
    expect(FLAT_ENVELOPE_HINT).toContain('energy — worth');
  });
});

describe('PeaksInspector', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
    document.body.style.overflow = '';
  });

  const failing = buildCompositeWaveformDebugSnapshot(
    inputs({
      channelConfig: [entry(0, '/t/trm_split/ch1.mp3', { volume: 0.5 }), entry(1, 'C:\\rec\\ch2.mp3')],
      precomputedByChannel: { 0: level(0.25) },
      mergedPeaksByChannel: { 0: level(0.25) },
      peakFetchByChannel: { 1: { ok: false, error: 'Channel index 1 out of range' } },
      channelVolumeSeries: [{ ch: 0, rms: [1, 2, 3] }],
    }),
    AT,
  );

  const windowEl = () => screen.queryByTestId('peaks-inspector-window');

  it('waits without a snapshot and opens on the overview with the counts, the hints and the header line', () => {
    const view = render(<PeaksInspector snapshot={null} />);
    expect(screen.getByRole('button', { name: /Open full-screen inspector/ })).toBeDisabled();
    expect(screen.getByText('Waiting for snapshot from the header bar…')).toBeInTheDocument();
    view.rerender(<PeaksInspector snapshot={failing} />);
    expect(screen.getByText('Transcript t1 · Sitzung.trm · 2026-12-16T09:05:07.040Z')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: /Open full-screen inspector/ }));
    const win = within(windowEl()!);
    expect(win.getByRole('heading', { name: 'Peaks & composite waveform' })).toBeInTheDocument();
    expect(win.getByText('t1 · Sitzung.trm · Esc to close')).toBeInTheDocument();
    expect(win.getByTestId('peaks-inspector-counts').textContent).toBe('Overlay layers: — · mix bins: —');
    expect(within(win.getByTestId('peaks-inspector-hints')).getByText(INDEX_OUT_OF_RANGE_HINT)).toBeInTheDocument();
  });

  it('shows a row per channel, the fetch error as its cell, and the volume series', () => {
    render(<PeaksInspector snapshot={failing} />);
    fireEvent.click(screen.getByRole('button', { name: /Open full-screen inspector/ }));
    fireEvent.click(screen.getByRole('tab', { name: 'Channels' }));
    const rows = within(screen.getByTestId('peaks-inspector-table')).getAllByRole('row');
    const cells = rows.map((row) => within(row).queryAllByRole('cell').map((cell) => cell.textContent));
    expect(cells.slice(1)).toEqual([
      ['0', 'Channel 1', 'precomputed_db', '0.50', '—', '4', '8.00', '2.500e-1', 'ch1.mp3'],
      ['1', 'Channel 2', 'none', '1.00', 'Channel index 1 out of range', '—', '—', '—', 'ch2.mp3'],
    ]);
    expect(within(rows[2]).getByText('Channel index 1 out of range')).toHaveAttribute('title', 'Channel index 1 out of range');
    expect(screen.getByTestId('peaks-inspector-series').textContent).toBe('channel_volume_data: 1 series · ch0=3 bins');
    fireEvent.click(screen.getByRole('tab', { name: 'Raw JSON' }));
    expect(screen.getByTestId('peaks-inspector-json').textContent).toBe(snapshotJson(failing));
  });

  it('copies the JSON and says "Copied" for 2 s; a refused copy changes nothing', async () => {
    vi.useFakeTimers();
    const writeText = vi.fn().mockResolvedValueOnce(undefined).mockRejectedValueOnce(new Error('denied'));
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
    render(<PeaksInspector snapshot={failing} />);
    fireEvent.click(screen.getByRole('button', { name: /Open full-screen inspector/ }));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Copy full JSON' })));
    expect(writeText).toHaveBeenCalledWith(snapshotJson(failing));
    expect(screen.getByRole('button', { name: 'Copied' })).toBeInTheDocument();
    await act(async () => vi.advanceTimersByTime(1999));
    expect(screen.getByRole('button', { name: 'Copied' })).toBeInTheDocument();
    await act(async () => vi.advanceTimersByTime(1));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Copy full JSON' })));
    expect(screen.getByRole('button', { name: 'Copy full JSON' })).toBeInTheDocument();
  });

  it.each<[string, () => void]>([
    ['Escape', () => fireEvent.keyDown(document, { key: 'Escape' })],
    ['the backdrop', () => fireEvent.click(screen.getByRole('button', { name: 'Close inspector' }))],
    ['the close button', () => fireEvent.click(screen.getByRole('button', { name: 'Close' }))],
  ])('locks the page scroll while open and restores the previous setting when %s closes it', (_label, close) => {
    document.body.style.overflow = 'scroll';
    render(<PeaksInspector snapshot={failing} />);
    fireEvent.click(screen.getByRole('button', { name: /Open full-screen inspector/ }));
    expect(document.body.style.overflow).toBe('hidden');
    act(close);
    expect(windowEl()).toBeNull();
    expect(document.body.style.overflow).toBe('scroll');
  });

  it('closes when the snapshot goes, and opens again on the overview', () => {
    const view = render(<PeaksInspector snapshot={failing} />);
    fireEvent.click(screen.getByRole('button', { name: /Open full-screen inspector/ }));
    fireEvent.click(screen.getByRole('tab', { name: 'Raw JSON' }));
    view.rerender(<PeaksInspector snapshot={null} />);
    expect(windowEl()).toBeNull();
    const next: CompositeWaveformDebugSnapshot = { ...failing, capturedAtIso: '2026-12-16T09:06:00.000Z' };
    view.rerender(<PeaksInspector snapshot={next} />);
    expect(windowEl()).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: /Open full-screen inspector/ }));
    expect(screen.getByRole('tab', { name: 'Overview' })).toHaveAttribute('aria-selected', 'true');
  });
});
