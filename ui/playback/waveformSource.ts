import type { Transcript } from '../core/commandTypes';

const WAVEFORM_EXTENSIONS = ['.mp3', '.m4a', '.wav', '.aac', '.flac', '.ogg', '.opus'];

const stripFileScheme = (path: string) => (path.startsWith('file://') ? path.slice('file://'.length) : path);

/** The first audio path whose waveform can be drawn (never video such as avi/divx), or null. */
export function pickWaveformSourcePath(record: Partial<Transcript> | null | undefined): string | null {
  if (!record) return null;
  const candidates: unknown[] = [];
  if (typeof record.channelFiles === 'string' && record.channelFiles !== '') {
    try {
      const files = JSON.parse(record.channelFiles) as Record<string, unknown> | null;
      if (files && typeof files === 'object') {
        candidates.push(files.allMixPath, files.all_mix_path, files.all);
        for (const key of ['channelPaths', 'channel_paths', 'channels']) {
          const list = files[key];
          if (Array.isArray(list)) candidates.push(...list);
        }
      }
    } catch {
      // Unreadable channel files: fall back to the record's own paths.
    }
  }
  candidates.push(record.fileUrl, record.sourceFilePath);
  for (const candidate of candidates) {
    if (typeof candidate !== 'string' || candidate === '') continue;
    const path = stripFileScheme(candidate);
    const lower = path.toLowerCase();
    if (WAVEFORM_EXTENSIONS.some((ext) => lower.endsWith(ext))) return path;
  }
  return null;
}
