// The built-in sample transcript: a five-second, four-channel demonstration
// record that the editor opens without the database, with synthesised peaks.

import type { Transcript, WaveformPeaksDto } from '../core/commandTypes';

export const BROWSER_SAMPLE_ID = '__kiv_browser_sample__';
const SAMPLE_FILE = 'proofreader-sample.mp3';
const SAMPLE_DURATION = 5;
const SAMPLE_BINS = 1500;

export const isBrowserSampleId = (id: string) => id === BROWSER_SAMPLE_ID;

export function browserSampleAudioUrl(): string {
  if (typeof window === 'undefined' || !window.location?.origin) return `/${SAMPLE_FILE}`;
  return new URL(SAMPLE_FILE, `${window.location.origin}/`).toString();
}

export function synthesizeSamplePeaks(channel: number) {
  const min: number[] = [];
  const max: number[] = [];
  for (let i = 0; i < SAMPLE_BINS; i++) {
    const t = (i / (SAMPLE_BINS - 1)) * SAMPLE_DURATION;
    const phase = 1.7 * channel;
    const v = 0.35 * Math.sin(2.4 * t + phase) + 0.22 * Math.sin(9 * t + 2 * phase) + 0.04 * (channel + 1);
    const f = Math.min(1, Math.max(0.02, Math.abs(v) + 0.06));
    min.push(-f);
    max.push(f);
  }
  return { min, max, duration: SAMPLE_DURATION };
}

export function createBrowserSampleMixPeaks(): WaveformPeaksDto {
  const channels = [0, 1, 2, 3].map(synthesizeSamplePeaks);
  const min: number[] = [];
  const max: number[] = [];
  for (let i = 0; i < SAMPLE_BINS; i++) {
    min.push(Math.min(0, ...channels.map((c) => c.min[i])));
    max.push(Math.max(0, ...channels.map((c) => c.max[i])));
  }
  return { bins: SAMPLE_BINS, duration: SAMPLE_DURATION, min, max };
}

const SAMPLE_WORDS = [
  { word: 'Browser', start: 0.1, end: 0.55, channel: 0 },
  { word: 'sample', start: 0.6, end: 1.05, channel: 0 },
  { word: 'four', start: 1.2, end: 1.5, channel: 1 },
  { word: 'channels', start: 1.55, end: 2.1, channel: 1 },
  { word: 'waveforms', start: 2.2, end: 2.85, channel: 2 },
  { word: 'overlay', start: 2.9, end: 3.5, channel: 3 },
];

export function createBrowserSampleTranscript(): Transcript {
  const url = browserSampleAudioUrl();
  const now = new Date().toISOString();
  const labels = ['Alice', 'Bob', 'Casey', 'Dana'];
  const empty = Object.fromEntries(
    ['errorMessage', 'replicateId', 'renderedText', 'formattedText', 'llmText', 'llmScrubbed', 'convStartedAt', 'llmStartedAt',
      'caseMetadata', 'matchPercent', 'compareText', 'stepResults', 'audioAnalysis', 'activityAnalysis', 'paragraphsJson',
      'caseTitle', 'scheduledStartAt', 'reviewerStatus', 'progressPercent', 'notesJson', 'selectionHistoryJson',
      'checkpointsJson', 'chunkProgress', 'channelVolumeData', 'overtalkRegions', 'usageEvents', 'totalAiCostUsd',
      'totalInputTokens', 'totalOutputTokens', 'lastAiUsageAt', 'timingEventsJson', 'totalAsrCostUsd', 'totalLlmCostUsd',
      'costByStageJson'].map((key) => [key, null]),
  );
  return {
    ...(empty as object),
    id: BROWSER_SAMPLE_ID,
    filename: SAMPLE_FILE,
    status: 'COMPLETED',
    createdAt: now,
    completedAt: now,
    duration: SAMPLE_DURATION,
    fullText: SAMPLE_WORDS.map((w) => w.word).join(' '),
    rawJson: JSON.stringify(SAMPLE_WORDS),
    fileUrl: url,
    sourceFilePath: url,
    wordCountInitial: 6,
    wordCountFinal: 6,
    channelFiles: JSON.stringify({ channelPaths: [url, url, url, url] }),
    channelConfig: JSON.stringify(labels.map((label, index) => ({ index, label, path: url, enabled: true, volume: 1 }))),
    channelPeaksJson: JSON.stringify(Object.fromEntries([0, 1, 2, 3].map((c) => [String(c), synthesizeSamplePeaks(c)]))),
  } as Transcript;
}
