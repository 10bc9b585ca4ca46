// The four-channel split of one recording: a mixed track and one track per
// channel, with the native loudness assessment of each channel.

import type { JsonValue } from '../../core/commandTypes';
import { ffprobeAudio, splitAudioChannels } from '../../core/desktopCommands';
import { failureText } from '../../core/failureText';
import { isTrmPath } from '../../transcript';
import { type ChannelSplitOutput, createStepOutput, type RecipeStep, type StepDataType, type StepInput, type StepOutput } from '../stepContract';
import { isPlainObject } from '../usage';
import { nonEmptyText, probeDurationSec, STEP_COLORS, stepLog, trimmedOrUndefined } from './stepSupport';

const log = stepLog('[trm-4ch-split]');

const inputPathOf = (data: unknown): string => {
  if (typeof data === 'string') return data;
  return isPlainObject(data) && typeof data.filePath === 'string' ? data.filePath : '';
};

export class TrmFourChannelSplitStep implements RecipeStep {
  id = 'trm-4ch-split';
  name = 'TRM 4-Channel Split';
  inputType: StepDataType = 'AudioLocation';
  outputType: StepDataType = 'ChannelSplitOutput';
  dependsOn?: string[];
  ui = { label: '4ch Split', colorClass: STEP_COLORS.audio };

  async run(input: StepInput): Promise<StepOutput<ChannelSplitOutput>> {
    const startedAt = Date.now();
    const filePath = inputPathOf(input.data);
    if (!isTrmPath(filePath)) {
      log.warn(
        `${filePath} is not a .trm recording: the split may find only 1 or 2 channels. ` +
          'This step needs the raw recording, not an MP3 made from it.',
      );
    }
    try {
      const probe: JsonValue = await ffprobeAudio(filePath);
      const split = await splitAudioChannels(filePath, trimmedOrUndefined(input.executionId));
      const result = isPlainObject(split) ? split : {};
      const allMixPath = nonEmptyText(result.all) ? result.all : '';
      const channelPaths = Array.isArray(result.channels) ? result.channels.map(String) : [];
      const duration = probeDurationSec(probe);
      const metadata: Record<string, unknown> = {
        channelCount: typeof result.channelCount === 'number' ? result.channelCount : channelPaths.length,
        outputDir: result.dir,
        allMixPath,
        channelPaths,
      };
      if (Array.isArray(result.channelWavs)) metadata.channelWavPaths = result.channelWavs;
      if (typeof result.channelLayout === 'string') metadata.channelLayout = result.channelLayout;
      metadata.channelAnalysis = result.channelAnalysis;
      if (typeof result.primaryChannel === 'number') metadata.primaryChannel = result.primaryChannel;
      if (duration !== 0) metadata.duration = duration;
      metadata.probe = probe;
      log.info(`split into ${channelPaths.length} channel(s)`);
      return createStepOutput(
        { allMixPath, channelPaths, probe },
        { stepId: this.id, executionId: input.executionId, processingTime: Date.now() - startedAt, metadata },
      );
    } catch (error) {
      return createStepOutput(
        { allMixPath: filePath, channelPaths: [], probe: null },
        { stepId: this.id, executionId: input.executionId, processingTime: Date.now() - startedAt, error: failureText(error) },
      );
    }
  }
}
