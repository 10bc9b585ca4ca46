// What the two Web Audio players share: a player channel, its gain, and the
// media element that streams a file into the audio graph. Streamed, never
// decoded whole: decoded samples of an hour of four channels at 44.1 kHz
// come to about 2.5 GB, and a 3-hour hearing does not decode at all.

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
 * A media element that streams `url` for the audio graph: it asks for the
 * file server's CORS answer, without which the graph would hear silence, and
 * buffers ahead of the position only.
 */
export function streamingElement(url: string): HTMLAudioElement {
  const element = new Audio();
  element.crossOrigin = 'anonymous';
  element.preload = 'auto';
  element.src = url;
  return element;
}

/** Stops an element's streaming for good: paused, its source dropped, its buffers let go. */
export function releaseElement(element: HTMLMediaElement): void {
  element.pause();
  element.removeAttribute('src');
  element.load();
}

/** The web view's reason a media element failed, or a plain one when it gives none. */
export function mediaErrorText(element: HTMLMediaElement): string {
  const error = element.error;
  if (!error) return 'the audio could not be loaded';
  return error.message ? `${error.message} (code ${error.code})` : `media error code ${error.code}`;
}
