// A recording stored as consecutive chunk files: the rows by channel, and
// which chunk holds a time on the recording's timeline.

import { useMemo } from 'react';
import type { AudioChunkRow } from '../core/commandTypes';

/** The mix's rows carry this channel index; channels count from 0. */
export const MIX_CHANNEL = -1;

export interface ChunkAt {
  chunk: AudioChunkRow;
  /** Seconds into the chunk's own file. */
  localTime: number;
  chunkIndex: number;
}

export interface MixChunkMap {
  chunksByChannel: Record<number, AudioChunkRow[]>;
  mixChunks: AudioChunkRow[];
  totalDurationSec: number;
  getChunkAt(time: number, channel: number): ChunkAt | null;
  getMixChunkAt(time: number): ChunkAt | null;
  getNextChunk(channel: number, chunkIndex: number): AudioChunkRow | null;
}

/**
 * The row whose range holds `time`; past the last row's end that row, at
 * most its length in; before the first row or in a gap, null.
 */
export function chunkAt(rows: readonly AudioChunkRow[], time: number): ChunkAt | null {
  if (rows.length === 0) return null;
  const holding = rows.find((row) => row.globalStartSec <= time && time < row.globalEndSec);
  if (holding) return { chunk: holding, localTime: time - holding.globalStartSec, chunkIndex: holding.chunkIndex };
  const last = rows[rows.length - 1];
  if (time >= last.globalEndSec) {
    return { chunk: last, localTime: Math.min(time - last.globalStartSec, last.durationSec), chunkIndex: last.chunkIndex };
  }
  return null;
}

// Array.prototype.sort is stable, so rows with one chunk index keep their order.
const byChunkIndex = (rows: AudioChunkRow[]) => rows.sort((a, b) => a.chunkIndex - b.chunkIndex);

export function buildMixChunkMap(rows: readonly AudioChunkRow[] | null | undefined): MixChunkMap {
  const chunksByChannel: Record<number, AudioChunkRow[]> = {};
  const mixChunks: AudioChunkRow[] = [];
  let totalDurationSec = 0;
  for (const row of rows ?? []) {
    if (row.channelIndex === MIX_CHANNEL) mixChunks.push(row);
    else if (row.channelIndex >= 0) (chunksByChannel[row.channelIndex] ??= []).push(row);
    totalDurationSec = Math.max(totalDurationSec, row.globalEndSec);
  }
  byChunkIndex(mixChunks);
  for (const list of Object.values(chunksByChannel)) byChunkIndex(list);
  const listOf = (channel: number) => (channel === MIX_CHANNEL ? mixChunks : chunksByChannel[channel]);
  return {
    chunksByChannel,
    mixChunks,
    totalDurationSec,
    getChunkAt: (time, channel) => chunkAt(chunksByChannel[channel] ?? [], time),
    getMixChunkAt: (time) => chunkAt(mixChunks, time),
    getNextChunk: (channel, chunkIndex) => listOf(channel)?.find((row) => row.chunkIndex === chunkIndex + 1) ?? null,
  };
}

/** The chunk map of these rows, made again only when the list object changes. */
export function useMixChunkMap(rows: readonly AudioChunkRow[] | null | undefined): MixChunkMap {
  return useMemo(() => buildMixChunkMap(rows), [rows]);
}

/**
 * The mix chunk the main element should hold at `time`: like `chunkAt`, but
 * the first chunk before the recording's start and the last one in a gap,
 * so a non-empty list always yields a chunk.
 */
export function mixChunkAt(chunks: readonly AudioChunkRow[], time: number): AudioChunkRow | null {
  if (chunks.length === 0) return null;
  const first = chunks[0];
  const last = chunks[chunks.length - 1];
  if (time < first.globalStartSec) return first;
  if (time >= last.globalEndSec) return last;
  return chunks.find((row) => row.globalStartSec <= time && time < row.globalEndSec) ?? last;
}
