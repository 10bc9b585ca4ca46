// The spans the proofreader shows its recording over: the duration the bar
// plays (the largest the record, its chunks, its peaks and its words agree
// on), the recipe's volume analysis and overtalk regions with the span they
// are read over, and the clock times of the scheduled start.

import { useCallback, useMemo } from 'react';
import type { Transcript } from '../../core/commandTypes';
import { readChannelPeaks } from '../../core/records';
import { type EditorWord, formatClockOrOffset } from '../../transcript';
import { largestDuration, recordOvertalkRegions, recordVolumeSeries } from './proofreaderModel';
import type { ProofreaderMedia } from './useProofreaderAudio';

export function useRecordSpans(record: Transcript, media: ProofreaderMedia, words: readonly EditorWord[], scheduledStartAt: string | null) {
  const lastWordEnd = words.length > 0 ? words[words.length - 1].end : undefined;
  const channelPeakDurations = Object.values(readChannelPeaks(record.channelPeaksJson ?? null) ?? {}).map((peak) => peak?.duration);
  const duration = largestDuration(media.chunkMap.totalDurationSec, record.duration, media.mixPeaks?.duration, ...channelPeakDurations, lastWordEnd);
  const editorHintDuration = lastWordEnd && lastWordEnd > 0 ? lastWordEnd : record.duration && record.duration > 0 ? record.duration : 1;
  const volumeSeries = useMemo(() => recordVolumeSeries(record), [record]);
  const overtalkRegions = useMemo(() => recordOvertalkRegions(record), [record]);
  const startMs = scheduledStartAt ? Date.parse(scheduledStartAt) : Number.NaN;
  const audioTimeToLocalTime = useCallback(
    (seconds: number) => (Number.isFinite(startMs) ? formatClockOrOffset(seconds, startMs) : formatClockOrOffset(seconds)),
    [startMs],
  );
  return { duration, volumeSeries, overtalkRegions, volumeHintDuration: duration ?? editorHintDuration, audioTimeToLocalTime };
}

export type RecordSpans = ReturnType<typeof useRecordSpans>;
