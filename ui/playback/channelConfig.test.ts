import { describe, expect, it } from 'vitest';
import {
  allChannels,
  applyStoredConfig,
  channelLevel,
  channelWithVolume,
  effectiveChannelList,
  fileNameOf,
  firstWordsTime,
  outputGain,
  perFileEntries,
  playerVolume,
  readStoredChannelConfig,
  renamedChannel,
  sameChannelList,
  singleFileEntries,
  toggledChannel,
  volumePercent,
} from './channelConfig';

const PATHS = ['/t/trm_split/ch1.mp3', '/t/trm_split/ch2.mp3', '/t/trm_split/ch3.mp3', '/t/trm_split/ch4.mp3'];

describe('building the channel list', () => {
  it('makes Channel 1..4, all on at volume 1, one per file', () => {
    expect(perFileEntries(PATHS).map(({ index, label, path, enabled, volume }) => [index, label, path, enabled, volume])).toEqual(
      PATHS.map((path, i) => [i, `Channel ${i + 1}`, path, true, 1]),
    );
  });

  it('applies a stored Judge, off, at 0.5 to the third entry, and never its path', () => {
    const list = perFileEntries(PATHS, [{ index: 2, label: 'Judge', enabled: false, volume: 0.5, path: '/elsewhere.mp3' }]);
    expect(list[2]).toEqual({ index: 2, label: 'Judge', path: PATHS[2], enabled: false, volume: 0.5 });
    expect(list.filter((channel) => channel !== list[2]).every((channel) => channel.enabled && channel.volume === 1)).toBe(true);
  });

  it.each<[string, Record<string, unknown>, { label: string; enabled: boolean; volume: number }]>([
    ['an empty label keeps the default', { index: 0, label: '' }, { label: 'Channel 1', enabled: true, volume: 1 }],
    ['a missing volume keeps 1', { index: 0, enabled: false }, { label: 'Channel 1', enabled: false, volume: 1 }],
    ['an entry of another index changes nothing', { index: 7, label: 'Clerk' }, { label: 'Channel 1', enabled: true, volume: 1 }],
  ])('%s', (_label, stored, expected) => {
    const [first] = applyStoredConfig(perFileEntries(PATHS.slice(0, 1)), [stored]);
    expect({ label: first.label, enabled: first.enabled, volume: first.volume }).toEqual(expected);
  });

  it('gives single-file entries on the recording, one per output', () => {
    expect(singleFileEntries(2, '/r/court.trm', [{ index: 1, volume: 1.6 }])).toEqual([
      { index: 0, label: 'Channel 1', path: '/r/court.trm', enabled: true, volume: 1 },
      { index: 1, label: 'Channel 2', path: '/r/court.trm', enabled: true, volume: 1.6 },
    ]);
  });

  it('compares lists by length and by each entry', () => {
    const list = perFileEntries(PATHS);
    expect(sameChannelList(list, perFileEntries(PATHS))).toBe(true);
    expect(sameChannelList(list, list.slice(1))).toBe(false);
    expect(sameChannelList(list, toggledChannel(list, 3))).toBe(false);
  });

  it('reads a stored configuration from its JSON text, anything else being none', () => {
    expect(readStoredChannelConfig('[{"index":1,"label":"Judge"},{"label":"no index"}]')).toEqual([{ index: 1, label: 'Judge' }]);
    expect(readStoredChannelConfig('not json')).toBeNull();
    expect(readStoredChannelConfig('{"index":1}')).toBeNull();
  });
});

describe('the effective list', () => {
  const internal = perFileEntries(PATHS);

  it('takes the parent list over by index when it is as long as the internal one', () => {
    const parent = channelWithVolume(toggledChannel(internal, 1), 1, 0.25);
    expect(effectiveChannelList(internal, parent)[1]).toEqual({ ...internal[1], enabled: false, volume: 0.25 });
  });

  it.each([
    ['a list of another length', perFileEntries(PATHS.slice(0, 2)).map((channel) => ({ ...channel, label: 'Other' }))],
    ['an empty list', []],
    ['none', null],
  ])('ignores %s', (_label, parent) => expect(effectiveChannelList(internal, parent)).toEqual(internal));
});

describe('the controls and what they mean for the audio', () => {
  const list = perFileEntries(PATHS);

  it('shows a volume of 1.6 as 160%, sets a single-file gain of 1.6 and a per-file player volume of 1', () => {
    const loud = channelWithVolume(list, 0, 1.6)[0];
    expect([volumePercent(loud.volume), outputGain(loud), playerVolume(loud.volume)]).toEqual(['160%', 1.6, 1]);
  });

  it.each([
    [2.5, 2],
    [-1, 0],
    [0.37, 0.37],
  ])('holds a slider value of %s at %s', (value, held) => expect(channelWithVolume(list, 0, value)[0].volume).toBe(held));

  it.each([
    [0.5, 0.5],
    [-0.2, 0],
    [Number.NaN, 1],
  ])('gives a player volume of %s as %s', (volume, element) => expect(playerVolume(volume)).toBe(element));

  it('silences a switched-off output', () => expect(outputGain(toggledChannel(list, 0)[0])).toBe(0));

  it.each([
    ['blank text keeps the label', '   ', 'Channel 1'],
    ['a name is stored trimmed', ' Clerk ', 'Clerk'],
  ])('%s', (_label, text, label) => expect(renamedChannel(list, 0, text)[0].label).toBe(label));

  it('turns every channel off and on', () => {
    expect(allChannels(list, false).every((channel) => !channel.enabled)).toBe(true);
    expect(allChannels(allChannels(list, false), true)).toEqual(list);
  });
});

describe('small readings', () => {
  it.each([
    ['/a/b/ch1.mp3', 'ch1.mp3'],
    ['C:\\rec\\ch2.mp3', 'ch2.mp3'],
    ['plain.mp3', 'plain.mp3'],
  ])('the file name of %s is %s', (path, name) => expect(fileNameOf(path)).toBe(name));

  it('writes a first-words start as 3:07', () => expect([firstWordsTime(187.9), firstWordsTime(5)]).toEqual(['3:07', '0:05']));

  it('reads a channel level from analyser bytes: rms × 4, at most 1', () => {
    expect(channelLevel(new Uint8Array(256).fill(128))).toBe(0);
    expect(channelLevel(Uint8Array.from({ length: 256 }, (_, i) => (i % 2 ? 128 + 16 : 128 - 16)))).toBeCloseTo(0.5);
    expect(channelLevel(Uint8Array.from({ length: 256 }, (_, i) => (i % 2 ? 255 : 0)))).toBe(1);
  });
});
