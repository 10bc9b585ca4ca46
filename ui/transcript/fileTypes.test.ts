import { describe, expect, it } from 'vitest';
import type { Transcript } from '../core/commandTypes';
import {
  baseNameWithoutExtension, describeAudioFileType, filterAudioPaths, findAudioSubtitlePair,
  getAudioFileTypeInfo, isSubtitlePath, isTrmPath, isTrmTranscript, recipePolicyForFiles, recipePolicyForPath,
} from './fileTypes';

describe('getAudioFileTypeInfo', () => {
  it.each([
    ['/r/Day1.TRM', { extension: 'trm', isTRM: true, canPlayDirectly: true, needsConversionForAPI: true, mimeType: 'audio/aac', isMultiChannel: true }],
    ['/r/a.Mp3', { extension: 'mp3', isTRM: false, canPlayDirectly: true, needsConversionForAPI: false, mimeType: 'audio/mpeg' }],
    ['a.m4a', { extension: 'm4a', isTRM: false, canPlayDirectly: true, needsConversionForAPI: true, mimeType: 'audio/mp4' }],
    ['a.wav', { extension: 'wav', isTRM: false, canPlayDirectly: true, needsConversionForAPI: true, mimeType: 'audio/wav' }],
    ['a.aac', { extension: 'aac', isTRM: false, canPlayDirectly: true, needsConversionForAPI: true, mimeType: 'audio/aac' }],
    ['a.flac', { extension: 'flac', isTRM: false, canPlayDirectly: false, needsConversionForAPI: true, mimeType: 'audio/*' }],
    ['song', { extension: 'song', isTRM: false, canPlayDirectly: false, needsConversionForAPI: true, mimeType: 'audio/*' }],
    ['a/b.c/file', { extension: 'c/file', isTRM: false, canPlayDirectly: false, needsConversionForAPI: true, mimeType: 'audio/*' }],
    ['', { extension: '', isTRM: false, canPlayDirectly: false, needsConversionForAPI: false, mimeType: 'audio/*' }],
    ['x.constructor', { extension: 'constructor', isTRM: false, canPlayDirectly: false, needsConversionForAPI: true, mimeType: 'audio/*' }],
  ])('%s', (path, info) => {
    expect(getAudioFileTypeInfo(path)).toEqual(info);
  });

  it.each<[string | null | undefined, boolean]>([
    ['/a/B.Trm', true],
    ['file:///rec/day1.TRM', true],
    ['C:\\rec\\day1.trm', true],
    ['/a/b.mp3', false],
    ['/a/b.trm.mp3', false],
    ['/a/b.trm/', false],
    ['trm', false],
    ['', false],
    [undefined, false],
  ])('isTrmPath(%j) is %s', (path, trm) => {
    expect(isTrmPath(path)).toBe(trm);
  });

  it('answers subtitle questions from the extension alone', () => {
    expect([isSubtitlePath('x.SRT'), isSubtitlePath('x.vtt'), isSubtitlePath('x.txt'), isSubtitlePath(null)]).toEqual([true, true, false, false]);
    expect(filterAudioPaths(['a.srt', 'b.WAV', 'c.aac', 'd.trm', 'e.mp3', 'f.m4a'])).toEqual(['b.WAV', 'd.trm', 'e.mp3', 'f.m4a']);
  });

  it.each([
    ['a.trm', 'TRM file detected. Can play directly in browser (4-channel AAC). Will auto-convert to MP3 when sending to external APIs.'],
    ['a.mp3', 'Ready to play. No conversion needed.'],
    ['a.wav', 'Can play directly in browser. Will convert to MP3 for external APIs.'],
    ['a.ogg', 'May need conversion for playback or API use.'],
  ])('describes %s', (path, sentence) => {
    expect(describeAudioFileType(path)).toBe(sentence);
  });
});

describe('pairing audio with subtitles', () => {
  it.each([
    ['a/.env', '.env'],
    ['a/b.tar.gz', 'b.tar'],
    ['C:\\rec\\Day 1.trm', 'Day 1'],
    ['dir/', 'dir/'],
    ['Plain', 'Plain'],
  ])('base name of %s is %s', (path, base) => {
    expect(baseNameWithoutExtension(path)).toBe(base);
  });

  it.each([
    [['Hearing.mp3', 'hearing.srt'], null],
    [['a/Day 1.trm', 'b/Day 1.vtt'], { audioPath: 'a/Day 1.trm', subtitlePath: 'b/Day 1.vtt' }],
    [['x.mp3', 'x.srt', 'x.vtt'], { audioPath: 'x.mp3', subtitlePath: 'x.srt' }],
    [['y.mp3', 'x.wav', 'x.vtt'], { audioPath: 'x.wav', subtitlePath: 'x.vtt' }],
    [['x.srt'], null],
    [['x.mp3'], null],
    [['x.aac', 'x.srt'], null],
  ])('%j pairs as %j', (paths, pair) => {
    expect(findAudioSubtitlePair(paths)).toEqual(pair);
  });
});

describe('recipe advice', () => {
  it('advises the standard recipes, with a tip for TRM only', () => {
    expect(recipePolicyForPath('a.trm')?.tip).toMatch(/^TRM detected \(4-channel\)/);
    expect(recipePolicyForPath('a.mp3')).toEqual({ format: 'mp3', isMultiChannel: false, recommendedRecipes: ['standard-transcription', 'default-transcription'] });
    expect(recipePolicyForPath('noext')?.format).toBe('noext');
    expect(recipePolicyForPath(undefined)).toBeNull();
  });

  it('takes the first TRM of a selection, else the first path', () => {
    expect(recipePolicyForFiles(['a.mp3', 'b.trm'])).toMatchObject({ hasTrm: true, policy: { format: 'trm' } });
    expect(recipePolicyForFiles(['a.wav', 'b.mp3'])).toMatchObject({ hasTrm: false, policy: { format: 'wav' } });
    expect(recipePolicyForFiles([])).toEqual({ infos: [], hasTrm: false, policy: null });
  });
});

describe('isTrmTranscript', () => {
  const record = (fields: Partial<Transcript>) => ({ filename: 'a.mp3', fileUrl: null, sourceFilePath: null, channelFiles: null, ...fields });
  it.each([
    ['a TRM file name', { filename: 'Day.TRM' }, true],
    ['a TRM source path', { sourceFilePath: '/r/x.trm' }, true],
    ['channel files in the split folder', { channelFiles: JSON.stringify({ channelPaths: ['/x/trm_split/a_0123/ch1.mp3'] }) }, true],
    ['a mix in a Windows split folder', { channelFiles: JSON.stringify({ allMixPath: 'C:\\k\\trm_split\\a\\mix.mp3' }) }, true],
    ['channel files elsewhere', { channelFiles: JSON.stringify({ channelPaths: ['/x/split/ch1.mp3'] }) }, false],
    ['channel files that are not JSON', { channelFiles: '{oops' }, false],
    ['channel files of an odd shape', { channelFiles: '[1,2]' }, false],
  ])('%s', (_, fields, expected) => {
    expect(isTrmTranscript(record(fields))).toBe(expected);
  });
  it('is false without a record', () => expect(isTrmTranscript(null)).toBe(false));
});
