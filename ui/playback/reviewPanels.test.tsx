import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { fakeNative } from '../testing';
import type { Checkpoint } from '../transcript';
import { AudioSyncProvider, useAudioSync } from './audioSync';
import { DirectTrmPlaybackBanner } from './DirectTrmPlaybackBanner';
import { type OvertalkRegion, ReviewInsightsDrawer, type ReviewSelection } from './ReviewInsightsDrawer';
import { TrmFileMetadataPanel } from './TrmFileMetadataPanel';

describe('TrmFileMetadataPanel', () => {
  it('probes the path, starts collapsed and shows format, streams and tags when opened', async () => {
    fakeNative.handle({
      ffprobe_audio: {
        format: { format_name: 'wav', duration: '3.5', size: '1536', bit_rate: '128000', tags: { recorded_by: 'Room 2' } },
        streams: [{ index: 0, codec_name: 'pcm_s16le', sample_rate: '44100', channels: 4, channel_layout: '4.0' }, { codec_name: '' }],
      },
    });
    render(<TrmFileMetadataPanel trmFilePath="/rec/court.trm" />);
    expect(fakeNative.callsOf('ffprobe_audio')).toEqual([{ filePath: '/rec/court.trm' }]);
    await waitFor(() => expect(screen.queryByText('(loading...)')).toBeNull());
    expect(screen.queryByText('Format Information')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: /TRM File Metadata/ }));
    const panel = screen.getByTestId('trm-metadata-panel');
    expect(panel).toHaveTextContent('Formatwav');
    expect(panel).toHaveTextContent('Duration00:00:03');
    expect(panel).toHaveTextContent('File Size1.50 KB');
    expect(panel).toHaveTextContent('Bitrate128 kbps');
    expect(panel).toHaveTextContent('Audio Streams (2)');
    expect(panel).toHaveTextContent('Stream 0PCM_S16LE');
    expect(panel).toHaveTextContent('Sample Rate: 44.1 kHz · Channels: 4 · Layout: 4.0');
    expect(panel).toHaveTextContent('Stream 1Unknown');
    expect(panel).toHaveTextContent('recorded by:Room 2');
    expect(screen.getByText('Hide')).toBeInTheDocument();
  });

  it('shows "--" for a missing size and the failure text when the probe fails', async () => {
    fakeNative.handle({ ffprobe_audio: { format: { format_name: 'wav' }, streams: [] } });
    const { unmount } = render(<TrmFileMetadataPanel trmFilePath="/rec/a.trm" />);
    fireEvent.click(screen.getByRole('button', { name: /TRM File Metadata/ }));
    await waitFor(() => expect(screen.getByTestId('trm-metadata-panel')).toHaveTextContent('File Size--'));
    expect(screen.queryByText(/Audio Streams/)).toBeNull();
    unmount();

    vi.spyOn(console, 'error').mockImplementation(() => {});
    fakeNative.fail('ffprobe_audio', 'ffprobe failed');
    render(<TrmFileMetadataPanel trmFilePath="/rec/b.trm" />);
    fireEvent.click(screen.getByRole('button', { name: /TRM File Metadata/ }));
    await waitFor(() => expect(screen.getByText('Failed to load audio metadata')).toBeInTheDocument());
  });
});

describe('DirectTrmPlaybackBanner', () => {
  it.each([
    ['/rec/court.TRM', true],
    ['/rec/court.trm', true],
    ['/rec/court.wav', false],
    [null, false],
  ])('for %s shown: %s', (filepath, shown) => {
    render(<DirectTrmPlaybackBanner filepath={filepath} />);
    expect(screen.queryByText('Direct TRM Playback Enabled') !== null).toBe(shown);
  });

  it('tells how the file plays, and Dismiss hides it', () => {
    render(<DirectTrmPlaybackBanner filepath="/rec/court.trm" />);
    expect(screen.getByText(/TRM file detected\. Can play directly in browser \(4-channel AAC\)\./)).toBeInTheDocument();
    expect(screen.getByText('Multi-channel: All 4 channels available for mixing and playback')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByText('Direct TRM Playback Enabled')).toBeNull();
  });
});

describe('ReviewInsightsDrawer', () => {
  let sync: ReturnType<typeof useAudioSync>;
  function SyncProbe() {
    sync = useAudioSync();
    return null;
  }

  function Host(props: { checkpoints: Checkpoint[]; selections?: ReviewSelection[]; regions?: OvertalkRegion[]; onChange?: (c: Checkpoint[]) => void }) {
    const [open, setOpen] = useState(false);
    return (
      <AudioSyncProvider>
        <SyncProbe />
        <ReviewInsightsDrawer
          open={open}
          onToggle={() => setOpen(!open)}
          checkpoints={props.checkpoints}
          onCheckpointsChange={props.onChange ?? (() => {})}
          selections={props.selections ?? []}
          onSelectionsChange={() => {}}
          overtalkRegions={props.regions}
          audioTimeToLocalTime={(t) => `T${t}`}
        />
      </AudioSyncProvider>
    );
  }

  const checkpoints: Checkpoint[] = [
    { id: 'b', time: 50, note: 'objection' },
    { id: 'a', time: 0.3 },
    { id: 'c', time: 10 },
  ];

  it('opens from its trigger with the count, lists checkpoints by time and jumps 0.5 s before, never below 0', () => {
    render(<Host checkpoints={checkpoints} regions={[{ start: 20, end: 22, channels: [0, 2] }]} />);
    const trigger = screen.getByTestId('insights-trigger');
    expect(trigger).toHaveTextContent('Show Insights4');
    fireEvent.click(trigger);
    expect(trigger).toHaveTextContent('Hide Insights');
    const entries = screen.getAllByTestId('insights-checkpoint');
    expect(entries.map((entry) => entry.textContent)).toEqual(['T0.3 (0.3s)', 'T10 (10.0s)', 'T50 (50.0s)objection']);
    expect(screen.getByText('Checkpoints (3)')).toBeInTheDocument();

    const jumps: [number, number][] = [];
    [[1, 9.5], [0, 0], [2, 49.5]].forEach(([position, expected]) => {
      fireEvent.click(within(entries[position]).getAllByRole('button')[0]);
      jumps.push([sync.currentTime, expected]);
      expect(sync.lastSeekMeta.origin).toBe('drawer');
    });
    jumps.forEach(([at, expected]) => expect(at).toBeCloseTo(expected, 9));

    const region = screen.getByTestId('insights-overtalk');
    expect(region).toHaveTextContent('T20 → T22Channels: Ch 1, Ch 3Jump');
    fireEvent.click(region.querySelector('button')!);
    expect(sync.currentTime).toBe(19.5);
  });

  it('lists selections newest first, deletes a checkpoint as a new list, and has no overtalk section without regions', () => {
    const onChange = vi.fn();
    const selections: ReviewSelection[] = [
      { id: 's1', start: 1, end: 3, createdAt: 1 },
      { id: 's2', start: 5, end: 95, createdAt: 2, status: 'done', transcribedText: 'hello' },
    ];
    render(<Host checkpoints={checkpoints} selections={selections} onChange={onChange} />);
    fireEvent.click(screen.getByTestId('insights-trigger'));
    expect(screen.getAllByTestId('insights-selection').map((entry) => entry.textContent)).toEqual([
      'T5 → T95Duration: 1m 30sdonehello',
      'T1 → T3Duration: 2.0s',
    ]);
    expect(screen.queryByText(/Potential overtalk/)).toBeNull();
    fireEvent.click(within(screen.getAllByTestId('insights-checkpoint')[1]).getByTitle('Delete checkpoint'));
    expect(onChange).toHaveBeenCalledWith([checkpoints[0], checkpoints[1]]);
  });

  it('tells when there are no checkpoints or selections', () => {
    render(<Host checkpoints={[]} />);
    fireEvent.click(screen.getByTestId('insights-trigger'));
    expect(screen.getByText('No checkpoints yet. Use the controls to mark important moments.')).toBeInTheDocument();
    expect(screen.getByText('No selections yet. Select regions on the waveform to transcribe or review.')).toBeInTheDocument();
  });
});
