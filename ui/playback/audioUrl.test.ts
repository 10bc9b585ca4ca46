import { beforeEach, describe, expect, it, vi } from 'vitest';
import * as bridge from '../core/bridge';
import { blobTypeFor, filePathToBlobUrl, fileServerUrl, filePathToUrl, isAbsolutePath } from './audioUrl';

vi.mock('../core/bridge', () => ({ invoke: vi.fn(), fileServerKey: vi.fn() }));
const invoke = vi.mocked(bridge.invoke);
const fileServerKey = vi.mocked(bridge.fileServerKey);

const server = 'http://127.0.0.1:17620/files?path=';

beforeEach(() => {
  fileServerKey.mockReturnValue('k3y');
  invoke.mockReset();
  // The window's file-read scope refuses recordings.
  invoke.mockRejectedValue('forbidden path: /home/me/a.mp3');
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

describe('filePathToUrl', () => {
  it.each([
    ['an absolute path', '/home/me/a.mp3', `${server}%2Fhome%2Fme%2Fa.mp3&key=k3y`],
    ['a file URL', 'file:///home/me/a.mp3', `${server}%2Fhome%2Fme%2Fa.mp3&key=k3y`],
    ['an asset URL, decoded', 'asset://localhost/%2Fhome%2Fme%2Fa%20b.mp3', `${server}%2Fhome%2Fme%2Fa%20b.mp3&key=k3y`],
    ['a page URL, decoded', 'kiv://app/%2Fhome%2Fme%2Fa.mp3', `${server}%2Fhome%2Fme%2Fa.mp3&key=k3y`],
    ['a drive-letter path', 'C:\\court\\a.mp3', `${server}C%3A%5Ccourt%5Ca.mp3&key=k3y`],
    // Everything but letters, digits and - _ . ! ~ * ' ( ) is escaped, so
    // "+", "&" and "#" reach the server as themselves.
    ['a path with query characters', "/r/a+b&c=d#e?f%g !~*'()-_.mp3",
      `${server}%2Fr%2Fa%2Bb%26c%3Dd%23e%3Ff%25g%20!~*'()-_.mp3&key=k3y`],
    // Spaces and letters beyond ASCII travel as UTF-8 escapes.
    ['a path with spaces and non-ASCII letters', '/home/me/Zeugin Müller – día 2.wav',
      `${server}%2Fhome%2Fme%2FZeugin%20M%C3%BCller%20%E2%80%93%20d%C3%ADa%202.wav&key=k3y`],
    ['an http URL, trimmed', '  http://example.test/a.mp3 ', 'http://example.test/a.mp3'],
    ['an HTTPS URL in capitals', 'HTTPS://example.test/a.mp3', 'HTTPS://example.test/a.mp3'],
    ['a blob URL', 'blob:kiv://app/1234', 'blob:kiv://app/1234'],
    ['a file URL of a relative path', 'file://rel/a.mp3', 'file://rel/a.mp3'],
    ['a relative path', 'rel/a.mp3', 'file://rel/a.mp3'],
  ])('%s', async (_label, path, expected) => {
    await expect(filePathToUrl(path)).resolves.toBe(expected);
  });

  it('asks the shell to read the file first and says the file server took it', async () => {
    await filePathToUrl('/home/me/a.mp3');
    expect(invoke).toHaveBeenCalledWith('plugin:fs|read_file', { path: '/home/me/a.mp3' });
    expect(console.info).toHaveBeenCalledWith('[kiv:fe] filePathToUrl http fallback path=/home/me/a.mp3');
  });

  it('without a key from the shell builds the URL without one', async () => {
    fileServerKey.mockReturnValue(null);
    await expect(filePathToUrl('/a.mp3')).resolves.toBe(`${server}%2Fa.mp3`);
  });

  it('plays from a blob when the shell reads the file', async () => {
    invoke.mockResolvedValue([1, 2, 3]);
    const createObjectURL = vi.fn((_blob: Blob) => 'blob:kiv://app/1');
    const original = URL.createObjectURL;
    URL.createObjectURL = createObjectURL;
    try {
      await expect(filePathToUrl('/home/me/a.WAV')).resolves.toBe('blob:kiv://app/1');
    } finally {
      URL.createObjectURL = original;
    }
    const blob = createObjectURL.mock.calls[0][0];
    expect(blob.type).toBe('audio/wav');
    expect(blob.size).toBe(3);
  });

  it('warns of a relative path it can only hand on as a file URL', async () => {
    await filePathToUrl('rel/a.mp3');
    expect(console.warn).toHaveBeenCalledWith('[kiv:fe] filePathToUrl raw file:// path=rel/a.mp3');
  });

  it('rejects a malformed escape in an asset URL', async () => {
    await expect(filePathToUrl('asset://localhost/%E0%A4%A')).rejects.toThrow(URIError);
  });
});

describe('filePathToBlobUrl', () => {
  // Object URLs handed out, with the blob each was made of.
  function captureObjectUrls() {
    const made: Blob[] = [];
    const original = URL.createObjectURL;
    URL.createObjectURL = (blob: Blob) => {
      made.push(blob);
      return `blob:kiv://app/${made.length}`;
    };
    return { made, restore: () => (URL.createObjectURL = original) };
  }

  it.each([
    ['an absolute path', '/home/me/a.m4a', '/home/me/a.m4a', 'audio/mp4'],
    ['a file URL', 'file:///home/me/a.trm', '/home/me/a.trm', 'audio/aac'],
  ])('reads %s through the shell into a typed blob', async (_label, path, read, type) => {
    invoke.mockResolvedValue([7, 8]);
    const urls = captureObjectUrls();
    try {
      await expect(filePathToBlobUrl(path)).resolves.toBe('blob:kiv://app/1');
    } finally {
      urls.restore();
    }
    expect(invoke).toHaveBeenCalledWith('plugin:fs|read_file', { path: read });
    expect([urls.made[0].type, urls.made[0].size]).toEqual([type, 2]);
    expect(console.info).toHaveBeenCalledWith('[kiv:fe] filePathToBlobUrl ok path=' + read);
  });

  it('rejects when the shell refuses the read', async () => {
    await expect(filePathToBlobUrl('/home/me/a.mp3')).rejects.toBe('forbidden path: /home/me/a.mp3');
  });

  it.each(['rel/a.mp3', 'file://rel/a.mp3'])('hands back the relative path %s as it came, without reading', async (path) => {
    await expect(filePathToBlobUrl(path)).resolves.toBe(path);
    expect(invoke).not.toHaveBeenCalled();
  });
});

describe('path rules', () => {
  it.each([
    ['/a.mp3', true],
    ['C:\\a.mp3', true],
    ['c:/a.mp3', true],
    ['C:a.mp3', false],
    ['rel/a.mp3', false],
    ['', false],
  ])('%s is absolute: %s', (path, absolute) => {
    expect(isAbsolutePath(path)).toBe(absolute);
  });

  it.each([
    ['/a.MP3', 'audio/mpeg'],
    ['/a.wav', 'audio/wav'],
    ['/a.m4a', 'audio/mp4'],
    ['/a.trm', 'audio/aac'],
    ['/a.ogg', 'audio/*'],
    ['noextension', 'audio/*'],
  ])('a blob of %s is typed %s', (path, type) => {
    expect(blobTypeFor(path)).toBe(type);
  });

  it('fileServerUrl encodes the key too', () => {
    expect(fileServerUrl('/a.mp3', 'a&b')).toBe(`${server}%2Fa.mp3&key=a%26b`);
  });
});
