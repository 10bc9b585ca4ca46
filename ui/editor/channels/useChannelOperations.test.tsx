import { act, renderHook } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ChannelConfigEntry, VolumeCommit } from '../../playback';
import { advance, fakeNative, flush, useFakeClock } from '../../testing';
import type { EditorWord } from '../../transcript';
import { useChannelOperations } from './useChannelOperations';

const transcribe = vi.hoisted(() => vi.fn<(path: string) => Promise<EditorWord[]>>());
vi.mock('../../recipes/adHocTranscription', () => ({ transcribeAudioFile: transcribe }));

const entry = (index: number, label: string): ChannelConfigEntry => ({ index, label, path: `/ch${index}.mp3`, enabled: true, volume: 1 });
const FILES = { channelPaths: ['/ch0.mp3', '/ch1.mp3'] };

function memoryStorage(initial: Record<string, string> = {}) {
  const items = new Map(Object.entries(initial));
  return { getItem: (key: string) => items.get(key) ?? null, setItem: (key: string, value: string) => void items.set(key, value), items };
}

interface HostOptions {
  words?: EditorWord[];
  config?: ChannelConfigEntry[];
  promptAfterVolumeSave?: boolean;
  storage?: ReturnType<typeof memoryStorage>;
}

function renderHost({ words: firstWords = [], config: firstConfig = [entry(0, 'Judge'), entry(1, 'Counsel')], promptAfterVolumeSave, storage = memoryStorage() }: HostOptions = {}) {
  const saves: EditorWord[][] = [];
  const hook = renderHook(() => {
    const [words, setWords] = useState(firstWords);
    const [config, setConfig] = useState(firstConfig);
    const ops = useChannelOperations({
      transcriptId: 't1',
      channelFiles: FILES,
      words,
      setWords,
      save: async (list) => {
        saves.push(list);
        setWords(list);
      },
      channelConfig: config,
      setChannelConfig: setConfig,
      promptAfterVolumeSave,
      storage,
    });
    return { ops, words, config };
  });
  return { ...hook, saves, storage };
}

const commit = (deltaPercent: number, toVolume = 1 + deltaPercent / 100, channelIndex = 1): VolumeCommit => ({ channelIndex, fromVolume: 1, toVolume, deltaPercent });
const changeVolume = (host: ReturnType<typeof renderHost>, change: VolumeCommit) =>
  act(() => {
    host.result.current.ops.commitVolume(change);
    host.result.current.ops.changeChannelConfig(host.result.current.config.map((e) => (e.index === change.channelIndex ? { ...e, volume: change.toVolume } : e)));
  });

let errors: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  useFakeClock();
  errors = vi.spyOn(console, 'error').mockImplementation(() => {});
  fakeNative.handle({ update_transcript_channel_config: null, update_transcript_data: null });
});
afterEach(() => {
  vi.useRealTimers();
  errors.mockRestore();
  transcribe.mockReset();
});

describe('the channel configuration store', () => {
  it('stores the list once, 400 ms after the last change', async () => {
    const host = renderHost();
    await advance(399);
    expect(fakeNative.callsOf('update_transcript_channel_config')).toEqual([]);
    act(() => host.result.current.ops.changeChannelConfig([entry(0, 'Judge'), { ...entry(1, 'Counsel'), enabled: false }]));
    await advance(300);
    act(() => host.result.current.ops.changeChannelConfig([entry(0, 'Judge'), { ...entry(1, 'Counsel'), volume: 1.5 }]));
    await advance(399);
    expect(fakeNative.callsOf('update_transcript_channel_config')).toEqual([]);
    await advance(1);
    expect(fakeNative.callsOf('update_transcript_channel_config')).toEqual([{ id: 't1', channelConfig: JSON.stringify([entry(0, 'Judge'), { ...entry(1, 'Counsel'), volume: 1.5 }]) }]);
  });

  it('an empty list is not stored, and a failure is logged', async () => {
    renderHost({ config: [] });
    await advance(1000);
    expect(fakeNative.callsOf('update_transcript_channel_config')).toEqual([]);
    fakeNative.fail('update_transcript_channel_config', 'disk full');
    renderHost();
    await advance(400);
    expect(errors).toHaveBeenCalledWith('Failed to persist channel config', 'disk full');
  });
});

describe('the volume prompts', () => {
  it('40 percent opens the modal; 39 percent the hint, which hides after 7 s', async () => {
    const host = renderHost();
    await advance(400);
    await changeVolume(host, commit(40));
    await advance(400);
    expect(host.result.current.ops.volumePrompt).toMatchObject({ open: true, channelLabel: 'Counsel', gainPercent: 140, deltaPercent: 40 });
    expect(host.result.current.ops.volumeHint.open).toBe(false);

    await changeVolume(host, commit(39));
    // A new commit closes both until its store.
    expect(host.result.current.ops.volumePrompt.open).toBe(false);
    await advance(400);
    expect(host.result.current.ops.volumePrompt.open).toBe(false);
    expect(host.result.current.ops.volumeHint).toMatchObject({ open: true, channelLabel: 'Counsel', gainPercent: 139 });
    await advance(6999);
    expect(host.result.current.ops.volumeHint.open).toBe(true);
    await advance(1);
    expect(host.result.current.ops.volumeHint.open).toBe(false);
  });

  it('a hint for another gain outlives the timer of the one it replaced', async () => {
    const host = renderHost();
    await changeVolume(host, commit(10));
    await advance(400);
    await advance(5000);
    await changeVolume(host, commit(20));
    await advance(400);
    await advance(2000); // the first hint's 7 s are over
    expect(host.result.current.ops.volumeHint).toMatchObject({ open: true, gainPercent: 120 });
    await advance(5000);
    expect(host.result.current.ops.volumeHint.open).toBe(false);
  });

  it('with the option off no prompt shows', async () => {
    const host = renderHost({ promptAfterVolumeSave: false });
    await changeVolume(host, commit(80));
    await advance(400);
    expect(host.result.current.ops.volumePrompt.open).toBe(false);
    expect(host.result.current.ops.volumeHint.open).toBe(false);
  });

  it('"Retranscribe" boosts the prompt\'s channel at its gain', async () => {
    fakeNative.handle({ export_channel_with_gain: '/tmp/b.wav', delete_file: null });
    transcribe.mockResolvedValue([{ word: 'louder', start: 0, end: 1 }]);
    const host = renderHost({ words: [{ word: 'quiet', start: 0, end: 1, channel: 1 }] });
    await changeVolume(host, commit(50));
    await advance(400);
    act(() => host.result.current.ops.volumePrompt.onRetranscribe());
    await flush();
    expect(host.result.current.ops.volumePrompt.open).toBe(false);
    expect(fakeNative.callsOf('export_channel_with_gain')).toEqual([{ filePath: '/ch1.mp3', channelIndex: 0, gain: 1.5 }]);
    expect(host.saves.at(-1)).toEqual([{ word: 'louder', start: 0, end: 1, channel: 1 }]);
  });
});

describe('renames and relabelling that store directly', () => {
  const words: EditorWord[] = [
    { word: 'one', start: 0, end: 1, speaker: 'SPEAKER_00', channel: 0 },
    { word: 'two', start: 1, end: 2, speaker: 'SPEAKER_01', channel: 1 },
  ];

  it('a global rename relabels words and channels, and stores the words with update_transcript_data', async () => {
    const host = renderHost({ words, config: [entry(0, 'SPEAKER_00'), entry(1, 'Counsel')] });
    act(() => host.result.current.ops.renameFromTranscript({ scope: 'speaker', newLabel: 'Judge', globalWordIndices: [], originalLabel: 'SPEAKER_00' }));
    await flush();
    expect(host.result.current.words.map((w) => w.speaker)).toEqual(['Judge', 'SPEAKER_01']);
    expect(host.result.current.config.map((e) => e.label)).toEqual(['Judge', 'Counsel']);
    const renamed = host.result.current.words;
    expect(fakeNative.callsOf('update_transcript_data')).toEqual([{ id: 't1', fullText: 'one two', rawJson: JSON.stringify(renamed), renderedText: 'one two' }]);
    expect(host.saves).toEqual([]);
  });

  it.each([
    ['segment', 'Failed to persist segment speaker rename'],
    ['speaker', 'Failed to persist global speaker rename'],
  ])('a failed %s rename logs its text', async (scope, text) => {
    fakeNative.fail('update_transcript_data', 'locked');
    const host = renderHost({ words });
    act(() => host.result.current.ops.renameFromTranscript({ scope, newLabel: 'Judge', globalWordIndices: [0], originalLabel: 'SPEAKER_00' }));
    await flush();
    expect(errors).toHaveBeenCalledWith(text, 'locked');
  });

  it('renaming a channel relabels its words and stores them; a failure logs "Failed to persist speaker rename"', async () => {
    const host = renderHost({ words, config: [entry(0, 'Judge'), entry(1, 'Counsel')] });
    fakeNative.fail('update_transcript_data', 'locked');
    act(() => host.result.current.ops.changeChannelConfig([entry(0, 'Judge'), entry(1, 'Prosecutor')]));
    await flush();
    expect(host.result.current.words.map((w) => w.speaker)).toEqual(['SPEAKER_00', 'Prosecutor']);
    expect(fakeNative.callsOf('update_transcript_data')).toHaveLength(1);
    expect(errors).toHaveBeenCalledWith('Failed to persist speaker rename', 'locked');
  });
});

describe('dominant speakers, automatic names and the naming gate', () => {
  it('unnamed channels take their dominant speaker, and the editor labels follow', async () => {
    const words: EditorWord[] = [{ word: 'long', start: 0, end: 6, speaker: 'Alice', channel: 1 }];
    const host = renderHost({ words, config: [entry(0, 'Channel 1'), entry(1, 'Channel 2')] });
    await flush();
    expect(host.result.current.ops.dominantSpeakers).toEqual([null, 'Alice']);
    expect(host.result.current.config.map((e) => e.label)).toEqual(['Channel 1', 'Alice']);
    expect(host.result.current.ops.channelLabels).toEqual([null, 'Alice']);
  });

  it('names a channel after its speaker without undoing the speakers corrected on it, as on opening a package', async () => {
    // A package brings named words but no channel names: channel 1 is Alice's, with one word the proofreader gave to Bob.
    const words: EditorWord[] = [
      { word: 'we', start: 0, end: 3, speaker: 'Alice', channel: 1 },
      { word: 'object', start: 3, end: 4, speaker: 'Bob', channel: 1 },
      { word: 'now', start: 4, end: 7, speaker: 'Alice', channel: 1 },
      { word: 'yes', start: 7, end: 8, speaker: 'CHANNEL_1', channel: 1 },
    ];
    const host = renderHost({ words, config: [entry(0, 'Channel 1'), entry(1, 'Channel 2')] });
    await flush();
    expect(host.result.current.config.map((e) => e.label)).toEqual(['Channel 1', 'Alice']);
    expect(host.result.current.words.map((w) => w.speaker)).toEqual(['Alice', 'Bob', 'Alice', 'Alice']);
    const stored = fakeNative.callsOf('update_transcript_data').map((args) => (JSON.parse(String(args.rawJson)) as EditorWord[]).map((w) => w.speaker));
    expect(stored).toEqual([['Alice', 'Bob', 'Alice', 'Alice']]);
  });

  it('opens on generic labels; skip and apply pass it for this transcript in this window', async () => {
    const storage = memoryStorage();
    const host = renderHost({ config: [entry(0, 'Ch 1'), entry(1, 'mic2')], storage });
    expect(host.result.current.ops.namingGate.open).toBe(true);
    act(() => host.result.current.ops.namingGate.onSkip());
    expect(host.result.current.ops.namingGate.open).toBe(false);
    expect(storage.items.get('kiv_gate_ch_t1')).toBe('1');

    // Passed before: shut from the start.
    expect(renderHost({ config: [entry(0, 'Ch 1')], storage }).result.current.ops.namingGate.open).toBe(false);

    const words: EditorWord[] = [{ word: 'x', start: 0, end: 1, speaker: 'SPEAKER_00', channel: 0 }];
    const fresh = renderHost({ words, config: [entry(0, 'Ch 1'), entry(1, 'Track 2')] });
    act(() => fresh.result.current.ops.namingGate.onApply([entry(0, 'Judge'), entry(1, 'Track 2')]));
    await flush();
    expect(fresh.result.current.ops.namingGate.open).toBe(false);
    expect(fresh.result.current.config.map((e) => e.label)).toEqual(['Judge', 'Track 2']);
    expect(fresh.result.current.words[0].speaker).toBe('Judge');
    expect(fresh.storage.items.get('kiv_gate_ch_t1')).toBe('1');
  });
});

describe('the boost through the hook', () => {
  it('shows the failure, logs it and ends busy', async () => {
    fakeNative.handle({ export_channel_with_gain: '/tmp/b.wav', delete_file: null });
    transcribe.mockRejectedValue(new Error('Replicate said no'));
    const host = renderHost({ words: [{ word: 'x', start: 0, end: 1, channel: 0 }] });
    let run!: Promise<void>;
    act(() => {
      run = host.result.current.ops.boost.run(0, 300);
    });
    expect(host.result.current.ops.boost.busy).toBe(true);
    await act(() => run);
    expect(host.result.current.ops.boost).toMatchObject({ busy: false, error: 'Replicate said no' });
    expect(errors).toHaveBeenCalledWith('Boost & re-transcribe failed', expect.any(Error));
    expect(fakeNative.callsOf('delete_file')).toEqual([{ path: '/tmp/b.wav' }]);
    expect(host.saves).toEqual([]);
  });
});
