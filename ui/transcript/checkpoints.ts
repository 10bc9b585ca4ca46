// A record's checkpoints as the audio player keeps them: read leniently from
// the stored JSON text, kept ordered by time, stored back as a plain list.

/** A moment the reviewer marked. */
export interface Checkpoint {
  id: string;
  time: number;
  note?: string;
}

/** "cp_", the current milliseconds, "_" and 5 random base-36 characters. */
export function newCheckpointId(now = Date.now()): string {
  const random = Array.from({ length: 5 }, () => Math.floor(Math.random() * 36).toString(36)).join('');
  return `cp_${now}_${random}`;
}

/**
 * The checkpoints of a stored `checkpointsJson`: an element's id as text (made
 * from the clock when missing), its time as a number (0 when missing), its
 * note when it is text; an element whose time is no finite number is dropped.
 */
export function readCheckpoints(text: string | null | undefined, now = Date.now()): Checkpoint[] {
  if (!text) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  const checkpoints: Checkpoint[] = [];
  for (const element of parsed) {
    const entry = element && typeof element === 'object' ? (element as Record<string, unknown>) : {};
    const time = entry.time === undefined || entry.time === null ? 0 : Number(entry.time);
    if (!Number.isFinite(time)) continue;
    const id = entry.id === undefined || entry.id === null ? `cp_${now}` : String(entry.id);
    checkpoints.push(typeof entry.note === 'string' ? { id, time, note: entry.note } : { id, time });
  }
  return checkpoints;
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
