import { beforeEach, describe, expect, it, vi } from 'vitest';
import * as bridge from './bridge';
import * as commands from './desktopCommands';
import { argumentFaults, type ManifestArg, type ManifestCommand, readNativeManifest } from './nativeManifest';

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

function run(wrapper: keyof Wrappers, params: unknown[]): Promise<unknown> {
  return (commands[wrapper] as (...args: unknown[]) => Promise<unknown>)(...params);
}

// The command table the native side runs, as the build wrote it.
const manifest = readNativeManifest();
const byName = new Map(manifest.commands.map((command) => [command.name, command]));

const camelCase = (command: string) => command.replace(/_([a-z0-9])/g, (_, c: string) => c.toUpperCase());

// Wrappers that build their argument object instead of forwarding their
// parameters in the command's order; their rows below say what they send.
const SHAPING = new Set<keyof Wrappers>([
  'saveWaveformPeaks',
  'updateTranscriptCaseMetadata',
  'updateTranscriptReviewMetadata',
  'appendTranscriptTimingEvent',
  'updateTranscriptUsageLedger',
]);
// Optional arguments that a wrapper always sends, null in place of undefined.
const SENT_AS_NULL = new Set(['enqueue_waveform_peaks_for_transcript filePath', 'run_replicate_llm modelVersion', 'save_text_file_with_dialog fileExtension']);
// Exports of the module that are no wrapper named after a command.
const NOT_COMMANDS = new Set<string>([
  'listenJobProgress',
  'tryAppendTranscriptTimingEvent',
  'waitForPaint',
  'REVIEW_METADATA_KEYS',
  'DEFAULT_OPEN_PROMPT',
  // Commands the page asks for that the native table does not hold.
  'getAdhocSteps',
  'updateAdhocSteps',
]);

/** A value of the argument's type, different for each position, so a swap of two parameters shows. */
function sample(arg: ManifestArg, position: number): unknown {
  switch (arg.type) {
    case 'string':
      return `${arg.key}-${position}`;
    case 'integer':
      return 1000 + position;
    case 'int32':
      return 20 + position;
    case 'uint32':
      return 300 + position;
    case 'number':
      return position + 0.5;
    case 'string[]':
      return [`${arg.key}-${position}a`, `${arg.key}-${position}b`];
    case 'number[]':
      return [position + 0.25, 1.5];
    case 'record':
      return { sample: arg.key };
    case 'record[]':
      return [{ sample: arg.key }];
  }
}

const forwarding = manifest.commands.filter((command) => !SHAPING.has(camelCase(command.name) as keyof Wrappers));

function faultsOfCalls(): string[] {
  return invoke.mock.calls.flatMap(([name, args, texts]) => {
    const command = byName.get(name);
    if (!command) return [`invokes ${name}, which is not in the native table`];
    // The native side adds the texts sent beside the arguments to them.
    const sent = { ...(args ?? {}), ...(texts ?? {}) } as Record<string, unknown>;
    return argumentFaults(command, sent).map((fault) => `${name} ${fault}`);
  });
}

describe('the wrappers against the native command table', () => {
  it('the table is the one the dispatcher runs: 95 commands, 56 of them synchronous', () => {
    expect(manifest.commands).toHaveLength(95);
    expect(manifest.commands.filter((command) => command.kind === 'sync')).toHaveLength(56);
  });

  it('every command has a wrapper named after it, and every other export is known not to be one', () => {
    const missing = manifest.commands.map((command) => camelCase(command.name)).filter((name) => typeof (commands as Record<string, unknown>)[name] !== 'function');
    expect(missing).toEqual([]);
    const wrapperNames = new Set(manifest.commands.map((command) => camelCase(command.name)));
    const strays = Object.keys(commands).filter((name) => !wrapperNames.has(name) && !NOT_COMMANDS.has(name));
    expect(strays).toEqual([]);
  });

  // Parameters follow the command's arguments in order, keys named as the
  // table names them; an optional parameter left undefined is not sent.
  it.each(forwarding.map((command): [string, ManifestCommand] => [camelCase(command.name), command]))(
    '%s forwards its parameters as the arguments of its command',
    async (wrapper, command) => {
      const params = command.args.map(sample);
      await run(wrapper as keyof Wrappers, params);
      await run(wrapper as keyof Wrappers, params.map((value, i) => (command.args[i].required ? value : undefined)));

      const all = Object.fromEntries(command.args.map((arg, i) => [arg.key, params[i]]));
      const requiredOnly = Object.fromEntries(
        command.args.flatMap((arg, i) => {
          if (arg.required) return [[arg.key, params[i]]];
          return SENT_AS_NULL.has(`${command.name} ${arg.key}`) ? [[arg.key, null]] : [];
        }),
      );
      expect(invoke.mock.calls.map(([name]) => name)).toEqual([command.name, command.name]);
      const sent = invoke.mock.calls.map(([, args, texts]) => ({ ...(args ?? {}), ...(texts ?? {}) }) as Record<string, unknown>);
      expect(sent).toStrictEqual([all, requiredOnly]);
      expect(faultsOfCalls()).toEqual([]);
    },
  );

  const shaped: Row[] = [
    ['saveWaveformPeaks', ['t1', { bins: 3, duration: 1.5, min: [-0.5, -0.25, 0], max: [0.5, 0.25, 0.125] }], 'save_waveform_peaks',
      { transcriptId: 't1', bins: 3, duration: 1.5, peaksMin: '[-0.5,-0.25,0]', peaksMax: '[0.5,0.25,0.125]' }],
    ['updateTranscriptCaseMetadata', ['t1', { judge: 'Doe', places: ['Court 2'] }], 'update_transcript_case_metadata',
      { id: 't1', caseMetadata: '{"judge":"Doe","places":["Court 2"]}' }],
    ['updateTranscriptReviewMetadata', ['t1', {}], 'update_transcript_review_metadata', { id: 't1' }],
    ['updateTranscriptReviewMetadata', ['t1', { checkpointsJson: '[]' }], 'update_transcript_review_metadata', { id: 't1', checkpointsJson: '[]' }],
    ['updateTranscriptReviewMetadata', ['t1', { scheduledStartAt: undefined, caseTitle: null }], 'update_transcript_review_metadata',
      { id: 't1', caseTitle: null, scheduledStartAt: null }],
    ['updateTranscriptReviewMetadata', ['t1', { progressPercent: 42.5, reviewerStatus: 'done' }], 'update_transcript_review_metadata',
      { id: 't1', reviewerStatus: 'done', progressPercent: 42.5 }],
    ['updateTranscriptReviewMetadata', ['t1', { progressPercent: Number.NaN }], 'update_transcript_review_metadata', { id: 't1', progressPercent: null }],
    ['updateTranscriptReviewMetadata', ['t1', {
      caseTitle: 'State v. Doe', scheduledStartAt: '2024-05-01T09:00:00Z', reviewerStatus: 'in review', progressPercent: 10,
      notesJson: '[]', selectionHistoryJson: '[]', checkpointsJson: '[]',
    }], 'update_transcript_review_metadata', {
      id: 't1', caseTitle: 'State v. Doe', scheduledStartAt: '2024-05-01T09:00:00Z', reviewerStatus: 'in review', progressPercent: 10,
      notesJson: '[]', selectionHistoryJson: '[]', checkpointsJson: '[]',
    }],
    ['appendTranscriptTimingEvent', ['t1', { type: 'timing.job', ms: 5 }], 'append_transcript_timing_event', { id: 't1', eventJson: '{"type":"timing.job","ms":5}' }],
    ['tryAppendTranscriptTimingEvent', ['t1', { type: 'milestone' }], 'append_transcript_timing_event', { id: 't1', eventJson: '{"type":"milestone"}' }],
    ['updateTranscriptUsageLedger', ['t1', '[]'], 'update_transcript_usage_ledger', { id: 't1', usageEvents: '[]' }],
    ['updateTranscriptUsageLedger', ['t1', '[]', { totalAiCostUsd: 0.25, totalInputTokens: 1200, lastAiUsageAt: null }], 'update_transcript_usage_ledger',
      { id: 't1', usageEvents: '[]', totalAiCostUsd: 0.25, totalInputTokens: 1200, lastAiUsageAt: null }],
  ];

  it.each(shaped)('%s(%j) invokes %s with %j', async (wrapper, params, command, sent) => {
    await run(wrapper, params);
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke.mock.calls[0][0]).toBe(command);
    expect(invoke.mock.calls[0][1]).toStrictEqual(sent);
    expect(faultsOfCalls()).toEqual([]);
  });

  it('a wrapper that sends its own argument object is shown here for every such wrapper', () => {
    expect([...SHAPING].filter((wrapper) => !shaped.some(([name]) => name === wrapper))).toEqual([]);
  });

  // The page waits on these while it keeps polling and painting, so they
  // must not hold the thread that answers the other calls.
  const mustBeAsync = ['select_files', 'select_directory', 'save_text_file_with_dialog', 'save_docx_file_with_dialog',
    'process_audio_files', 'start_audio_prep_job', 'compute_and_save_waveform_peaks', 'compute_and_save_all_channel_peaks',
    'remix_with_channel_boosts', 'open_transcript_from_kiv_package', 'export_transcript_to_kiv_package', 'update_transcript_data'];
  // Answered in call order on the main thread: the library's status writes
  // and the drain of packages opened before the page listened.
  const mustBeSync = ['update_transcript_status', 'update_transcript_error', 'take_pending_kiv_open_paths', 'get_all_transcripts'];
  it.each([...mustBeAsync.map((name) => [name, 'async']), ...mustBeSync.map((name) => [name, 'sync'])])('%s is %s', (name, kind) => {
    expect(byName.get(name)?.kind).toBe(kind);
  });
});

describe('the check of a call against the table', () => {
  const status = byName.get('update_transcript_status')!;
  const segment = byName.get('segment_audio_file')!;
  const gain = byName.get('export_channel_with_gain')!;
  it.each<[string, ManifestCommand, Record<string, unknown>, string[]]>([
    ['a call that fits', status, { id: 't1', status: 'DONE' }, []],
    ['an undeclared key', status, { id: 't1', status: 'DONE', transcriptId: 't1' }, ['sends transcriptId, which update_transcript_status does not declare']],
    ['a required key left out', status, { id: 't1' }, ['leaves out the required status']],
    ['a required key sent as null', status, { id: 't1', status: null }, ['sends status as null, not string']],
    ['an optional key sent as null', segment, { filePath: '/a.mp3', segmentSeconds: null }, []],
    ['a negative uint32', segment, { filePath: '/a.mp3', segmentSeconds: -1 }, ['sends segmentSeconds as -1, not uint32']],
    ['an int32 out of range', gain, { filePath: '/a', channelIndex: 2147483648, gain: 1 }, ['sends channelIndex as 2147483648, not int32']],
    ['a fraction for an int32', gain, { filePath: '/a', channelIndex: 1.5, gain: 1 }, ['sends channelIndex as 1.5, not int32']],
  ])('finds %s', (_label, command, args, faults) => {
    expect(argumentFaults(command, args)).toEqual(faults);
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

describe('the API key stays out of the console', () => {
  const key = 'orb_live_wrapper_Key_41d9';
  const levels = ['log', 'info', 'warn', 'error', 'debug', 'trace'] as const;

  it.each([
    ['orbetGetApiKey', [], key],
    ['orbetPollLink', ['https://orbet.example.invalid/api/auth/desktop/poll?code=AB'], { status: 'approved', apiKey: key }],
  ] as Array<[keyof Wrappers, unknown[], unknown]>)('%s hands the key back without logging it', async (wrapper, params, answer) => {
    const spies = levels.map((level) => vi.spyOn(console, level).mockImplementation(() => {}));
    try {
      invoke.mockResolvedValueOnce(answer);
      await expect(run(wrapper, params)).resolves.toEqual(answer);
      invoke.mockRejectedValueOnce(`Server error 500: ${key}`);
      await expect(run(wrapper, params)).rejects.toBe(`Server error 500: ${key}`);
      for (const spy of spies) expect(spy).not.toHaveBeenCalled();
    } finally {
      for (const spy of spies) spy.mockRestore();
    }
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
