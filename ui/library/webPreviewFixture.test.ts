import { describe, expect, it } from 'vitest';
import type { Transcript } from '../core/commandTypes';
import { buildWebPreviewFixture, webPreviewFixtureFileName, webPreviewFixtureJson } from './webPreviewFixture';

describe('the web preview fixture', () => {
  const transcript = { id: 't1', filename: 'a.trm', status: 'COMPLETED', createdAt: '2026-01-02 09:00:00' } as Transcript;

  it('carries schema 1, the UTC export time and empty audio data when there is none', () => {
    const fixture = buildWebPreviewFixture(transcript, undefined, null, new Date(Date.UTC(2026, 0, 2, 9, 30, 0, 5)));
    expect(fixture).toEqual({ schemaVersion: 1, exportedAt: '2026-01-02T09:30:00.005Z', transcript, waveformPeaks: null, audioChunks: [] });
    expect(webPreviewFixtureJson(fixture)).toBe(JSON.stringify(fixture, null, 2));
    expect(webPreviewFixtureFileName('t1')).toBe('kiv-web-preview-t1.json');
  });
});
