// The recording's channels on the proofreader: the files it plays, the
// configuration the bar edits, and the speaker, channel and smart-audio
// operations over the page's word list, with what the views read of them.

import { useMemo, useRef, useState } from 'react';
import type { Transcript } from '../../core/commandTypes';
import { type ChannelConfigEntry, readStoredChannelConfig } from '../../playback';
import { useChannelOperations } from '../channels/useChannelOperations';
import { useSmartAudioChannels } from '../channels/useSmartAudioChannels';
import { useSpeakerOperations } from '../channels/useSpeakerOperations';
import { type FirstWordsLayout, followFirstWords } from '../document/channelOps';
import { pageChannelFiles } from './proofreaderModel';
import type { WordEditing } from './useWordEditing';

export interface ProofreaderChannelsInput {
  transcriptId: string;
  sample: boolean;
  record: Transcript;
  editing: Pick<WordEditing, 'layout' | 'readWords' | 'showWords' | 'saveList' | 'storeDirect' | 'saveWhilePlaying'>;
  smartAudio: boolean;
}

export function useProofreaderChannels({ transcriptId, sample, record, editing, smartAudio }: ProofreaderChannelsInput) {
  // Laid out from the list as of its latest change other than confirmations; the operations read the list as it stands.
  const { layout: words, readWords } = editing;
  const channelFiles = useMemo(() => pageChannelFiles(record), [record]);
  const channelPaths = channelFiles.channelPaths ?? [];
  const initialChannelConfig = useMemo(() => readStoredChannelConfig(record.channelConfig), [record.channelConfig]);
  const [channelConfig, setChannelConfig] = useState<ChannelConfigEntry[]>([]);
  const [promptRetranscribe, setPromptRetranscribe] = useState(true);
  const channels = useChannelOperations({
    transcriptId: sample ? null : transcriptId,
    channelFiles,
    words,
    readWords,
    setWords: editing.showWords,
    save: editing.saveList,
    store: editing.storeDirect,
    channelConfig,
    setChannelConfig,
    promptAfterVolumeSave: promptRetranscribe,
  });
  const speakers = useSpeakerOperations({ words, readWords, channelConfig, save: editing.saveList });
  const smart = useSmartAudioChannels({ enabled: smartAudio, channelConfig, words, readWords, save: editing.saveWhilePlaying });
  const channelOptions = useMemo(
    () => channelConfig.map((entry) => ({ index: entry.index, label: entry.label || `Channel ${entry.index + 1}` })),
    [channelConfig],
  );
  const enabledChannelIndices = useMemo(
    () => (channelConfig.length === 0 || channelConfig.every((entry) => entry.enabled) ? null : channelConfig.filter((entry) => entry.enabled).map((entry) => entry.index)),
    [channelConfig],
  );
  // Followed from the previous list's: an edit past every hint's words reads no word.
  const firstWords = useRef<FirstWordsLayout | null>(null);
  const firstWordsByChannel = useMemo(() => {
    firstWords.current = followFirstWords(firstWords.current, words);
    return firstWords.current.byChannel;
  }, [words]);

  return {
    channelFiles,
    channelPaths,
    initialChannelConfig,
    channelConfig,
    promptRetranscribe,
    setPromptRetranscribe,
    channels,
    speakers,
    smart,
    channelOptions,
    enabledChannelIndices,
    firstWordsByChannel,
  };
}

export type ProofreaderChannels = ReturnType<typeof useProofreaderChannels>;
