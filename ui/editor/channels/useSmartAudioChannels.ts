// SmartAudioChannels on the sticky bar's level reports, and the playhead's
// channel hint for the editor. Reports arrive about every 50 ms, so the
// levels live in a store of their own: only what selects them re-renders.

import { useCallback, useMemo, useRef, useState } from 'react';
import { createPageStore, type ReadableStore } from '../../core/pageStore';
import { type ChannelConfigEntry, useAudioSyncStore } from '../../playback';
import type { ChannelVolumeEntry } from '../../recipes';
import type { EditorWord } from '../../transcript';
import { activityLevels, playheadChannelHint, SMART_AUDIO_START, type SmartAudioState, smartAudioStep } from '../document/channelOps';

export interface ActivityLevels {
  /** The last report's first four levels; empty before the first report. */
  levels: number[];
}

export interface SmartAudioChannelsInput<W extends EditorWord = EditorWord> {
  /** The option "kiv-proofreader-smart-audio-chs". */
  enabled: boolean;
  channelConfig: readonly Pick<ChannelConfigEntry, 'index' | 'enabled'>[];
  words: readonly W[];
  /**
   * The list as it stands now, read at each level report (the confirmations
   * since the layout included); `words` when not given.
   */
  readWords?(): readonly W[];
  /** The page's save operation. */
  save(words: W[]): Promise<unknown>;
}

export interface SmartAudioChannels {
  /** The sticky bar's `onChannelLevelsChange`. */
  onChannelLevels(levels: number[], at: { globalTime: number; playing: boolean }): void;
  activity: ReadableStore<ActivityLevels>;
}

const sameLevels = (a: readonly number[], b: readonly number[]) => a.length === b.length && a.every((value, i) => value === b[i]);

export function useSmartAudioChannels<W extends EditorWord>(input: SmartAudioChannelsInput<W>): SmartAudioChannels {
  const latest = useRef(input);
  latest.current = input;
  const state = useRef<SmartAudioState>(SMART_AUDIO_START);
  const [activity] = useState(() => createPageStore<ActivityLevels>(() => ({ levels: [] })));

  const onChannelLevels = useCallback(
    (levels: number[], at: { globalTime: number; playing: boolean }) => {
      const four = activityLevels(levels);
      if (!sameLevels(activity.get().levels, four)) activity.replace({ levels: four });
      const { enabled, channelConfig, save, readWords } = latest.current;
      const words = readWords?.() ?? latest.current.words;
      const step = smartAudioStep(state.current, { enabled, playing: at.playing, globalTime: at.globalTime, levels: four, config: channelConfig, words, now: performance.now() });
      state.current = step.state;
      if (step.words) save(step.words as W[]).catch((error: unknown) => console.error('Failed to save reassigned channels', error));
    },
    [activity],
  );

  return { onChannelLevels, activity };
}

/**
 * The channel the playhead is on, as a store of its own: from the stored
 * volume series when there is one, else from the live levels. The hint
 * changes many times a second while voices alternate; held in a store, only
 * the headers that show it follow, and the page around them does not re-render.
 */
export function usePlayheadChannelHint(
  activity: ReadableStore<ActivityLevels>,
  series: readonly ChannelVolumeEntry[] | null | undefined,
  duration: number | undefined,
): ReadableStore<number | null> {
  const sync = useAudioSyncStore();
  return useMemo(() => {
    const withSeries = !!series && series.length > 0 && !!duration && duration > 0;
    const source: ReadableStore<unknown> = withSeries ? sync : activity;
    return {
      // The live path reads the playing state too, so it follows both stores.
      subscribe: (listener) => {
        const fromSource = source.subscribe(listener);
        const fromSync = withSeries ? () => {} : sync.subscribe(listener);
        return () => {
          fromSource();
          fromSync();
        };
      },
      get: () => {
        const { currentTime, isPlaying } = sync.get();
        return withSeries
          ? playheadChannelHint({ time: currentTime, series, duration, playing: isPlaying })
          : playheadChannelHint({ time: 0, playing: isPlaying, levels: activity.get().levels });
      },
    };
  }, [sync, activity, series, duration]);
}
