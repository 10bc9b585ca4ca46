import { readFileSync } from 'node:fs';
import path from 'node:path';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import * as bridge from './bridge';
import type { AudioProcessingRequest, UserSettings } from './commandTypes';
import * as commands from './desktopCommands';

vi.mock('./bridge', () => ({ invoke: vi.fn(), listen: vi.fn(), transportKind: vi.fn(() => 'http') }));

const invoke = vi.mocked(bridge.invoke);
const listen = vi.mocked(bridge.listen);
const transportKind = vi.mocked(bridge.transportKind);

beforeEach(() => {
  invoke.mockReset();
  invoke.mockResolvedValue(null);
  listen.mockReset();
  transportKind.mockReturnValue('http');
});

type Wrappers = typeof commands;
type Row = [wrapper: keyof Wrappers, params: unknown[], command: string, sent: Record<string, unknown>];

const peaks = { bins: 3, duration: 1.5, min: [-0.5, -0.25, 0], max: [0.5, 0.25, 0.125] };
const request: AudioProcessingRequest = {
  files: ['/rec/a.trm'],
  metadata: { knownSpeakers: 'Judge' },
  copySourceAudioToLibrary: false,
};
const settings = { email: 'a@b.c' } as UserSettings;
const chunk = { channelIndex: -1, chunkIndex: 0, filePath: '/c/0.mp3', globalStartSec: 0, globalEndSec: 900, durationSec: 900 };

// Every wrapper with the command it invokes and the argument object it sends,
// compared strictly: an undefined parameter must be absent, not undefined.
const rows: Row[] = [
  ['saveWaveformPeaks', ['t1', peaks], 'save_waveform_peaks',
    { transcriptId: 't1', bins: 3, duration: 1.5, peaksMin: '[-0.5,-0.25,0]', peaksMax: '[0.5,0.25,0.125]' }],
  ['getWaveformPeaks', ['t1'], 'get_waveform_peaks', { transcriptId: 't1' }],
  ['computeAndSaveWaveformPeaks', ['t1', '/a.mp3', 800], 'compute_and_save_waveform_peaks', { transcriptId: 't1', filePath: '/a.mp3', maxBins: 800 }],
  ['computeAndSaveWaveformPeaks', ['t1', '/a.mp3'], 'compute_and_save_waveform_peaks', { transcriptId: 't1', filePath: '/a.mp3' }],
  ['enqueueWaveformPeaksForTranscript', ['t1', '/a.mp3'], 'enqueue_waveform_peaks_for_transcript', { transcriptId: 't1', filePath: '/a.mp3' }],
  ['enqueueWaveformPeaksForTranscript', ['t1'], 'enqueue_waveform_peaks_for_transcript', { transcriptId: 't1', filePath: null }],
  ['computeWaveformPeaksForChannel', ['/a.wav', 2], 'compute_waveform_peaks_for_channel', { filePath: '/a.wav', channelIndex: 2 }],
  ['computeStitchedWaveformPeaksForMixChunks', [['/0.mp3', '/1.mp3'], -1, 400], 'compute_stitched_waveform_peaks_for_mix_chunks',
    { chunkFilePaths: ['/0.mp3', '/1.mp3'], channelIndex: -1, binsPerChunk: 400 }],
  ['getAllTranscripts', [], 'get_all_transcripts', {}],
  ['getTranscript', ['t1'], 'get_transcript', { id: 't1' }],
  ['deleteTranscript', ['t1'], 'delete_transcript', { id: 't1' }],
  ['updateTranscriptStatus', ['t1', 'PROCESSING'], 'update_transcript_status', { id: 't1', status: 'PROCESSING' }],
  ['updateTranscriptError', ['t1', 'boom'], 'update_transcript_error', { id: 't1', errorMessage: 'boom' }],
  ['updateTranscriptWordCounts', ['t1', 10, 12], 'update_transcript_word_counts', { id: 't1', initial: 10, finalCount: 12 }],
  ['updateTranscriptStepResults', ['t1', '[]'], 'update_transcript_step_results', { id: 't1', stepResults: '[]' }],
  ['updateTranscriptAudioAnalysis', ['t1', '{}'], 'update_transcript_audio_analysis', { id: 't1', audioAnalysis: '{}' }],
  ['updateTranscriptChannelFiles', ['t1', '{}'], 'update_transcript_channel_files', { id: 't1', channelFiles: '{}' }],
  ['updateTranscriptChannelConfig', ['t1', '[]'], 'update_transcript_channel_config', { id: 't1', channelConfig: '[]' }],
  ['updateTranscriptChannelPeaks', ['t1', '{}'], 'update_transcript_channel_peaks', { id: 't1', channelPeaksJson: '{}' }],
  ['computeAndSaveAllChannelPeaks', ['t1', ['/c0.mp3']], 'compute_and_save_all_channel_peaks', { transcriptId: 't1', channelPaths: ['/c0.mp3'] }],
  ['updateTranscriptActivityAnalysis', ['t1', '{}'], 'update_transcript_activity_analysis', { id: 't1', activityAnalysis: '{}' }],
  ['updateTranscriptParagraphs', ['t1', '[]'], 'update_transcript_paragraphs', { id: 't1', paragraphsJson: '[]' }],
  ['updateTranscriptCaseMetadata', ['t1', { judge: 'Doe', places: ['Court 2'] }], 'update_transcript_case_metadata',
    { id: 't1', caseMetadata: '{"judge":"Doe","places":["Court 2"]}' }],
  ['updateTranscriptReviewMetadata', ['t1', {}], 'update_transcript_review_metadata', { id: 't1' }],
  ['updateTranscriptReviewMetadata', ['t1', { checkpointsJson: '[]' }], 'update_transcript_review_metadata', { id: 't1', checkpointsJson: '[]' }],
  ['updateTranscriptReviewMetadata', ['t1', { scheduledStartAt: undefined, caseTitle: null }], 'update_transcript_review_metadata',
    { id: 't1', caseTitle: null, scheduledStartAt: null }],
  ['updateTranscriptReviewMetadata', ['t1', { progressPercent: 42.5, reviewerStatus: 'done' }], 'update_transcript_review_metadata',
    { id: 't1', reviewerStatus: 'done', progressPercent: 42.5 }],
  ['updateTranscriptReviewMetadata', ['t1', { progressPercent: Number.NaN }], 'update_transcript_review_metadata', { id: 't1', progressPercent: null }],
  ['updateTranscriptReviewMetadata', ['t1', { progressPercent: '50' }], 'update_transcript_review_metadata', { id: 't1', progressPercent: '50' }],
  ['updateTranscriptFileUrl', ['t1', 'file:///a.mp3'], 'update_transcript_file_url', { id: 't1', fileUrl: 'file:///a.mp3' }],
  ['ffprobeAudio', ['/a.mp3'], 'ffprobe_audio', { filePath: '/a.mp3' }],
  ['updateTranscriptData', ['t1', 'hi', '[]', 'hi'], 'update_transcript_data', { id: 't1', fullText: 'hi', rawJson: '[]', renderedText: 'hi' }],
  ['updateTranscriptData', ['t1', 'hi', '[]'], 'update_transcript_data', { id: 't1', fullText: 'hi', rawJson: '[]' }],
  ['saveSetting', ['orbet.initialSyncAt', 'x'], 'save_setting', { key: 'orbet.initialSyncAt', value: 'x' }],
  ['getSetting', ['k'], 'get_setting', { key: 'k' }],
  ['getUserSettings', [], 'get_user_settings', {}],
  ['updateUserSettings', [settings], 'update_user_settings', { settings }],
  ['selectFiles', [], 'select_files', {}],
  ['getAudioChunks', ['t1'], 'get_audio_chunks', { transcriptId: 't1' }],
  ['saveAudioChunks', ['t1', [chunk]], 'save_audio_chunks', { transcriptId: 't1', chunks: [chunk] }],
  ['readTextFile', ['/a.srt'], 'read_text_file', { filePath: '/a.srt' }],
  ['saveTextFileWithDialog', ['text', 'a.txt', 'txt'], 'save_text_file_with_dialog', { content: 'text', defaultFileName: 'a.txt', fileExtension: 'txt' }],
  ['saveTextFileWithDialog', ['text', 'a.txt'], 'save_text_file_with_dialog', { content: 'text', defaultFileName: 'a.txt', fileExtension: null }],
  ['saveDocxFileWithDialog', ['text', 'a.docx'], 'save_docx_file_with_dialog', { content: 'text', defaultFileName: 'a.docx' }],
  ['readKivDataFile', ['/a.mp3'], 'read_kiv_data_file', { audioPath: '/a.mp3' }],
  ['probeAdjacentKivData', [['/a.mp3']], 'probe_adjacent_kiv_data', { paths: ['/a.mp3'] }],
  ['processAudioFiles', [request], 'process_audio_files', { request }],
  ['ensureTrmPlaybackAssets', ['t1'], 'ensure_trm_playback_assets', { transcriptId: 't1' }],
  ['exportTranscriptToKivPackage', ['t1'], 'export_transcript_to_kiv_package', { transcriptId: 't1' }],
  ['openTranscriptFromKivPackage', ['/p/a.kiv'], 'open_transcript_from_kiv_package', { kivPath: '/p/a.kiv' }],
  ['takePendingKivOpenPaths', [], 'take_pending_kiv_open_paths', {}],
  ['runReplicateLlm', ['sys', 'user'], 'run_replicate_llm', { systemPrompt: 'sys', userText: 'user', modelVersion: null }],
  ['runReplicateLlm', ['sys', 'user', 'v1'], 'run_replicate_llm', { systemPrompt: 'sys', userText: 'user', modelVersion: 'v1' }],
  ['exportChannelWithGain', ['/a.wav', 1, 2.5], 'export_channel_with_gain', { filePath: '/a.wav', channelIndex: 1, gain: 2.5 }],
  ['remixWithChannelBoosts', ['/a.trm', [1, 1.5, 0, 1]], 'remix_with_channel_boosts', { filePath: '/a.trm', boosts: [1, 1.5, 0, 1] }],
  ['getFileSize', ['/a.mp3'], 'get_file_size', { filePath: '/a.mp3' }],
  ['appendTranscriptTimingEvent', ['t1', { type: 'timing.job', ms: 5 }], 'append_transcript_timing_event', { id: 't1', eventJson: '{"type":"timing.job","ms":5}' }],
  ['tryAppendTranscriptTimingEvent', ['t1', { type: 'milestone' }], 'append_transcript_timing_event', { id: 't1', eventJson: '{"type":"milestone"}' }],
  ['listRecipes', [], 'list_recipes', {}],
  ['listSavedRecipes', [], 'list_saved_recipes', {}],
  ['getSavedRecipe', ['r1'], 'get_saved_recipe', { id: 'r1' }],
  ['saveSavedRecipe', [{ name: 'Mine', rowsJson: '[]' }], 'save_saved_recipe', { input: { name: 'Mine', rowsJson: '[]' } }],
  ['deleteSavedRecipe', ['r1'], 'delete_saved_recipe', { id: 'r1' }],
  ['extractAudioSegment', ['/a.wav', 1, 2], 'extract_audio_segment', { filePath: '/a.wav', startSec: 1, endSec: 2 }],
  ['extractAudioSegment', ['/a.wav', 1, 2, 0], 'extract_audio_segment', { filePath: '/a.wav', startSec: 1, endSec: 2, channelIndex: 0 }],
  ['jobsCancel', ['job_1'], 'jobs_cancel', { jobId: 'job_1' }],
  ['jobsStatus', ['t1'], 'jobs_status', { transcriptId: 't1' }],
  ['getAudioPrepJob', ['prep_1'], 'get_audio_prep_job', { jobId: 'prep_1' }],
  ['deleteFile', ['/tmp/x'], 'delete_file', { path: '/tmp/x' }],
  ['openPathInDefaultApp', ['/tmp/x.txt'], 'open_path_in_default_app', { path: '/tmp/x.txt' }],
  ['selectDirectory', [], 'select_directory', {}],
  ['clearLocalDatabase', [], 'clear_local_database', {}],
  ['updateTranscriptChannelVolumeData', ['t1', '[]'], 'update_transcript_channel_volume_data', { id: 't1', channelVolumeData: '[]' }],
  ['updateTranscriptChunkProgress', ['t1', '[]'], 'update_transcript_chunk_progress', { id: 't1', chunkProgress: '[]' }],
  ['updateTranscriptCompareText', ['t1', 'x'], 'update_transcript_compare_text', { id: 't1', compareText: 'x' }],
  ['updateTranscriptMatchPercent', ['t1', '97'], 'update_transcript_match_percent', { id: 't1', matchPercent: '97' }],
  ['updateTranscriptOvertalkRegions', ['t1', '[]'], 'update_transcript_overtalk_regions', { id: 't1', overtalkRegions: '[]' }],
  ['appendUsageTraceLog', ['line'], 'append_usage_trace_log', { line: 'line' }],
  ['appendUsageTraceLog', ['line', 't1'], 'append_usage_trace_log', { line: 'line', transcriptId: 't1' }],
  ['updateTranscriptUsageLedger', ['t1', '[]', { totalAiCostUsd: 0.25, lastAiUsageAt: null }], 'update_transcript_usage_ledger',
    { id: 't1', usageEvents: '[]', totalAiCostUsd: 0.25, lastAiUsageAt: null }],
  ['concatenateAudioFiles', [['/a.mp3', '/b.mp3']], 'concatenate_audio_files', { filePaths: ['/a.mp3', '/b.mp3'] }],
  ['convertM4aToMp3', ['/a.m4a'], 'convert_m4a_to_mp3', { filePath: '/a.m4a' }],
  ['convertTrmToMp3', ['/a.trm', 't1'], 'convert_trm_to_mp3', { filePath: '/a.trm', transcriptId: 't1' }],
  ['copyFileToUploads', ['/a.mp3'], 'copy_file_to_uploads', { sourcePath: '/a.mp3' }],
  ['listTrmFilesInDirectory', ['/rec'], 'list_trm_files_in_directory', { dirPath: '/rec' }],
  ['parseFlsMetadata', ['/rec/a.fls'], 'parse_fls_metadata', { flsPath: '/rec/a.fls' }],
  ['segmentAudioFile', ['/a.mp3', undefined, 't1'], 'segment_audio_file', { filePath: '/a.mp3', transcriptId: 't1' }],
  ['splitAudioChannels', ['/a.trm'], 'split_audio_channels', { filePath: '/a.trm' }],
  ['startAudioPrepJob', [['/a.m4a'], 't1'], 'start_audio_prep_job', { filePaths: ['/a.m4a'], transcriptId: 't1' }],
  ['createReplicatePrediction', ['https://f/1', undefined, 'v', 'tok', 'hf', 'p'], 'create_replicate_prediction',
    { audioUrl: 'https://f/1', modelVersion: 'v', apiToken: 'tok', hfToken: 'hf', prompt: 'p' }],
  ['executeRecipe', [{ recipeId: 'x' }], 'execute_recipe', { request: { recipeId: 'x' } }],
  ['getRecipe', ['standard-transcription'], 'get_recipe', { recipeId: 'standard-transcription' }],
  ['getReplicatePrediction', ['p1'], 'get_replicate_prediction', { predictionId: 'p1' }],
  ['uploadFileToReplicate', ['/a.mp3'], 'upload_file_to_replicate', { filePath: '/a.mp3' }],
  ['getKivDataPathForAudio', ['/a.mp3'], 'get_kiv_data_path_for_audio', { audioPath: '/a.mp3' }],
  ['writeKivDataFile', ['/a.mp3', '{}'], 'write_kiv_data_file', { audioPath: '/a.mp3', jsonContent: '{}' }],
  ['orbetClearApiKey', [], 'orbet_clear_api_key', {}],
  ['orbetGetApiKey', [], 'orbet_get_api_key', {}],
  ['orbetGetBaseUrl', [], 'orbet_get_base_url', {}],
  ['orbetGetStatus', [], 'orbet_get_status', {}],
  ['orbetGetSyncDiagnostics', [], 'orbet_get_sync_diagnostics', {}],
  ['orbetLinkDevice', [], 'orbet_link_device', {}],
  ['orbetOpenBrowser', ['https://orbet.example'], 'orbet_open_browser', { url: 'https://orbet.example' }],
  ['orbetPollLink', ['https://orbet.example/poll'], 'orbet_poll_link', { pollUrl: 'https://orbet.example/poll' }],
  ['orbetPushLocalTranscripts', [], 'orbet_push_local_transcripts', {}],
  ['orbetRunInitialSync', [], 'orbet_run_initial_sync', {}],
  ['orbetSetBaseUrl', ['http://localhost:3000'], 'orbet_set_base_url', { url: 'http://localhost:3000' }],
  ['orbetStoreApiKey', ['k'], 'orbet_store_api_key', { key: 'k' }],
];

function run(wrapper: keyof Wrappers, params: unknown[]): Promise<unknown> {
  return (commands[wrapper] as (...args: unknown[]) => Promise<unknown>)(...params);
}

const camelCase = (command: string) => command.replace(/_([a-z0-9])/g, (_, c: string) => c.toUpperCase());

// The native command table, read from its source, so a wrapper can never
// drift from the names the dispatcher knows.
function nativeCommandNames(): string[] {
  const source = readFileSync(path.resolve(import.meta.dirname, '../../core/command_table.cpp'), 'utf8');
  const table = source.slice(source.indexOf('command_table()'), source.indexOf('CommandBinder::bind'));
  return [...table.matchAll(/"([a-z][a-z0-9]*(?:_[a-z0-9]+)+)"/g)].map((m) => m[1]);
}

describe('command names and argument keys', () => {
  it.each(rows)('%s(%j) invokes %s with %j', async (wrapper, params, command, sent) => {
    await run(wrapper, params);
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke.mock.calls[0][0]).toBe(command);
    expect(invoke.mock.calls[0][1]).toStrictEqual(sent);
  });

  it('names each wrapper after its command in camelCase', () => {
    const misnamed = rows.filter(([wrapper, , command]) => wrapper !== 'tryAppendTranscriptTimingEvent' && camelCase(command) !== wrapper);
    expect(misnamed).toEqual([]);
  });

  it('covers every command of the native table, and no other', () => {
    const native = nativeCommandNames();
    expect(native.length).toBe(95);
    expect(new Set(rows.map(([, , command]) => command))).toEqual(new Set(native));
  });
});

describe('results', () => {
  const orNull: Array<[keyof Wrappers, unknown[]]> = [
    ['getWaveformPeaks', ['t1']],
    ['getTranscript', ['t1']],
    ['getSetting', ['k']],
    ['getUserSettings', []],
    ['saveDocxFileWithDialog', ['x', 'a.docx']],
    ['readKivDataFile', ['/a.mp3']],
    ['probeAdjacentKivData', [['/a.mp3']]],
    ['exportTranscriptToKivPackage', ['t1']],
    ['getSavedRecipe', ['r1']],
    ['selectDirectory', []],
    ['getRecipe', ['x']],
    ['orbetGetApiKey', []],
    ['saveTextFileWithDialog', ['x', 'a.txt']],
  ];

  it.each(orNull)('%s gives null, never undefined, for an absent answer', async (wrapper, params) => {
    for (const answer of [undefined, null]) {
      invoke.mockResolvedValueOnce(answer);
      await expect(run(wrapper, params)).resolves.toBeNull();
    }
  });

  it('passes other answers through unchanged', async () => {
    const transcripts = [{ id: 't1' }, { id: 't2' }];
    invoke.mockResolvedValueOnce(transcripts);
    await expect(commands.getAllTranscripts()).resolves.toBe(transcripts);
    invoke.mockResolvedValueOnce('/p/saved.docx');
    await expect(commands.saveDocxFileWithDialog('x', 'a.docx')).resolves.toBe('/p/saved.docx');
  });

  it('probeAdjacentKivData with no paths answers null without a call', async () => {
    await expect(commands.probeAdjacentKivData([])).resolves.toBeNull();
    expect(invoke).not.toHaveBeenCalled();
  });

  it.each([
    ['an Error from the bridge', new Error('Command segment_audio_file is not available yet')],
    ['a plain string', 'Command segment_audio_file is not available yet'],
  ])('a failure arriving as %s rejects with the plain error text', async (_label, reason) => {
    invoke.mockRejectedValueOnce(reason);
    await expect(commands.segmentAudioFile('/a.mp3')).rejects.toBe('Command segment_audio_file is not available yet');
  });

  it('appendTranscriptTimingEvent rejects with the failure; tryAppendTranscriptTimingEvent swallows it', async () => {
    invoke.mockRejectedValue(new Error('Failed to open database'));
    await expect(commands.appendTranscriptTimingEvent('t1', { type: 'x' })).rejects.toBe('Failed to open database');
    await expect(commands.tryAppendTranscriptTimingEvent('t1', { type: 'x' })).resolves.toBeUndefined();
  });
});

describe('saveTextFileWithDialog: save, then offer to open', () => {
  let confirmSpy: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    confirmSpy = vi.spyOn(window, 'confirm');
  });

  function answers(saved: string | null, open: unknown = null) {
    invoke.mockImplementation(async (name: string) => (name === 'save_text_file_with_dialog' ? saved : open));
  }
  const opened = () => invoke.mock.calls.filter(([name]) => name === 'open_path_in_default_app');

  it.each<[string, commands.SaveTextFileOptions, string | null]>([
    ['no options', {}, null],
    ['openAfterSave 1', { openAfterSave: 1 }, null],
    ['openAfterSave "yes"', { openAfterSave: 'yes' }, null],
    ['openAfterSave true', { openAfterSave: true }, commands.DEFAULT_OPEN_PROMPT],
    ['a blank prompt', { openAfterSave: true, openPromptMessage: '   ' }, commands.DEFAULT_OPEN_PROMPT],
    ['a prompt of its own', { openAfterSave: true, openPromptMessage: '  Open the export?  ' }, 'Open the export?'],
  ])('with %s asks %j', async (_label, options, question) => {
    answers('/out/a.txt');
    confirmSpy.mockReturnValue(false);
    await expect(commands.saveTextFileWithDialog('x', 'a.txt', 'txt', options)).resolves.toBe('/out/a.txt');
    if (question === null) expect(confirmSpy).not.toHaveBeenCalled();
    else expect(confirmSpy).toHaveBeenCalledWith(question);
    expect(opened()).toEqual([]);
  });

  it.each([null, ''])('a cancelled dialog (%j) gives null and asks nothing', async (saved) => {
    answers(saved);
    await expect(commands.saveTextFileWithDialog('x', 'a.txt', null, { openAfterSave: true })).resolves.toBeNull();
    expect(confirmSpy).not.toHaveBeenCalled();
  });

  it('opens the saved file only after OK, and only then', async () => {
    answers('/out/a.txt');
    confirmSpy.mockImplementation(() => {
      expect(opened()).toEqual([]);
      return true;
    });
    await expect(commands.saveTextFileWithDialog('x', 'a.txt', 'txt', { openAfterSave: true })).resolves.toBe('/out/a.txt');
    expect(opened()).toEqual([['open_path_in_default_app', { path: '/out/a.txt' }]]);
  });

  it('rejects with the open failure while the file stays saved', async () => {
    invoke.mockImplementation(async (name: string) => {
      if (name === 'save_text_file_with_dialog') return '/out/a.txt';
      throw new Error('Failed to open path: no handler');
    });
    confirmSpy.mockReturnValue(true);
    await expect(commands.saveTextFileWithDialog('x', 'a.txt', 'txt', { openAfterSave: true })).rejects.toBe('Failed to open path: no handler');
  });

  it('asks through the shell dialog inside the window', async () => {
    transportKind.mockReturnValue('webkit');
    invoke.mockImplementation(async (name: string) => {
      if (name === 'save_text_file_with_dialog') return '/out/a.txt';
      if (name === 'plugin:dialog|confirm') return true;
      return null;
    });
    await commands.saveTextFileWithDialog('x', 'a.txt', 'txt', { openAfterSave: true });
    expect(invoke.mock.calls.map(([name, args]) => [name, args])).toEqual([
      ['save_text_file_with_dialog', { content: 'x', defaultFileName: 'a.txt', fileExtension: 'txt' }],
      ['plugin:dialog|confirm', { message: commands.DEFAULT_OPEN_PROMPT }],
      ['open_path_in_default_app', { path: '/out/a.txt' }],
    ]);
    expect(confirmSpy).not.toHaveBeenCalled();
  });
});

describe('listenJobProgress', () => {
  it('delivers every snapshot, several in a row for one job, and none after stopping', async () => {
    let deliver: (payload: unknown) => void = () => {};
    const stop = vi.fn(() => {
      deliver = () => {};
    });
    listen.mockImplementation((event, handler) => {
      expect(event).toBe('kiv:job:progress');
      deliver = handler as (payload: unknown) => void;
      return stop;
    });
    const seen: unknown[] = [];
    const unlisten = await commands.listenJobProgress((snapshot) => seen.push(snapshot));
    const snapshots = [10, 40, 100].map((pct) => ({ id: 'job_1', pct }));
    for (const snapshot of snapshots) deliver(snapshot);
    unlisten();
    deliver({ id: 'job_1', pct: 100 });
    expect(seen).toEqual(snapshots);
    expect(seen[0]).toBe(snapshots[0]);
    expect(stop).toHaveBeenCalledTimes(1);
  });
});

describe('waitForPaint', () => {
  it('does not resolve within the first animation frame', async () => {
    vi.useFakeTimers();
    try {
      let done = false;
      void commands.waitForPaint().then(() => {
        done = true;
      });
      vi.advanceTimersToNextFrame();
      await Promise.resolve();
      expect(done).toBe(false);
      await vi.runAllTimersAsync();
      expect(done).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });
});
