// Text clean-up rules: named, ordered find-and-replace steps with regular
// expressions, run over the whole transcript or the words of a selection and
// turned back into timed words with `distributeTokens`. Pure rules here; the
// user's recipes live in the settings record (`textCleanupStore.ts`) and the
// steps run in a worker with a time limit (`cleanupRunner.ts`).

import { readStoredCleanupRecipes } from '../../core/records';
import { distributeTokens, type EditorWord, tokenizeText } from '../../transcript';

export interface TextCleanupStep {
  id: string;
  label?: string;
  /** ECMAScript syntax, 1 to 200 characters. */
  pattern: string;
  /** "g" is always added. */
  flags?: string;
  /** ECMAScript replacement text ("$1" inserts the first group). */
  replacement: string;
  /** false skips the step; absent counts as enabled. */
  enabled?: boolean;
}

export interface TextCleanupRecipe {
  id: string;
  name: string;
  description?: string;
  builtIn?: boolean;
  createdAt: string;
  updatedAt: string;
  steps: TextCleanupStep[];
}

export type CleanupScope =
  | { kind: 'whole' }
  | { kind: 'timeRange'; start: number; end: number }
  | { kind: 'wordIndexRange'; startIndex: number; endIndex: number };

export interface CleanupStepSummary {
  stepId: string;
  matches: number;
  error?: string;
}

export interface CleanupRun {
  result: string;
  steps: CleanupStepSummary[];
}

export interface CleanupPreview {
  before: string;
  after: string;
  steps: CleanupStepSummary[];
  /** First and last word of the scope, both included. */
  scopeStartIndex: number;
  scopeEndIndex: number;
}

export const MAX_CLEANUP_STEPS = 20;
export const MAX_PATTERN_CHARS = 200;
export const PREVIEW_CHARS = 600;

const BUILT_IN_TIME = '2026-01-01T00:00:00.000Z';

const builtIn = (id: string, name: string, description: string, steps: [string, string, string, string, string][]): TextCleanupRecipe => ({
  id,
  name,
  description,
  builtIn: true,
  createdAt: BUILT_IN_TIME,
  updatedAt: BUILT_IN_TIME,
  steps: steps.map(([stepId, label, pattern, flags, replacement]) => ({ id: stepId, label, pattern, flags, replacement })),
});

export const BUILT_IN_CLEANUP_RECIPES: readonly TextCleanupRecipe[] = [
  builtIn('builtin/double-spaces', 'Tidy whitespace', 'Collapse double spaces, trim trailing spaces, fix space before punctuation.', [
    ['collapse-spaces', 'Collapse double spaces', ' {2,}', 'g', ' '],
    ['trim-trailing', 'Trim trailing spaces', ' +$', 'gm', ''],
    ['space-before-punct', 'Space before punctuation', '\\s+([,.;:?!])', 'g', '$1'],
  ]),
  builtIn('builtin/smart-quotes', 'Smart to straight quotes', 'Replace curly quotes with straight ASCII quotes for diff-friendly transcripts.', [
    ['smart-double', 'Curly double quotes', '[\u201C\u201D]', 'g', '"'],
    ['smart-single', 'Curly single quotes', '[\u2018\u2019]', 'g', "'"],
  ]),
  builtIn('builtin/court-honorifics', 'Court honorifics', 'Normalise common Australian court titles (Your Honour, His/Her Honour).', [
    ['your-honour', 'Your honor \u2192 Your Honour', '\\bYour [hH]onor\\b', 'g', 'Your Honour'],
    ['his-honour', 'His honor \u2192 His Honour', '\\bHis [hH]onor\\b', 'g', 'His Honour'],
    ['her-honour', 'Her honor \u2192 Her Honour', '\\bHer [hH]onor\\b', 'g', 'Her Honour'],
  ]),
];

/** "g" followed by the step's flags without their "g"s. */
export const cleanupFlags = (flags: string | undefined) => `g${(flags ?? '').replace(/g/g, '')}`;

export type StepValidation = { ok: true } | { ok: false; error: string };

export function validateCleanupStep(step: Pick<TextCleanupStep, 'pattern' | 'flags'>): StepValidation {
  if (step.pattern === '') return { ok: false, error: 'Pattern is empty' };
  if (step.pattern.length > MAX_PATTERN_CHARS) return { ok: false, error: `Pattern exceeds ${MAX_PATTERN_CHARS} chars` };
  try {
    new RegExp(step.pattern, cleanupFlags(step.flags));
    return { ok: true };
  } catch (error) {
    return { ok: false, error: (error instanceof Error && error.message) || 'Invalid regex' };
  }
}

export const isStepEnabled = (step: TextCleanupStep) => step.enabled !== false;

/** Whether applying the recipe can do anything: at least one enabled step that compiles. */
export const hasRunnableStep = (recipe: TextCleanupRecipe) => recipe.steps.some((step) => isStepEnabled(step) && validateCleanupStep(step).ok);

export interface StepOutcome {
  text: string;
  matches: number;
  error?: string;
}

/** One step over the text: a disabled or invalid step, or one that throws, leaves the text as it was. */
export function runCleanupStep(text: string, step: TextCleanupStep): StepOutcome {
  if (!isStepEnabled(step)) return { text, matches: 0 };
  const valid = validateCleanupStep(step);
  if (!valid.ok) return { text, matches: 0, error: valid.error };
  try {
    const expression = new RegExp(step.pattern, cleanupFlags(step.flags));
    const matches = text.match(expression)?.length ?? 0;
    return { text: matches > 0 ? text.replace(expression, step.replacement) : text, matches };
  } catch (error) {
    return { text, matches: 0, error: error instanceof Error ? error.message : String(error) };
  }
}

/** The steps in order on this thread; the page runs them through `cleanupRunner.ts` instead. */
export function runCleanupSteps(text: string, steps: readonly TextCleanupStep[]): CleanupRun {
  let current = text;
  const summary: CleanupStepSummary[] = [];
  for (const step of steps) {
    const outcome = runCleanupStep(current, step);
    current = outcome.text;
    summary.push(outcome.error === undefined ? { stepId: step.id, matches: outcome.matches } : { stepId: step.id, matches: 0, error: outcome.error });
  }
  return { result: current, steps: summary };
}

/** First and last index (both included) of the scope's words, or null. */
export function cleanupScopeIndices(words: readonly EditorWord[], scope: CleanupScope): { startIndex: number; endIndex: number } | null {
  if (words.length === 0) return null;
  const last = words.length - 1;
  if (scope.kind === 'whole') return { startIndex: 0, endIndex: last };
  if (scope.kind === 'wordIndexRange') {
    const clamp = (index: number) => Math.min(last, Math.max(0, Math.trunc(Number.isFinite(index) ? index : 0)));
    const startIndex = clamp(scope.startIndex);
    return { startIndex, endIndex: Math.max(startIndex, clamp(scope.endIndex)) };
  }
  let startIndex = -1;
  let endIndex = -1;
  words.forEach((word, i) => {
    const start = Number.isFinite(word.start) ? word.start : 0;
    const end = Number.isFinite(word.end) ? word.end : start;
    if (end > scope.start && start < scope.end) {
      if (startIndex < 0) startIndex = i;
      endIndex = i;
    }
  });
  return startIndex < 0 ? null : { startIndex, endIndex };
}

/** Runs the steps; the page's runner answers asynchronously, from a worker, and stops when the signal aborts. */
export type CleanupStepsRunner = (text: string, steps: readonly TextCleanupStep[], signal?: AbortSignal) => CleanupRun | Promise<CleanupRun>;

export async function previewCleanup(
  words: readonly EditorWord[],
  recipe: TextCleanupRecipe,
  scope: CleanupScope,
  run: CleanupStepsRunner = runCleanupSteps,
  signal?: AbortSignal,
): Promise<CleanupPreview | null> {
  const indices = cleanupScopeIndices(words, scope);
  if (!indices) return null;
  const before = words
    .slice(indices.startIndex, indices.endIndex + 1)
    .map((word) => word.word)
    .join(' ');
  const { result, steps } = await run(before, recipe.steps, signal);
  return { before, after: result, steps, scopeStartIndex: indices.startIndex, scopeEndIndex: indices.endIndex };
}

/** The words with the preview's "after" text spread over the scope's words (none left when it is empty). */
export function wordsFromPreview<W extends EditorWord>(words: readonly W[], preview: CleanupPreview): W[] {
  const scoped = words.slice(preview.scopeStartIndex, preview.scopeEndIndex + 1);
  const tokens = tokenizeText(preview.after);
  const replaced = tokens.length === 0 ? [] : distributeTokens(scoped, tokens);
  return [...words.slice(0, preview.scopeStartIndex), ...replaced, ...words.slice(preview.scopeEndIndex + 1)];
}

export async function applyCleanup<W extends EditorWord>(
  words: readonly W[],
  recipe: TextCleanupRecipe,
  scope: CleanupScope,
  run: CleanupStepsRunner = runCleanupSteps,
): Promise<{ words: W[]; preview: CleanupPreview } | null> {
  const preview = await previewCleanup(words, recipe, scope, run);
  return preview && { words: wordsFromPreview(words, preview), preview };
}

// ---- The stored form ----

/** The user recipes of `regexRecipesJson`: only well-formed recipes; anything but a JSON list reads as none. */
export function readUserCleanupRecipes(json: string | null | undefined): TextCleanupRecipe[] {
  // The recipes are this page's own writing, so their other keys are taken as they were saved.
  return readStoredCleanupRecipes(json) as unknown as TextCleanupRecipe[];
}

/** The user recipes to store: those with an id and a name, each cut to its first 20 steps; null when none. */
export function writeUserCleanupRecipes(recipes: readonly TextCleanupRecipe[]): string | null {
  const kept = recipes.filter((recipe) => recipe.id !== '' && recipe.name !== '').map((recipe) => ({ ...recipe, steps: recipe.steps.slice(0, MAX_CLEANUP_STEPS) }));
  return kept.length === 0 ? null : JSON.stringify(kept);
}

/** The user recipes, then each built-in whose id no user recipe takes. */
export function mergeCleanupRecipes(user: readonly TextCleanupRecipe[]): TextCleanupRecipe[] {
  const taken = new Set(user.map((recipe) => recipe.id));
  return [...user, ...BUILT_IN_CLEANUP_RECIPES.filter((recipe) => !taken.has(recipe.id))];
}

const randomBase36 = () =>
  Array.from(crypto.getRandomValues(new Uint8Array(7)), (byte) => (byte % 36).toString(36)).join('');

export const newCleanupRecipeId = () => `recipe-${randomBase36()}`;
export const newCleanupStepId = () => `step-${randomBase36()}`;

export const newCleanupStep = (): TextCleanupStep => ({ id: newCleanupStepId(), pattern: '', flags: 'g', replacement: '', enabled: true });

export function newCleanupRecipe(now = new Date()): TextCleanupRecipe {
  const at = now.toISOString();
  return { id: newCleanupRecipeId(), name: 'New text cleanup recipe', description: '', createdAt: at, updatedAt: at, steps: [newCleanupStep()] };
}

/** The editable copy of a built-in: same id, so saving it takes the built-in's place. */
export const customiseCleanupRecipe = (recipe: TextCleanupRecipe, now = new Date()): TextCleanupRecipe => ({
  ...recipe,
  name: `${recipe.name} (custom)`,
  builtIn: false,
  updatedAt: now.toISOString(),
  steps: recipe.steps.map((step) => ({ ...step })),
});
