import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { type FakeRecipeDesk, fakeRecipeDesk } from '../../testing';
import { createStepInput } from '../stepContract';
import { TrmFourChannelSplitStep } from './trmSplit';

let desk: FakeRecipeDesk;

beforeEach(() => {
  vi.useFakeTimers();
  for (const method of ['log', 'info', 'warn', 'error'] as const) vi.spyOn(console, method).mockImplementation(() => {});
  desk = fakeRecipeDesk();
});
afterEach(() => {
  vi.useRealTimers();
});

const split = (filePath: string, executionId?: string) =>
  new TrmFourChannelSplitStep().run(createStepInput({ filePath, fileName: 'x', fileSize: 0, format: 'trm' }, { executionId }));

describe('the four-channel split', () => {
  it('returns the mix, the channels and the probe, with what the split reported', async () => {
    desk.addAudio('/rec/court.trm', 1234.5);
    desk.answerSplit('/rec/court.trm', {
      all: '/out/all.mp3',
      channels: ['/out/0.mp3', '/out/1.mp3', '/out/2.mp3', '/out/3.mp3'],
      channelWavs: ['/out/0.wav'],
      dir: '/out',
      channelCount: 4,
      channelLayout: '4.0',
      channelAnalysis: [{ channel: 0, active: true }],
      primaryChannel: 0,
    });
    const output = await split('/rec/court.trm', '  t1 ');
    expect(desk.calls('split_audio_channels')[0]).toEqual({ filePath: '/rec/court.trm', transcriptId: 't1' });
    expect(output.data).toMatchObject({ allMixPath: '/out/all.mp3', channelPaths: ['/out/0.mp3', '/out/1.mp3', '/out/2.mp3', '/out/3.mp3'] });
    expect(output.metadata).toMatchObject({
      channelCount: 4,
      outputDir: '/out',
      allMixPath: '/out/all.mp3',
      channelWavPaths: ['/out/0.wav'],
      channelLayout: '4.0',
      channelAnalysis: [{ channel: 0, active: true }],
      primaryChannel: 0,
      duration: 1234.5,
    });
    expect(console.warn).not.toHaveBeenCalled();
  });

  it('warns about a file that is not a recording, leaves out a zero duration and sends no blank transcript id', async () => {
    desk.addAudio('/rec/derived.mp3', 10, { probeWithoutDuration: true });
    const output = await split('/rec/derived.mp3', '   ');
    expect(console.warn).toHaveBeenCalledWith(expect.stringContaining('[trm-4ch-split]'));
    expect(desk.calls('split_audio_channels')[0]).toEqual({ filePath: '/rec/derived.mp3' });
    expect(output.success).toBe(true);
    expect(output.metadata).not.toHaveProperty('duration');
  });

  it.each([
    ['probe', 'ffprobe_audio', 'Failed to run ffprobe: not found'],
    ['split', 'split_audio_channels', 'ffmpeg all-mix WAV exited with error'],
  ])('a failing %s gives the input as the mix and no channels', async (_, command, error) => {
    desk.addAudio('/rec/court.trm', 60);
    desk.fail(command, error);
    const output = await split('/rec/court.trm', 't1');
    expect(output.error).toBe(error);
    expect(output.data).toEqual({ allMixPath: '/rec/court.trm', channelPaths: [], probe: null });
  });
});
