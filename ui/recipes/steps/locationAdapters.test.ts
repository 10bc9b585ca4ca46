import { beforeEach, describe, expect, it, vi } from 'vitest';
import { type AudioLocation, type ChannelSplitOutput, createStepInput, type RecipeStep } from '../stepContract';
import {
  ActivityToAudioLocationAdapter,
  ActivityToAudioLocationFullAdapter,
  ChannelSplitToAudioLocationAdapter,
  ChannelSplitToAudioLocationFullAdapter,
} from './locationAdapters';

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

const split: ChannelSplitOutput = { allMixPath: 'C:\\rec\\mix.WAV', channelPaths: ['/c/0.mp3', '/c/1.mp3'], probe: { format: { duration: 1800 } } };
const activity = { firstSpeechStart: 0, activityIntervals: [], silencePeriods: [] };

describe('the location adapters', () => {
  it.each<[string, RecipeStep, unknown, Partial<AudioLocation>, Record<string, unknown> | undefined]>([
    ['the channel split', new ChannelSplitToAudioLocationAdapter(), split,
      { filePath: 'C:\\rec\\mix.WAV', fileName: 'mix.WAV', fileSize: 0, format: 'wav', metadata: { channels: split.channelPaths, probe: split.probe } },
      { audioFilePath: 'C:\\rec\\mix.WAV' }],
    ['the channel split with its full context', new ChannelSplitToAudioLocationFullAdapter(), split,
      { filePath: 'C:\\rec\\mix.WAV', duration: 1800, metadata: { channels: split.channelPaths, probe: split.probe } },
      { audioFilePath: 'C:\\rec\\mix.WAV', channelFiles: { allMixPath: 'C:\\rec\\mix.WAV', channelPaths: split.channelPaths }, probe: split.probe }],
    ['the activity analysis', new ActivityToAudioLocationAdapter(), activity,
      { filePath: '/chunks/chunk_000.mp3', fileName: 'chunk_000.mp3', format: 'mp3', metadata: { activityAnalysis: activity } }, undefined],
    ['the activity analysis with its full context', new ActivityToAudioLocationFullAdapter(), activity,
      { filePath: '/chunks/chunk_000.mp3', metadata: { activityAnalysis: activity } }, undefined],
  ])('make a location of %s', async (_, step, data, location, metadata) => {
    const output = await step.run(createStepInput(data, { metadata: { audioFilePath: '/chunks/chunk_000.mp3' } }));
    expect(output.success).toBe(true);
    expect(output.data).toMatchObject(location);
    expect(output.metadata).toEqual(metadata);
  });

  it.each<[string, ChannelSplitOutput, string, number | undefined]>([
    ['a path-less mix', { ...split, allMixPath: '' }, 'mixed.mp3', 1800],
    ['a probe whose duration is text', { ...split, probe: { format: { duration: '1800.5' } } }, 'mix.WAV', undefined],
    ['a probe spelling it Duration', { ...split, probe: { format: { Duration: 42 } } }, 'mix.WAV', 42],
  ])('the full adapter on %s', async (_, data, fileName, duration) => {
    const output = await new ChannelSplitToAudioLocationFullAdapter().run(createStepInput(data));
    expect((output.data as AudioLocation).fileName).toBe(fileName);
    expect((output.data as AudioLocation).duration).toBe(duration);
  });

  it.each([new ActivityToAudioLocationAdapter(), new ActivityToAudioLocationFullAdapter()])('$id throws without a path in the run metadata', async (step) => {
    await expect(step.run(createStepInput(activity, { metadata: {} }))).rejects.toThrow('Audio file path not found in metadata');
  });

  it('the full-context adapters carry no badge; the others name their parent as the table does', () => {
    expect(new ChannelSplitToAudioLocationFullAdapter().ui).toBeUndefined();
    expect(new ActivityToAudioLocationFullAdapter().ui).toBeUndefined();
    expect(new ChannelSplitToAudioLocationAdapter().dependsOn).toEqual(['chunk-manifest-to-channel-split-adapter']);
  });
});
