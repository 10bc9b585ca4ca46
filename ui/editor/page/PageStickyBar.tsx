// The sticky bar over the proofreader: its audio element, the playback of
// mix chunks, the scheduled start, the save status line, the channel mixer
// and the level reports of the smart channels, wired to the page's hooks.

import { useState } from 'react';
import type { Transcript } from '../../core/commandTypes';
import { type CompositeWaveformDebugSnapshot, StickyProofreaderBar, type TimeRange } from '../../playback';
import { saveStatusLine } from './proofreaderModel';
import type { PageOverlays } from './usePageOverlays';
import type { PageSwitches } from './usePageSwitches';
import type { ProofreaderAudio, ProofreaderMedia } from './useProofreaderAudio';
import type { ProofreaderChannels } from './useProofreaderChannels';
import type { RecordSpans } from './useRecordSpans';
import type { ReviewMetadata } from './useReviewMetadata';
import type { WordEditing } from './useWordEditing';

export interface PageStickyBarProps {
  record: Transcript;
  media: ProofreaderMedia;
  audio: ProofreaderAudio;
  editing: Pick<WordEditing, 'saveStatus' | 'onBeforePlay'>;
  review: Pick<ReviewMetadata, 'scheduledStartAt' | 'storeStart'>;
  switches: Pick<PageSwitches, 'listenTrail' | 'toggleListenTrail'>;
  channels: ProofreaderChannels;
  spans: RecordSpans;
  overlays: Pick<PageOverlays, 'mixerExpanded' | 'setMixerExpanded' | 'paletteOpen'>;
  onRetranscribeSelection(range: TimeRange): void;
  onWaveformDebug(snapshot: CompositeWaveformDebugSnapshot | null): void;
}

export function PageStickyBar({ record, media, audio, editing, review, switches, channels, spans, overlays, ...props }: PageStickyBarProps) {
  const [playbackRate, setPlaybackRate] = useState(1);
  const chunked = audio.mixChunks.length > 0;
  return (
    <StickyProofreaderBar
      audioSrc={media.audioUrl ?? undefined}
      filename={record.filename}
      playbackRate={playbackRate}
      onPlaybackRateChange={setPlaybackRate}
      onAudioRef={audio.onAudioRef}
      audioRef={audio.audioRef}
      scheduledStartAt={review.scheduledStartAt}
      onScheduledStartChange={review.storeStart}
      duration={spans.duration}
      peaks={media.mixPeaks}
      onRetranscribeSelection={props.onRetranscribeSelection}
      timeOffset={chunked ? audio.chunkStart : undefined}
      onEndedChunk={chunked ? audio.onEndedChunk : undefined}
      totalDurationSec={media.chunkMap.totalDurationSec > 0 ? media.chunkMap.totalDurationSec : undefined}
      onBeforePlay={editing.onBeforePlay}
      listenTrailEnabled={switches.listenTrail}
      onListenTrailToggle={switches.toggleListenTrail}
      transcriptSaveStatusLine={saveStatusLine(editing.saveStatus)}
      channelConfig={channels.channelConfig}
      onChannelConfigChange={channels.channels.changeChannelConfig}
      onChannelVolumeCommit={channels.channels.commitVolume}
      onChannelLevelsChange={channels.smart.onChannelLevels}
      mixerExpanded={overlays.mixerExpanded}
      onMixerExpandedChange={overlays.setMixerExpanded}
      commandPaletteOpen={overlays.paletteOpen}
      channelFiles={channels.channelFiles}
      channelPeaks={record.channelPeaksJson ?? null}
      transcript={record}
      initialChannelConfig={channels.initialChannelConfig}
      firstWordsByChannel={channels.firstWordsByChannel}
      audioChunks={media.chunks}
      channelVolumeSeries={spans.volumeSeries}
      volumeHintDurationSec={spans.volumeHintDuration}
      onCompositeWaveformDebug={props.onWaveformDebug}
    />
  );
}
