import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { fakeNative } from '../testing';
import { NO_DATA_FILE, openAudioWithDataFile, restorablePeaks } from './openAudioWithDataFile';

const FATAL = ['process_audio_files', 'update_transcript_data', 'update_transcript_word_counts', 'update_transcript_status', 'update_transcript_paragraphs'];
const IGNORED = [
  'update_transcript_review_metadata',
  'update_transcript_step_results',
  'update_transcript_channel_files',
  'update_transcript_activity_analysis',
  'save_audio_chunks',
  'save_waveform_peaks',
  'update_transcript_channel_peaks',
];

const chunk = { channelIndex: 0, chunkIndex: 0, filePath: '/rec/c0.mp3', globalStartSec: 0, globalEndSec: 9, durationSec: 9, sourceFile: null };
const fullDocument = {
  version: 2,
  audioPath: '/elsewhere/ignored.trm',
  duration: 3600,
  words: [{ word: 'Good', start: 0, end: 0.4 }, { start: 0.5 }, { word: 'morning', start: 0.6, end: 1 }],
  paragraphs: [{ speaker: 'A', start: 0, end: 1 }],
  status: 'HUMAN_EDITING',
  scheduledStartAt: '2026-03-01T09:30:00+00:00',
  selectionHistory: [{ at: 1 }],
  checkpoints: [],
  reviewerStatus: 'IN_REVIEW',
  progressPercent: 40,
  stepResults: [{ stepId: 's' }],
  channelFiles: { channelPaths: ['/rec/c0.mp3'] },
  activityAnalysis: { ch0: 'active' },
  audioChunks: [chunk],
  waveformPeaks: { bins: 2, duration: 12.5, min: [-1, -0.5], max: [1, 0.5] },
  channelPeaks: { '0': { bins: 1, duration: 1, min: [0], max: [0] } },
};

function answerAll(document: unknown) {
  fakeNative.handle({ read_kiv_data_file: JSON.stringify(document), process_audio_files: 'T1' });
  for (const command of [...FATAL.slice(1), ...IGNORED]) fakeNative.handle({ [command]: null });
}

const order = () => fakeNative.calls.map((c) => c.command).filter((command) => command !== 'read_kiv_data_file');

beforeEach(() => answerAll(fullDocument));
afterEach(() => fakeNative.reset());

describe('openAudioWithDataFile', () => {
  it('imports the chosen audio, writes the four fatal steps, then the rest in order', async () => {
    await expect(openAudioWithDataFile('/rec/hearing.trm')).resolves.toBe('T1');
    expect(order()).toEqual([...FATAL, ...IGNORED]);
    expect(fakeNative.callsOf('process_audio_files')).toEqual([{ request: { files: ['/rec/hearing.trm'], metadata: { knownSpeakers: [] } } }]);
    expect(fakeNative.callsOf('update_transcript_data')).toEqual([
      { id: 'T1', fullText: 'Good  morning', rawJson: JSON.stringify(fullDocument.words), renderedText: 'Good  morning' },
    ]);
    expect(fakeNative.callsOf('update_transcript_word_counts')).toEqual([{ id: 'T1', initial: 3, finalCount: 3 }]);
    expect(fakeNative.callsOf('update_transcript_status')).toEqual([{ id: 'T1', status: 'HUMAN_EDITING' }]);
    expect(fakeNative.callsOf('update_transcript_review_metadata')).toEqual([
      { id: 'T1', scheduledStartAt: '2026-03-01T09:30:00+00:00', selectionHistoryJson: '[{"at":1}]', checkpointsJson: null, reviewerStatus: 'IN_REVIEW', progressPercent: 40 },
    ]);
    expect(fakeNative.callsOf('save_audio_chunks')).toEqual([{ transcriptId: 'T1', chunks: [chunk] }]);
    // The peaks' own duration, not the audio's length at the top of the document.
    expect(fakeNative.callsOf('save_waveform_peaks')).toEqual([
      { transcriptId: 'T1', bins: 2, duration: 12.5, peaksMin: '[-1,-0.5]', peaksMax: '[1,0.5]' },
    ]);
  });

  it('writes only what a bare document holds: status COMPLETED, no paragraphs, no optional data', async () => {
    answerAll({});
    await expect(openAudioWithDataFile('/rec/a.mp3')).resolves.toBe('T1');
    expect(order()).toEqual([...FATAL.slice(0, 4), 'update_transcript_review_metadata']);
    expect(fakeNative.callsOf('update_transcript_data')).toEqual([{ id: 'T1', fullText: '', rawJson: '[]', renderedText: '' }]);
    expect(fakeNative.callsOf('update_transcript_word_counts')).toEqual([{ id: 'T1', initial: 0, finalCount: 0 }]);
    expect(fakeNative.callsOf('update_transcript_status')).toEqual([{ id: 'T1', status: 'COMPLETED' }]);
  });

  it.each(FATAL)('rejects when %s fails and writes nothing after it', async (command) => {
    fakeNative.fail(command, `${command} broke`);
    await expect(openAudioWithDataFile('/rec/a.mp3')).rejects.toBe(`${command} broke`);
    expect(order()).toEqual(FATAL.slice(0, FATAL.indexOf(command) + 1));
  });

  it.each(IGNORED)('goes on past a failed %s', async (command) => {
    fakeNative.fail(command, 'ignored');
    await expect(openAudioWithDataFile('/rec/a.mp3')).resolves.toBe('T1');
    expect(order()).toEqual([...FATAL, ...IGNORED]);
  });

  it.each([
    ['no data file', null],
    ['an empty one', ''],
  ])('rejects with its text for %s', async (_, answer) => {
    fakeNative.handle({ read_kiv_data_file: answer });
    await expect(openAudioWithDataFile('/rec/a.mp3')).rejects.toThrow(NO_DATA_FILE);
    expect(order()).toEqual([]);
  });

  it('rejects a document that is not JSON before importing', async () => {
    fakeNative.handle({ read_kiv_data_file: '{not json' });
    await expect(openAudioWithDataFile('/rec/a.mp3')).rejects.toThrow(SyntaxError);
    expect(order()).toEqual([]);
  });
});

describe('restorablePeaks', () => {
  it.each([
    ['matching lists', { bins: 2, duration: 5, min: [0, 1], max: [1, 2] }, { bins: 2, duration: 5, min: [0, 1], max: [1, 2] }],
    ['no bins or duration', { min: [0, 1], max: [1, 2] }, { bins: 2, duration: 0, min: [0, 1], max: [1, 2] }],
    ['lengths that differ', { bins: 2, duration: 5, min: [0, 1], max: [1] }, null],
    ['an empty min', { bins: 0, duration: 5, min: [], max: [] }, null],
    ['no peaks', undefined, null],
  ])('%s', (_, peaks, expected) => {
    expect(restorablePeaks(peaks)).toEqual(expected);
  });
});
