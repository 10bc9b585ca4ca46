import { beforeEach, describe, expect, it, vi } from 'vitest';
import * as bridge from '../core/bridge';
import type { Transcript } from '../core/commandTypes';
import { getPlayableAudioUrl, isBrowserDecodable, isStaleTempChunkPath, type PlayableAudioOptions } from './playableAudio';

vi.mock('../core/bridge', () => ({ invoke: vi.fn(), fileServerKey: vi.fn() }));
const invoke = vi.mocked(bridge.invoke);
vi.mocked(bridge.fileServerKey).mockReturnValue('k3y');

const served = (path: string) => `http://127.0.0.1:17620/files?path=${encodeURIComponent(path)}&key=k3y`;

const STALE_MAC = '/var/folders/xy/T/kiv_chunks_1_ab/chunk_000.mp3';
const FOUR_MP3 = ['/s/c1.mp3', '/s/c2.mp3', '/s/c3.mp3', '/s/c4.mp3'];

const record = (channelFiles: object | string | null, fileUrl: string | null = '/r/day1.mp3'): Partial<Transcript> => ({
  id: 't1',
  fileUrl,
  channelFiles: channelFiles === null || typeof channelFiles === 'string' ? channelFiles : JSON.stringify(channelFiles),
});

beforeEach(() => {
  invoke.mockReset();
  // The window's file-read scope refuses recordings, so the file server plays them.
  invoke.mockRejectedValue('forbidden path');
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

const warned = () => vi.mocked(console.warn).mock.calls.map((call) => String(call[0]));

describe('getPlayableAudioUrl', () => {
  it.each<[string, Partial<Transcript>, PlayableAudioOptions, string | null]>([
    ['the record\'s file without channel files', record(null), {}, served('/r/day1.mp3')],
    ['the record\'s file when the channel files are not JSON', record('{"allMixPath":'), {}, served('/r/day1.mp3')],
    ['the mix before the record\'s file', record({ allMixPath: '/s/all.mp3' }), {}, served('/s/all.mp3')],
    ['a file URL, without its scheme', record(null, 'file:///r/day 1.wav'), {}, served('/r/day 1.wav')],
    ['an HTTPS address as it is', record(null, 'HTTPS://cdn.test/a.mp3'), {}, 'HTTPS://cdn.test/a.mp3'],
    ['a channel by its index', record({ allMixPath: '/s/all.mp3', channelPaths: ['/s/c1.mp3', '/s/c2.mp3'] }), { channelIndex: 1 }, served('/s/c2.mp3')],
    ['channel 2 of 2 falls back to the mix', record({ allMixPath: '/s/all.mp3', channelPaths: ['/s/c1.mp3', '/s/c2.mp3'] }), { channelIndex: 2 }, served('/s/all.mp3')],
    ['an empty channel path falls back to the mix', record({ allMixPath: '/s/all.mp3', channelPaths: ['', '/s/c2.mp3'] }), { channelIndex: 0 }, served('/s/all.mp3')],
    ['the preferred path first', record({ allMixPath: '/s/all.mp3' }), { preferredPath: '/s/other.mp3' }, served('/s/other.mp3')],
    ['a stale temporary chunk gives way to the mix', record({ allMixPath: '/s/all.mp3' }), { preferredPath: STALE_MAC }, served('/s/all.mp3')],
    ['a stale temporary chunk gives way to the file without a mix', record({ channelPaths: [] }), { preferredPath: `file://${STALE_MAC} ` }, served('/r/day1.mp3')],
    ['a stale temporary chunk is kept for a channel', record({ allMixPath: '/s/all.mp3' }), { preferredPath: STALE_MAC, channelIndex: 0 }, served(STALE_MAC)],
    ['a four-channel recording plays its first decodable channel', record({ channelPaths: ['/s/c0.trm', ...FOUR_MP3] }, '/r/day1.trm'), {}, served('/s/c1.mp3')],
    ['a four-channel recording without channel files plays itself', record({ channelPaths: [] }, '/r/day1.TRM'), {}, served('/r/day1.TRM')],
    ['a four-channel recording with only .trm channels plays itself', record({ channelPaths: ['/s/c1.trm'] }, '/r/day1.trm'), {}, served('/r/day1.trm')],
    ['a four-channel channel is asked for as it is', record({ channelPaths: ['/s/c1.trm'] }, '/r/day1.trm'), { channelIndex: 0 }, served('/s/c1.trm')],
    ['an empty mix counts, and gives nothing', record({ allMixPath: '', channelPaths: FOUR_MP3 }), {}, null],
    ['nothing at all', record(null, null), {}, null],
  ])('%s', async (_label, transcript, options, expected) => {
    await expect(getPlayableAudioUrl(transcript, options)).resolves.toBe(expected);
  });

  it.each<[string, Partial<Transcript>, PlayableAudioOptions, string[]]>([
    ['a stale preferred path', record({ allMixPath: '/s/all.mp3' }), { preferredPath: STALE_MAC },
      ['[kiv:fe] getPlayableAudioUrl main: ignoring stale temp mix-chunk path; use allMixPath / fileUrl']],
    ['a four-channel recording before its split', record({ channelPaths: ['/s/c1.trm'] }, '/r/day1.trm'), {},
      ['[kiv:fe] getPlayableAudioUrl main: TRM but no mp3/wav/m4a channelPaths yet — HTML audio may fail until split completes']],
    ['a four-channel recording without channel paths', record({ channelPaths: [] }, '/r/day1.trm'), {}, []],
    ['an empty mix', record({ allMixPath: '' }), {}, ['[kiv:fe] getPlayableAudioUrl no path main']],
    ['a missing channel with no other path', record(null, null), { channelIndex: 3 }, ['[kiv:fe] getPlayableAudioUrl no path channel 3']],
  ])('warns of %s', async (_label, transcript, options, warnings) => {
    await getPlayableAudioUrl(transcript, options);
    expect(warned()).toEqual(warnings);
  });

  it('says which file it chose and that the file server URL plays it', async () => {
    await getPlayableAudioUrl(record({ channelPaths: FOUR_MP3 }, '/r/day1.trm'));
    expect(vi.mocked(console.info).mock.calls.map((call) => call.join(' '))).toEqual([
      '[kiv:fe] getPlayableAudioUrl main: TRM → first browser-decodable channel file /s/c1.mp3',
      '[kiv:fe] getPlayableAudioUrl main path=/s/c1.mp3',
      '[kiv:fe] filePathToUrl http fallback path=/s/c1.mp3',
      '[kiv:fe] getPlayableAudioUrl main strategy=http ok',
    ]);
  });

  it('tries the blob route when the URL cannot be made, and never rejects', async () => {
    // A malformed escape in an asset URL makes the file-server route reject;
    // the blob route hands a path it cannot read back unchanged.
    const broken = 'asset://localhost/%E0%A4%A';
    await expect(getPlayableAudioUrl(record(null, broken))).resolves.toBe(broken);
    expect(warned()).toEqual(['[kiv:fe] getPlayableAudioUrl main filePathToUrl failed']);
  });
});

describe('path rules of playable sources', () => {
  it.each<[string, boolean]>([
    [STALE_MAC, true],
    ['/tmp/kiv_chunks_1_ab/chunk_001.mp3', true],
    ['/home/me/tmp/kiv_chunks_1/chunk_000.mp3', true],
    ['C:\\Users\\me\\AppData\\Local\\Temp\\kiv_chunks_1\\chunk_000.mp3', true],
    ['C:\\WINDOWS\\TEMP\\kiv_chunks_1\\chunk_000.mp3', true],
    ['/TMP/kiv_chunks_1/chunk_000.mp3', false],
    ['/tmp/chunks/chunk_000.mp3', false],
    ['/home/me/.local/share/Kivaro/t1/chunks/kiv_chunks_1/chunk_000.mp3', false],
    ['C:\\Users\\me\\NotLocal\\Temp\\kiv_chunks_1\\chunk_000.mp3', false],
  ])('%s is a stale temporary chunk: %s', (path, stale) => {
    expect(isStaleTempChunkPath(path)).toBe(stale);
  });

  it.each<[string, boolean]>([
    ['/s/a.MP3', true],
    ['/s/a.webm', true],
    ['http://h/a.ogg?x=1', true],
    ['/s/a.trm', false],
    ['/s/a.mp3.bak', false],
    ['/s/a.opus', false],
  ])('%s is browser-decodable: %s', (path, decodable) => {
    expect(isBrowserDecodable(path)).toBe(decodable);
  });
});
