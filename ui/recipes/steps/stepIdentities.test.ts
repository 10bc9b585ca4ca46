import { describe, expect, it } from 'vitest';
import type { RecipeStep } from '../stepContract';
import { AudioToMp3Step } from './audioToMp3';
import { ChunkManifestToChannelSplitAdapter, MultiTrmChannelChunkerStep } from './channelChunker';
import { ChannelBasedSpeakerAssignmentStep } from './channelSpeakers';
import { ChannelVolumeAnalysisStep } from './channelVolume';
import {
  ActivityToAudioLocationAdapter,
  ActivityToAudioLocationFullAdapter,
  ChannelSplitToAudioLocationAdapter,
  ChannelSplitToAudioLocationFullAdapter,
} from './locationAdapters';
import { SaveTranscriptStep } from './saveTranscript';
import { TrmFourChannelSplitStep } from './trmSplit';
import { WhisperXTranscriptionChunkedStep } from './whisperxChunked';
import { WhisperXTranscriptionStep } from './whisperxTranscription';
import { AudioActivityScannerStep, SpeakerSummaryStep, SpellingLocationCheckStep } from './wordSteps';

const MANIFEST_ADAPTER = 'chunk-manifest-to-channel-split-adapter';

// [step, id, name, input, output, badge label (none: no badge), dependsOn, costEstimate]
const identities: Array<[RecipeStep, string, string, string, string, string | null, string[] | undefined, number | undefined]> = [
  [new MultiTrmChannelChunkerStep(), 'multi-trm-channel-chunker', 'Multi-TRM Channel Chunker', 'AudioLocationArray', 'ChannelChunkManifest', 'TRM Chunker', undefined, undefined],
  [new ChunkManifestToChannelSplitAdapter(), MANIFEST_ADAPTER, 'Chunk Manifest to Channel Split', 'ChannelChunkManifest', 'ChannelSplitOutput', 'Adapter', undefined, undefined],
  [new TrmFourChannelSplitStep(), 'trm-4ch-split', 'TRM 4-Channel Split', 'AudioLocation', 'ChannelSplitOutput', '4ch Split', undefined, undefined],
  [new AudioToMp3Step(), 'audio-to-mp3', 'Audio to MP3 Converter', 'AudioLocationArray', 'AudioLocation', 'Convert', undefined, 0],
  [new ChannelSplitToAudioLocationAdapter(), 'channel-split-to-audio-location-adapter', 'Channel Split to Audio Location', 'ChannelSplitOutput', 'AudioLocation', 'Adapter', [MANIFEST_ADAPTER], undefined],
  [new ActivityToAudioLocationAdapter(), 'activity-to-audio-location-adapter', 'Activity to Audio Location', 'ActivityAnalysisOutput', 'AudioLocation', 'Adapter', undefined, undefined],
  [new ChannelSplitToAudioLocationFullAdapter(), 'channel-split-to-audio-location-full', 'Channel Split → AudioLocation (Full Context)', 'ChannelSplitOutput', 'AudioLocation', null, undefined, undefined],
  [new ActivityToAudioLocationFullAdapter(), 'activity-to-audio-location-full', 'Activity → AudioLocation (Full Context)', 'ActivityAnalysisOutput', 'AudioLocation', null, undefined, undefined],
  [new WhisperXTranscriptionStep(), 'whisperx-transcription', 'WhisperX Transcription', 'AudioLocation', 'WordJsonArray', 'Transcribe', undefined, 0.01],
  [new WhisperXTranscriptionChunkedStep(), 'whisperx-transcription-chunked', 'WhisperX Transcription (Chunked)', 'AudioLocation', 'WordJsonArray', 'Chunk+Transcribe', undefined, 0.01],
  [new ChannelVolumeAnalysisStep(), 'channel-volume-analysis', 'Channel Volume Analysis', 'ChannelSplitOutput', 'ChannelSplitOutput', 'Channel Vol', [MANIFEST_ADAPTER], undefined],
  [new ChannelBasedSpeakerAssignmentStep(), 'channel-based-speaker-assignment', 'Channel-Based Speaker Assignment', 'WordJsonArray', 'WordJsonArray', 'Channel Speaker', undefined, undefined],
  [new SpeakerSummaryStep(), 'speaker-summary', 'Speaker Summary', 'WordJsonArray', 'WordJsonArray', 'Speaker Summary', undefined, undefined],
  [new AudioActivityScannerStep(), 'audio-activity-scanner', 'Audio Activity Scanner', 'AudioLocation', 'ActivityAnalysisOutput', 'Activity Scan', undefined, undefined],
  [new SpellingLocationCheckStep(), 'spelling-location-check', 'Spelling & Location Check', 'WordJsonArray', 'WordJsonArray', 'Spelling & Location', undefined, 0.002],
  [new SaveTranscriptStep(), 'save-transcript', 'Save Transcript', 'WordJsonArray', 'WordJsonArray', 'Save', undefined, undefined],
];

describe('step identities', () => {
  it.each(identities.map(([step, ...identity]) => [identity[0], step, ...identity] as const))('%s', (_, step, id, name, inputType, outputType, label, dependsOn, costEstimate) => {
    expect({ id: step.id, name: step.name, inputType: step.inputType, outputType: step.outputType, dependsOn: step.dependsOn, costEstimate: step.costEstimate }).toEqual({
      id,
      name,
      inputType,
      outputType,
      dependsOn,
      costEstimate,
    });
    if (label === null) expect(step.ui).toBeUndefined();
    else expect(step.ui).toEqual({ label, colorClass: expect.stringMatching(/^bg-/) });
  });

  it('gives every instance its own parents, so the palette can set them', () => {
    const a = new ChannelVolumeAnalysisStep();
    a.dependsOn!.push('other');
    expect(new ChannelVolumeAnalysisStep().dependsOn).toEqual([MANIFEST_ADAPTER]);
  });
});
