// The tools panel with what the page hands its tabs: the session's notes and
// switches, the audio's messages and the channel boost, the speaker
// structure, the text clean-up on the word list, and the debug views.

import { useMemo } from 'react';
import type { Transcript } from '../../core/commandTypes';
import { type CompositeWaveformDebugSnapshot, type TimeRange, useAudioSyncSelector } from '../../playback';
import { ChannelBoostBox } from '../channels/ChannelBoostBox';
import { ParagraphActionsPanel } from '../channels/ParagraphActionsPanel';
import { SuggestedSpeakerSplit } from '../channels/SuggestedSpeakerSplit';
import { type ExportTemplateSettings, templateText } from '../commands/proofreaderExports';
import { ProofreaderToolsPanel } from '../tools/ProofreaderToolsPanel';
import type { ProofreaderMedia } from './useProofreaderAudio';
import type { ProofreaderChannels } from './useProofreaderChannels';
import type { PageSwitches } from './usePageSwitches';
import type { ReviewMetadata } from './useReviewMetadata';
import type { WordEditing } from './useWordEditing';

export interface PageToolsPanelProps {
  tab: string;
  onTab(tab: string): void;
  onClose(): void;
  admin: boolean;
  record: Transcript;
  media: ProofreaderMedia;
  onRetryAudio(): void;
  editing: Pick<WordEditing, 'layout' | 'readWords' | 'saveWords'>;
  review: Pick<ReviewMetadata, 'notes' | 'setNotes'>;
  switches: PageSwitches;
  channels: ProofreaderChannels;
  /** The export template the reference comparison's text is made with. */
  templateSettings: ExportTemplateSettings;
  snapshot: CompositeWaveformDebugSnapshot | null;
}

const selectSelection = (sync: { selection: TimeRange | null }) => sync.selection;
const sameRange = (a: TimeRange | null, b: TimeRange | null) => a === b || (!!a && !!b && a.start === b.start && a.end === b.end);

export function PageToolsPanel({ record, media, editing, review, switches, channels, ...props }: PageToolsPanelProps) {
  // The text clean-up's scope: read here, so only the open panel follows the selection.
  const selection = useAudioSyncSelector(selectSelection, sameRange);
  const { layout: words } = editing;
  const { channelConfig, speakers } = channels;
  const paragraphs = speakers.paragraphs;
  const exportText = useMemo(() => templateText(paragraphs, props.templateSettings), [paragraphs, props.templateSettings]);
  const boostable = channelConfig.length > 0 && (channels.channelPaths.length > 0 || !!channels.channelFiles.allMixPath);
  return (
    <ProofreaderToolsPanel
      tab={props.tab}
      onTab={props.onTab}
      onClose={props.onClose}
      admin={props.admin}
      record={record}
      words={words}
      readWords={editing.readWords}
      exportText={exportText}
      selection={selection}
      onApplyWords={(next) => void editing.saveWords(next)}
      notes={review.notes}
      onNotes={review.setNotes}
      linkWaveform={switches.linkWaveform}
      onLinkWaveform={switches.setLinkWaveform}
      doubleSpace={switches.doubleSpace}
      onDoubleSpace={switches.setDoubleSpace}
      channelsConfigured={channelConfig.length > 0}
      promptRetranscribe={channels.promptRetranscribe}
      onPromptRetranscribe={channels.setPromptRetranscribe}
      audioMessage={media.audioMessage}
      onRetryAudio={props.onRetryAudio}
      waveformMessage={media.waveformMessage}
      onRetryWaveform={media.retryWaveform}
      wordTimings={switches.wordTimings}
      snapshot={props.snapshot}
      structure={
        paragraphs.length > 0 ? (
          <div className="flex flex-col gap-4">
            <SuggestedSpeakerSplit stepResults={record.stepResults} words={words} channelConfig={channelConfig} onSplitAt={speakers.splitAt} />
            <ParagraphActionsPanel paragraphs={paragraphs} onSplitAt={speakers.splitAt} onMergeWithNext={speakers.mergeWithNext} />
          </div>
        ) : undefined
      }
      boost={boostable ? <ChannelBoostBox channels={channelConfig} boost={channels.channels.boost} /> : undefined}
    />
  );
}
