import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeNative, transcriptRecord, userSettingsRecord } from '../../testing';
import {
  exportBaseName,
  type ExportSources,
  proofreaderExportActions,
  type ProofreaderExportAction as ExportAction,
  proofreaderHeaderValues,
  readExportTemplateSettings,
} from './proofreaderExports';

describe('exportBaseName', () => {
  const local = (y: number, mo: number, d: number, h: number, mi: number) => new Date(y, mo - 1, d, h, mi).toISOString();
  const chunks = (...sources: (string | null)[]) => sources.map((sourceFile) => ({ sourceFile }));

  it.each<[string, string | null, { sourceFile: string | null }[], string | null, string]>([
    ['unsafe characters as one "_" per run', 'a:b?.mp3', [], null, 'a_b_'],
    ['only the last extension', 'hearing.day1.trm', [], null, 'hearing.day1'],
    ['control characters and trimmed spaces', ' R v Smith\u0001\u0002<x>.wav', [], null, 'R v Smith_x_'],
    ['"transcript" for no name or nothing left', '', [], null, 'transcript'],
    ['"transcript" for a name of spaces', '   .mp3', [], null, 'transcript'],
    ['"_complete" after the local start for two sources', 'a:b?.mp3', chunks('one.trm', 'two.trm', 'one.trm'), local(2024, 3, 3, 9, 5), 'a_b__20240303-0905_complete'],
    ['"_complete" alone when the start does not parse', 'day.mp3', chunks('one.trm', 'two.trm'), 'not a time', 'day_complete'],
    ['no suffix for one source', 'day.mp3', chunks('one.trm', 'one.trm', null), local(2024, 3, 3, 9, 5), 'day'],
  ])('%s', (_name, filename, sources, start, expected) => {
    expect(exportBaseName(filename, sources, start)).toBe(expected);
  });
});

describe('proofreaderHeaderValues', () => {
  const record = transcriptRecord({ id: 't', filename: ' Plea.wav ', status: 'HUMAN_EDITING_', duration: 3725.5, createdAt: new Date(2026, 2, 2, 9, 5).toISOString() });

  it('shows the record: trimmed title, timecode, local upload time and status without "_"', () => {
    expect(proofreaderHeaderValues(record, 'idle')).toEqual({ title: 'Plea.wav', duration: '01:02:05.500', uploadedAt: 'Mar 2, 9:05 AM', status: 'HUMAN EDITING', exportMenuLabel: 'Export' });
  });

  it.each([
    ['saving', { status: 'Saving' }],
    ['failed', { status: 'Save failed' }],
  ] as const)('shows the save state %s over the status', (state, expected) => {
    expect(proofreaderHeaderValues(record, state)).toMatchObject(expected);
  });

  it('falls back without a record or its facts', () => {
    expect(proofreaderHeaderValues(null, 'idle')).toEqual({ title: 'Proofreader', duration: '--:--', uploadedAt: 'Unknown', status: 'Active', exportMenuLabel: 'Export' });
    expect(proofreaderHeaderValues({ ...record, duration: 0, createdAt: 'never', status: ' _ ' }, 'idle')).toMatchObject({ duration: '--:--', uploadedAt: 'Unknown', status: 'Active' });
  });
});

describe('readExportTemplateSettings', () => {
  afterEach(() => fakeNative.reset());
  it.each([
    ['the trimmed template and the spacing', userSettingsRecord({ exportTemplate: '  {text}  ', exportBlankLineBetweenParagraphs: true }), { template: '{text}', blankLineBetweenParagraphs: true }],
    ['the default for an empty template', userSettingsRecord({ exportTemplate: '   ' }), { template: '{speakerName}: {text}', blankLineBetweenParagraphs: false }],
    ['the defaults without a record', null, { template: '{speakerName}: {text}', blankLineBetweenParagraphs: false }],
  ])('reads %s', async (_name, settings, expected) => {
    fakeNative.handle({ get_user_settings: settings });
    expect(await readExportTemplateSettings()).toEqual(expected);
  });

  it('uses the defaults when the settings cannot be read', async () => {
    fakeNative.fail('get_user_settings', 'database is locked');
    expect(await readExportTemplateSettings()).toEqual({ template: '{speakerName}: {text}', blankLineBetweenParagraphs: false });
  });
});

describe('the export actions', () => {
  const words = [
    { word: 'All', start: 0, end: 0.5, speaker: 'A' },
    { word: 'rise.', start: 0.5, end: 1, speaker: 'A' },
  ];
  const sources: ExportSources<(typeof words)[number]> = {
    transcriptId: 't1',
    baseName: 'Plea',
    paragraphs: [{ speaker: 'Judge', start: 0, end: 1, words }],
    words,
    speakerLabel: () => 'Judge',
    settings: { template: '{speakerName}: {text}', blankLineBetweenParagraphs: false },
  };
  const actions = proofreaderExportActions(() => sources);
  const find = (id: string, list: ExportAction[] = actions): ExportAction | undefined =>
    list.map((action) => (action.id === id ? action : find(id, action.children ?? []))).find(Boolean);
  const choose = async (id: string) => {
    await find(id)!.onSelect!();
    // The alert is not awaited by the action.
    await new Promise((resolve) => setTimeout(resolve, 0));
  };
  // The window's own dialogs, as the shell answers them.
  const alerts = () => fakeNative.callsOf('plugin:dialog|message').map((args) => args.message);
  const asked = () => fakeNative.callsOf('plugin:dialog|confirm').map((args) => args.message);

  beforeEach(() => {
    fakeNative.handle({ 'plugin:dialog|message': null, 'plugin:dialog|confirm': false });
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.restoreAllMocks();
    fakeNative.reset();
  });

  it('lists the seven actions, three of them under "Subtitles"', () => {
    expect(actions.map((a) => [a.id, a.label, a.children?.map((c) => c.label)])).toEqual([
      ['copy-speaker-text', 'Copy formatted text', undefined],
      ['save-speaker-txt', 'Export Speakers .txt', undefined],
      ['save-kiv', 'Export .kiv package…', undefined],
      ['subtitles-submenu', 'Subtitles', ['Export .srt', 'Export .vtt', 'VLC + Word (.srt + .docx)']],
    ]);
  });

  it.each([
    ['save-speaker-txt', 'Plea_speakers.txt', 'txt', 'Speakers .txt saved.\n\nOpen it now?', 'Judge: All rise.'],
    ['save-srt', 'Plea.srt', 'srt', 'SRT saved.\n\nOpen it now?', '1\n00:00:00,000 --> 00:00:01,000\nJudge: All rise.\n'],
    ['save-vtt', 'Plea.vtt', 'vtt', 'VTT saved.\n\nOpen it now?', 'WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nJudge: All rise.\n'],
  ])('%s saves as %s and offers to open it', async (id, defaultFileName, fileExtension, prompt, content) => {
    fakeNative.handle({ save_text_file_with_dialog: `/out/${defaultFileName}` });
    await choose(id);
    expect(fakeNative.callsOf('save_text_file_with_dialog')).toEqual([{ content, defaultFileName, fileExtension }]);
    expect(asked()).toEqual([prompt]);
  });

  it('alerts the native text of a failed text save', async () => {
    fakeNative.fail('save_text_file_with_dialog', 'Failed to save file: disk full');
    await choose('save-srt');
    expect(alerts()).toEqual(['Failed to save file: disk full']);
  });

  it.each([
    ['a path alerts it', () => '/out/Plea.kiv', ['Saved portable .kiv package:\n/out/Plea.kiv']],
    ['a cancelled dialog says nothing', () => null, []],
    [
      'a native rejection alerts the fixed text',
      () => {
        throw 'Failed to write package: denied';
      },
      ['Failed to save .kiv package'],
    ],
  ])('the package export: %s', async (_name, answer, expected) => {
    fakeNative.handle({ export_transcript_to_kiv_package: answer });
    await choose('save-kiv');
    expect(fakeNative.callsOf('export_transcript_to_kiv_package')).toEqual([{ transcriptId: 't1' }]);
    expect(alerts()).toEqual(expected);
  });

  it('copies the template text, or says it could not', async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    await choose('copy-speaker-text');
    expect(writeText).toHaveBeenCalledWith('Judge: All rise.');
    writeText.mockRejectedValue(new Error('denied'));
    Object.defineProperty(document, 'execCommand', { value: () => false, configurable: true });
    await choose('copy-speaker-text');
    expect(alerts()).toEqual(['Copied export text to clipboard', 'Failed to copy export text to clipboard']);
  });

  describe('settling the edits first', () => {
    // What happened, in order: the settling of the edits, then each native command.
    let order: string[];
    const settle = async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
      order.push('settled');
    };
    const settling = proofreaderExportActions(() => sources, settle);
    const recorded = (command: string, answer: unknown) => () => {
      order.push(command);
      return answer;
    };

    beforeEach(() => {
      order = [];
      fakeNative.handle({
        save_text_file_with_dialog: recorded('save_text_file_with_dialog', '/out/Plea.txt'),
        save_docx_file_with_dialog: recorded('save_docx_file_with_dialog', '/out/Plea.docx'),
        export_transcript_to_kiv_package: recorded('export_transcript_to_kiv_package', '/out/Plea.kiv'),
      });
    });

    it.each([
      ['save-speaker-txt', ['settled', 'save_text_file_with_dialog']],
      ['save-kiv', ['settled', 'export_transcript_to_kiv_package']],
      ['save-srt', ['settled', 'save_text_file_with_dialog']],
      ['save-vtt', ['settled', 'save_text_file_with_dialog']],
      ['export-vlc-word', ['settled', 'save_text_file_with_dialog', 'save_docx_file_with_dialog']],
    ])('%s runs its commands only once the edits are stored', async (id, expected) => {
      await find(id, settling)!.onSelect!();
      expect(order).toEqual(expected);
    });
  });

  describe('"VLC + Word (.srt + .docx)"', () => {
    it('saves the SRT without a prompt, then the DOCX, and names both', async () => {
      fakeNative.handle({ save_text_file_with_dialog: '/out/Plea.srt', save_docx_file_with_dialog: '/out/Plea.docx' });
      await choose('export-vlc-word');
      expect(asked()).toEqual([]);
      expect(fakeNative.callsOf('save_docx_file_with_dialog')).toEqual([{ content: 'Judge: All rise.', defaultFileName: 'Plea.docx' }]);
      expect(alerts()).toEqual([
        'Compatibility export saved.\n\nVLC subtitle:\n/out/Plea.srt\n\nWord document:\n/out/Plea.docx\n\nTip: keep subtitle + audio in the same folder/base name for easiest VLC auto-detection.',
      ]);
    });

    it('stops when the SRT dialog is cancelled, without opening the DOCX dialog', async () => {
      fakeNative.handle({ save_text_file_with_dialog: null, save_docx_file_with_dialog: '/out/Plea.docx' });
      await choose('export-vlc-word');
      expect(fakeNative.callsOf('save_docx_file_with_dialog')).toEqual([]);
      expect(alerts()).toEqual([]);
    });

    it('ends silently when the DOCX dialog is cancelled', async () => {
      fakeNative.handle({ save_text_file_with_dialog: '/out/Plea.srt', save_docx_file_with_dialog: null });
      await choose('export-vlc-word');
      expect(alerts()).toEqual([]);
    });

    it('alerts the fixed text for a failed SRT save and the writer\'s own text for a failed DOCX save, logging both', async () => {
      fakeNative.fail('save_text_file_with_dialog', 'Failed to save file: denied');
      await choose('export-vlc-word');
      fakeNative.handle({ save_text_file_with_dialog: '/out/Plea.srt' }).fail('save_docx_file_with_dialog', 'Failed to save .docx file: No space left on device');
      await choose('export-vlc-word');
      expect(alerts()).toEqual(['Failed to export VLC + Word compatibility files', 'Failed to save .docx file: No space left on device']);
      expect(console.error).toHaveBeenCalledWith(expect.stringContaining('[kiv:export]'), 'Failed to save file: denied');
      expect(console.error).toHaveBeenCalledWith(expect.stringContaining('[kiv:export]'), 'Failed to save .docx file: No space left on device');
    });
  });
});
