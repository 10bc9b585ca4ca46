// The time and speaker-label formatters every page of the transcript shares
// (the proofreader, the player pages, the review panels), in one place so
// the same second reads the same everywhere.

const pad = (value: number, width = 2) => String(value).padStart(width, '0');

// The tiny lift keeps 1.001 (stored as 1.000999…) at 1 001 ms.
const wholeMilliseconds = (seconds: number) => Math.floor(seconds * 1000 + 0.000001);

function clockParts(ms: number): { h: number; m: number; s: number; ms: number } {
  return { h: Math.floor(ms / 3_600_000), m: Math.floor(ms / 60_000) % 60, s: Math.floor(ms / 1000) % 60, ms: ms % 1000 };
}

/** HH:MM:SS.mmm with the hours uncapped; "00:00:00.000" for a negative or non-finite value. */
export function formatTimecode(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return '00:00:00.000';
  const t = clockParts(wholeMilliseconds(seconds));
  return `${pad(t.h)}:${pad(t.m)}:${pad(t.s)}.${pad(t.ms, 3)}`;
}

/**
 * With a recording start (ms since the epoch), the local wall-clock time of
 * that instant as HH:MM:SS.mmm; else the offset, MM:SS.mmm below an hour.
 */
export function formatClockOrOffset(seconds: number, recordingStartMs?: number | null): string {
  if (recordingStartMs && Number.isFinite(recordingStartMs)) {
    const at = new Date(recordingStartMs + (Number.isFinite(seconds) ? wholeMilliseconds(seconds) : 0));
    return `${pad(at.getHours())}:${pad(at.getMinutes())}:${pad(at.getSeconds())}.${pad(at.getMilliseconds(), 3)}`;
  }
  if (!Number.isFinite(seconds) || seconds < 0) return '00:00.000';
  const ms = wholeMilliseconds(seconds);
  if (ms >= 3_600_000) return formatTimecode(seconds);
  const t = clockParts(ms);
  return `${pad(t.m)}:${pad(t.s)}.${pad(t.ms, 3)}`;
}

// A value that is no number reads as zero rather than "NaNs" on screen.
const orZero = (seconds: number) => (Number.isFinite(seconds) ? seconds : 0);

/** "42.5s" below a minute, else "3m 7s". */
export function formatSecondsShort(seconds: number): string {
  const value = orZero(seconds);
  if (value < 60) return `${value.toFixed(1)}s`;
  return `${Math.floor(value / 60)}m ${Math.floor(value % 60)}s`;
}

/** "4.25s" below a minute, else "1:05.25". */
export function formatWordTime(seconds: number): string {
  const value = orZero(seconds);
  if (value < 60) return `${value.toFixed(2)}s`;
  // Rounded to hundredths before the minutes are taken, so 119.999 reads 2:00.00, not 1:60.00.
  const hundredths = Math.round(value * 100);
  const minutes = Math.floor(hundredths / 6000);
  return `${minutes}:${((hundredths - minutes * 6000) / 100).toFixed(2).padStart(5, '0')}`;
}

/** "1:05.25 – 1:06.00". */
export function formatWordRange(start: number, end: number): string {
  return `${formatWordTime(start)} – ${formatWordTime(end)}`;
}

/** Whole minutes and seconds: "12:04". */
export function formatMinutesSeconds(seconds: number): string {
  const whole = Math.floor(Math.max(0, orZero(seconds)));
  return `${Math.floor(whole / 60)}:${pad(whole % 60)}`;
}

/** A speaker label as shown: break markers (U+200B) removed, trimmed, "SPEAKER" when nothing is left. */
export function displaySpeakerLabel(label: string | null | undefined): string {
  return (label ?? '').replace(/\u200B/g, '').trim() || 'SPEAKER';
}
