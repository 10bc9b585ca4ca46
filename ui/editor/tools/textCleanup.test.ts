import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeNative, nodeCleanupWorkers, userSettingsRecord } from '../../testing';
import { CLEANUP_STEP_TIME_LIMIT_MS, PATTERN_TOO_SLOW, runCleanupStepsInWorker } from './cleanupRunner';
import {
  applyCleanup,
  BUILT_IN_CLEANUP_RECIPES,
  cleanupFlags,
  cleanupScopeIndices,
  type CleanupScope,
  previewCleanup,
  readUserCleanupRecipes,
  runCleanupSteps,
  type TextCleanupRecipe,
  type TextCleanupStep,
  validateCleanupStep,
} from './textCleanup';
import { deleteCleanupRecipe, listCleanupRecipes, saveUserCleanupRecipes, upsertCleanupRecipe } from './textCleanupStore';

const builtIn = (id: string) => BUILT_IN_CLEANUP_RECIPES.find((recipe) => recipe.id === `builtin/${id}`)!;
const words = (...texts: string[]) => texts.map((word, i) => ({ word, start: i, end: i + 1 }));
const step = (id: string, pattern: string, replacement = '', flags?: string, enabled?: boolean): TextCleanupStep => ({ id, pattern, replacement, flags, enabled });
const recipe = (id: string, steps: TextCleanupStep[], name = id): TextCleanupRecipe => ({ id, name, createdAt: 'c', updatedAt: 'u', steps });

afterEach(() => fakeNative.reset());

describe('steps', () => {
  it.each([
    ['', 'Pattern is empty'],
    ['a'.repeat(201), 'Pattern exceeds 200 chars'],
    ['(', 'Invalid regular expression: /(/g: Unterminated group'],
  ])('rejects the pattern %j with its text', (pattern, error) => {
    expect(validateCleanupStep({ pattern })).toEqual({ ok: false, error });
  });

  it('accepts 200 characters and adds "g" once to any flags', () => {
    expect(validateCleanupStep({ pattern: 'a'.repeat(200) })).toEqual({ ok: true });
    expect([cleanupFlags('gi'), cleanupFlags('m'), cleanupFlags(undefined), cleanupFlags('gmg')]).toEqual(['gi', 'gm', 'g', 'gm']);
  });

  it('runs in order, counting matches; disabled, invalid (flags "ii") and throwing steps record 0 and the rest still run', () => {
    const run = runCleanupSteps('aa bb aa', [
      step('one', 'a', 'x'),
      step('off', 'x', 'y', 'g', false),
      step('bad', 'b', 'z', 'ii'),
      step('group', '(x+) (b+)', '$2-$1'),
    ]);
    expect(run.result).toBe('bb-xx xx');
    expect(run.steps).toEqual([
      { stepId: 'one', matches: 4 },
      { stepId: 'off', matches: 0 },
      { stepId: 'bad', matches: 0, error: "Invalid flags supplied to RegExp constructor 'gii'" },
      { stepId: 'group', matches: 1 },
    ]);
  });
});

describe('scopes', () => {
  const list = [
    { word: 'a', start: 0, end: 1 },
    { word: 'b', start: 1, end: 2 },
    { word: 'c', start: NaN, end: NaN },
    { word: 'd', start: 3, end: 4 },
  ];
  it.each<[string, CleanupScope, { startIndex: number; endIndex: number } | null]>([
    ['whole', { kind: 'whole' }, { startIndex: 0, endIndex: 3 }],
    ['word indices, clamped and ordered', { kind: 'wordIndexRange', startIndex: 2, endIndex: -5 }, { startIndex: 2, endIndex: 2 }],
    ['word indices past the end', { kind: 'wordIndexRange', startIndex: -1, endIndex: 99 }, { startIndex: 0, endIndex: 3 }],
    ['a time range overlapping words, touching ends excluded', { kind: 'timeRange', start: 1, end: 3.5 }, { startIndex: 1, endIndex: 3 }],
    ['a time range with no word', { kind: 'timeRange', start: 10, end: 12 }, null],
  ])('%s', (_name, scope, expected) => {
    expect(cleanupScopeIndices(list, scope)).toEqual(expected);
  });

  it('gives nothing without words', () => {
    expect(cleanupScopeIndices([], { kind: 'whole' })).toBeNull();
  });
});

describe('preview and apply', () => {
  it('"Tidy whitespace" then "Court honorifics" on Yes , Your honor gives Yes, Your Honour', async () => {
    const tidy = await applyCleanup(words('Yes', ',', 'Your', 'honor'), builtIn('double-spaces'), { kind: 'whole' });
    expect(tidy!.preview).toMatchObject({ before: 'Yes , Your honor', after: 'Yes, Your honor', scopeStartIndex: 0, scopeEndIndex: 3 });
    expect(tidy!.words.map((w) => w.word)).toEqual(['Yes,', 'Your', 'honor']);
    const honour = await applyCleanup(tidy!.words, builtIn('court-honorifics'), { kind: 'whole' });
    expect(honour!.words.map((w) => w.word)).toEqual(['Yes,', 'Your', 'Honour']);
    expect(honour!.preview.steps).toEqual([
      { stepId: 'your-honour', matches: 1 },
      { stepId: 'his-honour', matches: 0 },
      { stepId: 'her-honour', matches: 0 },
    ]);
  });

  it('rewrites only the scope, spreading the new words over its span', async () => {
    const applied = await applyCleanup(words('a', '\u201Cquoted\u201D', 'b', '\u2018c\u2019'), builtIn('smart-quotes'), { kind: 'wordIndexRange', startIndex: 1, endIndex: 2 });
    expect(applied!.words.map((w) => [w.word, w.start])).toEqual([
      ['a', 0],
      ['"quoted"', 1],
      ['b', expect.any(Number)],
      ['\u2018c\u2019', 3],
    ]);
  });

  it('removes the scope\'s words when the result is empty', async () => {
    const applied = await applyCleanup(words('keep', 'um', 'uh', 'this'), recipe('r', [step('fillers', '\\b(um|uh)\\b', '')]), { kind: 'timeRange', start: 1.5, end: 2.5 });
    expect(applied!.words.map((w) => w.word)).toEqual(['keep', 'this']);
  });

  it('previews nothing for a scope without words', async () => {
    expect(await previewCleanup(words('a'), builtIn('double-spaces'), { kind: 'timeRange', start: 5, end: 6 })).toBeNull();
  });
});

describe('the worker runner', () => {
  it(`gives up on a runaway pattern after ${CLEANUP_STEP_TIME_LIMIT_MS} ms with 0 matches while the other steps run`, async () => {
    const workers = nodeCleanupWorkers();
    const text = `${'a'.repeat(32)}! Your honor`;
    const run = await runCleanupStepsInWorker(
      text,
      [step('first', 'honor', 'Honour'), step('runaway', '(a+)+$', 'x'), step('after', 'Your', 'His'), step('invalid', '', '')],
      { spawn: workers.spawn, timeLimitMs: 500 },
    );
    expect(run.result).toBe(`${'a'.repeat(32)}! His Honour`);
    expect(run.steps).toEqual([
      { stepId: 'first', matches: 1 },
      { stepId: 'runaway', matches: 0, error: PATTERN_TOO_SLOW },
      { stepId: 'after', matches: 1 },
      { stepId: 'invalid', matches: 0, error: 'Pattern is empty' },
    ]);
    // The stuck thread was ended and a fresh one ran the step after it.
    expect(workers).toMatchObject({ started: 2, terminated: 2 });
    // Starting a thread through tsx's loader is slow on a busy machine; the limit counts only the step.
  }, 120_000);
});

describe('the stored recipes', () => {
  const settings = (regexRecipesJson: string | null) => userSettingsRecord({ replicateToken: 'r8_secret', regexRecipesJson });

  it.each([
    ['"{}"', '{}'],
    ['a recipe without name', JSON.stringify([{ id: 'x', steps: [] }])],
    ['a step without replacement', JSON.stringify([{ id: 'x', name: 'X', steps: [{ id: 's', pattern: 'a' }] }])],
    ['no JSON', 'not json'],
  ])('read %s as no user recipes', (_name, json) => {
    expect(readUserCleanupRecipes(json)).toEqual([]);
  });

  it('lists user recipes first, with a customised built-in in its place', async () => {
    const custom = { ...builtIn('smart-quotes'), name: 'Mine', builtIn: false };
    fakeNative.handle({ get_user_settings: settings(JSON.stringify([custom, recipe('recipe-a', [])])) });
    const { all, user } = await listCleanupRecipes();
    expect(user.map((r) => r.id)).toEqual(['builtin/smart-quotes', 'recipe-a']);
    expect(all.map((r) => r.name)).toEqual(['Mine', 'recipe-a', 'Tidy whitespace', 'Court honorifics']);
  });

  it('writes the whole record back, keeping its tokens, 25 steps saved as 20 and null for none', async () => {
    let stored = settings(null);
    fakeNative.handle({ get_user_settings: () => stored, update_user_settings: ({ settings: next }: { settings: typeof stored }) => void (stored = next) });
    const long = recipe('recipe-long', Array.from({ length: 25 }, (_, i) => step(`s${i}`, `p${i}`)));
    await upsertCleanupRecipe(long);
    await upsertCleanupRecipe(recipe('', []));
    expect(stored.replicateToken).toBe('r8_secret');
    expect(readUserCleanupRecipes(stored.regexRecipesJson).map((r) => [r.id, r.steps.length])).toEqual([['recipe-long', 20]]);
    await upsertCleanupRecipe({ ...long, name: 'Renamed' });
    expect(readUserCleanupRecipes(stored.regexRecipesJson).map((r) => r.name)).toEqual(['Renamed']);
    await deleteCleanupRecipe('builtin/double-spaces');
    expect(fakeNative.callsOf('update_user_settings')).toHaveLength(3);
    await deleteCleanupRecipe('recipe-long');
    expect(stored.regexRecipesJson).toBeNull();
  });

  it('never puts the record, which holds tokens, into a failure or a log line', async () => {
    const spies = (['log', 'info', 'warn', 'error', 'debug'] as const).map((level) => vi.spyOn(console, level));
    fakeNative.handle({ get_user_settings: settings(null) }).fail('update_user_settings', 'database is locked');
    await expect(upsertCleanupRecipe(recipe('recipe-a', []))).rejects.toBe('database is locked');
    for (const spy of spies) expect(spy).not.toHaveBeenCalled();
    vi.restoreAllMocks();
  });

  it('makes a record when none is stored yet', async () => {
    fakeNative.handle({ get_user_settings: null, update_user_settings: null });
    await saveUserCleanupRecipes([recipe('recipe-a', [])]);
    const [{ settings: sent }] = fakeNative.callsOf('update_user_settings') as { settings: Record<string, unknown> }[];
    expect(sent).toMatchObject({ replicateToken: null, exportBlankLineBetweenParagraphs: false });
    expect(readUserCleanupRecipes(sent.regexRecipesJson as string)).toHaveLength(1);
  });
});
