import type { AudioChunkRow, Transcript, WaveformPeaksDto } from '../core/commandTypes';

/** A transcript with its audio data, as the library's developer export writes it for the web preview. */
export interface WebPreviewFixture {
  schemaVersion: 1;
  /** ISO 8601 in UTC. */
  exportedAt: string;
  transcript: Transcript;
  waveformPeaks: WaveformPeaksDto | null;
  audioChunks: AudioChunkRow[];
}

export function buildWebPreviewFixture(
  transcript: Transcript,
  waveformPeaks: WaveformPeaksDto | null | undefined,
  audioChunks: AudioChunkRow[] | null | undefined,
  now: Date = new Date(),
): WebPreviewFixture {
  return {
    schemaVersion: 1,
    exportedAt: now.toISOString(),
    transcript,
    waveformPeaks: waveformPeaks ?? null,
    audioChunks: audioChunks ?? [],
  };
}

/** The fixture as the downloaded file holds it. */
export function webPreviewFixtureJson(fixture: WebPreviewFixture): string {
  return JSON.stringify(fixture, null, 2);
}

export function webPreviewFixtureFileName(transcriptId: string): string {
  return `kiv-web-preview-${transcriptId}.json`;
}
