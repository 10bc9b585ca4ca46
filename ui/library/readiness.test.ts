import { describe, expect, it } from 'vitest';
import type { Transcript } from '../core/commandTypes';
import { FRESH_MARKS, mixPeakAnswer, type ReadinessInput, readinessOf, readinessPercent, readinessStep, type ReadinessStep } from './readiness';

describe('readiness', () => {
  const peaks = { bins: 2, duration: 1, min: [-1, -1], max: [1, 1] };
  const trmFiles = JSON.stringify({ channelPaths: ['/s/trm_split/a/1.mp3', '/s/trm_split/a/2.mp3', '/s/trm_split/a/3.mp3', '/s/trm_split/a/4.mp3'] });
  const record = (fields: Partial<Transcript>) =>
    ({ id: 't', filename: 'a.mp3', status: 'COMPLETED', fullText: 'hi', rawJson: null, renderedText: null, channelFiles: null, channelPeaksJson: null, fileUrl: null, sourceFilePath: null, ...fields }) as Transcript;

  it.each([
    ['text and peaks', {}, peaks, { ready: true, allowOpenDespiteError: false, hasChannelData: true, isTRM: false }],
    ['no peaks', {}, null, { ready: false, hasWaveformPeaks: false }],
    ['empty peaks', {}, { ...peaks, min: [] }, { ready: false, hasWaveformPeaks: false }],
    ['no text', { fullText: '' }, peaks, { ready: false, hasText: false }],
    ['an error with text opens despite it', { status: 'error' }, peaks, { ready: false, allowOpenDespiteError: true }],
    ['an error without text waits', { status: 'ERROR', fullText: null }, peaks, { ready: false, allowOpenDespiteError: false }],
    ['a TRM with three peak channels for four paths', { channelFiles: trmFiles, channelPeaksJson: '{"0":1,"1":1,"2":1}' }, peaks, { isTRM: true, hasChannelData: false, ready: false }],
    ['a TRM with all four', { channelFiles: trmFiles, channelPeaksJson: '{"0":1,"1":1,"2":1,"3":1}' }, peaks, { isTRM: true, hasChannelData: true, ready: true }],
    ['a TRM with unreadable peaks', { filename: 'x.trm', channelFiles: trmFiles, channelPeaksJson: '{' }, peaks, { hasChannelData: false }],
    ['a TRM whose peaks are a list, not keyed by channel', { channelFiles: trmFiles, channelPeaksJson: '[1,1,1,1]' }, peaks, { isTRM: true, hasChannelData: false }],
    ['a TRM with a malformed channel entry still counts its key', { channelFiles: trmFiles, channelPeaksJson: '{"0":1,"1":null,"2":"x","3":{}}' }, peaks, { hasChannelData: true }],
  ])('%s', (_, fields, cached, expected) => {
    expect(readinessOf(record(fields), cached)).toMatchObject(expected);
  });

  it('rates the checklist, counting the channel data only for a TRM', () => {
    expect(readinessPercent(readinessOf(record({}), null))).toBe(50);
    expect(readinessPercent(readinessOf(record({ channelFiles: trmFiles }), peaks))).toBe(67);
  });
});

describe('one check of the readiness dialog', () => {
  const peaks = { bins: 2, duration: 1, min: [-1, -1], max: [1, 1] };
  const paths = ['/s/trm_split/a/1.mp3', '/s/trm_split/a/2.mp3', '/s/trm_split/a/3.mp3', '/s/trm_split/a/4.mp3'];
  const record = (fields: Partial<Transcript>) =>
    ({ id: 't1', filename: 'Plea.mp3', status: 'AUDIO_ONLY', fullText: 'all rise', rawJson: null, renderedText: null, fileUrl: '/rec/Plea.mp3',
      sourceFilePath: null, channelFiles: null, channelPeaksJson: null, stepResults: null, ...fields }) as Transcript;
  const trm = record({ filename: 'Day 1.trm', fileUrl: '/rec/Day 1.trm', channelFiles: JSON.stringify({ channelPaths: paths }), channelPeaksJson: '{"0":{},"1":{},"2":{}}' });
  const asked = { ...FRESH_MARKS, mixRequested: true, signature: readinessStep({ record: record({}), peaks: null, elapsedMs: 0, marks: FRESH_MARKS, time: 'T', opening: true }).marks.signature };
  const mix = { kind: 'mix', transcriptId: 't1', filePath: '/rec/Plea.mp3', line: '[T] Requesting waveform peak computation…' };

  type Expected = Partial<Pick<ReadinessStep, 'openingLine' | 'hint' | 'statusLine' | 'warnings'>> & { requests?: unknown[]; ready?: boolean; marks?: Partial<ReadinessStep['marks']> };
  const cases: Array<[string, Omit<ReadinessInput, 'time'>, Expected]> = [
    ['a ready record opens with nothing said or asked', { record: record({}), peaks, elapsedMs: 0, marks: FRESH_MARKS, opening: true },
      { ready: true, openingLine: null, requests: [] }],
    ['an error with text opens at once', { record: record({ status: 'ERROR' }), peaks: null, elapsedMs: 0, marks: FRESH_MARKS, opening: true },
      { openingLine: null, requests: [] }],
    ['an error without text opens at once too, on its error', { record: record({ status: 'ERROR', fullText: null }), peaks: null, elapsedMs: 0, marks: FRESH_MARKS, opening: true },
      { openingLine: null, requests: [] }],
    ['opening without peaks says what it waits for and asks for the mix peaks',
      { record: record({}), peaks: null, elapsedMs: 0, marks: FRESH_MARKS, opening: true },
      { openingLine: '[T] “Plea.mp3”: waiting for text and waveform…', requests: [mix], statusLine: null, hint: null, marks: { mixRequested: true } }],
    ['no text: nothing is asked yet', { record: record({ fullText: null }), peaks: null, elapsedMs: 0, marks: FRESH_MARKS, opening: true },
      { requests: [], marks: { mixRequested: false } }],
    ['no playable path: nothing is asked', { record: record({ fileUrl: '/rec/Plea.avi' }), peaks: null, elapsedMs: 0, marks: FRESH_MARKS, opening: true },
      { requests: [], marks: { mixRequested: false } }],
    ['a four-channel record asks for its channel peaks once', { record: trm, peaks, elapsedMs: 0, marks: FRESH_MARKS, opening: true },
      { openingLine: '[T] “Day 1.trm”: waiting for text, waveform, and TRM per-channel data…',
        requests: [{ kind: 'channels', transcriptId: 't1', channelPaths: paths, line: '[T] Computing per-channel TRM waveform peaks (4 paths)…' }],
        marks: { channelsRequested: true, mixRequested: false } }],
    ['a .trm without channel files yet asks nothing and warns of nothing',
      { record: record({ filename: 'Day 1.trm', fileUrl: '/rec/Day 1.trm', channelFiles: null }), peaks, elapsedMs: 0, marks: FRESH_MARKS, opening: true },
      { requests: [], warnings: [], marks: { channelsRequested: false } }],
    ['unreadable channel files of a .trm are only warned about',
      { record: record({ filename: 'Day 1.trm', fileUrl: '/rec/Day 1.trm', channelFiles: '{' }), peaks, elapsedMs: 0, marks: FRESH_MARKS, opening: true },
      { requests: [], warnings: ['[TranscriptsList] computeAndSaveAllChannelPeaks scheduling failed'], marks: { channelsRequested: false } }],
    ['a poll with nothing new asks nothing and says nothing', { record: record({}), peaks: null, elapsedMs: 2500, marks: asked },
      { requests: [], statusLine: null, hint: null, openingLine: null }],
    ['a poll after a change says what it sees', { record: record({ status: 'whisperx-transcription' }), peaks: null, elapsedMs: 5000, marks: asked },
      { requests: [], statusLine: '[T] transcript text ready · waveform peaks pending · job status: whisperx-transcription' }],
    ['a four-channel poll names the channel data', { record: { ...trm, status: 'ERROR' }, peaks, elapsedMs: 5000, marks: { ...asked, channelsRequested: true } },
      { ready: false, statusLine: '[T] transcript text ready · waveform peaks ready · TRM channel peaks / split paths pending · job status: ERROR' }],
    ['at 60 s exactly there is no hint yet', { record: record({}), peaks: null, elapsedMs: 60_000, marks: asked }, { hint: null }],
    ['after 60 s the hint says what may be unavailable, once', { record: record({}), peaks: null, elapsedMs: 60_001, marks: asked },
      { hint: 'Waveform peaks may be unavailable for this file format.', marks: { hintShown: true } }],
    ['a hint already shown is not shown again', { record: record({}), peaks: null, elapsedMs: 90_000, marks: { ...asked, hintShown: true } }, { hint: null }],
    ['a four-channel record missing both names both', { record: trm, peaks: null, elapsedMs: 61_000, marks: { ...asked, channelsRequested: true } },
      { hint: 'Waveform peaks may be unavailable for this file format. Per-channel TRM peaks may be unavailable for this file format.' }],
    ['without text after 60 s there is nothing to hint at', { record: record({ fullText: null }), peaks: null, elapsedMs: 61_000, marks: FRESH_MARKS },
      { hint: null, marks: { hintShown: false } }],
  ];

  it.each(cases)('%s', (_, input, expected) => {
    const step = readinessStep({ ...input, time: 'T' });
    const { ready, marks, ...rest } = expected;
    expect(step).toMatchObject(rest);
    if (ready !== undefined) expect(step.readiness.ready).toBe(ready);
    if (marks) expect(step.marks).toMatchObject(marks);
  });
});

describe('the answer to a mix-peak request', () => {
  it.each([
    ['already cached', { scheduled: false, alreadyHasPeaks: true, bins: 1500 }, '[T] Waveform peaks already cached (1500 bins).', false],
    ['cached without a count', { scheduled: false, alreadyHasPeaks: true }, '[T] Waveform peaks already cached (? bins).', false],
    ['scheduled', { scheduled: true, alreadyHasPeaks: false }, null, false],
    ['any other failure is asked again', { scheduled: false, alreadyHasPeaks: false, error: 'ffmpeg crashed' },
      '[T] Mix waveform peaks: ffmpeg crashed — open proofreader anyway or fix channel audio paths.', true],
    ['no readable audio is not', { scheduled: false, alreadyHasPeaks: false, error: 'No readable audio file on disk for waveform peaks' },
      '[T] Mix waveform peaks: No readable audio file on disk for waveform peaks — open proofreader anyway or fix channel audio paths.', false],
    ['nor AVI video, in any case', { scheduled: false, alreadyHasPeaks: false, error: 'avi VIDEO files are NOT supported' }, expect.any(String), false],
    ['no error text', { scheduled: false, alreadyHasPeaks: false }, '[T] Mix waveform peaks: unknown — open proofreader anyway or fix channel audio paths.', true],
  ])('%s', (_, reply, line, askAgain) => {
    expect(mixPeakAnswer(reply, 'T')).toEqual({ line, askAgain });
  });

  it('keeps the first 200 characters of a long error', () => {
    const { line } = mixPeakAnswer({ scheduled: false, alreadyHasPeaks: false, error: 'x'.repeat(300) }, 'T');
    expect(line).toBe(`[T] Mix waveform peaks: ${'x'.repeat(200)} — open proofreader anyway or fix channel audio paths.`);
  });
});
