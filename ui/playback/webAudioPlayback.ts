// What the two Web Audio players share: a player channel, its gain, and a
// whole file fetched and decoded in the page.

/** One channel of a player's mixer. */
export interface PlayerChannel {
  /** 0-based. */
  index: number;
  label: string;
  enabled: boolean;
  volume: number;
}

/** The channel-files player's configuration. */
export interface ChannelFilesConfig {
  channels: PlayerChannel[];
}

/** The gain a channel plays at: its volume when on, 0 when off or absent. */
export const channelGain = (channel: PlayerChannel | undefined) => (channel?.enabled ? channel.volume : 0);

/**
 * The whole file at `url`, decoded into per-channel samples: the memory grows
 * with the recording, about 2.5 GB for an hour of four channels at 44.1 kHz.
 */
export async function fetchAndDecode(context: BaseAudioContext, url: string): Promise<AudioBuffer> {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`Failed to fetch audio: ${response.status}`);
  return context.decodeAudioData(await response.arrayBuffer());
}
