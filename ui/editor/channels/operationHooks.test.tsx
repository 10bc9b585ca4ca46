import { act, renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { ChannelConfigEntry } from '../../playback';
import type { EditorWord } from '../../transcript';
import { useSmartAudioChannels } from './useSmartAudioChannels';
import { useSpeakerOperations } from './useSpeakerOperations';

const Z = '\u200B';
const entry = (index: number, enabled: boolean): ChannelConfigEntry => ({ index, label: `Channel ${index + 1}`, path: '', enabled, volume: 1 });
const words: EditorWord[] = [
  { word: 'a', start: 0, end: 1, speaker: 'A', channel: 1 },
  { word: 'b', start: 1, end: 2, speaker: 'A', channel: 1 },
  { word: 'c', start: 2, end: 3, speaker: 'A', channel: 1 },
];

describe('useSpeakerOperations', () => {
  it('saves a split, a merge and a range rename; a split that does nothing saves nothing', () => {
    const save = vi.fn(async (_list: EditorWord[]) => {});
    const { result, rerender } = renderHook(({ list }) => useSpeakerOperations({ words: list, channelConfig: [], save }), { initialProps: { list: words } });
    expect(result.current.paragraphs.map((p) => [p.speaker, p.start, p.end])).toEqual([['A', 0, 3]]);

    act(() => result.current.splitAt(0.05));
    expect(save).not.toHaveBeenCalled();
    act(() => result.current.splitAt(1.5));
    const split = save.mock.calls[0][0];
    expect(split.map((word) => word.speaker)).toEqual(['A', 'A', `A${Z}`]);

    rerender({ list: split });
    expect(result.current.paragraphs).toHaveLength(2);
    act(() => result.current.mergeWithNext(0));
    expect(save.mock.calls[1][0].map((word) => word.speaker)).toEqual(['A', 'A', 'A']);

    act(() => result.current.renameRange({ start: 0.5, end: 1.5 }, ' Judge '));
    expect(save.mock.calls[2][0].map((word) => word.speaker)).toEqual(['Judge', 'Judge', `A${Z}`]);
  });
});

describe('useSmartAudioChannels', () => {
  const report = (hook: { current: ReturnType<typeof useSmartAudioChannels> }, count: number, levels: number[]) => {
    for (let i = 0; i < count; i++) act(() => hook.current.onChannelLevels(levels, { globalTime: 1.5, playing: true }));
  };

  it('saves the reassignment through the latest save with the latest words, and keeps the activity levels', () => {
    const first = vi.fn(async (_list: EditorWord[]) => {});
    const latest = vi.fn(async (_list: EditorWord[]) => {});
    const { result, rerender } = renderHook((props) => useSmartAudioChannels(props), {
      initialProps: { enabled: true, channelConfig: [entry(0, true), entry(1, false)], words, save: first },
    });
    report(result, 20, [0.6, 0.9]);
    const renamed = words.map((word) => ({ ...word, speaker: 'Judge' }));
    rerender({ enabled: true, channelConfig: [entry(0, true), entry(1, false)], words: renamed, save: latest });
    report(result, 15, [0.6, 0.9]);
    expect(first).not.toHaveBeenCalled();
    expect(latest).toHaveBeenCalledTimes(1);
    // Only b (1..2 s) overlaps 1.5 ± 0.35 s.
    expect(latest.mock.calls[0][0].map((word) => [word.speaker, word.channel])).toEqual([
      ['Judge', 1],
      ['Judge', 0],
      ['Judge', 1],
    ]);
    expect(result.current.activity.get().levels).toEqual([0.6, 0.9, 0, 0]);
  });

  it('never reassigns with two channels enabled', () => {
    const save = vi.fn(async (_list: EditorWord[]) => {});
    const { result } = renderHook(() => useSmartAudioChannels({ enabled: true, channelConfig: [entry(0, true), entry(1, true)], words, save }));
    report(result, 200, [0.9, 0]);
    expect(save).not.toHaveBeenCalled();
  });
});
