// SmartAudioChannels on the sticky bar's level reports, and the playhead's
// channel hint for the editor. Reports arrive about every 50 ms, so the
// levels live in a store of their own: only what selects them re-renders.

import { useCallback, useRef, useState } from 'react';
import { createPageStore, type ReadableStore, useStore } from '../core/pageStore';
import { type ChannelConfigEntry, useAudioSyncSelector } from '../playback';
import type { ChannelVolumeEntry } from '../recipes';
import type { EditorWord } from '../transcript';
import { activityLevels, playheadChannelHint, SMART_AUDIO_START, type SmartAudioState, smartAudioStep } from './channelOps';

export interface ActivityLevels {
  /** The last report's first four levels; empty before the first report. */
  levels: number[];
}

export interface SmartAudioChannelsInput<W extends EditorWord = EditorWord> {
  /** The option "kiv-proofreader-smart-audio-chs". */
  enabled: boolean;
  channelConfig: readonly Pick<ChannelConfigEntry, 'index' | 'enabled'>[];
  words: readonly W[];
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
      const { enabled, channelConfig, words, save } = latest.current;
      const step = smartAudioStep(state.current, { enabled, playing: at.playing, globalTime: at.globalTime, levels: four, config: channelConfig, words, now: performance.now() });
      state.current = step.state;
      if (step.words) save(step.words as W[]).catch((error: unknown) => console.error('Failed to save reassigned channels', error));
    },
    [activity],
  );

  return { onChannelLevels, activity };
}

const selectPlaying = (sync: { isPlaying: boolean }) => sync.isPlaying;

/** The channel the playhead is on: from the stored volume series when there is one, else from the live levels. */
export function usePlayheadChannelHint(
  activity: ReadableStore<ActivityLevels>,
  series: readonly ChannelVolumeEntry[] | null | undefined,
  duration: number | undefined,
): number | null {
  const withSeries = !!series && series.length > 0 && !!duration && duration > 0;
  const fromSeries = useAudioSyncSelector(
    useCallback(
      (sync: { currentTime: number; isPlaying: boolean }) =>
        withSeries ? playheadChannelHint({ time: sync.currentTime, series, duration, playing: sync.isPlaying }) : null,
      [withSeries, series, duration],
    ),
  );
  const playing = useAudioSyncSelector(selectPlaying);
  const live = useStore(
    activity,
    useCallback((record: ActivityLevels) => playheadChannelHint({ time: 0, playing, levels: record.levels }), [playing]),
  );
  return withSeries ? fromSeries : live;
}
