// The probe result of a recording as the metadata panel reads and shows it.
// The probe is ffprobe's own JSON, so every field is read defensively.

export interface ProbeStream {
  index?: number;
  codec_name?: string;
  sample_rate?: string;
  channels?: number;
  channel_layout?: string;
}

export interface ProbeFormat {
  format_name?: string;
  duration?: string;
  size?: string;
  bit_rate?: string;
  tags?: Record<string, string>;
}

export interface ProbeResult {
  format: ProbeFormat;
  streams: ProbeStream[];
}

const isObject = (value: unknown): value is Record<string, unknown> => !!value && typeof value === 'object' && !Array.isArray(value);
const text = (value: unknown): string | undefined =>
  typeof value === 'string' ? value : typeof value === 'number' && Number.isFinite(value) ? String(value) : undefined;

/** The parts of a probe result the panel shows; anything else is left out. */
export function readProbeResult(value: unknown): ProbeResult {
  const source = isObject(value) ? value : {};
  const format = isObject(source.format) ? source.format : {};
  const tags = isObject(format.tags)
    ? Object.fromEntries(Object.entries(format.tags).flatMap(([key, tag]) => (text(tag) === undefined ? [] : [[key, text(tag)!]])))
    : undefined;
  const streams = Array.isArray(source.streams) ? source.streams.filter(isObject) : [];
  return {
    format: { format_name: text(format.format_name), duration: text(format.duration), size: text(format.size), bit_rate: text(format.bit_rate), tags },
    streams: streams.map((stream) => ({
      index: typeof stream.index === 'number' ? stream.index : undefined,
      codec_name: text(stream.codec_name),
      sample_rate: text(stream.sample_rate),
      channels: typeof stream.channels === 'number' ? stream.channels : undefined,
      channel_layout: text(stream.channel_layout),
    })),
  };
}

const number = (value: string | undefined): number | null => {
  if (value === undefined || value.trim() === '') return null;
  const parsed = Number(value);
  return Number.isFinite(parsed) ? parsed : null;
};
const pad = (value: number) => String(value).padStart(2, '0');

/** "HH:MM:SS" of whole seconds; "--:--:--" when missing or no number. */
export function formatProbeDuration(duration: string | undefined): string {
  const seconds = number(duration);
  if (seconds === null) return '--:--:--';
  const whole = Math.floor(seconds);
  return `${pad(Math.floor(whole / 3600))}:${pad(Math.floor(whole / 60) % 60)}:${pad(whole % 60)}`;
}

/** "512 B", "1.50 KB", "3.25 MB", "1.00 GB" in multiples of 1024; "--" when missing. */
export function formatProbeSize(size: string | undefined): string {
  const bytes = number(size);
  if (bytes === null) return '--';
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 ** 2) return `${(bytes / 1024).toFixed(2)} KB`;
  if (bytes < 1024 ** 3) return `${(bytes / 1024 ** 2).toFixed(2)} MB`;
  return `${(bytes / 1024 ** 3).toFixed(2)} GB`;
}

/** "128 kbps", or "--". */
export function formatProbeBitrate(bitRate: string | undefined): string {
  const bits = number(bitRate);
  return bits === null ? '--' : `${(bits / 1000).toFixed(0)} kbps`;
}

/** "44.1 kHz", or "--". */
export function formatProbeSampleRate(sampleRate: string | undefined): string {
  const rate = number(sampleRate);
  return rate === null ? '--' : `${rate / 1000} kHz`;
}
