import { describe, expect, it } from 'vitest';
import { fileNameOf, withoutFileScheme } from './paths';

describe('paths', () => {
  it.each([
    ['file:///rec/a.trm', '/rec/a.trm'],
    ['file://file:///rec/a.trm', 'file:///rec/a.trm'],
    ['/rec/a.trm', '/rec/a.trm'],
    [' file:///rec/a.trm', ' file:///rec/a.trm'],
    ['FILE:///rec/a.trm', 'FILE:///rec/a.trm'],
    ['https://host/a.mp3', 'https://host/a.mp3'],
    ['', ''],
  ])('withoutFileScheme(%j) is %j', (path, expected) => {
    expect(withoutFileScheme(path)).toBe(expected);
  });

  it.each([
    ['/rec/day 1/a.trm', 'a.trm'],
    ['C:\\rec\\a.wav', 'a.wav'],
    ['/rec/', ''],
    ['a.mp3', 'a.mp3'],
  ])('fileNameOf(%j) is %j', (path, expected) => {
    expect(fileNameOf(path)).toBe(expected);
  });
});
