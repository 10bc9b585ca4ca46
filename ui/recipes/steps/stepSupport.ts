// Small pieces the pipeline steps share: paths, probe durations,
// the chunk timeline, tagged log lines and the waits between polls.

import type { AudioLocation } from '../stepContract';
import { inferAudioFormatFromPath } from '../stepHelpers';
import { isPlainObject } from '../usage';

/** Badge colours of the step groups in the recipe builder. */
export const STEP_COLORS = {
  audio: 'bg-sky-600',
  adapter: 'bg-slate-500',
  transcription: 'bg-violet-600',
  analysis: 'bg-emerald-600',
  save: 'bg-amber-600',
} as const;

export const nonEmptyText = (value: unknown): value is string => typeof value === 'string' && value !== '';
export const finiteNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

/** The text trimmed, or undefined when nothing is left: a blank transcript id is sent as no id. */
export const trimmedOrUndefined = (value: unknown): string | undefined =>
  typeof value === 'string' && value.trim() !== '' ? value.trim() : undefined;

/** The last path component, either slash. */
export const lastPathComponent = (path: string): string => path.split(/[/\\]/).pop() ?? '';

/** The paths of a list of texts or `AudioLocation`s; anything but a list counts as empty. */
export function inputPaths(data: unknown): string[] {
  if (!Array.isArray(data)) return [];
  const paths: string[] = [];
  for (const item of data) {
    if (typeof item === 'string') paths.push(item);
    else if (isPlainObject(item) && typeof item.filePath === 'string') paths.push(item.filePath);
  }
  return paths;
}

/** A probe's `format.duration` (else `format.Duration`) as a number; 0 when missing or unreadable. */
export function probeDurationSec(probe: unknown): number {
  const format = isPlainObject(probe) && isPlainObject(probe.format) ? probe.format : undefined;
  const raw = format?.duration ?? format?.Duration;
  if (raw === undefined || raw === null || raw === '') return 0;
  const seconds = Number(raw);
  return Number.isFinite(seconds) ? seconds : 0;
}

/**
 * The end of chunk `index` on the timeline. A total that does not reach into
 * the chunk (0 when the probe gave no duration) cannot bound it: the chunk then
 * ends a full length after its start, never at or before it.
 */
export function chunkEndSec(index: number, lengthSec: number, totalSec: number): number {
  const start = index * lengthSec;
  const full = start + lengthSec;
  return totalSec > start ? Math.min(full, totalSec) : full;
}

/** Sorted in locale text order, as the chunk lists are everywhere. */
export const localeSorted = (paths: readonly string[]): string[] => [...paths].sort((a, b) => a.localeCompare(b));

/** An `AudioLocation` made from a path alone. */
export function locationFromPath(filePath: string, fields: Partial<AudioLocation> = {}): AudioLocation {
  return {
    filePath,
    fileName: lastPathComponent(filePath) || 'mixed.mp3',
    fileSize: 0,
    format: inferAudioFormatFromPath(filePath),
    createdAt: new Date(),
    ...fields,
  };
}

export interface StepLog {
  info(message: string, data?: unknown): void;
  warn(message: string, data?: unknown): void;
  error(message: string, data?: unknown): void;
}

/** Console lines that start with the step's tag, e.g. "[audio-to-mp3]". */
export function stepLog(tag: string): StepLog {
  const line = (message: string) => `${tag} ${message}`;
  const rest = (data: unknown) => (data === undefined ? [] : [data]);
  return {
    info: (message, data) => console.log(line(message), ...rest(data)),
    warn: (message, data) => console.warn(line(message), ...rest(data)),
    error: (message, data) => console.error(line(message), ...rest(data)),
  };
}

// A timer, so tests move the clock instead of waiting.
export const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
