// The adapters that turn a channel split or an activity analysis into the
// `AudioLocation` the transcription step takes. The activity analysis does not
// carry the audio path: the channel-split adapter before it leaves the path in
// the run metadata under `audioFilePath`, where the activity adapters find it.

import { type AudioLocation, type ChannelSplitOutput, createStepOutput, type RecipeStep, type StepDataType, type StepInput, type StepOutput } from '../stepContract';
import { isPlainObject } from '../usage';
import { locationFromPath, nonEmptyText, STEP_COLORS } from './stepSupport';

const CHUNK_MANIFEST_ADAPTER_ID = 'chunk-manifest-to-channel-split-adapter';

function splitOf(data: unknown): ChannelSplitOutput {
  const split = isPlainObject(data) ? data : {};
  return {
    allMixPath: typeof split.allMixPath === 'string' ? split.allMixPath : '',
    channelPaths: Array.isArray(split.channelPaths) ? split.channelPaths.map(String) : [],
    probe: split.probe ?? null,
  };
}

function audioFilePathOf(input: StepInput): string {
  const path = input.metadata?.audioFilePath;
  if (!nonEmptyText(path)) throw new Error('Audio file path not found in metadata');
  return path;
}

function probeDurationNumber(probe: unknown): number | undefined {
  const format = isPlainObject(probe) && isPlainObject(probe.format) ? probe.format : undefined;
  const duration = format?.duration ?? format?.Duration;
  return typeof duration === 'number' && Number.isFinite(duration) ? duration : undefined;
}

export class ChannelSplitToAudioLocationAdapter implements RecipeStep {
  id = 'channel-split-to-audio-location-adapter';
  name = 'Channel Split to Audio Location';
  inputType: StepDataType = 'ChannelSplitOutput';
  outputType: StepDataType = 'AudioLocation';
  dependsOn?: string[] = [CHUNK_MANIFEST_ADAPTER_ID];
  ui = { label: 'Adapter', colorClass: STEP_COLORS.adapter };

  async run(input: StepInput): Promise<StepOutput<AudioLocation>> {
    const split = splitOf(input.data);
    const location = locationFromPath(split.allMixPath, { metadata: { channels: split.channelPaths, probe: split.probe } });
    return createStepOutput(location, {
      stepId: this.id,
      executionId: input.executionId,
      processingTime: 0,
      metadata: { audioFilePath: split.allMixPath },
    });
  }
}

export class ActivityToAudioLocationAdapter implements RecipeStep {
  id = 'activity-to-audio-location-adapter';
  name = 'Activity to Audio Location';
  inputType: StepDataType = 'ActivityAnalysisOutput';
  outputType: StepDataType = 'AudioLocation';
  dependsOn?: string[];
  ui = { label: 'Adapter', colorClass: STEP_COLORS.adapter };

  async run(input: StepInput): Promise<StepOutput<AudioLocation>> {
    const location = locationFromPath(audioFilePathOf(input), { metadata: { activityAnalysis: input.data } });
    return createStepOutput(location, { stepId: this.id, executionId: input.executionId, processingTime: 0 });
  }
}

export class ChannelSplitToAudioLocationFullAdapter implements RecipeStep {
  id = 'channel-split-to-audio-location-full';
  name = 'Channel Split → AudioLocation (Full Context)';
  inputType: StepDataType = 'ChannelSplitOutput';
  outputType: StepDataType = 'AudioLocation';
  dependsOn?: string[];
  ui?: RecipeStep['ui'];

  async run(input: StepInput): Promise<StepOutput<AudioLocation>> {
    const split = splitOf(input.data);
    const duration = probeDurationNumber(split.probe);
    const location = locationFromPath(split.allMixPath, {
      ...(duration === undefined ? {} : { duration }),
      metadata: { channels: split.channelPaths, probe: split.probe },
    });
    return createStepOutput(location, {
      stepId: this.id,
      executionId: input.executionId,
      metadata: {
        audioFilePath: split.allMixPath,
        channelFiles: { allMixPath: split.allMixPath, channelPaths: split.channelPaths },
        probe: split.probe,
      },
    });
  }
}

export class ActivityToAudioLocationFullAdapter implements RecipeStep {
  id = 'activity-to-audio-location-full';
  name = 'Activity → AudioLocation (Full Context)';
  inputType: StepDataType = 'ActivityAnalysisOutput';
  outputType: StepDataType = 'AudioLocation';
  dependsOn?: string[];
  ui?: RecipeStep['ui'];

  async run(input: StepInput): Promise<StepOutput<AudioLocation>> {
    const location = locationFromPath(audioFilePathOf(input), { metadata: { activityAnalysis: input.data } });
    return createStepOutput(location, { stepId: this.id, executionId: input.executionId });
  }
}
