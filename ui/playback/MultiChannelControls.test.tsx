import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { createRef } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AudioChunkRow, Transcript } from '../core/commandTypes';
import type { PageStore } from '../core/pageStore';
import { fakeNative } from '../testing';
import { AudioSyncProvider, type AudioSyncValue, useAudioSyncStore } from './audioSync';
import type { ChannelConfigEntry } from './channelConfig';
import { setMainGraphContextFactory } from './mainElementGraph';
import { MultiChannelControls, type MultiChannelControlsProps } from './MultiChannelControls';
import { fakeResizeObserver, recordCanvases } from './waveformTestCanvas';

const PATHS = ['/t/trm_split/ch1.mp3', '/t/trm_split/ch2.mp3', '/t/trm_split/ch3.mp3', '/t/trm_split/ch4.mp3'];

let store: PageStore<AudioSyncValue>;
let players: HTMLAudioElement[];
let started: HTMLMediaElement[];
let paused: HTMLMediaElement[];

function StoreProbe() {
  store = useAudioSyncStore();
  return null;
}

function show(props: Partial<MultiChannelControlsProps> = {}) {
  const audioRef = createRef<HTMLAudioElement>();
  const all = { channelFiles: { channelPaths: PATHS }, audioRef, ...props } as MultiChannelControlsProps;
  const view = render(
    <AudioSyncProvider>
      <StoreProbe />
      <audio ref={audioRef} data-testid="main" />
      <MultiChannelControls {...all} />
    </AudioSyncProvider>,
  );
  const rerender = (more: Partial<MultiChannelControlsProps>) =>
    view.rerender(
      <AudioSyncProvider>
        <StoreProbe />
        <audio ref={audioRef} data-testid="main" />
        <MultiChannelControls {...all} {...more} />
      </AudioSyncProvider>,
    );
  return { ...view, rerender, main: () => audioRef.current! };
}

const cards = () => screen.queryAllByTestId('channel-card');
/** The label shown on the card's rename button. */
const labelOf = (index: number) => within(cards()[index]).getAllByRole('button')[1].textContent;
const card = (index: number) => cards()[index];
const playersReady = (count = 4) => waitFor(() => expect(players).toHaveLength(count));

/** The main element as playing from `time`, without a media engine behind it. */
function playMain(main: HTMLAudioElement, time = 0) {
  Object.defineProperty(main, 'paused', { value: false, configurable: true });
  main.currentTime = time;
  act(() => void main.dispatchEvent(new Event('play')));
}

beforeEach(() => {
  recordCanvases();
  fakeResizeObserver({ firstReport: true });
  players = [];
  started = [];
  paused = [];
  vi.stubGlobal(
    'Audio',
    function Audio() {
      const player = document.createElement('audio');
      players.push(player);
      return player;
    } as unknown as typeof globalThis.Audio,
  );
  vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(function (this: HTMLMediaElement) {
    started.push(this);
    return Promise.resolve();
  });
  vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(function (this: HTMLMediaElement) {
    paused.push(this);
  });
  vi.spyOn(HTMLMediaElement.prototype, 'load').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
  fakeNative.handle({ compute_waveform_peaks_for_channel: { bins: 2, duration: 10, min: [-0.5, -0.5], max: [0.5, 0.5] } });
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  setMainGraphContextFactory(null);
});

describe('MultiChannelControls in per-file mode', () => {
  it('builds Channel 1..4, all on at 100 %, reports them once and makes one player per file', async () => {
    const onChannelConfigChange = vi.fn();
    show({ onChannelConfigChange });
    await playersReady();
    expect(cards().map((c) => within(c).getAllByRole('button')[1].textContent)).toEqual(['Channel 1', 'Channel 2', 'Channel 3', 'Channel 4']);
    expect(cards().map((c) => within(c).getByTestId('channel-volume').textContent)).toEqual(['100%', '100%', '100%', '100%']);
    expect(onChannelConfigChange).toHaveBeenCalledTimes(1);
    expect(onChannelConfigChange.mock.calls[0][0].map((c: ChannelConfigEntry) => [c.label, c.enabled, c.volume])).toEqual(PATHS.map((_, i) => [`Channel ${i + 1}`, true, 1]));
    expect(players.map((player) => decodeURIComponent(player.src))).toEqual(PATHS.map((path) => expect.stringContaining(`path=${path}`)));
    expect(players.every((player) => player.crossOrigin === 'anonymous')).toBe(true);
    expect(screen.getByText('(4 channels)')).toBeInTheDocument();
  });

  it('applies a stored Judge, off, at 0.5: its player at 0.5 and left paused when the main element plays', async () => {
    const { main } = show({ initialChannelConfig: [{ index: 2, label: 'Judge', enabled: false, volume: 0.5 }] });
    await playersReady();
    expect(labelOf(2)).toBe('Judge');
    expect(within(card(2)).getByTitle('Enable channel')).toBeInTheDocument();
    expect(within(card(2)).getByRole('slider')).toBeDisabled();
    await waitFor(() => expect(players[2].volume).toBe(0.5));
    playMain(main(), 3);
    expect(started).toEqual([players[0], players[1], players[3]]);
    expect(players.map((player) => player.currentTime)).toEqual([3, 3, 0, 3]);
  });

  it('puts an enabled channel player that fell out of step back on the main element while it plays', async () => {
    const { main } = show({ initialChannelConfig: [{ index: 3, enabled: false }] });
    await playersReady();
    playMain(main(), 3);
    for (const player of players) {
      Object.defineProperty(player, 'paused', { value: false, configurable: true });
      Object.defineProperty(player, 'readyState', { value: HTMLMediaElement.HAVE_ENOUGH_DATA, configurable: true });
    }
    const buffering = (player: HTMLAudioElement) =>
      Object.defineProperty(player, 'readyState', { value: HTMLMediaElement.HAVE_CURRENT_DATA, configurable: true });
    let now = 50_000;
    vi.spyOn(performance, 'now').mockImplementation(() => now);
    // A stalled decoder keeps channel 3 at 1.04 s, buffering; channel 2 is 0.1 s off, within the tolerance.
    [players[0].currentTime, players[1].currentTime, players[2].currentTime, players[3].currentTime] = [10, 10.1, 1.04, 2];
    buffering(players[2]);
    main().currentTime = 10;
    act(() => void main().dispatchEvent(new Event('timeupdate')));
    expect(players.map((player) => player.currentTime)).toEqual([10, 10.1, 10, 2]);

    // Moved moments ago, or still buffering after its move, a player is left
    // to catch up: moves one after another would keep it silent.
    players[2].currentTime = 9.5;
    main().currentTime = 10.5;
    for (const [step, at] of [[999, 9.5], [1, 9.5], [1999, 9.5], [1, 10.5]]) {
      now += step;
      act(() => void main().dispatchEvent(new Event('timeupdate')));
      expect(players[2].currentTime).toBe(at);
    }

    // While the main element is paused nothing is moved.
    players[2].currentTime = 4;
    Object.defineProperty(main(), 'paused', { value: true, configurable: true });
    act(() => void main().dispatchEvent(new Event('timeupdate')));
    expect(players[2].currentTime).toBe(4);
  });

  it('shows a volume of 1.6 as 160% and gives its player a volume of 1', async () => {
    show({ initialChannelConfig: [{ index: 0, volume: 1.6 }] });
    await playersReady();
    expect(within(card(0)).getByTestId('channel-volume').textContent).toBe('160%');
    expect(players[0].volume).toBe(1);
  });

  it.each([
    ['blank text keeps the label', '   ', 'Channel 2'],
    ['a name with spaces around it is stored trimmed', ' Clerk ', 'Clerk'],
  ])('renaming: %s', async (_label, text, label) => {
    const onChannelConfigChange = vi.fn();
    show({ onChannelConfigChange });
    await playersReady();
    fireEvent.click(within(card(1)).getAllByRole('button')[1]);
    const field = screen.getByRole('textbox', { name: 'Channel name' });
    fireEvent.change(field, { target: { value: text } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(labelOf(1)).toBe(label);
    expect(onChannelConfigChange.mock.lastCall?.[0][1].label).toBe(label);
  });

  it('ignores a parent list of another length, and follows one of the same length', async () => {
    const other = [0, 1].map((index) => ({ index, label: 'Other', path: PATHS[index], enabled: false, volume: 0 }));
    const { rerender } = show({ channelConfig: other });
    await playersReady();
    expect(cards().map((c) => within(c).getAllByRole('button')[1].textContent)).toEqual(['Channel 1', 'Channel 2', 'Channel 3', 'Channel 4']);
    const same = PATHS.map((path, index) => ({ index, label: `Speaker ${index}`, path, enabled: true, volume: index === 1 ? 0.25 : 1 }));
    rerender({ channelConfig: same });
    expect(labelOf(1)).toBe('Speaker 1');
    // A gain that arrives from the parent is heard.
    expect(players[1].volume).toBe(0.25);
  });

  it('keeps its players through the same record read again, and makes new ones for another transcript', async () => {
    const record = { id: 't1', filename: 'Hearing.mp3' } as unknown as Transcript;
    const { rerender, main } = show({ transcript: record });
    await playersReady();
    const first = [...players];
    rerender({ transcript: { ...record } });
    rerender({ transcript: { ...record } });
    playMain(main());
    await act(async () => {});
    expect(players).toEqual(first);
    expect(started).toEqual(first);

    rerender({ transcript: { ...record, id: 't2' } });
    await playersReady(8);
    expect(players.slice(4).map((player) => decodeURIComponent(player.src))).toEqual(PATHS.map((path) => expect.stringContaining(`path=${path}`)));
  });

  it('pauses every channel player at once on "Turn off all channels" while playing', async () => {
    const onChannelConfigChange = vi.fn();
    const { main } = show({ onChannelConfigChange });
    await playersReady();
    playMain(main());
    expect(started).toHaveLength(4);
    paused.length = 0;
    fireEvent.click(screen.getByText('Turn off all channels'));
    expect(onChannelConfigChange.mock.lastCall?.[0].every((channel: ChannelConfigEntry) => !channel.enabled)).toBe(true);
    await waitFor(() => expect(new Set(paused.filter((element) => players.includes(element as HTMLAudioElement)))).toEqual(new Set(players)));
  });

  it('moves each enabled channel player onto chunk 1 at 1 s when the position passes 900 s while the main element plays', async () => {
    const rows: AudioChunkRow[] = [-1, 0, 1, 2, 3].flatMap((channel) =>
      [0, 1].map((chunkIndex) => ({
        id: `${channel}-${chunkIndex}`,
        transcriptId: 't',
        channelIndex: channel,
        chunkIndex,
        filePath: `/t/chunks/c${channel}_${chunkIndex}.mp3`,
        globalStartSec: chunkIndex * 900,
        globalEndSec: (chunkIndex + 1) * 900,
        durationSec: 900,
        sourceFile: null,
        createdAt: null,
      })),
    );
    const { main } = show({ audioChunks: rows, initialChannelConfig: [{ index: 3, enabled: false }] });
    await playersReady();
    act(() => store.get().seek(899, 'keyboard'));
    await waitFor(() => expect(decodeURIComponent(players[0].src)).toContain('c0_0.mp3'));
    playMain(main(), 899);
    started.length = 0;
    act(() => store.get().seek(901, 'keyboard'));
    await waitFor(() => expect(started).toHaveLength(3));
    expect(players.slice(0, 3).map((player) => [decodeURIComponent(player.src).split('path=')[1].split('&')[0], player.currentTime])).toEqual([
      ['/t/chunks/c0_1.mp3', 1],
      ['/t/chunks/c1_1.mp3', 1],
      ['/t/chunks/c2_1.mp3', 1],
    ]);
    expect(decodeURIComponent(players[3].src)).toContain('ch4.mp3');
  });

  it('renders nothing without channel paths and with a mix that is no TRM recording', () => {
    const { container } = show({ channelFiles: { channelPaths: [], allMixPath: '/t/mix.mp3' } });
    expect(container.querySelector('[data-testid="multi-channel-controls"]')).toBeNull();
  });
});

// A graph with a splitter, gains and analysers whose decode can be made to fail.
function fakeGraph(decode: () => Promise<{ numberOfChannels: number }>) {
  const gains: { gain: { value: number } }[] = [];
  const node = () => ({ connect: vi.fn(), disconnect: vi.fn() });
  setMainGraphContextFactory(
    () =>
      ({
        state: 'running',
        destination: node(),
        createMediaElementSource: () => node(),
        createGain: () => {
          const gain = { ...node(), gain: { value: 1 } };
          gains.push(gain);
          return gain;
        },
        createChannelSplitter: () => node(),
        createAnalyser: () => ({ ...node(), fftSize: 0, smoothingTimeConstant: 0, getByteTimeDomainData: vi.fn() }),
        decodeAudioData: decode,
        resume: async () => {},
        close: async () => {},
      }) as unknown as AudioContext,
  );
  return gains;
}

describe('MultiChannelControls live levels', () => {
  it('reports silence once while paused, levels at their pace while playing, and silence at once on a pause', () => {
    vi.useFakeTimers();
    try {
      const onChannelLevelsChange = vi.fn();
      const { main } = show({ onChannelLevelsChange });
      const silent = [0, 0, 0, 0];
      act(() => void vi.advanceTimersByTime(1000));
      expect(onChannelLevelsChange.mock.calls).toEqual([[silent]]);

      onChannelLevelsChange.mockClear();
      playMain(main());
      act(() => void vi.advanceTimersByTime(520));
      expect(onChannelLevelsChange).toHaveBeenCalledTimes(10);

      onChannelLevelsChange.mockClear();
      Object.defineProperty(main(), 'paused', { value: true, configurable: true });
      act(() => void main().dispatchEvent(new Event('pause')));
      expect(onChannelLevelsChange.mock.calls).toEqual([[silent]]);
      act(() => void vi.advanceTimersByTime(1000));
      expect(onChannelLevelsChange).toHaveBeenCalledTimes(1);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('MultiChannelControls in single-file mode', () => {
  it('treats a recording it cannot probe as four channels, with the warning, and sets each gain from its entry', async () => {
    const gains = fakeGraph(() => Promise.reject(new Error('undecodable')));
    fakeNative.fail('ffprobe_audio', 'Failed to run ffprobe: No such file or directory');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const onChannelConfigChange = vi.fn();
    show({
      channelFiles: { channelPaths: [], allMixPath: '/r/court.trm' },
      initialChannelConfig: [
        { index: 0, enabled: false },
        { index: 1, volume: 1.6 },
      ],
      onChannelConfigChange,
    });
    await waitFor(() => expect(cards()).toHaveLength(4));
    expect(warn).toHaveBeenCalledWith('Could not decode TRM for channel count, using 4:', expect.anything());
    expect(screen.getByText('(4 channels - TRM)')).toBeInTheDocument();
    expect(onChannelConfigChange.mock.lastCall?.[0].map((c: ChannelConfigEntry) => c.path)).toEqual(Array(4).fill('/r/court.trm'));
    // The graph's own output and tap sink come first; then one gain per channel.
    const channelGains = gains.slice(2).map((gain) => gain.gain.value);
    expect(channelGains).toEqual([0, 1.6, 1, 1]);
    expect(within(card(1)).getByTestId('channel-volume').textContent).toBe('160%');
    expect(players).toHaveLength(0);
  });

  it.each([
    ['two channels', { streams: [{ index: 0, codec_type: 'audio', channels: 2 }] }, 2],
    ['a video stream first', { streams: [{ index: 0, codec_type: 'video' }, { index: 1, codec_type: 'audio', channels: 4 }] }, 4],
    ['no channel count', { streams: [{ index: 0, codec_type: 'audio' }] }, 4],
  ])('takes the channel count of %s from the probe, never fetching or decoding the recording', async (_, probe, count) => {
    const decode = vi.fn(async () => ({ numberOfChannels: 8 }));
    fakeGraph(decode);
    const fetched = vi.fn(async () => new Response(new ArrayBuffer(8)));
    vi.stubGlobal('fetch', fetched);
    fakeNative.handle({ ffprobe_audio: probe });
    show({ channelFiles: { channelPaths: [], allMixPath: 'file:///r/court.trm' } });
    await waitFor(() => expect(cards()).toHaveLength(count));
    expect(fakeNative.callsOf('ffprobe_audio')).toEqual([{ filePath: '/r/court.trm' }]);
    expect(fetched).not.toHaveBeenCalled();
    expect(decode).not.toHaveBeenCalled();
  });

  it('keeps the graph and takes a new stored configuration into its entries', async () => {
    const gains = fakeGraph(async () => ({ numberOfChannels: 4 }));
    fakeNative.handle({ ffprobe_audio: { streams: [{ index: 0, codec_type: 'audio', channels: 4 }] } });
    const channelFiles = { channelPaths: [], allMixPath: '/r/court.trm' };
    const { rerender } = show({ channelFiles });
    await waitFor(() => expect(cards()).toHaveLength(4));
    const built = gains.length;
    rerender({ channelFiles, initialChannelConfig: [{ index: 3, label: 'Witness', volume: 0.5 }] });
    await waitFor(() => expect(labelOf(3)).toBe('Witness'));
    expect(gains).toHaveLength(built);
    expect(gains[5].gain.value).toBe(0.5);
  });
});

describe('ChannelWaveformRow in the controls', () => {
  it('shows "Waveform unavailable" for a channel whose peak request fails', async () => {
    fakeNative.fail('compute_waveform_peaks_for_channel', 'decode failed');
    show();
    await waitFor(() => expect(screen.getAllByText('Waveform unavailable')).toHaveLength(4));
    expect(fakeNative.callsOf('compute_waveform_peaks_for_channel')[0]).toEqual({ filePath: PATHS[0], channelIndex: 0, maxBins: 1500 });
  });

  it('draws stored peaks without asking the native side', async () => {
    const peaks = JSON.stringify(Object.fromEntries(PATHS.map((_, i) => [String(i), { duration: 10, min: [-0.2, -0.1], max: [0.2, 0.1] }])));
    show({ channelPeaks: peaks });
    await playersReady();
    expect(fakeNative.callsOf('compute_waveform_peaks_for_channel')).toEqual([]);
    expect(screen.queryByText('Waveform unavailable')).toBeNull();
  });
});
