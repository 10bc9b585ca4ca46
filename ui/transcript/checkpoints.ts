// A record's checkpoints as the audio player keeps them: read leniently from
// the stored JSON text, kept ordered by time, stored back as a plain list.

import type { Checkpoint } from '../core/records';

export { type Checkpoint, readCheckpoints } from '../core/records';

/** "cp_", the current milliseconds, "_" and 5 random base-36 characters. */
export function newCheckpointId(now = Date.now()): string {
  const random = Array.from({ length: 5 }, () => Math.floor(Math.random() * 36).toString(36)).join('');
  return `cp_${now}_${random}`;
}

/** The list with `checkpoint` placed after every checkpoint at or before its time. */
export function insertCheckpoint(list: readonly Checkpoint[], checkpoint: Checkpoint): Checkpoint[] {
  const at = list.findIndex((other) => other.time > checkpoint.time);
  return at < 0 ? [...list, checkpoint] : [...list.slice(0, at), checkpoint, ...list.slice(at)];
}

/** The stored text: a JSON list of {id, time, note}, a missing note left out. */
export function checkpointsJson(list: readonly Checkpoint[]): string {
  return JSON.stringify(list.map(({ id, time, note }) => (note === undefined ? { id, time } : { id, time, note })));
}
