import { FileAudio, Music } from 'lucide-react';
import { getAudioFileTypeInfo } from '../transcript';

const AUDIO_EXTENSIONS = ['mp3', 'm4a', 'wav', 'aac', 'flac', 'ogg', 'webm'];

const COLOURS: Record<string, string> = {
  trm: 'bg-emerald-500/20 text-emerald-300 border-emerald-500/30',
  mp3: 'bg-blue-500/20 text-blue-300 border-blue-500/30',
  m4a: 'bg-purple-500/20 text-purple-300 border-purple-500/30',
  wav: 'bg-cyan-500/20 text-cyan-300 border-cyan-500/30',
  aac: 'bg-teal-500/20 text-teal-300 border-teal-500/30',
};
const GREY = 'bg-surface-raised text-ink-muted border-line';

const SIZES = {
  sm: { box: 'text-[10px] px-1.5 py-0.5 gap-1', icon: 10 },
  md: { box: 'text-xs px-2 py-0.5 gap-1.5', icon: 12 },
  lg: { box: 'text-sm px-2.5 py-1 gap-2', icon: 14 },
} as const;

export function sourceFormatLabel(filepath: string): string {
  const info = getAudioFileTypeInfo(filepath);
  if (info.isTRM) return info.isMultiChannel ? 'TRM (4ch)' : 'TRM';
  if (AUDIO_EXTENSIONS.includes(info.extension)) return info.extension === 'mp3' ? 'Audio (MP3)' : `Audio (${info.extension.toUpperCase()})`;
  return info.extension ? info.extension.toUpperCase() : 'Audio';
}

export function SourceFormatBadge({
  filepath,
  size = 'md',
  showIcon = true,
}: {
  filepath?: string | null;
  size?: keyof typeof SIZES;
  showIcon?: boolean;
}) {
  if (!filepath) return null;
  const info = getAudioFileTypeInfo(filepath);
  const colour = info.isTRM ? COLOURS.trm : (COLOURS[info.extension] ?? GREY);
  const { box, icon } = SIZES[size];
  const Icon = info.isTRM ? FileAudio : Music;
  const title = info.isTRM
    ? 'TRM — multi-channel recorder format'
    : `Source audio (${info.extension || 'unknown'}) — may be converted to MP3 in the pipeline`;
  return (
    <span data-testid="source-format-badge" title={title} className={`inline-flex items-center whitespace-nowrap rounded-md border font-medium ${colour} ${box}`}>
      {showIcon && <Icon size={icon} aria-hidden="true" />}
      <span>{sourceFormatLabel(filepath)}</span>
    </span>
  );
}
