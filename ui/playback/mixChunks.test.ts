import { renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { AudioChunkRow } from '../core/commandTypes';
import { buildMixChunkMap, mixChunkAt, useMixChunkMap } from './mixChunks';

function row(channelIndex: number, chunkIndex: number, start: number, end: number, filePath = `/c/${channelIndex}_${chunkIndex}.mp3`): AudioChunkRow {
  return {
    id: `${channelIndex}:${chunkIndex}:${filePath}`,
    transcriptId: 't1',
    channelIndex,
    chunkIndex,
    filePath,
    globalStartSec: start,
    globalEndSec: end,
    durationSec: end - start,
    sourceFile: null,
    createdAt: null,
  };
}

// Stored out of order, as rows may come back: the mix's two chunks of 900 s
// and channel 0's two, with a channel-1 chunk that ends last.
const MIX_0 = row(-1, 0, 0, 900);
const MIX_1 = row(-1, 1, 900, 1800);
const CH0_0 = row(0, 0, 0, 900);
const CH0_1 = row(0, 1, 900, 1800);
const CH1_0 = row(1, 0, 0, 1830);
const ROWS = [CH0_1, MIX_1, CH1_0, MIX_0, CH0_0];

const at = (found: ReturnType<ReturnType<typeof buildMixChunkMap>['getMixChunkAt']>) =>
  found && { file: found.chunk.filePath, localTime: found.localTime, chunkIndex: found.chunkIndex };

describe('the chunk map', () => {
  it('sorts the rows by channel and chunk index, and takes the latest end as the length', () => {
    const map = buildMixChunkMap(ROWS);
    expect(map.mixChunks).toEqual([MIX_0, MIX_1]);
    expect(map.chunksByChannel).toEqual({ 0: [CH0_0, CH0_1], 1: [CH1_0] });
    expect(map.totalDurationSec).toBe(1830);
  });

  it('keeps the stored order of rows with one chunk index', () => {
    const first = row(-1, 0, 0, 10, '/c/first.mp3');
    const second = row(-1, 0, 0, 10, '/c/second.mp3');
    expect(buildMixChunkMap([row(-1, 1, 10, 20), first, second]).mixChunks.map((r) => r.filePath)).toEqual([
      '/c/first.mp3',
      '/c/second.mp3',
      '/c/-1_1.mp3',
    ]);
  });

  it.each<[number, ReturnType<typeof at>]>([
    [0, { file: '/c/-1_0.mp3', localTime: 0, chunkIndex: 0 }],
    [899.5, { file: '/c/-1_0.mp3', localTime: 899.5, chunkIndex: 0 }],
    [900, { file: '/c/-1_1.mp3', localTime: 0, chunkIndex: 1 }],
    [950, { file: '/c/-1_1.mp3', localTime: 50, chunkIndex: 1 }],
    // Past the end: the last chunk, no further in than its length.
    [2000, { file: '/c/-1_1.mp3', localTime: 900, chunkIndex: 1 }],
    [-1, null],
  ])('getMixChunkAt(%s)', (time, expected) => {
    expect(at(buildMixChunkMap(ROWS).getMixChunkAt(time))).toEqual(expected);
  });

  it.each<[string, number, number, ReturnType<typeof at>]>([
    ['channel 0 in its second chunk', 1000, 0, { file: '/c/0_1.mp3', localTime: 100, chunkIndex: 1 }],
    ['channel 1 in its one long chunk', 1820, 1, { file: '/c/1_0.mp3', localTime: 1820, chunkIndex: 0 }],
    ['a channel without rows', 10, 3, null],
  ])('getChunkAt: %s', (_label, time, channel, expected) => {
    expect(at(buildMixChunkMap(ROWS).getChunkAt(time, channel))).toEqual(expected);
  });

  it('finds nothing in a gap between chunks', () => {
    const map = buildMixChunkMap([row(-1, 0, 0, 10), row(-1, 1, 20, 30)]);
    expect([map.getMixChunkAt(15), at(map.getMixChunkAt(25))?.localTime]).toEqual([null, 5]);
  });

  it.each<[number, number, AudioChunkRow | null]>([
    [-1, 0, MIX_1],
    [-1, 1, null],
    [0, 0, CH0_1],
    [3, 0, null],
  ])('getNextChunk(%s, %s)', (channel, chunkIndex, expected) => {
    expect(buildMixChunkMap(ROWS).getNextChunk(channel, chunkIndex)).toBe(expected);
  });

  it.each([null, undefined, []])('without rows (%s) is empty and finds nothing', (rows) => {
    const map = buildMixChunkMap(rows);
    expect([map.chunksByChannel, map.mixChunks, map.totalDurationSec]).toEqual([{}, [], 0]);
    expect([map.getChunkAt(0, 0), map.getMixChunkAt(0), map.getNextChunk(-1, -1)]).toEqual([null, null, null]);
  });

  it('is made again only for a new list object', () => {
    const rows = [...ROWS];
    const { result, rerender } = renderHook(({ list }) => useMixChunkMap(list), { initialProps: { list: rows } });
    const first = result.current;
    rerender({ list: rows });
    expect(result.current).toBe(first);
    rerender({ list: [...rows] });
    expect(result.current).not.toBe(first);
    expect(result.current.mixChunks).toEqual(first.mixChunks);
  });
});

describe('the chunk the main element holds', () => {
  const gapped = [row(-1, 0, 10, 20), row(-1, 1, 30, 40), row(-1, 2, 40, 50)];
  it.each<[number, string | null]>([
    [0, '/c/-1_0.mp3'],
    [-1, '/c/-1_0.mp3'],
    [15, '/c/-1_0.mp3'],
    // In a gap: the last chunk.
    [25, '/c/-1_2.mp3'],
    [40, '/c/-1_2.mp3'],
    [60, '/c/-1_2.mp3'],
  ])('at %s s is %s', (time, file) => {
    expect(mixChunkAt(gapped, time)?.filePath ?? null).toBe(file);
  });

  it('is none without chunks', () => {
    expect(mixChunkAt([], 5)).toBeNull();
  });
});
