import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeNative } from '../testing';
import { applyChannelBoosts, importAudioWithSubtitles, importFailedText, startTranscription, TRANSCRIPTION_UNAVAILABLE } from './importFlow';

const calls = (name: string) => fakeNative.callsOf(name);

beforeEach(() => {
  fakeNative.handle({ process_audio_files: 'T1', update_transcript_data: null, update_transcript_word_counts: null, update_transcript_status: null, update_transcript_error: null });
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  // waitForPaint: frames and a timer, immediate here.
  vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => setTimeout(() => cb(0), 0));
});

describe('importAudioWithSubtitles', () => {
  it.each([
    ['/m/Day 1.SRT', '1\n00:00:01,000 --> 00:00:02,000\nAll rise.\n\n2\n00:00:03,000 --> 00:00:04,000\nBe seated\nplease\n'],
    ['/m/Day 1.vtt', 'WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nAll rise.\n\n00:00:03.000 --> 00:00:04.000\nBe seated\nplease\n'],
  ])('makes a completed transcript from %s', async (subtitlePath, text) => {
    fakeNative.handle({ read_text_file: text });
    await expect(importAudioWithSubtitles('/m/Day 1.mp3', subtitlePath)).resolves.toBe('T1');
    expect(calls('process_audio_files')).toEqual([{ request: { files: ['/m/Day 1.mp3'], metadata: { knownSpeakers: [] } } }]);
    const [data] = calls('update_transcript_data') as Array<Record<string, string>>;
    expect(data.fullText).toBe('All rise. Be seated please');
    expect(data.renderedText).toBe(data.fullText);
    expect(JSON.parse(data.rawJson).map((w: { word: string; start: number; end: number }) => [w.word, w.start, w.end])).toEqual([
      ['All', 1, 1.5], ['rise.', 1.5, 2], ['Be', 3, 3 + 1 / 3], ['seated', 3 + 1 / 3, 3 + 2 / 3], ['please', 3 + 2 / 3, 4],
    ]);
    expect(calls('update_transcript_word_counts')).toEqual([{ id: 'T1', initial: 5, finalCount: 5 }]);
    expect(calls('update_transcript_status')).toEqual([{ id: 'T1', status: 'COMPLETED' }]);
  });

  it('rejects with the read error and leaves the record as imported', async () => {
    fakeNative.fail('read_text_file', 'Failed to read file: No such file or directory (os error 2)');
    await expect(importAudioWithSubtitles('/m/a.mp3', '/m/a.srt')).rejects.toBe('Failed to read file: No such file or directory (os error 2)');
    expect(calls('update_transcript_status')).toEqual([]);
  });

  it('stores a subtitle file without cues as an empty completed transcript', async () => {
    fakeNative.handle({ read_text_file: 'not subtitles' });
    await importAudioWithSubtitles('/m/a.mp3', '/m/a.srt');
    expect(calls('update_transcript_word_counts')).toEqual([{ id: 'T1', initial: 0, finalCount: 0 }]);
    expect(calls('update_transcript_status')).toEqual([{ id: 'T1', status: 'COMPLETED' }]);
  });
});

describe('applyChannelBoosts', () => {
  it('remixes only the first path, and only when a factor is not 1', async () => {
    fakeNative.handle({ remix_with_channel_boosts: '/tmp/remix.wav' });
    expect(await applyChannelBoosts(['/a.trm', '/b.trm'], [1, 1, 1, 1])).toEqual(['/a.trm', '/b.trm']);
    expect(await applyChannelBoosts(['/a.trm', '/b.trm'], [1.5, 1, 1, 1])).toEqual(['/tmp/remix.wav', '/b.trm']);
    expect(calls('remix_with_channel_boosts')).toEqual([{ filePath: '/a.trm', boosts: [1.5, 1, 1, 1] }]);
  });

  it('keeps the chosen files when the remix fails', async () => {
    const failed = vi.fn();
    expect(await applyChannelBoosts(['/a.trm'], [2, 1, 1, 1], failed)).toEqual(['/a.trm']);
    expect(failed).toHaveBeenCalledOnce();
  });
});

describe('startTranscription', () => {
  it('without a recipe runner leaves the record listen-only and says so', async () => {
    const unavailable = vi.fn();
    await startTranscription('T1', [], unavailable, null);
    expect(unavailable).toHaveBeenCalledWith(TRANSCRIPTION_UNAVAILABLE);
    expect(calls('update_transcript_status')).toEqual([]);
  });

  it.each([
    ['the default recipe without settings', null, 'default-transcription'],
    ['the chosen default recipe', { defaultRecipeId: 'saved:abc' }, 'saved:abc'],
  ])('runs %s after marking the record PROCESSING', async (_, settings, recipe) => {
    fakeNative.handle({ get_user_settings: settings });
    const runner = vi.fn(async () => {});
    await startTranscription('T1', [], vi.fn(), runner);
    expect(calls('update_transcript_status')).toEqual([{ id: 'T1', status: 'PROCESSING' }]);
    expect(runner).toHaveBeenCalledWith(recipe, [], 'T1');
  });

  it('records a failed settings read on the transcript instead of leaving it PROCESSING', async () => {
    fakeNative.fail('get_user_settings', 'database is locked');
    const runner = vi.fn(async () => {});
    await startTranscription('T1', [], vi.fn(), runner);
    expect(runner).not.toHaveBeenCalled();
    expect(calls('update_transcript_status')).toEqual([{ id: 'T1', status: 'PROCESSING' }, { id: 'T1', status: 'ERROR' }]);
    expect(calls('update_transcript_error')[0]).toMatchObject({ id: 'T1', errorMessage: expect.stringContaining('database is locked') });
  });
});

describe('importFailedText', () => {
  it.each([
    ['Failed to copy source audio into library: Permission denied (os error 13)', 'Import failed: Failed to copy source audio into library: Permission denied (os error 13)'],
    [new Error('Bridge refused "process_audio_files": HTTP 403'), 'Import failed: Bridge refused "process_audio_files": HTTP 403'],
  ])('names the failure %j', (reason, text) => {
    expect(importFailedText(reason)).toBe(text);
  });
});
