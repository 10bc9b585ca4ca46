import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ChannelConfigEntry } from '../../playback';
import { fakeNative } from '../../testing';
import type { EditorWord } from '../../transcript';
import {
  boostAndRetranscribe,
  boostGain,
  boostPercentFromInput,
  heldBoostPercent,
  NO_CHANNEL_AUDIO,
  opensVolumeModal,
  playheadChannelHint,
  SMART_AUDIO_START,
  type SmartAudioReport,
  type SmartAudioState,
  smartAudioStep,
  volumePromptData, followFirstWords } from './channelOps';

const transcribe = vi.hoisted(() => vi.fn<(path: string) => Promise<EditorWord[]>>());
vi.mock('../../recipes/adHocTranscription', () => ({ transcribeAudioFile: transcribe }));

afterEach(() => transcribe.mockReset());

const entry = (index: number, label: string, enabled = true): ChannelConfigEntry => ({ index, label, path: `/ch${index}.mp3`, enabled, volume: 1 });

describe('volume prompt data', () => {
  it.each([
    ['the label and whole percent', { channelIndex: 1, toVolume: 1.456, deltaPercent: 45.6 }, { channelLabel: 'Counsel', gainPercent: 146 }],
    ['an empty label reads "Channel N"', { channelIndex: 0, toVolume: 0.5, deltaPercent: -50 }, { channelLabel: 'Channel 1', gainPercent: 50 }],
    ['a channel not configured reads "Channel N"', { channelIndex: 3, toVolume: 1, deltaPercent: 1 }, { channelLabel: 'Channel 4', gainPercent: 100 }],
    ['the gain is held at 300', { channelIndex: 1, toVolume: 4, deltaPercent: 300 }, { channelLabel: 'Counsel', gainPercent: 300 }],
    ['the gain is held at 1', { channelIndex: 1, toVolume: 0.001, deltaPercent: -99.9 }, { channelLabel: 'Counsel', gainPercent: 1 }],
  ])('%s', (_, commit, expected) => {
    expect(volumePromptData([entry(0, ''), entry(1, 'Counsel')], commit)).toEqual({ channelIndex: commit.channelIndex, deltaPercent: commit.deltaPercent, ...expected });
  });

  it.each([
    [40, true],
    [39, false],
    [39.999, false],
    [-60, false],
  ])('a change of %s percent opens the modal: %s', (deltaPercent, modal) =>
    expect(opensVolumeModal({ channelIndex: 0, channelLabel: 'x', gainPercent: 100, deltaPercent })).toBe(modal),
  );
});

describe('SmartAudioChannels', () => {
  const words: EditorWord[] = [
    { word: 'before', start: 8, end: 9.6, channel: 1 },
    { word: 'near', start: 9.7, end: 10.1, channel: 1 },
    { word: 'plain', start: 10.2, end: 10.3 },
    { word: 'mine', start: 10.3, end: 10.34, channel: 0 },
    { word: 'open', start: 10.34, end: Number.NaN, channel: 2 },
    { word: 'after', start: 10.35, end: 11, channel: 1 },
  ];
  const solo = [entry(0, 'A'), entry(1, 'B', false), entry(2, 'C', false), entry(3, 'D', false)];
  const report = (over: Partial<SmartAudioReport> = {}): SmartAudioReport => ({
    enabled: true,
    playing: true,
    globalTime: 10,
    levels: [0.5, 0.1, 0.6, 0],
    config: solo,
    words,
    now: 0,
    ...over,
  });

  /** Feeds reports 52 ms apart and hands back the last step and how many reports changed words. */
  function run(count: number, over: Partial<SmartAudioReport> = {}, start: SmartAudioState = SMART_AUDIO_START) {
    let state = start;
    let changes = 0;
    let last: EditorWord[] | null = null;
    for (let i = 0; i < count; i++) {
      const step = smartAudioStep(state, report({ ...over, now: (over.now ?? 0) + i * 52 }));
      state = step.state;
      if (step.words) {
        changes++;
        last = step.words;
      }
    }
    return { state, changes, last };
  }

  it('after 1800 ms of the soloed channel winning, words within ±0.35 s move to it', () => {
    // 35 reports reach 1820 ms; the 34th stands at 1768 ms.
    expect(run(34).changes).toBe(0);
    const { last, state, changes } = run(35);
    expect(changes).toBe(1);
    expect(last?.map((word) => word.channel)).toEqual([1, 0, 0, 0, 0, 1]);
    expect(state).toEqual({ dwellMs: 0, lastReassignedAt: 34 * 52 });
  });

  it('the next reassignment waits 4000 ms after the last one', () => {
    const after = { dwellMs: 0, lastReassignedAt: 0 };
    expect(run(40, { now: 1000, globalTime: 10 }, after).changes).toBe(0);
    expect(run(40, { now: 4000, globalTime: 10 }, after).changes).toBe(1);
  });

  it.each<[string, Partial<SmartAudioReport>]>([
    ['the option is off', { enabled: false }],
    ['playback is paused', { playing: false }],
    ['two channels are enabled', { config: [entry(0, 'A'), entry(1, 'B'), entry(2, 'C', false), entry(3, 'D', false)], levels: [0.9, 0.1, 0, 0] }],
    ['no channel is enabled', { config: solo.map((e) => ({ ...e, enabled: false })) }],
    // Channels that are not enabled count 0, so a loud muted channel never wins over the soloed one.
    ['the soloed channel is silent while a muted one is loud', { config: [entry(0, 'A', false), entry(1, 'B'), entry(2, 'C', false), entry(3, 'D', false)], levels: [0.9, 0, 0, 0] }],
    ['the level is under the floor', { levels: [0.029, 0, 0, 0] }],
  ])('nothing moves and the dwell resets when %s', (_, over) => {
    const { changes, state } = run(100, over, { dwellMs: 1700, lastReassignedAt: null });
    expect(changes).toBe(0);
    expect(state.dwellMs).toBe(0);
  });

  it('a reassignment that changes nothing resets the dwell without noting the time', () => {
    const step = smartAudioStep({ dwellMs: 1790, lastReassignedAt: null }, report({ globalTime: 50 }));
    expect(step).toEqual({ state: { dwellMs: 0, lastReassignedAt: null }, words: null });
  });
});

describe('the playhead channel hint', () => {
  const series = [
    { ch: 0, rms: [0.9, 0.1, 0.1, 0.1] },
    { ch: 2, rms: [0.1, 0.1, 0.8] },
  ];
  it.each([
    ['the series bin under t', { time: 1, series, duration: 8, playing: false }, 0],
    ['a later bin', { time: 4.5, series, duration: 8, playing: false }, 2],
    ['t past the end is held to the last bin', { time: 99, series, duration: 8, playing: false }, 0],
    ['live levels with a clear winner', { time: 0, playing: true, levels: [0.1, 0.5, 0.2, 0] }, 1],
    ['live levels within 0.08 give none', { time: 0, playing: true, levels: [0.5, 0.48, 0, 0] }, null],
    ['paused without a series gives none', { time: 0, playing: false, levels: [0.1, 0.5, 0, 0] }, null],
    ['a series without a duration falls back to live levels', { time: 1, series, duration: 0, playing: true, levels: [0, 0, 0, 0.4] }, 3],
  ])('%s', (_, input, hint) => expect(playheadChannelHint(input)).toBe(hint));
});

describe('boost and re-transcribe', () => {
  const words: EditorWord[] = [
    { word: 'judge', start: 0, end: 1, channel: 0 },
    { word: 'old', start: 1, end: 2, channel: 2 },
    { word: 'loose', start: 2.5, end: 3 },
    { word: 'counsel', start: 4, end: 5, channel: 1 },
    { word: 'stale', start: 6, end: 7, channel: 2 },
  ];
  const files = { channelPaths: ['/a.wav', '/b.wav', '/c.wav'], allMixPath: '/mix.wav' };

  it('keeps every word off the boosted channel, words without a channel included, and deletes its WAV', async () => {
    fakeNative.handle({ export_channel_with_gain: '/tmp/boost.wav', delete_file: null });
    transcribe.mockResolvedValue([
      { word: 'new', start: 1.5, end: 2, speaker: 'SPEAKER_00' },
      { word: 'words', start: 5.5, end: 6, channel: 0 },
    ]);
    const result = await boostAndRetranscribe({ words, channelFiles: files, channelIndex: 2, percent: 250 });
    expect(result.map((word) => [word.word, word.channel])).toEqual([
      ['judge', 0],
      ['new', 2],
      ['loose', undefined],
      ['counsel', 1],
      ['words', 2],
    ]);
    // The channel's own file is mono: its channel 0 is exported.
    expect(fakeNative.callsOf('export_channel_with_gain')).toEqual([{ filePath: '/c.wav', channelIndex: 0, gain: 2.5 }]);
    expect(transcribe).toHaveBeenCalledWith('/tmp/boost.wav');
    expect(fakeNative.callsOf('delete_file')).toEqual([{ path: '/tmp/boost.wav' }]);
  });

  it('deletes the WAV when the transcription fails too, and passes the failure on', async () => {
    fakeNative.handle({ export_channel_with_gain: '/tmp/boost.wav', delete_file: null });
    transcribe.mockRejectedValue(new Error('prediction failed'));
    await expect(boostAndRetranscribe({ words, channelFiles: files, channelIndex: 1, percent: 150 })).rejects.toThrow('prediction failed');
    expect(fakeNative.callsOf('delete_file')).toEqual([{ path: '/tmp/boost.wav' }]);
  });

  it('uses the mix when the channel has no file, and fails without any audio', async () => {
    fakeNative.handle({ export_channel_with_gain: '/tmp/b.wav', delete_file: null });
    transcribe.mockResolvedValue([]);
    await boostAndRetranscribe({ words, channelFiles: { allMixPath: '/mix.trm' }, channelIndex: 3, percent: 5000 });
    expect(fakeNative.callsOf('export_channel_with_gain')).toEqual([{ filePath: '/mix.trm', channelIndex: 3, gain: 10 }]);
    await expect(boostAndRetranscribe({ words, channelFiles: { channelPaths: [] }, channelIndex: 0, percent: 150 })).rejects.toThrow(NO_CHANNEL_AUDIO);
  });

  it.each([
    [150, 1.5],
    [0, 0.01],
    [5000, 10],
  ])('percent %s is gain %s', (percent, gain) => expect(boostGain(percent)).toBe(gain));

  it.each([
    ['', 100, 100],
    ['50', 50, 100],
    ['1200', 1200, 1000],
    ['12a0', 120, 120],
  ])('the field %j reads %s and is held at %s', (text, read, held) => {
    expect(boostPercentFromInput(text)).toBe(read);
    expect(heldBoostPercent(read)).toBe(held);
  });
});

describe('the first words of each channel', () => {
  // Seeded, so a failure names a run that can be played again.
  const random = (seed: number) => () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
  // Channels 0, 1 and 2 speak throughout, channel 5 only where an edit puts it; some words have none.
  const made = (next: () => number, at: number, late = false): EditorWord => {
    const roll = next();
    const channel = late && roll < 0.3 ? 5 : roll < 0.5 ? 0 : roll < 0.6 ? 1 : roll < 0.8 ? undefined : 2;
    return { word: `w${at}-${Math.floor(next() * 1000)}`, start: at, end: at + 0.5, channel };
  };

  it('reads the list again for an edit of the last word shown, or of a word a short channel gains', () => {
    const words: EditorWord[] = Array.from({ length: 20 }, (_, i) => ({ word: `w${i}`, start: i, end: i + 0.5, channel: i === 3 ? 1 : 0 }));
    const layout = followFirstWords(null, words);
    expect([layout.byChannel['0'].text, layout.byChannel['1'].text, layout.lastShown]).toEqual(['w0 w1 w2 w4 w5 w6 w7 w8', 'w3', 8]);
    const retexted = words.map((word, i) => (i === 8 ? { ...word, word: 'changed' } : word));
    expect(followFirstWords(layout, retexted).byChannel['0'].text).toBe('w0 w1 w2 w4 w5 w6 w7 changed');
    const gained = [...words, { word: 'late', start: 30, end: 30.5, channel: 1 }];
    expect(followFirstWords(layout, gained).byChannel['1'].text).toBe('w3 late');
    const past = [...words.slice(0, 15), { word: 'more', start: 15, end: 15.5, channel: 0 }, ...words.slice(16)];
    expect(followFirstWords(layout, past).lists).toBe(layout.lists);
  });

  it.each([1, 2, 3])('seed %i: each edit gives the hints a reading of the whole list gives', (seed) => {
    const next = random(seed);
    let words: EditorWord[] = Array.from({ length: 400 }, (_, i) => made(next, i));
    let layout = followFirstWords(null, words);
    let kept = 0;
    for (let round = 0; round < 150; round++) {
      // Edits mostly far down the list, now and then near its start, where the hints' words stand.
      const at = next() < 0.2 ? Math.floor(next() * 40) : Math.floor(next() * words.length);
      const edited = [...words];
      edited.splice(at, Math.floor(next() * 3), ...Array.from({ length: Math.floor(next() * 3) }, (_, k) => made(next, at + k, true)));
      words = edited;
      const before = layout;
      layout = followFirstWords(layout, words);
      if (layout.lists === before.lists) kept++;
      expect(layout.byChannel).toEqual(followFirstWords(null, words).byChannel);
    }
    // Most edits leave the hints as they were without reading the list.
    expect(kept).toBeGreaterThan(50);
  });
});
