import type { Transcript } from '../core/commandTypes';
import { channelFilesPathCandidates, readChannelFiles } from '../core/records';

const WAVEFORM_EXTENSIONS = ['.mp3', '.m4a', '.wav', '.aac', '.flac', '.ogg', '.opus'];

const stripFileScheme = (path: string) => (path.startsWith('file://') ? path.slice('file://'.length) : path);

/** The first audio path whose waveform can be drawn (never video such as avi/divx), or null. */
export function pickWaveformSourcePath(record: Partial<Transcript> | null | undefined): string | null {
  if (!record) return null;
  // Unreadable channel files add nothing; the record's own paths still count.
  const files = readChannelFiles(record.channelFiles);
  const candidates: unknown[] = [...(files ? channelFilesPathCandidates(files) : []), record.fileUrl, record.sourceFilePath];
  for (const candidate of candidates) {
    if (typeof candidate !== 'string' || candidate === '') continue;
    const path = stripFileScheme(candidate);
    const lower = path.toLowerCase();
    if (WAVEFORM_EXTENSIONS.some((ext) => lower.endsWith(ext))) return path;
  }
  return null;
}
