import { describe, expect, it } from 'vitest';
import type { Transcript } from '../core/commandTypes';
import { pickWaveformSourcePath } from './waveformSource';

describe('pickWaveformSourcePath', () => {
  it.each<[string, Partial<Transcript> | null, string | null]>([
    ['no record', null, null],
    ['the mix before any channel and before the record paths',
      { channelFiles: '{"channelPaths":["/s/c1.mp3"],"allMixPath":"/s/all.mp3"}', fileUrl: '/r/a.mp3' }, '/s/all.mp3'],
    ['the first channel when there is no mix', { channelFiles: '{"allMixPath":"","channelPaths":["/s/c1.mp3","/s/c2.mp3"]}' }, '/s/c1.mp3'],
    ['an older spelling of the mix', { channelFiles: '{"all_mix_path":"/s/mix.wav"}', fileUrl: '/r/a.mp3' }, '/s/mix.wav'],
    ['the short spelling of the channel list', { channelFiles: '{"channels":[3,"/s/c.m4a"]}' }, '/s/c.m4a'],
    ['channel files already parsed', { channelFiles: { allMixPath: '/s/all.mp3' } as unknown as string }, '/s/all.mp3'],
    ['the record path when the channel files are not JSON', { channelFiles: '{"allMixPath":', fileUrl: 'file:///r/a.mp3' }, '/r/a.mp3'],
    ['the source path when nothing else is audio',
      { channelFiles: '{"allMixPath":"/s/video.avi"}', fileUrl: '/r/a.trm', sourceFilePath: '/r/b.flac' }, '/r/b.flac'],
    ['nothing drawable', { fileUrl: '/r/a.trm', sourceFilePath: '/r/a.divx' }, null],
  ])('%s', (_label, record, expected) => {
    expect(pickWaveformSourcePath(record)).toBe(expected);
  });
});
