import { beforeEach, describe, expect, it, vi } from 'vitest';
import { type FakeRecipeDesk, fakeRecipeDesk } from '../testing';
import {
  addRecipeRow,
  ArrayToFirstAdapter,
  builtInRecipeChoices,
  ChannelSplitChannelAdapter,
  compileRecipeRows,
  computeRecipeWaves,
  describeRowDependencies,
  MergeWordJsonArraysStep,
  moveRecipeRow,
  normalizeRecipeRows,
  paletteStepLabel,
  parseSavedRecipeId,
  type RecipeRow,
  recipeRowStepId,
  removeRecipeRow,
  runRecipeById,
  setRowDependency,
  stepPalette,
  toSavedRecipeId,
  validateStepChain,
} from './savedRecipes';
import { createStepInput, type RecipeStep } from './stepContract';

const row = (paletteKey: string, dependsOnIndices: number[] = []): RecipeRow => ({ paletteKey, dependsOnIndices });
const keys = (rows: RecipeRow[]) => rows.map((r) => [r.paletteKey, r.dependsOnIndices]);

let desk: FakeRecipeDesk;
beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  desk = fakeRecipeDesk();
});

describe('the step palette', () => {
  it('holds the 15 keys in palette order, adapters marked', () => {
    expect(stepPalette.map((entry) => entry.key)).toEqual([
      'array-to-first',
      'audio-to-mp3',
      'trm-4ch-split',
      'channel-split-to-audio',
      'channel-split-to-channel-0',
      'channel-split-to-channel-1',
      'channel-split-to-channel-2',
      'channel-split-to-channel-3',
      'channel-volume-analysis',
      'whisperx-transcription',
      'merge-word-json-arrays',
      'speaker-summary',
      'channel-based-speaker-assignment',
      'spelling-location-check',
      'save-transcript',
    ]);
    expect(stepPalette.filter((entry) => entry.adapter).map((entry) => entry.key)).toEqual([
      'array-to-first',
      'channel-split-to-audio',
      'channel-split-to-channel-0',
      'channel-split-to-channel-1',
      'channel-split-to-channel-2',
      'channel-split-to-channel-3',
      'merge-word-json-arrays',
    ]);
    expect(stepPalette[4]).toEqual({ key: 'channel-split-to-channel-0', name: 'Use channel 1 (adapter)', inputType: 'ChannelSplitOutput', outputType: 'AudioLocation', adapter: true, group: 'trm' });
    expect(stepPalette[1]).toEqual({ key: 'audio-to-mp3', name: 'Audio to MP3', inputType: 'AudioLocationArray', outputType: 'AudioLocation', group: 'source' });
  });

  it.each([
    ['channel-split-to-channel-3', 'Ch 4 → AudioLocation'],
    ['channel-based-speaker-assignment', 'Channel speaker assignment'],
    ['no-such-key', 'no-such-key'],
  ])('labels %s as %s', (key, label) => {
    expect(paletteStepLabel(row(key))).toBe(label);
  });
});

describe('rows', () => {
  it.each<[string, RecipeRow[], number[][]]>([
    ['drops repeats, later and own positions', [row('audio-to-mp3'), row('whisperx-transcription'), row('save-transcript', [5, 0, 0])], [[], [0], [0]]],
    ['gives an emptied row the row before', [row('a', [3]), row('b', []), row('c', [2, 1])], [[], [0], [1]]],
  ])('normal form %s', (_, rows, deps) => {
    expect(normalizeRecipeRows(rows).map((r) => r.dependsOnIndices)).toEqual(deps);
  });

  it('adds a row waiting for the last one', () => {
    expect(keys(addRecipeRow(addRecipeRow([], 'audio-to-mp3'), 'whisperx-transcription'))).toEqual([['audio-to-mp3', []], ['whisperx-transcription', [0]]]);
  });

  it.each<[string, () => RecipeRow[], Array<[string, number[]]>]>([
    ['moving the last of a chain to the top', () => moveRecipeRow([row('A'), row('B', [0]), row('C', [1])], 2, 0), [['C', []], ['A', [0]], ['B', [1]]]],
    ['moving to a position with no row', () => moveRecipeRow([row('A'), row('B', [0])], 0, 5), [['A', []], ['B', [0]]]],
    ['removing a middle row', () => removeRecipeRow([row('A'), row('B', [0]), row('C', [0, 1]), row('D', [2])], 1), [['A', []], ['C', [0]], ['D', [1]]]],
    ['turning a dependency on', () => setRowDependency([row('A'), row('B', [0]), row('C', [1])], 2, 0, true), [['A', []], ['B', [0]], ['C', [0, 1]]]],
    ['turning the only dependency off', () => setRowDependency([row('A'), row('B', [0]), row('C', [0])], 2, 0, false), [['A', []], ['B', [0]], ['C', [1]]]],
  ])('%s', (_, edit, expected) => {
    expect(keys(edit())).toEqual(expected);
  });

  it.each<[RecipeRow, number, string | null]>([
    [row('A'), 0, null],
    [row('C', [0, 2]), 3, 'Depends on #1, #3'],
  ])('describes the dependencies of row %#', (r, i, text) => {
    expect(describeRowDependencies(r, i)).toBe(text);
  });

  it('names the step of row i after its key and position', () => {
    expect(recipeRowStepId([row('audio-to-mp3'), row('whisperx-transcription')], 1)).toBe('adhoc_whisperx-transcription_1');
  });
});

describe('compiling rows', () => {
  it.each<[string, RecipeRow[], string]>([
    ['no rows', [], 'No steps'],
    [
      'a step fed the wrong type',
      [row('whisperx-transcription'), row('audio-to-mp3')],
      'Type mismatch: "Audio to MP3 Converter" expects AudioLocationArray but "WhisperX Transcription" outputs WordJsonArray',
    ],
    ['an unknown key', [row('audio-to-mp3'), row('no-such-step')], 'Unknown palette step: no-such-step'],
  ])('fails for %s', (_, rows, message) => {
    expect(() => compileRecipeRows(rows)).toThrow(message);
  });

  it('makes the ad-hoc recipe with row ids and parents', () => {
    vi.spyOn(Date, 'now').mockReturnValue(1772442000000);
    const recipe = compileRecipeRows([row('audio-to-mp3'), row('whisperx-transcription'), row('save-transcript')]);
    expect(recipe).toMatchObject({
      id: 'adhoc-1772442000000',
      name: 'Ad-hoc recipe',
      description: 'Built in RecipeBuilder',
      inputType: 'AudioLocationArray',
      outputType: 'WordJsonArray',
      executionTimeout: 300000,
      maxConcurrency: 4,
    });
    expect(recipe.steps.map((step) => [step.id, step.dependsOn])).toEqual([
      ['adhoc_audio-to-mp3_0', undefined],
      ['adhoc_whisperx-transcription_1', ['adhoc_audio-to-mp3_0']],
      ['adhoc_save-transcript_2', ['adhoc_whisperx-transcription_1']],
    ]);
    vi.restoreAllMocks();
  });

  it('compiles two transcriptions merged into one list', () => {
    const rows = [row('array-to-first'), row('whisperx-transcription', [0]), row('whisperx-transcription', [0]), row('merge-word-json-arrays', [1, 2])];
    expect(compileRecipeRows(rows).steps[3].dependsOn).toEqual(['adhoc_whisperx-transcription_1', 'adhoc_whisperx-transcription_2']);
  });

  it('names a parent that does not exist', () => {
    const first = new ArrayToFirstAdapter('first');
    const orphan = new MergeWordJsonArraysStep('merge', ['gone']);
    expect(validateStepChain([first, orphan as RecipeStep])).toBe('Step "Merge Word JSON Arrays" depends on unknown id "gone"');
  });

  it('computes the waves shown to the user', () => {
    const rows = [row('array-to-first'), row('trm-4ch-split'), row('channel-volume-analysis', [1]), row('channel-split-to-audio', [1]), row('whisperx-transcription', [3])];
    expect(computeRecipeWaves(rows)).toEqual([[0], [1], [2, 3], [4]]);
  });
});

describe('the palette-only steps', () => {
  const run = (step: RecipeStep, data: unknown) => step.run(createStepInput(data, { stepId: step.id, executionId: 't1' }));

  it.each([
    ['the first of the list', [{ filePath: '/a.mp3' }, { filePath: '/b.mp3' }], { data: { filePath: '/a.mp3' }, success: true }],
    ['an empty list', [], { success: false, error: 'No audio files in array' }],
  ])('taking the first file of %s', async (_, data, expected) => {
    expect(await run(new ArrayToFirstAdapter('first'), data)).toMatchObject(expected);
  });

  it.each<[string, number | undefined, unknown, { filePath: string; fileName: string; channelIndex?: number }]>([
    ['the mix', undefined, { allMixPath: '/s/all.mp3', channelPaths: ['/s/ch0.mp3'] }, { filePath: '/s/all.mp3', fileName: 'all.mp3' }],
    ['channel 2', 1, { allMixPath: '/s/all.mp3', channelPaths: ['/s/ch0.mp3', '/s/ch1.mp3'] }, { filePath: '/s/ch1.mp3', fileName: 'ch1.mp3', channelIndex: 1 }],
    ['channel 4 with two channel paths, the mix', 3, { allMixPath: 'C:\\s\\all.mp3', channelPaths: ['/s/ch0.mp3', '/s/ch1.mp3'] }, { filePath: 'C:\\s\\all.mp3', fileName: 'all.mp3', channelIndex: 3 }],
  ])('picking %s of a channel split', async (_, index, split, expected) => {
    const step = new ChannelSplitChannelAdapter('pick', undefined, index);
    const output = await run(step, split);
    expect(output.success).toBe(true);
    expect(output.data).toMatchObject({ filePath: expected.filePath, fileName: expected.fileName, fileSize: 0, format: 'mp3' });
    expect((output.data as { metadata: Record<string, unknown> }).metadata.channelIndex).toBe(expected.channelIndex);
  });

  it('fails when neither the channel nor the mix has a path', async () => {
    expect((await run(new ChannelSplitChannelAdapter('pick', undefined, 0), { allMixPath: '', channelPaths: [] })).success).toBe(false);
  });

  it.each([
    [undefined, 'Use combined mix (adapter)'],
    [2, 'Use channel 3 (adapter)'],
  ])('names the channel adapter for index %s', (index, name) => {
    expect(new ChannelSplitChannelAdapter('pick', undefined, index).name).toBe(name);
  });

  it('merges word lists by start, then end, keeping ties in order', async () => {
    const lists = [
      [{ start: 5, end: 6, word: 'five' }, { start: 1, end: 2, word: 'one-a' }],
      [{ start: 3, end: 4, word: 'three' }, { start: 1, end: 2, word: 'one-b' }],
    ];
    const output = await run(new MergeWordJsonArraysStep('merge'), lists);
    expect((output.data as Array<{ word: string }>).map((w) => w.word)).toEqual(['one-a', 'one-b', 'three', 'five']);
    expect(output).toMatchObject({ processingTime: 0, metadata: { sourceCount: 2, wordCount: 4 } });
  });
});

describe('saved recipe ids and choices', () => {
  it.each([
    ['saved:abc', 'abc'],
    ['standard-transcription', undefined],
  ])('parses %s', (text, id) => {
    expect(parseSavedRecipeId(text)).toBe(id);
  });

  it('makes the id of a saved recipe', () => {
    expect(toSavedRecipeId('abc')).toBe('saved:abc');
  });

  it('lists the built-in choices in order', () => {
    expect(builtInRecipeChoices.map((choice) => [choice.id, choice.label])).toEqual([
      ['standard-transcription', 'Standard transcription'],
      ['default-transcription', 'Default transcription'],
      ['full-context-transcription', 'Full context transcription'],
    ]);
  });
});

describe('runRecipeById', () => {
  const input = [{ filePath: '/rec/a.mp3', fileName: 'a.mp3', fileSize: 0, format: 'mp3' as const, createdAt: new Date() }];

  it.each([
    ['two blanks', '  ', 'standard-transcription'],
    ['no id', undefined, 'standard-transcription'],
    ['a built-in id with blanks', ' full-context-transcription ', 'full-context-transcription'],
  ])('with %s asks for %s', async (_, id, recipeId) => {
    expect(await runRecipeById(id, input, 't1')).toEqual({ input, executionId: 't1', recipeId });
  });

  it('rejects a saved recipe that no longer exists', async () => {
    await expect(runRecipeById('saved:abc', input, 't1')).rejects.toThrow('Saved recipe not found: abc');
    expect(desk.calls('get_saved_recipe')).toEqual([{ id: 'abc' }]);
  });

  it('compiles an existing saved recipe into the request', async () => {
    desk.addSavedRecipe('abc', 'Mine', [row('audio-to-mp3'), row('whisperx-transcription', [0]), row('save-transcript', [1])]);
    const request = await runRecipeById('saved:abc', input, 't1');
    expect(request.customRecipe?.steps.map((step) => step.id)).toEqual(['adhoc_audio-to-mp3_0', 'adhoc_whisperx-transcription_1', 'adhoc_save-transcript_2']);
    expect(request.recipeId).toBe(request.customRecipe?.id);
    expect(request.recipeId).toMatch(/^adhoc-\d+$/);
  });

  it('rejects a saved recipe whose rows do not compile', async () => {
    desk.addSavedRecipe('bad', 'Broken', [row('whisperx-transcription'), row('audio-to-mp3')]);
    await expect(runRecipeById('saved:bad', input, 't1')).rejects.toThrow(/^Type mismatch/);
  });
});
