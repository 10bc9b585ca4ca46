import { act, render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { createPageStore, type ReadableStore } from '../../core/pageStore';
import { AudioSyncProvider, type AudioSyncValue, useAudioSync } from '../../playback';
import type { ChannelVolumeEntry } from '../../recipes';
import { type ActivityLevels, usePlayheadChannelHint } from './useSmartAudioChannels';

// The hint's store and the shared playback state it follows, outside any render.
function mountHint(series: readonly ChannelVolumeEntry[] | null, duration: number | undefined) {
  const activity = createPageStore<ActivityLevels>(() => ({ levels: [] }));
  let hint: ReadableStore<number | null> | undefined;
  let sync: AudioSyncValue | undefined;
  function Probe() {
    hint = usePlayheadChannelHint(activity, series, duration);
    sync = useAudioSync();
    return null;
  }
  render(
    <AudioSyncProvider>
      <Probe />
    </AudioSyncProvider>,
  );
  const seen: (number | null)[] = [];
  const unsubscribe = hint!.subscribe(() => seen.push(hint!.get()));
  return { hint: hint!, sync: () => sync!, activity, seen, unsubscribe };
}

describe('the playhead channel hint as a store', () => {
  it('follows the stored volume series under the playhead, the play state aside', () => {
    const series = [
      { ch: 0, rms: [0.9, 0.1, 0.1, 0.1] },
      { ch: 2, rms: [0.1, 0.1, 0.8] },
    ];
    const { hint, sync, activity, seen } = mountHint(series, 8);
    expect(hint.get()).toBe(0);
    act(() => sync().setTimeExternal(4.5, 'controlbar-rAF'));
    expect(seen.at(-1)).toBe(2);
    // Live levels do not count while a series answers.
    act(() => activity.replace({ levels: [0, 0, 0, 0.9] }));
    expect(hint.get()).toBe(2);
  });

  it('follows the live levels while playing, and tells its readers when the play state changes', () => {
    const { hint, sync, activity, seen, unsubscribe } = mountHint(null, undefined);
    act(() => activity.replace({ levels: [0.1, 0.5, 0.2, 0] }));
    // Paused: no hint, whatever the levels.
    expect(hint.get()).toBeNull();
    act(() => sync().play('controlbar'));
    expect(seen.at(-1)).toBe(1);
    act(() => activity.replace({ levels: [0, 0, 0, 0.4] }));
    expect(seen.at(-1)).toBe(3);
    act(() => sync().pause('controlbar'));
    expect(seen.at(-1)).toBeNull();
    unsubscribe();
    const count = seen.length;
    act(() => sync().play('controlbar'));
    act(() => activity.replace({ levels: [0.6, 0, 0, 0] }));
    expect(seen).toHaveLength(count);
  });
});
