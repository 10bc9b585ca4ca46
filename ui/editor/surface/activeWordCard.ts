// The texts of the active word card: a short suffix line of timing codes and
// the full notes of its tooltip, from the word and the word before it in its
// segment.

import { diagnoseWordTiming, type EditorWord, wordTimingFlagCodes, wordTimingFlagText } from '../../transcript';

export const CARD_TITLE = 'Active word · ⌘T';
export const CARD_HINT = 'Hover this card for full ASR / timing notes.';
const LAST_NOTE =
  'If audio and highlight match sometimes but not always, compare these timings to the playhead chip (⌘T). ' +
  'Lag that is not explained by overlap/low-confidence is often buffering, chunk boundaries, or the listen-trail delay — not the text token itself.';

const percent = (confidence: number) => Math.round(confidence * 100);

export interface ActiveWordNotes {
  /** " · " and the codes, or empty when none apply. */
  suffix: string;
  /** The tooltip's lines joined with line feeds. */
  tooltip: string;
}

/** The card's suffix line and tooltip for `word`, with `previous` the word before it in its segment. */
export function activeWordNotes(word: EditorWord, previous: EditorWord | undefined): ActiveWordNotes {
  const { durationSec, gapAfterPrevSec, confidence, flags } = diagnoseWordTiming(previous, word);
  const codes: string[] = [];
  if (Number.isFinite(durationSec)) codes.push(`d${durationSec.toFixed(2)}`);
  if (gapAfterPrevSec !== undefined) codes.push(gapAfterPrevSec < 0 ? `g${gapAfterPrevSec.toFixed(2)}` : `g+${gapAfterPrevSec.toFixed(2)}`);
  if (confidence !== undefined) codes.push(`c${percent(confidence)}`);
  const flagCodes = wordTimingFlagCodes(flags);
  if (flagCodes.length > 0) codes.push(flagCodes.join(','));

  const text = typeof word.word === 'string' ? word.word.trim() : '';
  const lines = [`Word: ${text || '(token)'}`, `Duration: ${Number.isFinite(durationSec) ? `${durationSec.toFixed(3)}s` : '?'}`];
  if (!previous || gapAfterPrevSec === undefined) lines.push('Gap after previous word: (first in this segment)');
  else {
    const note = gapAfterPrevSec < -0.02 ? ' (overlap — boundaries may be WhisperX noise)' : gapAfterPrevSec > 0.35 ? ' (long silence between ASR tokens)' : '';
    lines.push(`Gap after previous: ${gapAfterPrevSec.toFixed(3)}s${note}`);
  }
  lines.push(
    confidence !== undefined
      ? `ASR confidence: ${percent(confidence)}% (from JSON; low values often co-occur with shaky timings)`
      : 'ASR confidence: not present in JSON',
  );
  lines.push(`Flags: ${wordTimingFlagText(flags)}`, LAST_NOTE);
  return { suffix: codes.length > 0 ? ` · ${codes.join(' ')}` : '', tooltip: lines.join('\n') };
}

/** The position of the word holding t in a list ordered by start, or -1. */
export function wordIndexAtTime(words: readonly { start: number; end: number }[], t: number): number {
  if (!Number.isFinite(t)) return -1;
  let low = 0;
  let high = words.length - 1;
  let found = -1;
  while (low <= high) {
    const mid = (low + high) >> 1;
    if (words[mid].start <= t) {
      found = mid;
      low = mid + 1;
    } else high = mid - 1;
  }
  // Words of equal or overlapping times: the last that started may already have ended before an earlier one.
  for (let i = found; i >= 0 && i > found - 8; i--) if (words[i].start <= t && t < words[i].end) return i;
  return -1;
}
