import { describe, expect, it } from 'vitest';
import {
  channelFilesPathCandidates,
  parseJsonText,
  readAdHocStepList,
  readAudioPrepMetadata,
  readCaseFacts,
  readChannelSettings,
  readChannelFiles,
  readChannelPeaks,
  readChannelVolumeData,
  readChannelVolumeLevels,
  readCheckpoints,
  readChunkProgress,
  readJsonList,
  readLastStepResult,
  readOvertalkRegions,
  readPathList,
  readRawTranscript,
  readRawWordList,
  readReferenceFile,
  readReviewNotes,
  readSavedRecipeRows,
  readSpeakerSummarySegments,
  readStepResults,
  readStoredAlternatives,
  readStoredCleanupRecipes,
  readStoredPosition,
  readUsageLedger,
} from './records';

// Texts that are no object of any kind, for every reader of an object column.
const notAnObject: Array<[string, unknown]> = [
  ['absent', null],
  ['undefined', undefined],
  ['empty text', ''],
  ['text that is not JSON', '{"allMixPath": '],
  ['a JSON list', '["/a.mp3"]'],
  ['a JSON string', '"/a.mp3"'],
  ['JSON null', 'null'],
  ['a number', 42],
];

describe('parseJsonText', () => {
  it.each<[unknown, unknown]>([
    ['{"a":1}', { a: 1 }],
    [' [1, 2] ', [1, 2]],
    ['null', null],
    ['{', undefined],
    ['', undefined],
    [null, undefined],
    [{ a: 1 }, undefined],
  ])('%j reads as %j', (text, value) => {
    expect(parseJsonText(text)).toEqual(value);
  });
});

describe('readChannelFiles', () => {
  it.each(notAnObject)('%s gives null', (_label, source) => {
    expect(readChannelFiles(source)).toBeNull();
  });

  it.each<[string, unknown, object]>([
    [
      'the split as the native side writes it',
      '{"allMixPath":"/s/all.mp3","channelAnalysis":[{"assessment":"active","channel":1,"peak_db":-3.5,"rms_db":-20}],' +
        '"channelCount":4,"channelLayout":"4.0","channelPaths":["/s/c1.mp3","/s/c2.mp3"],"channelWavPaths":[],' +
        '"duration":120,"primaryChannel":1}',
      {
        allMixPath: '/s/all.mp3',
        channelAnalysis: [{ assessment: 'active', channel: 1, peak_db: -3.5, rms_db: -20 }],
        channelCount: 4,
        channelLayout: '4.0',
        channelPaths: ['/s/c1.mp3', '/s/c2.mp3'],
        channelWavPaths: [],
        duration: 120,
        primaryChannel: 1,
      },
    ],
    [
      'the chunk adapter of the recipe runner',
      '{"allMixPath":"/c/mix.mp3","channelPaths":["/c/0.mp3"],"totalDurationSec":1800.5}',
      { allMixPath: '/c/mix.mp3', channelPaths: ['/c/0.mp3'], totalDurationSec: 1800.5 },
    ],
    [
      'values of the wrong type, which read as absent',
      '{"allMixPath":3,"channelPaths":"/a.mp3","channelCount":"4","duration":null,"channelAnalysis":{}}',
      {},
    ],
    [
      'lists holding more than paths, of which only the texts count',
      '{"channelPaths":["/a.mp3",2,null,"/b.mp3"],"channelAnalysis":[null,{"channel":2},"x"]}',
      { channelPaths: ['/a.mp3', '/b.mp3'], channelAnalysis: [{ channel: 2 }] },
    ],
    [
      'the older spellings, and a key no reader knows',
      '{"all_mix_path":"/m.mp3","all":"/n.mp3","channel_paths":["/c.mp3"],"channels":["/d.mp3"],"extra":1}',
      { all_mix_path: '/m.mp3', all: '/n.mp3', channel_paths: ['/c.mp3'], channels: ['/d.mp3'] },
    ],
    ['an object already parsed', { allMixPath: '/p.mp3', channelPaths: ['/q.mp3'] }, { allMixPath: '/p.mp3', channelPaths: ['/q.mp3'] }],
  ])('reads %s', (_label, source, expected) => {
    const files = readChannelFiles(source);
    expect(files).toEqual(expected);
    expect(files).not.toHaveProperty('extra');
  });

  it.each<[string, string, string[]]>([
    ['mix first, then channels', '{"channelPaths":["/c1.mp3","/c2.mp3"],"allMixPath":"/all.mp3"}', ['/all.mp3', '/c1.mp3', '/c2.mp3']],
    [
      'every spelling in its place',
      '{"channels":["/e.mp3"],"all":"/c.mp3","channel_paths":["/d.mp3"],"all_mix_path":"/b.mp3","allMixPath":"/a.mp3"}',
      ['/a.mp3', '/b.mp3', '/c.mp3', '/d.mp3', '/e.mp3'],
    ],
    ['blanks left out', '{"allMixPath":"","channelPaths":["  ","/c.mp3"]}', ['/c.mp3']],
  ])('path candidates: %s', (_label, text, candidates) => {
    expect(channelFilesPathCandidates(readChannelFiles(text)!)).toEqual(candidates);
  });
});

describe('readChannelPeaks', () => {
  it.each(notAnObject)('%s gives null', (_label, source) => {
    expect(readChannelPeaks(source)).toBeNull();
  });

  it('reads the native form, keys by channel position with gaps left by failed channels', () => {
    const text = '{"0":{"bins":2,"duration":1.5,"max":[0.5,0.10000000149011612],"min":[-0.5,-0.25]},"2":{"bins":2,"duration":1.5,"max":[1,1],"min":[-1,-1]}}';
    expect(readChannelPeaks(text)).toEqual({
      '0': { bins: 2, duration: 1.5, max: [0.5, 0.10000000149011612], min: [-0.5, -0.25] },
      '2': { bins: 2, duration: 1.5, max: [1, 1], min: [-1, -1] },
    });
  });

  it.each<[string, string, object]>([
    ['a bin that was not finite draws as silence', '{"0":{"bins":2,"duration":null,"max":[null,0.5],"min":[-0.5,null]}}',
      { '0': { bins: 2, max: [0, 0.5], min: [-0.5, 0] } }],
    ['a value that is no peaks object keeps its key', '{"0":{"min":[-1],"max":[1]},"1":5,"2":{"min":"x"}}',
      { '0': { min: [-1], max: [1] }, '1': { min: [], max: [] }, '2': { min: [], max: [] } }],
    ['the sample form without bins', '{"3":{"min":[-0.1],"max":[0.1],"duration":5}}', { '3': { min: [-0.1], max: [0.1], duration: 5 } }],
  ])('%s', (_label, text, expected) => {
    expect(readChannelPeaks(text)).toEqual(expected);
  });
});

describe('readChannelVolumeData', () => {
  it.each<[string, unknown]>([
    ['absent', null],
    ['text that is not JSON', '[{"ch":0,'],
    ['an object', '{"ch":0,"rms":[0.1]}'],
    ['a list with one series without levels', '[{"ch":0,"rms":[0.1]},{"ch":1}]'],
    ['a list with a channel number as text', '[{"ch":"0","rms":[0.1]}]'],
    ['a list with an element that is no series', '[{"ch":0,"rms":[0.1]},null]'],
  ])('%s gives null', (_label, source) => {
    expect(readChannelVolumeData(source)).toBeNull();
  });

  it.each<[string, unknown, object]>([
    ['the analysis as the recipe stores it', '[{"ch":0,"rms":[0.5,0.25]},{"ch":1,"rms":[0,0.75]}]', [{ ch: 0, rms: [0.5, 0.25] }, { ch: 1, rms: [0, 0.75] }]],
    ['a level that is no number, as silence in its place', '[{"ch":2,"rms":[0.5,null,"x",0.1],"peak":1}]', [{ ch: 2, rms: [0.5, 0, 0, 0.1] }]],
    ['an empty analysis', '[]', []],
    ['a list already parsed', [{ ch: 3, rms: [1] }], [{ ch: 3, rms: [1] }]],
  ])('reads %s', (_label, source, expected) => {
    expect(readChannelVolumeData(source)).toEqual(expected);
  });
});

describe('readOvertalkRegions', () => {
  it.each<[string, unknown]>([
    ['absent', null],
    ['text that is not JSON', '[{"start":'],
    ['an object', '{"start":1,"end":2,"channels":[0,1]}'],
  ])('%s gives an empty list', (_label, source) => {
    expect(readOvertalkRegions(source)).toEqual([]);
  });

  it('keeps the regions with numeric bounds in stored order, and only whole channel numbers', () => {
    const text = JSON.stringify([
      { start: 40, end: 42.5, channels: [1, 3] },
      null,
      { start: '1', end: 2, channels: [0, 1] },
      { start: 3, end: 4, channels: [0, 'x', 1.5, 2] },
      { start: 5, end: 6 },
    ]);
    expect(readOvertalkRegions(text)).toEqual([
      { start: 40, end: 42.5, channels: [1, 3] },
      { start: 3, end: 4, channels: [0, 2] },
      { start: 5, end: 6, channels: [] },
    ]);
  });
});

describe('readStepResults', () => {
  it.each<[string, unknown]>([
    ['absent', null],
    ['empty text', ''],
    ['text that is not JSON', '[{"stepId":'],
    ['an object', '{"stepId":"a"}'],
  ])('%s gives an empty list', (_label, source) => {
    expect(readStepResults(source)).toEqual([]);
  });

  it('keeps the object entries in stored order, each field only with its type', () => {
    const text = JSON.stringify([
      null,
      { stepId: 'audio-to-mp3', stepName: 'Convert', success: true, executionTime: 1250, metadata: { inputFileCount: 1 } },
      3,
      { stepId: 'audio-to-mp3', metadata: { prepStage: 'encode', running: true } },
      { stepId: 7, success: 'yes', executionTime: '12', metadata: [1], error: 'boom' },
    ]);
    expect(readStepResults(text)).toEqual([
      { stepId: 'audio-to-mp3', stepName: 'Convert', success: true, executionTime: 1250, metadata: { inputFileCount: 1 } },
      { stepId: 'audio-to-mp3', metadata: { prepStage: 'encode', running: true } },
      { error: 'boom' },
    ]);
  });
});

describe('readAudioPrepMetadata', () => {
  it.each<[string, unknown, object]>([
    ['the provisional facts', { prepStage: 'encode', prepProgressPercent: 42.5, prepStatus: 'running', prepLogTail: ['[ffmpeg] a', 3, 'b'], running: true },
      { prepStage: 'encode', prepProgressPercent: 42.5, prepStatus: 'running', prepLogTail: ['[ffmpeg] a', 'b'], running: true }],
    ['facts of the wrong type', { prepStage: 4, prepProgressPercent: '42', prepLogTail: 'x' }, {}],
    ['no metadata', undefined, {}],
    ['a list', [1], {}],
  ])('reads %s', (_label, metadata, expected) => {
    expect(readAudioPrepMetadata(metadata)).toEqual(expected);
  });
});

describe('readChunkProgress', () => {
  it.each<[string, unknown]>([
    ['absent', null],
    ['text that is not JSON', 'abc'],
    ['an object', '{"status":"RUNNING"}'],
  ])('%s gives an empty list', (_label, source) => {
    expect(readChunkProgress(source)).toEqual([]);
  });

  it('drops null entries and keeps every other one as a chunk', () => {
    const text = JSON.stringify([
      { chunkIndex: 0, startSec: 0, endSec: 900, status: 'COMPLETED', artifactPath: '/c/0.mp3', wordCount: 812, error: null },
      null,
      7,
      { chunkIndex: 1, status: 3 },
      { status: 'FAILED', error: 'timeout' },
    ]);
    expect(readChunkProgress(text)).toEqual([
      { chunkIndex: 0, startSec: 0, endSec: 900, status: 'COMPLETED', artifactPath: '/c/0.mp3', wordCount: 812 },
      {},
      { chunkIndex: 1 },
      { status: 'FAILED', error: 'timeout' },
    ]);
  });
});

describe('readSpeakerSummarySegments', () => {
  const segment = { speaker: 'A', start: 0, end: 1, text: 'yes', wordCount: 1 };
  it.each<[string, unknown, unknown]>([
    ['the summary step metadata', { speakerSummary: { humanReadableTranscript: { segments: [segment] } }, other: 1 }, [segment]],
    ['segments of any element shape, passed on as written', { speakerSummary: { humanReadableTranscript: { segments: [null, 'x'] } } }, [null, 'x']],
    ['an empty segment list', { speakerSummary: { humanReadableTranscript: { segments: [] } } }, undefined],
    ['segments that are no list', { speakerSummary: { humanReadableTranscript: { segments: { 0: segment } } } }, undefined],
    ['a transcript that is a list', { speakerSummary: { humanReadableTranscript: [[segment]] } }, undefined],
    ['a summary that is text', { speakerSummary: 'A: yes' }, undefined],
    ['no metadata', undefined, undefined],
    ['metadata that is a list', [{ speakerSummary: {} }], undefined],
  ])('reads %s', (_label, metadata, expected) => {
    expect(readSpeakerSummarySegments(metadata)).toEqual(expected);
  });
});

// The readers of lists whose elements their callers take as stored.
describe.each<[string, (source: unknown) => unknown[] | null, unknown[] | null, boolean]>([
  // reader, what it gives for anything but a list, whether it takes a list already parsed
  ['readJsonList', readJsonList, [], true],
  ['readUsageLedger', readUsageLedger, [], false],
  ['readAdHocStepList', readAdHocStepList, null, false],
  ['readSavedRecipeRows', readSavedRecipeRows, null, false],
])('%s', (_name, read, fallback, takesParsed) => {
  const elements = [{ paletteKey: 'audio-to-mp3', dependsOnIndices: [] }, null, 3, 'x', [1], { kind: 'usage', costUsd: 0.5 }];

  it('keeps every element of a JSON list as stored, in order', () => {
    expect(read(JSON.stringify(elements))).toEqual(elements);
    expect(read(' [] ')).toEqual([]);
  });

  it.each<[string, unknown]>([
    ['absent', null],
    ['undefined', undefined],
    ['empty text', ''],
    ['blank text', '   '],
    ['text that is not JSON', '[{"a":'],
    ['a JSON object', '{"0":{"a":1}}'],
    ['a JSON string', '"[]"'],
    ['JSON null', 'null'],
    ['a number', 7],
    ['an object', { rows: [] }],
  ])('reads %s as its fallback', (_label, source) => {
    expect(read(source)).toEqual(fallback);
  });

  it(`${takesParsed ? 'takes' : 'refuses'} a list already parsed`, () => {
    expect(read(elements)).toEqual(takesParsed ? elements : fallback);
  });
});

describe('readChannelVolumeLevels', () => {
  it.each<[string, unknown]>([
    ['absent', null],
    ['empty text', ''],
    ['text that is not JSON', '[{"ch":'],
    ['an object', '{"ch":0,"rms":[1]}'],
    ['JSON null', 'null'],
  ])('%s gives null', (_label, source) => {
    expect(readChannelVolumeLevels(source)).toBeNull();
  });

  it.each<[string, unknown, unknown[]]>([
    ['series as the analysis writes them', '[{"ch":0,"rms":[0.5,0]},{"ch":1,"rms":[0,0.5]}]', [{ ch: 0, rms: [0.5, 0] }, { ch: 1, rms: [0, 0.5] }]],
    ['a list already parsed', [{ ch: 2, rms: [1] }], [{ ch: 2, rms: [1] }]],
    ['an empty list', '[]', []],
    ['levels kept as stored, and a channel read as a number', '[{"ch":"1","rms":[1,"a",null]},{"ch":null,"rms":[]},{"ch":[3]}]', [
      { ch: 1, rms: [1, 'a', null] },
      { ch: 0, rms: [] },
      { ch: 3, rms: [] },
    ]],
    ['series of the wrong shape, which keep their places', '[null,"x",[0],{"rms":{}},{"ch":"one","rms":[2]}]', [
      { ch: Number.NaN, rms: [] },
      { ch: Number.NaN, rms: [] },
      { ch: Number.NaN, rms: [] },
      { ch: Number.NaN, rms: [] },
      { ch: Number.NaN, rms: [2] },
    ]],
  ])('reads %s', (_label, source, expected) => {
    expect(readChannelVolumeLevels(source)).toEqual(expected);
  });
});

describe('readCheckpoints', () => {
  const NOW = 1_700_000_000_000;
  it.each<[string, unknown, unknown[]]>([
    ['a checkpoint as the player stores it', '[{"id":"cp_1_abcde","time":12.5,"note":"objection"}]', [{ id: 'cp_1_abcde', time: 12.5, note: 'objection' }]],
    ['elements that are lists, as entries without fields', '[[1,2],[]]', [{ id: `cp_${NOW}`, time: 0 }, { id: `cp_${NOW}`, time: 0 }]],
    ['a null id and time, and an object as id', '[{"id":null,"time":null},{"id":{},"time":1}]', [
      { id: `cp_${NOW}`, time: 0 },
      { id: '[object Object]', time: 1 },
    ]],
    ['times that Number reads: true, empty text, a one-element list', '[{"time":true},{"time":""},{"time":[4]}]', [
      { id: `cp_${NOW}`, time: 1 },
      { id: `cp_${NOW}`, time: 0 },
      { id: `cp_${NOW}`, time: 4 },
    ]],
    ['times that are no finite number', '[{"time":{}},{"time":"1e999"},{"time":[1,2]},{"id":"k","time":3}]', [{ id: 'k', time: 3 }]],
    ['empty text', '', []],
    ['a list already parsed, which is no stored text', [{ time: 1 }], []],
  ])('reads %s', (_label, source, expected) => {
    expect(readCheckpoints(source, NOW)).toEqual(expected);
  });
});

describe('readLastStepResult', () => {
  it.each<[string, unknown, unknown]>([
    ['the last of the stored results', '[{"stepId":"a","stepName":"Split"},{"stepId":"b","stepName":"Transcribe","success":true}]', { stepId: 'b', stepName: 'Transcribe', success: true }],
    ['a list already parsed', [{ stepId: 'x' }], { stepId: 'x' }],
    ['a last result with fields of the wrong type', '[{"stepId":"a"},{"stepId":4,"stepName":null}]', {}],
    ['a last element that is no object, though an earlier one is', '[{"stepId":"a"},null]', undefined],
    ['a last element that is a list', '[{"stepId":"a"},[{"stepId":"b"}]]', undefined],
    ['an empty list', '[]', undefined],
    ['an object', '{"stepId":"a"}', undefined],
    ['text that is not JSON', '[{"stepId":', undefined],
    ['absent', null, undefined],
  ])('reads %s', (_label, source, expected) => {
    expect(readLastStepResult(source)).toEqual(expected);
  });
});

describe('readReviewNotes', () => {
  it.each<[string, unknown, object]>([
    ['the notes as the page saves them', '{"proofreaderSummary":"check 4:10"}', { proofreaderSummary: 'check 4:10' }],
    ['empty notes, which are still text', '{"proofreaderSummary":""}', { proofreaderSummary: '' }],
    ['notes that are no text', '{"proofreaderSummary":["a"]}', {}],
    ['an object without notes', '{"other":1}', {}],
    ['a JSON list', '[{"proofreaderSummary":"a"}]', {}],
    ['JSON null', 'null', {}],
    ['text that is not JSON', '{"proofreaderSummary":', {}],
    ['empty text', '', {}],
    ['an object already parsed, which is no stored text', { proofreaderSummary: 'a' }, {}],
    ['absent', undefined, {}],
  ])('reads %s', (_label, source, expected) => {
    expect(readReviewNotes(source)).toEqual(expected);
  });
});

describe('readStoredAlternatives', () => {
  const alt = { kind: 'alt-transcription', id: 'alt_1', createdAt: '2026-01-01T00:00:00.000Z', source: 'mix', range: { start: 1, end: 2 }, channelIndex: null, words: [] };
  it.each<[string, unknown, unknown[]]>([
    ['an alternative with every key it was saved with', JSON.stringify([alt]), [alt]],
    ['alternatives among other history entries, in order', JSON.stringify([{ kind: 'selection' }, alt, null, 'x', { ...alt, id: 'alt_2' }, [alt]]), [alt, { ...alt, id: 'alt_2' }]],
    ['an entry whose kind is only close', '[{"kind":"Alt-Transcription"},{"kind":null}]', []],
    ['a JSON object', JSON.stringify({ 0: alt }), []],
    ['text that is not JSON', '[{"kind":', []],
    ['empty text', '', []],
    ['absent', null, []],
  ])('reads %s', (_label, source, expected) => {
    expect(readStoredAlternatives(source)).toEqual(expected);
  });
});

describe('readStoredPosition', () => {
  it.each<[string, unknown, unknown]>([
    ['a position as the inspector stores it', '{"left":420.5,"top":-12}', { left: 420.5, top: -12 }],
    ['a position with other keys, which are dropped', '{"left":1,"top":2,"width":300}', { left: 1, top: 2 }],
    ['a value too large to be finite', '{"left":1e999,"top":2}', null],
    ['a value that is text', '{"left":"1","top":2}', null],
    ['a missing value', '{"left":1}', null],
    ['a JSON list', '[1,2]', null],
    ['JSON null', 'null', null],
    ['text that is not JSON', '{"left":', null],
    ['absent', null, null],
  ])('reads %s', (_label, source, expected) => {
    expect(readStoredPosition(source)).toEqual(expected);
  });
});

describe('readStoredCleanupRecipes', () => {
  const step = { id: 's1', pattern: '\\s+', replacement: ' ', flags: 'g' };
  const recipe = { id: 'r1', name: 'Spaces', createdAt: '2026-01-01', updatedAt: '2026-01-02', steps: [step] };
  it.each<[string, unknown, unknown[]]>([
    ['a recipe with every key it was saved with', JSON.stringify([recipe]), [recipe]],
    ['a recipe without steps', '[{"id":"r","name":"n","steps":[]}]', [{ id: 'r', name: 'n', steps: [] }]],
    ['malformed recipes among good ones, left out', JSON.stringify([
      { ...recipe, id: 1 },
      { ...recipe, name: undefined },
      { ...recipe, steps: {} },
      { ...recipe, steps: [step, { ...step, replacement: null }] },
      { ...recipe, steps: [[]] },
      null,
      [recipe],
      { ...recipe, id: 'r2' },
    ]), [{ ...recipe, id: 'r2' }]],
    ['a JSON object', JSON.stringify({ 0: recipe }), []],
    ['text that is not JSON', '[{"id":', []],
    ['empty text', '', []],
    ['a list already parsed, which is no stored text', [recipe], []],
    ['absent', null, []],
  ])('reads %s', (_label, source, expected) => {
    expect(readStoredCleanupRecipes(source)).toEqual(expected);
  });
});

describe('readCaseFacts', () => {
  it.each<[string, unknown, object]>([
    ['a JSON object as it is', '{"court":"District Court","aiMatterIntel":{"names":["A"]}}', { court: 'District Court', aiMatterIntel: { names: ['A'] } }],
    ['the labelled lines of an import', 'Court: Local Court\r\nKnown Speakers: A, B\nno colon here\n: no label\rJudge:  Smith J ', {
      court: 'Local Court',
      knownspeakers: 'A, B',
      judge: 'Smith J',
    }],
    ['a line with colons after its label', 'Matter: R v Lee: sentence', { matter: 'R v Lee: sentence' }],
    ['text that is not JSON though it looks like it, read as lines', '{"court": "Local', { '{"court"': '"Local' }],
    ['JSON of another kind', '["Court: Local Court"]', {}],
    ['a JSON string', '"Court: Local Court"', {}],
    ['blank text', '  \n ', {}],
    ['absent', null, {}],
  ])('reads %s', (_label, source, expected) => {
    expect(readCaseFacts(source)).toEqual(expected);
  });
});

describe('readRawTranscript', () => {
  const words = [{ word: 'yes', start: 0, end: 1 }, null, 'x'];
  it.each<[string, unknown, object]>([
    ['a bare word list, its elements as stored', JSON.stringify(words), { fullText: undefined, words }],
    ['an object with its full text and words', '{"fullText":"yes","words":[{"word":"yes"}]}', { fullText: 'yes', words: [{ word: 'yes' }] }],
    ['an object whose fields have the wrong type', '{"fullText":3,"words":{"0":"a"}}', {}],
    ['JSON of another kind', '"yes"', {}],
    ['text that is not JSON', '[{"word":', {}],
    ['absent', null, {}],
  ])('reads %s', (_label, source, expected) => {
    expect(readRawTranscript(source)).toEqual(expected);
  });
});

describe('readRawWordList', () => {
  it.each<[string, unknown, unknown]>([
    ['a list, its elements as stored', '[{"word":"a","start":0},null,[1]]', [{ word: 'a', start: 0 }, null, [1]]],
    ['a JSON object', '{"words":[]}', []],
    ['JSON null', 'null', []],
    ['text that is not JSON', '[{"word":', null],
    ['empty text', '', null],
    ['absent', null, null],
  ])('reads %s', (_label, source, expected) => {
    expect(readRawWordList(source)).toEqual(expected);
  });
});

describe('readReferenceFile', () => {
  it.each<[string, unknown, unknown]>([
    ['the full text of the transcriber', '{"fullText":"the words","words":[{"word":"x"}]}', { fullText: 'the words', words: [{ word: 'x' }] }],
    ['an empty full text, which is still text', '{"fullText":""}', { fullText: '', words: [] }],
    ['words under either key, the other kinds as entries without text', '{"words":[{"word":"a","text":"b"},{"text":"c"},{"word":3},null,["d"],"e"]}', {
      words: [{ word: 'a', text: 'b' }, { text: 'c' }, {}, {}, {}, {}],
    }],
    ['words that are no list', '{"fullText":null,"words":"a b"}', { words: [] }],
    ['a JSON list', '[{"word":"a"}]', null],
    ['text that is not JSON', '{"fullText":', null],
    ['plain text', 'the words', null],
  ])('reads %s', (_label, source, expected) => {
    expect(readReferenceFile(source)).toEqual(expected);
  });
});

describe('readChannelSettings', () => {
  it.each<[string, unknown, unknown]>([
    ['settings with every key they were saved with', '[{"index":0,"label":"Judge","enabled":false,"volume":1.5}]', [{ index: 0, label: 'Judge', enabled: false, volume: 1.5 }]],
    ['settings without a numeric index, left out', '[{"index":"1"},{"label":"x"},null,5,[0],{"index":2}]', [{ index: 2 }]],
    ['a list already parsed, whose index may be any number', [{ index: Number.NaN }, { index: 1.5 }], [{ index: Number.NaN }, { index: 1.5 }]],
    ['an empty list', '[]', []],
    ['a JSON object', '{"index":0}', null],
    ['text that is not JSON', '[{"index":', null],
    ['absent', null, null],
  ])('reads %s', (_label, source, expected) => {
    expect(readChannelSettings(source)).toEqual(expected);
  });
});

describe('readPathList', () => {
  it.each<[string, unknown, string[]]>([
    ['the paths in stored order, duplicates kept', '["/m/ch1.wav","/m/ch0.wav","/m/ch1.wav"]', ['/m/ch1.wav', '/m/ch0.wav', '/m/ch1.wav']],
    ['a list with elements that are no text, left out', '["/m/ch0.wav",null,3,{"path":"/x"},["/y"],"/m/ch1.wav"]', ['/m/ch0.wav', '/m/ch1.wav']],
    ['an empty list', '[]', []],
    ['a JSON object', '{"channelPaths":["/m/ch0.wav"]}', []],
    ['a JSON string', '"/m/ch0.wav"', []],
    ['text that is not JSON', '["/m/ch0.wav",', []],
    ['a list not given as text', ['/m/ch0.wav'], []],
    ['absent', undefined, []],
  ])('reads %s', (_label, text, expected) => {
    expect(readPathList(text)).toEqual(expected);
  });
});
