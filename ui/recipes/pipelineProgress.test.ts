import { describe, expect, it } from 'vitest';
import {
  computePipelineProgress,
  describeTrmChannels,
  isTerminalStatus,
  PIPELINE_STEP_LABELS,
  pipelineChangeKey,
  pipelinePhaseForStatus,
  pipelineRunSummary,
  pipelineStepLabel,
  type PipelineRecord,
  STANDARD_STEP_SEQUENCE,
} from './pipelineProgress';

const ok = (stepId: string, extra: object = {}) => ({ stepId, success: true, executionTime: 100, ...extra });
const results = (...entries: unknown[]) => JSON.stringify(entries);
const standardBefore = (count: number) => results(...STANDARD_STEP_SEQUENCE.slice(0, count).map((id) => ok(id)));
const chunks = (...statuses: Array<string | undefined>) => JSON.stringify(statuses.map((status, chunkIndex) => ({ chunkIndex, status })));

type Expected = {
  phase: string;
  letter: string;
  percent: number;
  headline: string;
  chunkLine?: string | null;
  encodeLine?: string | null;
  trmLine?: string | null;
};

// One transcript per row, as the library reads it, with what the library shows for it.
const cases: Array<[label: string, record: PipelineRecord, expected: Expected]> = [
  ['a fresh import', { status: 'PROCESSING' },
    { phase: 'audio_cleaning', letter: 'A', percent: 2, headline: 'Queued — starting ingestion…', chunkLine: null, encodeLine: null, trmLine: null }],
  ['chunked transcription at 2 of 8 chunks', { status: 'whisperx-transcription-chunked', stepResults: standardBefore(6),
    chunkProgress: chunks('COMPLETED', 'COMPLETED', 'PENDING', 'PENDING', 'PENDING', 'PENDING', 'PENDING', 'PENDING') },
    { phase: 'text_convention', letter: 'B', percent: 63, headline: 'Transcribing with WhisperX (chunked)', chunkLine: 'Transcription chunks: 2/8 done' }],
  ['chunks in flight and failed', { status: 'whisperx-transcription-chunked', stepResults: standardBefore(6),
    chunkProgress: chunks('COMPLETED', 'running', 'RUNNING', 'FAILED', undefined) },
    { phase: 'text_convention', letter: 'B', percent: 62, headline: 'Transcribing with WhisperX (chunked)',
      chunkLine: 'Transcription chunks: 1/5 done (2 in flight) · 1 failed' }],
  ['speaker summary after seven steps', { status: 'speaker-summary', stepResults: standardBefore(7) },
    { phase: 'polish', letter: 'C', percent: 71, headline: 'Summarizing speakers' }],
  ['speaker assignment after seven steps', { status: 'channel-based-speaker-assignment', stepResults: standardBefore(7) },
    { phase: 'polish', letter: 'C', percent: 81, headline: 'Assigning speakers from channel activity' }],
  ['a full-context run at a step the standard sequence also has',
    { status: 'speaker-summary', stepResults: results(...['multi-trm-channel-chunker', 'chunk-manifest-to-channel-split-adapter',
      'channel-split-to-audio-location-full', 'audio-activity-scanner', 'activity-to-audio-location-full', 'whisperx-transcription-chunked'].map((id) => ok(id))) },
    { phase: 'polish', letter: 'C', percent: 71, headline: 'Summarizing speakers' }],
  ['a full-context step', { status: 'channel-split-to-audio-location-full', stepResults: standardBefore(2) },
    { phase: 'audio_cleaning', letter: 'A', percent: 27, headline: 'Preparing combined mix (full context)' }],
  ['a status behind the step count', { status: 'multi-trm-channel-chunker', stepResults: standardBefore(3) },
    { phase: 'audio_cleaning', letter: 'A', percent: 30, headline: 'Splitting TRM / sources into channels and timed segments' }],
  ['a saved recipe step', { status: 'adhoc_trim_2', stepResults: results(ok('adhoc_a_0'), ok('adhoc_b_1'), ok('adhoc_c_2')) },
    { phase: 'audio_cleaning', letter: 'A', percent: 62, headline: 'adhoc_trim_2' }],
  ['an unknown step past the cap', { status: 'merge-word-json-arrays', stepResults: results(...Array.from({ length: 5 }, (_, i) => ok(`adhoc_x_${i}`))) },
    { phase: 'audio_cleaning', letter: 'A', percent: 97, headline: 'merge-word-json-arrays' }],
  ['a listen-only import', { status: 'AUDIO_ONLY' },
    { phase: 'audio_cleaning', letter: 'A', percent: 2, headline: 'AUDIO_ONLY' }],
  ['the native placeholder pipeline, transcribed', { status: 'TRANSCRIBED' },
    { phase: 'text_convention', letter: 'B', percent: 2, headline: 'TRANSCRIBED' }],
  ['language-model post-processing in lower case', { status: 'llm_processing' },
    { phase: 'polish', letter: 'C', percent: 2, headline: 'llm_processing' }],
  ['PROCESSING after steps succeeded', { status: 'PROCESSING', stepResults: results(ok('multi-trm-channel-chunker')) },
    { phase: 'audio_cleaning', letter: 'A', percent: 22, headline: 'PROCESSING' }],
  ['no status, some steps done', { status: '  ', stepResults: results(ok('multi-trm-channel-chunker'), { stepId: 'audio-activity-scanner', success: false }) },
    { phase: 'audio_cleaning', letter: 'A', percent: 22, headline: 'Last finished: Splitting TRM / sources into channels and timed segments' }],
  ['no status and nothing done', {},
    { phase: 'audio_cleaning', letter: 'A', percent: 2, headline: 'Starting pipeline…' }],
  ['malformed JSON everywhere', { status: 'PROCESSING', stepResults: '{not json', chunkProgress: '{"a":1}', channelFiles: 'nope' },
    { phase: 'audio_cleaning', letter: 'A', percent: 2, headline: 'Queued — starting ingestion…', chunkLine: null, trmLine: null }],
  ['audio preparation with a provisional result', { status: 'AUDIO-TO-MP3', stepResults: results({ stepId: 'audio-to-mp3', metadata: {
    prepStage: 'converting', prepProgressPercent: 39.6, prepStatus: 'running',
    prepLogTail: ['[2026-01-02T09:00:00Z] queued 2 file(s)', '[2026-01-02T09:00:01Z]   convert 1/2: /rec/a.m4a', 7], running: true } }) },
    { phase: 'audio_cleaning', letter: 'A', percent: 2, headline: 'AUDIO-TO-MP3',
      encodeLine: 'Preparing audio · converting · 40% · convert 1/2: /rec/a.m4a' }],
  ['audio preparation before its job reports', { status: 'CONVERTING_AUDIO' },
    { phase: 'audio_cleaning', letter: 'A', percent: 2, headline: 'CONVERTING_AUDIO',
      encodeLine: 'Encoding / normalizing audio (often one MP3 per channel + a mix for WhisperX)' }],
  ['a .trm import before its split', { status: 'multi-trm-channel-chunker', filename: 'hearing.TRM' },
    { phase: 'audio_cleaning', letter: 'A', percent: 1, headline: 'Splitting TRM / sources into channels and timed segments',
      trmLine: 'TRM detected — splitting 4 channels into per-track audio + mix (then MP3 where needed)' }],
];

describe('progress of a transcript in progress', () => {
  it.each(cases)('%s', (_label, record, expected) => {
    const progress = computePipelineProgress(record);
    expect(progress).not.toBeNull();
    const { phase, phaseLetter, percent, headline, chunkLine, encodeLine, trmLine } = progress!;
    expect({ phase, letter: phaseLetter, percent, headline }).toEqual({
      phase: expected.phase,
      letter: expected.letter,
      percent: expected.percent,
      headline: expected.headline,
    });
    if (expected.chunkLine !== undefined) expect(chunkLine).toBe(expected.chunkLine);
    if (expected.encodeLine !== undefined) expect(encodeLine).toBe(expected.encodeLine);
    if (expected.trmLine !== undefined) expect(trmLine).toBe(expected.trmLine);
  });

  it.each(['COMPLETED', 'completed', 'Error', ' ERROR '])('%j is terminal and gives no progress', (status) => {
    expect(isTerminalStatus(status)).toBe(true);
    expect(computePipelineProgress({ status, stepResults: standardBefore(10) })).toBeNull();
  });

  it('names the phase titles with their letters', () => {
    expect(computePipelineProgress({ status: 'PROCESSING' })).toMatchObject({ phaseLetter: 'A', phaseTitle: 'Audio cleaning' });
    expect(computePipelineProgress({ status: 'TRANSCRIBED' })).toMatchObject({ phaseLetter: 'B', phaseTitle: 'Text convention' });
    expect(computePipelineProgress({ status: 'save-transcript' })).toMatchObject({ phaseLetter: 'C', phaseTitle: 'Polish' });
  });
});

describe('phases and labels', () => {
  it.each([
    ['speaker-summary', 'polish'],
    ['save-transcript', 'polish'],
    ['LLM_PROCESSING', 'polish'],
    ['whisperx-transcription', 'text_convention'],
    ['transcribed', 'text_convention'],
    ['trm-4ch-split', 'audio_cleaning'],
    ['PROCESSING', 'audio_cleaning'],
    ['', 'audio_cleaning'],
    ['Speaker-Summary', 'audio_cleaning'],
  ])('%j is in phase %s', (status, phase) => {
    expect(pipelinePhaseForStatus(status)).toBe(phase);
  });

  it.each([
    ['AUDIO-TO-MP3', 'Normalizing audio (MP3)'],
    ['audio-to-mp3', 'Converting audio to MP3'],
    ['PROCESSING', 'Queued / starting…'],
    ['activity-to-audio-location-full', 'Routing audio after activity scan'],
    ['merge-word-json-arrays', 'merge word json arrays'],
    ['processing', 'processing'],
    ['toString', 'toString'],
  ])('%j reads %j', (key, label) => {
    expect(pipelineStepLabel(key)).toBe(label);
  });

  it('labels every step of the sequences', () => {
    expect(STANDARD_STEP_SEQUENCE.filter((step) => !(step in PIPELINE_STEP_LABELS))).toEqual([]);
  });
});

describe('the TRM line', () => {
  const mp3s = ['/s/ch1.mp3', '/s/ch2.mp3', '/s/ch3.MP3', '/s/ch4.mp3'];
  it.each<[string, PipelineRecord, string | null]>([
    ['no name and no channel files', { filename: 'a.mp3' }, null],
    ['a .trm name without channel files', { fileUrl: '/rec/a.trm' },
      'TRM detected — splitting 4 channels into per-track audio + mix (then MP3 where needed)'],
    ['the full split', { filename: 'a.trm', channelFiles: JSON.stringify({ channelPaths: mp3s, channelWavPaths: ['1', '2', '3', '4'], allMixPath: '/s/mix.mp3' }) },
      'TRM: 4× MP3 · 4 split WAV + stereo mix for transcription'],
    ['wav channels without a mix', { channelFiles: JSON.stringify({ channelPaths: ['/s/a.wav', '/s/b.mp3'] }) },
      'TRM: 1× MP3 · 1× WAV + combined mix for transcription'],
    ['a count alone', { channelFiles: JSON.stringify({ channelCount: 1, allMixPath: '' }) }, 'TRM: 1 channel file + combined mix for transcription'],
    ['channel paths without known extensions', { channelFiles: JSON.stringify({ channelPaths: ['/s/a.flac', '/s/b.ogg'] }) },
      'TRM: 2 channel files + combined mix for transcription'],
    ['channel files that do not parse, with a name', { filename: 'x.trm', channelFiles: '{' }, 'TRM detected — preparing channel split…'],
    ['channel files that do not parse, without a name', { channelFiles: '{' }, null],
    ['an empty split without a name', { channelFiles: '{}' }, null],
    ['channel files that are JSON but not an object, with a name', { filename: 'x.trm', channelFiles: '[1, 2]' },
      'TRM detected — splitting 4 channels into per-track audio + mix (then MP3 where needed)'],
  ])('%s', (_label, record, line) => {
    expect(describeTrmChannels(record)).toBe(line);
  });
});

describe('change key and run summary', () => {
  it('joins phase, stored status and text lengths', () => {
    const record = { status: ' speaker-summary', stepResults: '[1,2]', chunkProgress: null, channelFiles: '{}' };
    expect(pipelineChangeKey(record)).toBe('polish| speaker-summary|5|0|2');
    expect(pipelineChangeKey({ status: 'COMPLETED' })).toBe('|COMPLETED|0|0|0');
  });

  it.each<[PipelineRecord, string | null]>([
    [{ duration: 119.7 }, 'audio 1:59'],
    [{ duration: 59 }, 'audio 0:59'],
    [{ duration: 0, totalAiCostUsd: 0 }, null],
    [{ stepResults: results({ executionTime: 400 }, { executionTime: 200 }, { executionTime: 'x' }) }, 'steps 0.6s wall'],
    [{ stepResults: results({ executionTime: 500 }) }, null],
    [{ duration: 3600, totalAiCostUsd: 0.01234 }, 'audio 60:00 · AI $0.012'],
    [{ totalAiCostUsd: null, total_ai_cost_usd: 1.5 }, 'AI $1.500'],
    [{}, null],
  ])('%j → %j', (record, summary) => {
    expect(pipelineRunSummary(record)).toBe(summary);
  });
});
