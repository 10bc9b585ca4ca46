import { describe, expect, it } from 'vitest';
import { buildAudioInputForPath } from './audioInput';

describe('buildAudioInputForPath', () => {
  it.each([
    ['/m/clip.aac', 'clip.aac', 'mp3', 'aac'],
    ['/m/README', 'README', 'mp3', 'readme'],
    ['C:\\m\\Day.TRM', 'Day.TRM', 'trm', 'trm'],
    ['/m/', '', 'mp3', ''],
  ])('%s', (path, fileName, format, originalExtension) => {
    const input = buildAudioInputForPath(path);
    expect(input).toMatchObject({ filePath: path, fileName, fileSize: 0, format, metadata: { source: 'file-upload', originalExtension } });
    expect(input.createdAt).toBeInstanceOf(Date);
  });
});
