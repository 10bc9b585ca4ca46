import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { JsonValue } from '../core/commandTypes';
import { fakeNative } from '../testing';
import { ChannelFilesPlayer } from './ChannelFilesPlayer';
import { setMainGraphContextFactory } from './mainElementGraph';
import { TrmWebAudioPlayer, trmProbeFacts } from './TrmWebAudioPlayer';
import { fakeResizeObserver, recordCanvases } from './waveformTestCanvas';
import type { ChannelFilesConfig } from './webAudioPlayback';

const PATHS = ['/h/split/ch1.mp3', '/h/split/ch2.mp3', '/h/split/ch3.mp3', '/h/split/ch4.mp3'];
const HOURS_3 = 3 * 3600;

interface FakeNode {
  kind: string;
  gain: { value: number };
  element?: HTMLMediaElement;
  outputs?: number;
  connect: ReturnType<typeof vi.fn>;
  disconnect: ReturnType<typeof vi.fn>;
}

// An audio graph that records the nodes made on it and can decode nothing
// without the test seeing it.
class FakeContext {
  static made: FakeContext[] = [];
  readonly nodes: FakeNode[] = [];
  readonly decodeAudioData = vi.fn(async () => {
    throw new Error('decoded a whole file');
  });
  readonly sampleRate = 48000;
  state = 'suspended';
  readonly destination = this.node('destination');
  constructor() {
    FakeContext.made.push(this);
  }
  node(kind: string, extra: Partial<FakeNode> = {}): FakeNode {
    const made: FakeNode = { kind, gain: { value: 1 }, connect: vi.fn(), disconnect: vi.fn(), ...extra };
    this.nodes.push(made);
    return made;
  }
  createGain() {
    return this.node('gain');
  }
  createMediaElementSource(element: HTMLMediaElement) {
    return this.node('source', { element });
  }
  createChannelSplitter(outputs: number) {
    return this.node('splitter', { outputs });
  }
  async resume() {
    this.state = 'running';
  }
  async close() {
    this.state = 'closed';
  }
}

let elements: HTMLAudioElement[];
let started: HTMLMediaElement[];
let fetched: ReturnType<typeof vi.fn>;

const graph = () => FakeContext.made[0];
const sources = () => graph().nodes.filter((node) => node.kind === 'source');
const servedPath = (element: HTMLMediaElement) => new URL(element.src).searchParams.get('path');

/** The element as the media engine would leave it: playing or not, at a time, with a length. */
function engine(element: HTMLMediaElement, state: { paused?: boolean; duration?: number; currentTime?: number }) {
  if (state.paused !== undefined) Object.defineProperty(element, 'paused', { value: state.paused, configurable: true });
  if (state.duration !== undefined) Object.defineProperty(element, 'duration', { value: state.duration, configurable: true });
  if (state.currentTime !== undefined) element.currentTime = state.currentTime;
}

const nextFrames = () =>
  act(async () => {
    for (let i = 0; i < 3; i++) await new Promise((resolve) => requestAnimationFrame(() => resolve(null)));
  });

beforeEach(() => {
  recordCanvases();
  fakeResizeObserver();
  FakeContext.made = [];
  elements = [];
  started = [];
  vi.stubGlobal(
    'Audio',
    function Audio() {
      const element = document.createElement('audio');
      elements.push(element);
      return element;
    } as unknown as typeof globalThis.Audio,
  );
  vi.stubGlobal('AudioContext', FakeContext);
  setMainGraphContextFactory(() => new FakeContext() as unknown as AudioContext);
  fetched = vi.fn(async () => new Response(new ArrayBuffer(8)));
  vi.stubGlobal('fetch', fetched);
  vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(function (this: HTMLMediaElement) {
    started.push(this);
    return Promise.resolve();
  });
  vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(() => {});
  vi.spyOn(HTMLMediaElement.prototype, 'load').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  setMainGraphContextFactory(null);
});

// The page's part: it keeps the configuration and the position for the player.
function ChannelFilesPage() {
  const [config, setConfig] = useState<ChannelFilesConfig | null>(null);
  const [position, setPosition] = useState(0);
  return (
    <ChannelFilesPlayer channelPaths={PATHS} config={config} currentTime={position} onTimeUpdate={setPosition} duration={HOURS_3 - 1} channelPeaks={null} onConfigChange={setConfig} />
  );
}

describe('the channel-files player', () => {
  it('streams each channel file through an element and a gain of its own, fetching and decoding nothing', async () => {
    render(<ChannelFilesPage />);
    await waitFor(() => expect(elements).toHaveLength(4));
    expect(elements.map(servedPath)).toEqual(PATHS);
    expect(elements.every((element) => element.crossOrigin === 'anonymous')).toBe(true);
    expect(sources().map((source) => source.element)).toEqual(elements);
    const gains = sources().map((source) => source.connect.mock.calls[0][0] as FakeNode);
    expect(gains.every((gain) => gain.kind === 'gain' && gain.connect.mock.calls[0][0] === graph().destination)).toBe(true);

    // The first file's metadata gives the length in place of the record's.
    engine(elements[0], { duration: HOURS_3 });
    act(() => void elements[0].dispatchEvent(new Event('loadedmetadata')));
    expect(screen.getByTestId('channel-files-position').textContent).toBe('0:00 / 180:00');
    expect(screen.getByTestId('channel-files-player').dataset.loaded).toBe('1');

    fireEvent.click(screen.getByRole('checkbox', { name: 'Ch 2' }));
    fireEvent.change(screen.getByRole('slider', { name: 'Ch 3 volume' }), { target: { value: '0.25' } });
    expect(gains.map((gain) => gain.gain.value)).toEqual([1, 0, 0.25, 1]);

    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Play' })));
    expect(graph().state).toBe('running');
    expect(started).toEqual(elements);
    expect(fetched).not.toHaveBeenCalled();
    expect(graph().decodeAudioData).not.toHaveBeenCalled();
  });

  it('keeps every channel on the first one’s position and moves them all on a seek', async () => {
    render(<ChannelFilesPage />);
    await waitFor(() => expect(elements).toHaveLength(4));
    engine(elements[0], { duration: HOURS_3 });
    act(() => void elements[0].dispatchEvent(new Event('loadedmetadata')));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Play' })));

    elements.forEach((element) => engine(element, { paused: false, currentTime: 7200 }));
    engine(elements[2], { currentTime: 7190 });
    await nextFrames();
    expect(elements.map((element) => element.currentTime)).toEqual([7200, 7200, 7200, 7200]);
    expect(screen.getByTestId('channel-files-position').textContent).toBe('120:00 / 180:00');

    const bar = screen.getByTestId('channel-files-progress');
    vi.spyOn(bar, 'getBoundingClientRect').mockReturnValue({ left: 0, top: 0, width: 100, height: 8, right: 100, bottom: 8, x: 0, y: 0, toJSON: () => ({}) });
    fireEvent.click(bar, { clientX: 25 });
    expect(elements.map((element) => element.currentTime)).toEqual([2700, 2700, 2700, 2700]);
    expect(screen.getByRole('button', { name: 'Pause' })).toBeInTheDocument();
  });
});

describe('the recording player', () => {
  const show = () => render(<TrmWebAudioPlayer filePath="file:///rec/court 1.trm" currentTime={0} onTimeUpdate={() => {}} />);
  const loadedMetadata = () => {
    engine(elements[0], { duration: HOURS_3 });
    act(() => void elements[0].dispatchEvent(new Event('loadedmetadata')));
  };

  it.each([
    ['two channels in the probe', () => fakeNative.handle({ ffprobe_audio: { format: { duration: '10800.0' }, streams: [{ codec_type: 'audio', channels: 2, sample_rate: '8000' }] } }), 2],
    ['a probe that fails', () => fakeNative.fail('ffprobe_audio', 'Failed to run ffprobe: No such file or directory'), 4],
  ])('streams the recording through one element, split into the channels of %s, fetching and decoding nothing', async (_what, answer, count) => {
    answer();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    show();
    await waitFor(() => expect(elements).toHaveLength(1));
    await waitFor(() => expect(elements[0].getAttribute('src')).toBeTruthy());
    expect(servedPath(elements[0])).toBe('/rec/court 1.trm');
    expect(fakeNative.callsOf('ffprobe_audio')).toEqual([{ filePath: '/rec/court 1.trm' }]);
    loadedMetadata();
    expect(screen.getByTestId('trm-channel-count').textContent).toBe(`${count}/${count} channels`);
    expect(screen.getByTestId('trm-position').textContent).toBe('0:00 / 180:00');
    expect(graph().nodes.find((node) => node.kind === 'splitter')?.outputs).toBe(count);

    // The graph's own output and tap sink come first; then one gain per channel.
    const gains = graph().nodes.filter((node) => node.kind === 'gain').slice(2);
    fireEvent.click(screen.getByRole('button', { name: 'Mute Channel 2' }));
    expect(gains.map((gain) => gain.gain.value)).toEqual([1, 0, ...Array(count - 2).fill(1)]);

    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Play' })));
    expect(started).toEqual(elements);
    fireEvent.click(screen.getByTitle('Forward 10s'));
    expect(elements[0].currentTime).toBe(10);
    expect(fetched).not.toHaveBeenCalled();
    expect(graph().decodeAudioData).not.toHaveBeenCalled();
  });

  it('shows the web view’s reason when the recording cannot be played, and closes its graph when it goes', async () => {
    fakeNative.handle({ ffprobe_audio: { streams: [{ codec_type: 'audio', channels: 4 }] } });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const view = show();
    await waitFor(() => expect(elements[0]?.getAttribute('src')).toBeTruthy());
    Object.defineProperty(elements[0], 'error', { value: { code: 4, message: 'DEMUXER_ERROR_COULD_NOT_OPEN' }, configurable: true });
    act(() => void elements[0].dispatchEvent(new Event('error')));
    expect(screen.getByText('Failed to load audio file: DEMUXER_ERROR_COULD_NOT_OPEN (code 4)')).toBeInTheDocument();
    view.unmount();
    expect(graph().state).toBe('closed');
  });
});

describe('the facts of a recording’s probe', () => {
  it.each([
    ['a full probe', { format: { duration: '5400.5' }, streams: [{ codec_type: 'audio', channels: 4, sample_rate: '44100' }] }, { channels: 4, duration: 5400.5, sampleRate: 44100 }],
    ['a video stream first', { streams: [{ codec_type: 'video' }, { codec_type: 'audio', channels: 2, sample_rate: 8000 }] }, { channels: 2, duration: null, sampleRate: 8000 }],
    ['no usable numbers', { format: { duration: 'N/A' }, streams: [{ codec_type: 'audio', channels: 0, sample_rate: '-1' }] }, { channels: 4, duration: null, sampleRate: null }],
    ['no object', null, { channels: 4, duration: null, sampleRate: null }],
  ])('%s', (_what, probe, facts) => expect(trmProbeFacts(probe as JsonValue)).toEqual(facts));
});
