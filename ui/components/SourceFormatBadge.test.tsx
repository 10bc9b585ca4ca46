import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { SourceFormatBadge } from './SourceFormatBadge';

describe('SourceFormatBadge', () => {
  it.each([
    ['/a/b.trm', 'TRM (4ch)', 'bg-emerald-500/20', 'TRM — multi-channel recorder format'],
    ['/a/b.mp3', 'Audio (MP3)', 'bg-blue-500/20', 'Source audio (mp3) — may be converted to MP3 in the pipeline'],
    ['/a/b.m4a', 'Audio (M4A)', 'bg-purple-500/20', 'Source audio (m4a) — may be converted to MP3 in the pipeline'],
    ['/a/b.wav', 'Audio (WAV)', 'bg-cyan-500/20', 'Source audio (wav) — may be converted to MP3 in the pipeline'],
    ['/a/b.aac', 'Audio (AAC)', 'bg-teal-500/20', 'Source audio (aac) — may be converted to MP3 in the pipeline'],
    ['/a/b.flac', 'Audio (FLAC)', 'bg-surface-raised', 'Source audio (flac) — may be converted to MP3 in the pipeline'],
    ['/a/b.xyz', 'XYZ', 'bg-surface-raised', 'Source audio (xyz) — may be converted to MP3 in the pipeline'],
  ])('%s shows %s in %s', (path, text, colour, title) => {
    const { getByTestId } = render(<SourceFormatBadge filepath={path} />);
    const badge = getByTestId('source-format-badge');
    expect(badge).toHaveTextContent(text);
    expect(badge.className.split(' ')).toContain(colour);
    expect(badge).toHaveAttribute('title', title);
  });

  it('renders nothing without a path and leaves the icon out on request', () => {
    expect(render(<SourceFormatBadge filepath="" />).container).toBeEmptyDOMElement();
    const { getByTestId } = render(<SourceFormatBadge filepath="/a.mp3" size="sm" showIcon={false} />);
    expect(getByTestId('source-format-badge').querySelector('svg')).toBeNull();
    expect(getByTestId('source-format-badge').className).toContain('text-[10px]');
  });
});
