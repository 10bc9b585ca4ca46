import { describe, expect, it } from 'vitest';
import type { Transcript } from '../core/commandTypes';
import {
  fileServerPathFromUrl,
  isValidPeaks,
  isWaveformAudioPath,
  layerVolume,
  pickWaveformSourcePath,
  stripFileScheme,
  toFloat32Peaks,
} from './waveformSource';

describe('pickWaveformSourcePath', () => {
  it.each<[string, Partial<Transcript> | null, string | null]>([
    ['no record', null, null],
    ['the mix before any channel and before the record paths',
      { channelFiles: '{"channelPaths":["/s/c1.mp3"],"allMixPath":"/s/all.mp3"}', fileUrl: '/r/a.mp3' }, '/s/all.mp3'],
    ['the first channel when there is no mix', { channelFiles: '{"allMixPath":"","channelPaths":["/s/c1.mp3","/s/c2.mp3"]}' }, '/s/c1.mp3'],
    ['an older spelling of the mix', { channelFiles: '{"all_mix_path":"/s/mix.wav"}', fileUrl: '/r/a.mp3' }, '/s/mix.wav'],
    ['only "all", its file scheme removed', { channelFiles: '{"all":"file:///s/all.ogg"}', fileUrl: '/r/a.mp3' }, '/s/all.ogg'],
    ['the short spelling of the channel list', { channelFiles: '{"channels":[3,"/s/c.m4a"]}' }, '/s/c.m4a'],
    ['the lists in their order, after every single key',
      { channelFiles: '{"channel_paths":["/s/b.opus"],"channelPaths":["/s/a.aac"],"all":"/s/x.trm"}' }, '/s/a.aac'],
    ['channel files already parsed', { channelFiles: { allMixPath: '/s/all.mp3' } as unknown as string }, '/s/all.mp3'],
    ['the record path when the channel files are not JSON', { channelFiles: '{"allMixPath":', fileUrl: 'file:///r/a.mp3' }, '/r/a.mp3'],
    ['a record path trimmed before its scheme is removed', { fileUrl: '  file:///r/Day 1.MP3 ' }, '/r/Day 1.MP3'],
    ['blank candidates skipped', { channelFiles: '{"allMixPath":"   "}', fileUrl: ' ', sourceFilePath: '/r/b.wav' }, '/r/b.wav'],
    ['the source path when nothing else is audio',
      { channelFiles: '{"allMixPath":"/s/video.avi"}', fileUrl: '/r/a.trm', sourceFilePath: '/r/b.flac' }, '/r/b.flac'],
    ['a recording whose only audio is a .trm file, channel files missing', { fileUrl: '/r/court.trm', sourceFilePath: '/r/court.trm' }, null],
    ['nothing drawable', { fileUrl: '/r/a.trm', sourceFilePath: '/r/a.divx' }, null],
  ])('%s', (_label, record, expected) => {
    expect(pickWaveformSourcePath(record)).toBe(expected);
  });
});

describe('isWaveformAudioPath and stripFileScheme', () => {
  it.each<[unknown, boolean]>([
    ['/a/b.mp3', true],
    ['/a/b.M4A', true],
    [' /a/b.wav ', true],
    ['b.aac', true],
    ['b.flac', true],
    ['b.ogg', true],
    ['b.OPUS', true],
    ['/a/b.trm', false],
    ['/a/b.avi', false],
    ['/a/b.divx', false],
    ['/a/mp3', false],
    ['/a/b.mp3.txt', false],
    ['   ', false],
    ['', false],
    [null, false],
    [42, false],
  ])('isWaveformAudioPath(%j) is %s', (path, expected) => {
    expect(isWaveformAudioPath(path)).toBe(expected);
  });

  it.each([
    ['file:///r/a.mp3', '/r/a.mp3'],
    ['  file:///r/a.mp3  ', '/r/a.mp3'],
    ['file://file:///r/a.mp3', 'file:///r/a.mp3'],
    ['/r/file://a.mp3', '/r/file://a.mp3'],
    ['http://x/a.mp3', 'http://x/a.mp3'],
  ])('stripFileScheme(%j) is %j', (text, expected) => {
    expect(stripFileScheme(text)).toBe(expected);
  });
});

describe('isValidPeaks', () => {
  const two = { min: [-0.5, -0.25], max: [0.5, 0.25] };
  it.each<[string, unknown, boolean]>([
    ['bins 0 with two bins each', { bins: 0, duration: 4, ...two }, true],
    ['bins equal to the length', { bins: 2, duration: 4, ...two }, true],
    ['no bins field', { duration: 4, ...two }, true],
    ['bins 3 with two bins each', { bins: 3, duration: 4, ...two }, false],
    ['duration 0', { bins: 2, duration: 0, ...two }, false],
    ['a negative duration', { bins: 2, duration: -1, ...two }, false],
    ['a duration that is not finite', { bins: 2, duration: Infinity, ...two }, false],
    ['a duration as text', { bins: 2, duration: '4', ...two }, false],
    ['one bin each', { bins: 1, duration: 4, min: [0], max: [0] }, false],
    ['lists of different length', { bins: 0, duration: 4, min: [0, 0, 0], max: [0, 0] }, false],
    ['min not a list', { bins: 2, duration: 4, min: 'x', max: [0, 0] }, false],
    ['max missing', { bins: 2, duration: 4, min: [0, 0] }, false],
    ['null', null, false],
    ['a number', 7, false],
  ])('%s: %s', (_label, peaks, expected) => {
    expect(isValidPeaks(peaks)).toBe(expected);
  });

  it('toFloat32Peaks copies the lists into 32-bit floats with the same duration', () => {
    const peaks = toFloat32Peaks({ duration: 2.5, min: [-0.1, -1], max: [0.1, 1] });
    expect(peaks.duration).toBe(2.5);
    expect(peaks.min).toBeInstanceOf(Float32Array);
    expect(peaks.max).toBeInstanceOf(Float32Array);
    expect(Array.from(peaks.min)).toEqual([Math.fround(-0.1), -1]);
    expect(Array.from(peaks.max)).toEqual([Math.fround(0.1), 1]);
  });
});

describe('fileServerPathFromUrl', () => {
  it.each<[string, string | null]>([
    ['http://127.0.0.1:17620/files?path=%2Fr%2FZeugin%20M%C3%BCller.wav&key=k3y', '/r/Zeugin Müller.wav'],
    ['http://localhost:9999/files?path=%2Fr%2Fa%2Bb.mp3', '/r/a+b.mp3'],
    ['http://127.0.0.1/files?key=k', null],
    ['http://example.test:17620/files?path=%2Fr%2Fa.mp3', null],
    ['http://127.0.0.1:17620/file?path=%2Fr%2Fa.mp3', null],
    ['http://127.0.0.1:17620/files/?path=%2Fr%2Fa.mp3', null],
    ['/files?path=%2Fr%2Fa.mp3', null],
    ['not a url', null],
  ])('%s gives %j', (url, expected) => {
    expect(fileServerPathFromUrl(url)).toBe(expected);
  });
});

describe('layerVolume', () => {
  it.each<[number | undefined, number]>([
    [undefined, 1],
    [NaN, 1],
    [Infinity, 1],
    [0, 0],
    [0.4, 0.4],
    [2, 2],
    [3.5, 2],
    [-1, 0],
  ])('volume %s counts as %s', (volume, expected) => {
    expect(layerVolume({ volume })).toBe(expected);
  });
});
