// The colours of a court recording's channels, and the channel a run of
// words was spoken on.

export const CHANNEL_PALETTE = ['#3b82f6', '#10b981', '#f59e0b', '#ef4444'] as const;
/** A word whose channel is unknown or out of the palette. */
export const NO_CHANNEL_COLOR = 'rgb(147, 197, 253)';

/** The palette colour of a channel index, rounded down and held within the palette. */
export function channelColor(channel: number): string {
  const index = Math.min(CHANNEL_PALETTE.length - 1, Math.max(0, Math.floor(channel)));
  // NaN survives the clamp; it takes the first colour like any index below 0.
  return CHANNEL_PALETTE[Number.isNaN(index) ? 0 : index];
}

/** The colour of a word's channel: only a number from 0 to 3 has one of its own. */
export function wordChannelColor(value: unknown): string {
  return typeof value === 'number' && value >= 0 && value <= 3 ? channelColor(value) : NO_CHANNEL_COLOR;
}

export interface ChannelWord {
  channel?: unknown;
}

const numericChannel = (word: ChannelWord): number | null =>
  typeof word.channel === 'number' && !Number.isNaN(word.channel) ? word.channel : null;

/** The channel every word shares; null for no words or when any word differs or has none. */
export function singleWordChannel(words: readonly ChannelWord[]): number | null {
  if (words.length === 0) return null;
  const first = numericChannel(words[0]);
  if (first === null) return null;
  return words.every((word) => numericChannel(word) === first) ? first : null;
}

/** The channel most words are on, ties to the one met first; null when no word has a channel. */
export function mostFrequentWordChannel(words: readonly ChannelWord[]): number | null {
  // A Map keeps first-seen order, so the first channel to reach the top count wins a tie.
  const counts = new Map<number, number>();
  for (const word of words) {
    const channel = numericChannel(word);
    if (channel !== null) counts.set(channel, (counts.get(channel) ?? 0) + 1);
  }
  let best: number | null = null;
  let bestCount = 0;
  for (const [channel, count] of counts) {
    if (count > bestCount) {
      best = channel;
      bestCount = count;
    }
  }
  return best;
}
