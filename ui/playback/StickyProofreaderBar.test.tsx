import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { createRef, Profiler, useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Transcript } from '../core/commandTypes';
import type { PageStore } from '../core/pageStore';
import { fakeNative } from '../testing';
import { AudioSyncProvider, type AudioSyncValue, useAudioSyncStore } from './audioSync';
import { type ChannelConfigEntry, sameChannelList } from './channelConfig';
import { setMainGraphContextFactory } from './mainElementGraph';
import type { CompositeWaveformDebugSnapshot } from './peaksSnapshot';
import { STICKY_HEIGHT_VARIABLE, StickyProofreaderBar, type StickyProofreaderBarProps } from './StickyProofreaderBar';
import { fakeResizeObserver, recordCanvases } from './waveformTestCanvas';

const PATHS = [0, 1, 2, 3].map((i) => `/t/trm_split/ch${i + 1}.mp3`);
const FOUR: ChannelConfigEntry[] = PATHS.map((path, index) => ({ index, label: `Channel ${index + 1}`, path, enabled: true, volume: 1 }));
const STORED = { '0': { duration: 20, min: [-0.5, -0.4], max: [0.5, 0.4] }, '1': { duration: 20, min: [-0.3, -0.2], max: [0.3, 0.2] } };
const TRANSCRIPT = { id: 't1', filename: 'Sitzung.trm', fileUrl: '/t/trm_split/mix.mp3', sourceFilePath: '/in/Sitzung.trm' } as Transcript;

// The fetches settle after several renders, slow on a busy machine.
const SETTLED = { timeout: 10_000 };

let store: PageStore<AudioSyncValue>;
const sync = () => store.get();

function StoreProbe() {
  store = useAudioSyncStore();
  return null;
}

type HostProps = Partial<StickyProofreaderBarProps> & { initial?: ChannelConfigEntry[] };

let configChanges: ChannelConfigEntry[][];

// The proofreader page's part: it holds the list and the rate, and records each list that differs
// from the one it holds (the multi-channel controls report the list they built once).
function Host({ initial = FOUR, ...props }: HostProps) {
  const [config, setConfig] = useState(initial);
  const [rate, setRate] = useState(props.playbackRate ?? 1);
  const audioRef = createRef<HTMLAudioElement>();
  return (
    <StickyProofreaderBar
      audioSrc="http://127.0.0.1:17620/files?path=%2Ft%2Fmix.mp3"
      filename="Sitzung.trm"
      channelFiles={{ allMixPath: '/t/trm_split/mix.mp3', channelPaths: PATHS }}
      transcript={TRANSCRIPT}
      duration={20}
      audioRef={audioRef}
      initialChannelConfig={initial}
      {...props}
      channelConfig={props.channelConfig ?? config}
      playbackRate={rate}
      onPlaybackRateChange={(next) => {
        props.onPlaybackRateChange?.(next);
        setRate(next);
      }}
      onChannelConfigChange={(list) => {
        if (!sameChannelList(list, config)) configChanges.push(list);
        setConfig(list);
      }}
    />
  );
}

function show(props: HostProps = {}) {
  const view = render(
    <AudioSyncProvider>
      <StoreProbe />
      <Host {...props} />
    </AudioSyncProvider>,
  );
  const rerender = (more: HostProps) =>
    view.rerender(
      <AudioSyncProvider>
        <StoreProbe />
        <Host {...props} {...more} />
      </AudioSyncProvider>,
    );
  return { ...view, rerender };
}

beforeEach(() => {
  configChanges = [];
  recordCanvases();
  fakeResizeObserver({ firstReport: true });
  vi.stubGlobal('Audio', function Audio() {
    return document.createElement('audio');
  } as unknown as typeof globalThis.Audio);
  vi.spyOn(HTMLMediaElement.prototype, 'play').mockResolvedValue(undefined);
  vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(() => {});
  vi.spyOn(HTMLMediaElement.prototype, 'load').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
  fakeNative.handle({ compute_waveform_peaks_for_channel: { bins: 2, duration: 20, min: [-0.1, -0.1], max: [0.1, 0.1] } });
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  setMainGraphContextFactory(null);
});

describe('StickyProofreaderBar window keys, dispatched after the document handlers', () => {
  // A document-level handler that acts on K and says so, as the proofreader's keys do.
  const documentActsOnK = (event: KeyboardEvent) => {
    if (event.key === 'k' && event.altKey) event.preventDefault();
  };
  beforeEach(() => document.addEventListener('keydown', documentActsOnK));
  afterEach(() => document.removeEventListener('keydown', documentActsOnK));

  function press(init: KeyboardEventInit, target: Element = document.body): KeyboardEvent {
    const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
    act(() => void target.dispatchEvent(event));
    return event;
  }

  it('leaves Space to a focused button and toggles play with Cmd or Ctrl+Space in a text field', () => {
    show();
    const button = screen.getByTestId('mixer-toggle');
    button.focus();
    expect(press({ key: ' ' }, button).defaultPrevented).toBe(false);
    expect(sync().isPlaying).toBe(false);

    const field = document.body.appendChild(document.createElement('input'));
    field.focus();
    expect(press({ key: ' ', metaKey: true }, field).defaultPrevented).toBe(true);
    expect(sync().isPlaying).toBe(true);
    press({ key: ' ', ctrlKey: true }, field);
    expect(sync().isPlaying).toBe(false);
    // Plain Space and letters stay with the text field.
    expect(press({ key: ' ' }, field).defaultPrevented).toBe(false);
    expect(press({ key: 'l' }, field).defaultPrevented).toBe(false);
    expect(sync().currentTime).toBe(0);
    field.remove();
  });

  it('toggles with Space on the page, K, and seeks with J and L within 0..duration', () => {
    show();
    press({ key: ' ' });
    expect(sync().isPlaying).toBe(true);
    press({ key: 'K', shiftKey: true });
    expect(sync().isPlaying).toBe(false);
    act(() => sync().seek(17, 'controlbar'));
    press({ key: 'l' });
    expect(sync().currentTime).toBe(20);
    press({ key: 'j' });
    expect(sync().currentTime).toBe(15);
    act(() => sync().seek(3, 'controlbar'));
    press({ key: 'J' });
    expect(sync().currentTime).toBe(0);
    // A repeat does nothing.
    press({ key: 'l', repeat: true });
    expect(sync().currentTime).toBe(0);
  });

  it('skips a press a document handler acted on', () => {
    show();
    const event = press({ key: 'k', altKey: true });
    expect(event.defaultPrevented).toBe(true);
    expect(sync().isPlaying).toBe(false);
  });

  it.each<[number, string, number]>([
    [3, 'ArrowUp', 3],
    [0.5, 'ArrowDown', 0.5],
    [1, 'ArrowUp', 1.1],
    [1.25, 'ArrowDown', 1.15],
  ])('at rate %s Cmd+%s asks for %s', (rate, key, expected) => {
    const onPlaybackRateChange = vi.fn();
    show({ playbackRate: rate, onPlaybackRateChange });
    expect(press({ key, metaKey: true }).defaultPrevented).toBe(true);
    expect(onPlaybackRateChange).toHaveBeenCalledWith(expected);
  });

  it('nudges by 2 s with Cmd+/ (back), Cmd+Shift+/ and Cmd+? (forward), never below 0', () => {
    show();
    act(() => sync().seek(1, 'controlbar'));
    press({ key: '/', ctrlKey: true });
    expect(sync().currentTime).toBe(0);
    press({ key: '/', ctrlKey: true, shiftKey: true });
    expect(sync().currentTime).toBe(2);
    press({ key: '?', metaKey: true, shiftKey: true });
    expect(sync().currentTime).toBe(4);
  });

  it.each<[string, string, boolean]>([
    ['a ".trm" file', 'Sitzung.TRM', true],
    ['an mp3 file', 'Sitzung.mp3', false],
  ])('flips the first enabled channel with Cmd+Shift+M only for %s', (_label, filename, acts) => {
    show({ transcript: { ...TRANSCRIPT, filename }, initial: [{ ...FOUR[0], enabled: false }, ...FOUR.slice(1)] });
    const event = press({ key: 'M', code: 'KeyM', metaKey: true, shiftKey: true });
    expect(event.defaultPrevented).toBe(acts);
    expect(configChanges.map((list) => list.map((entry) => entry.enabled))).toEqual(acts ? [[false, false, true, true]] : []);
  });

  it('solos with Alt+3 and flips with Shift+3 by the physical key; Alt+5 does nothing', () => {
    show();
    // Alt+3 on a Mac keyboard types "£"; the physical key decides.
    press({ key: '£', code: 'Digit3', altKey: true });
    expect(configChanges.at(-1)!.map((entry) => entry.enabled)).toEqual([false, false, true, false]);
    press({ key: '#', code: 'Digit3', shiftKey: true });
    expect(configChanges.at(-1)!.map((entry) => entry.enabled)).toEqual([false, false, false, false]);
    const five = press({ key: '5', code: 'Digit5', altKey: true });
    expect(five.defaultPrevented).toBe(false);
    expect(configChanges).toHaveLength(2);
  });

  it('consumes Alt+4 without a fourth channel and acts on nothing', () => {
    show({ initial: FOUR.slice(0, 2), channelFiles: { allMixPath: '/t/trm_split/mix.mp3', channelPaths: PATHS.slice(0, 2) } });
    expect(press({ key: '4', code: 'Digit4', altKey: true }).defaultPrevented).toBe(true);
    expect(configChanges).toEqual([]);
  });

  it('stops listening when the bar goes', () => {
    const view = show();
    view.unmount();
    expect(press({ key: ' ' }).defaultPrevented).toBe(false);
  });
});

describe('StickyProofreaderBar channel peaks', () => {
  // The mixer panel's channel rows decode the channels without stored peaks too, with the same arguments.
  const fetchedFiles = () => [...new Set(fakeNative.callsOf('compute_waveform_peaks_for_channel').map((args) => JSON.stringify(args)))].map((text) => JSON.parse(text));
  const fetchCount = () => fakeNative.callsOf('compute_waveform_peaks_for_channel').length;

  it('draws the stored channels and fetches the other two from index 0 of their files; twenty gain changes start no fetch', async () => {
    fakeNative.handle({
      compute_waveform_peaks_for_channel: ({ filePath }: Record<string, unknown>) => {
        return filePath === PATHS[3] ? { bins: 0, duration: 20, min: [], max: [] } : { bins: 2, duration: 20, min: [-0.1, -0.1], max: [0.1, 0.1] };
      },
    });
    const snapshots: CompositeWaveformDebugSnapshot[] = [];
    const view = show({ channelPeaks: STORED, onCompositeWaveformDebug: (snapshot) => snapshots.push(snapshot) });
    await waitFor(() => expect(snapshots.at(-1)?.compositeOverlayLayerCount).toBe(3), SETTLED);
    expect(fetchedFiles()).toEqual([
      { filePath: PATHS[2], channelIndex: 0, maxBins: 1500 },
      { filePath: PATHS[3], channelIndex: 0, maxBins: 1500 },
    ]);
    const last = snapshots.at(-1)!;
    expect(last.channels.map((channel) => [channel.peakSource, channel.peakFetch])).toEqual([
      ['precomputed_db', null],
      ['precomputed_db', null],
      ['client_fetch', { ok: true }],
      ['none', { ok: false, error: 'decode returned no bins' }],
    ]);

    const fetches = fetchCount();
    let config = FOUR;
    for (let i = 0; i < 20; i++) {
      config = config.map((entry) => (entry.index === i % 4 ? { ...entry, volume: 0.05 * i, enabled: i % 3 !== 0 } : entry));
      view.rerender({ channelPeaks: STORED, channelConfig: config, onCompositeWaveformDebug: (snapshot) => snapshots.push(snapshot) });
    }
    await act(async () => {});
    expect(fetchCount()).toBe(fetches);
    // The layers follow the gains without a fetch.
    expect(snapshots.at(-1)!.channels.map((channel) => channel.volume)).toEqual(config.map((entry) => entry.volume));
    expect(snapshots.at(-1)!.compositeOverlayLayerCount).toBe(3);
  });

  it('records a failed fetch for the inspector and keeps the other channels', async () => {
    fakeNative.handle({
      compute_waveform_peaks_for_channel: ({ filePath }: Record<string, unknown>) => {
        if (filePath === PATHS[2]) throw 'Channel index 2 out of range';
        return { bins: 2, duration: 20, min: [-0.1, -0.1], max: [0.1, 0.1] };
      },
    });
    const snapshots: CompositeWaveformDebugSnapshot[] = [];
    show({ channelPeaks: STORED, onCompositeWaveformDebug: (snapshot) => snapshots.push(snapshot) });
    await waitFor(() => expect(snapshots.at(-1)?.channels[2].peakFetch).toEqual({ ok: false, error: 'Channel index 2 out of range' }), SETTLED);
    expect(snapshots.at(-1)!.compositeOverlayLayerCount).toBe(3);
    expect(snapshots.at(-1)!.notes).toHaveLength(1);
  });
});

describe('StickyProofreaderBar mixer', () => {
  const fader = (index: number) => screen.getByRole('slider', { name: `Volume for Channel ${index + 1}` });

  it('commits nothing for a press and release without a move, and the change of a real adjustment', () => {
    const onChannelVolumeCommit = vi.fn();
    show({ onChannelVolumeCommit });
    fireEvent.pointerDown(fader(1));
    fireEvent.pointerUp(fader(1));
    expect(onChannelVolumeCommit).not.toHaveBeenCalled();

    fireEvent.pointerDown(fader(1));
    fireEvent.change(fader(1), { target: { value: '1.4' } });
    fireEvent.change(fader(1), { target: { value: '0.75' } });
    fireEvent.pointerUp(fader(1));
    expect(onChannelVolumeCommit).toHaveBeenCalledExactlyOnceWith({ channelIndex: 1, fromVolume: 1, toVolume: 0.75, deltaPercent: -25 });
    expect(configChanges.at(-1)!.map((entry) => entry.volume)).toEqual([1, 0.75, 1, 1]);
    expect(fader(1)).toHaveAttribute('title', 'Channel 2 (75%)');

    // A key adjustment ends on the key's release.
    fireEvent.change(fader(0), { target: { value: '1.01' } });
    fireEvent.keyUp(fader(0), { key: 'ArrowUp' });
    expect(onChannelVolumeCommit).toHaveBeenLastCalledWith({ channelIndex: 0, fromVolume: 1, toVolume: 1.01, deltaPercent: 1 });
  });

  it('flips a channel with its button under the faders', () => {
    show();
    fireEvent.click(screen.getByTitle('Channel 3 (Ch 3)'));
    expect(configChanges.at(-1)!.map((entry) => entry.enabled)).toEqual([true, true, false, true]);
  });

  it('keeps the multi-channel controls mounted while the panel is closed, and opens it from the toggle row', async () => {
    const onMixerExpandedChange = vi.fn();
    show({ onMixerExpandedChange });
    const toggle = screen.getByTestId('mixer-toggle');
    expect(toggle).toHaveAttribute('aria-expanded', 'false');
    expect(screen.getByTestId('multi-channel-controls')).not.toBeVisible();
    fireEvent.click(toggle);
    expect(toggle).toHaveAttribute('aria-expanded', 'true');
    expect(screen.getByTestId('multi-channel-controls')).toBeVisible();
    expect(onMixerExpandedChange).toHaveBeenCalledWith(true);
    await waitFor(() => expect(screen.getAllByTestId('channel-card')).toHaveLength(4), SETTLED);
  });

  it('shows the saved level at the playhead on each fader', () => {
    const series = [
      { ch: 0, rms: [0.8, 0.1] },
      { ch: 1, rms: [0.4, 0.2] },
    ];
    show({ channelVolumeSeries: series, volumeHintDurationSec: 20 });
    const bars = screen.getAllByTestId('saved-level');
    // Channels 0..3 have a level (0 where a series is missing): 1, 0.5, 0 and 0 of the largest, held at 2 % or more.
    expect(bars.map((bar) => Number.parseFloat(bar.style.height).toFixed(1))).toEqual(['100.0', '50.0', '2.0', '2.0']);
  });

  it('publishes its height on the document root and removes it when it goes', () => {
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({ height: 212, width: 800 } as DOMRect);
    const view = show();
    expect(document.documentElement.style.getPropertyValue(STICKY_HEIGHT_VARIABLE)).toBe('212px');
    view.unmount();
    expect(document.documentElement.style.getPropertyValue(STICKY_HEIGHT_VARIABLE)).toBe('');
  });

  it('has neither strip nor panel for one mp3 channel', () => {
    show({ channelFiles: { allMixPath: '/t/a.mp3', channelPaths: [] }, initial: FOUR.slice(0, 1) });
    expect(screen.queryByTestId('mixer-strip')).toBeNull();
    expect(screen.queryByTestId('mixer-toggle')).toBeNull();
  });
});

describe('StickyProofreaderBar while the position moves', () => {
  it('renders nothing, mixer and channel rows included, for a position that changes nothing it shows, and shows the saved levels of a new one', async () => {
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({ left: 0, top: 0, width: 400, height: 48 } as DOMRect);
    const series = [
      { ch: 0, rms: [0.8, 0.1] },
      { ch: 1, rms: [0.4, 0.2] },
    ];
    const commits = vi.fn();
    render(
      <AudioSyncProvider>
        <StoreProbe />
        <Profiler id="sticky" onRender={commits}>
          <Host channelPeaks={STORED} channelVolumeSeries={series} volumeHintDurationSec={20} mixerExpanded />
        </Profiler>
      </AudioSyncProvider>,
    );
    await waitFor(() => expect(screen.getAllByTestId('channel-waveform-playhead')).toHaveLength(4), SETTLED);
    await act(async () => {});
    const levels = () => screen.getAllByTestId('saved-level').map((bar) => Number.parseFloat(bar.style.height).toFixed(1));
    const rowPlayheads = () => screen.getAllByTestId('channel-waveform-playhead').map((layer) => layer.style.transform);
    act(() => sync().setTimeExternal(5.0001, 'controlbar-rAF'));
    commits.mockClear();

    act(() => sync().setTimeExternal(5.0004, 'controlbar-rAF'));
    expect(commits).not.toHaveBeenCalled();
    expect(levels()).toEqual(['100.0', '50.0', '2.0', '2.0']);

    // In the second half the saved levels are 0.1 and 0.2.
    act(() => sync().setTimeExternal(15, 'controlbar-rAF'));
    expect(commits).toHaveBeenCalled();
    expect(levels()).toEqual(['50.0', '100.0', '2.0', '2.0']);
    expect(rowPlayheads()).toEqual(Array(4).fill('translate3d(75.0000%, 0, 0)'));
  });
});
