import { describe, expect, it } from 'vitest';
import { createBrowserSampleMixPeaks, createBrowserSampleTranscript, synthesizeSamplePeaks } from './browserSample';

describe('the built-in sample', () => {
  it('is a completed four-channel record with six words and full peaks', () => {
    const sample = createBrowserSampleTranscript();
    expect(sample).toMatchObject({ id: '__kiv_browser_sample__', status: 'COMPLETED', wordCountFinal: 6, duration: 5 });
    expect(sample.fullText).toBe('Browser sample four channels waveforms overlay');
    expect(Object.keys(JSON.parse(sample.channelPeaksJson ?? '{}'))).toEqual(['0', '1', '2', '3']);
    expect(JSON.parse(sample.channelConfig ?? '[]').map((c: { label: string }) => c.label)).toEqual(['Alice', 'Bob', 'Casey', 'Dana']);
  });

  it('draws each channel between 0.02 and 1 and the mix as their envelope', () => {
    const channel = synthesizeSamplePeaks(2);
    expect(channel.max).toHaveLength(1500);
    expect(channel.max.every((f: number) => f >= 0.02 && f <= 1)).toBe(true);
    expect(channel.min[10]).toBe(-channel.max[10]);
    const mix = createBrowserSampleMixPeaks();
    expect(mix.bins).toBe(1500);
    expect(mix.max[700]).toBe(Math.max(...[0, 1, 2, 3].map((c) => synthesizeSamplePeaks(c).max[700])));
  });
});
