// The rules of the two settings forms: how a stored user-settings record is
// read into each form, the segment field's rule, the recipe choices, and the
// record each save writes (the record read afresh, or the fresh row when none is
// stored, with the page's own keys replaced, so saving one page never changes a
// key it does not own).

import type { SavedRecipeSummary, UserSettings } from '../core/commandTypes';
import { freshUserSettings } from '../core/userSettings';
import { builtInRecipeChoices, STANDARD_RECIPE_ID, toSavedRecipeId } from '../recipes';

export interface TranscriptSettingsForm {
  defaultRecipeId: string;
  splitTrmChannels: boolean;
  enableChunking: boolean;
  prioritizeFirst20m: boolean;
  segmentSeconds: number;
  exportTemplate: string;
  exportTemplateWord: string;
  exportBlankLineBetweenParagraphs: boolean;
  enableSummariesGlossary: boolean;
  guessSpeakerNames: boolean;
}

export const DEFAULT_EXPORT_TEMPLATE = '{speakerName}: {text}';
export const DEFAULT_SEGMENT_SECONDS = 600;
export const MIN_SEGMENT_SECONDS = 60;
export const MAX_SEGMENT_SECONDS = 3600;

export const INITIAL_TRANSCRIPT_SETTINGS: TranscriptSettingsForm = {
  defaultRecipeId: STANDARD_RECIPE_ID,
  splitTrmChannels: false,
  enableChunking: true,
  prioritizeFirst20m: true,
  segmentSeconds: DEFAULT_SEGMENT_SECONDS,
  exportTemplate: DEFAULT_EXPORT_TEMPLATE,
  exportTemplateWord: DEFAULT_EXPORT_TEMPLATE,
  exportBlankLineBetweenParagraphs: false,
  enableSummariesGlossary: false,
  guessSpeakerNames: false,
};

const storedOr = <T>(value: T | null | undefined, initial: T): T => (value === null || value === undefined ? initial : value);

/** The form from a stored record: two boxes are on unless stored as false, four off unless stored as true. */
export function transcriptFormFromRecord(record: Partial<UserSettings>): TranscriptSettingsForm {
  const initial = INITIAL_TRANSCRIPT_SETTINGS;
  return {
    defaultRecipeId: storedOr(record.defaultRecipeId, initial.defaultRecipeId),
    splitTrmChannels: record.splitTrmChannels === true,
    enableChunking: record.enableChunking !== false,
    prioritizeFirst20m: record.prioritizeFirst20m !== false,
    segmentSeconds: storedOr(record.segmentSeconds, initial.segmentSeconds),
    exportTemplate: storedOr(record.exportTemplate, initial.exportTemplate),
    exportTemplateWord: storedOr(record.exportTemplateWord, initial.exportTemplateWord),
    exportBlankLineBetweenParagraphs: record.exportBlankLineBetweenParagraphs === true,
    enableSummariesGlossary: record.enableSummariesGlossary === true,
    guessSpeakerNames: record.guessSpeakerNames === true,
  };
}

/**
 * The segment length for an entry of the field: at least 60, where an empty
 * entry, 0 or text that is no number counts as 600. There is no upper clamp,
 * and a fraction stays as entered (the store refuses it on save).
 */
export function segmentSecondsFromEntry(entry: string): number {
  const entered = entry.trim() === '' ? Number.NaN : Number(entry);
  const seconds = Number.isFinite(entered) && entered !== 0 ? entered : DEFAULT_SEGMENT_SECONDS;
  return Math.max(MIN_SEGMENT_SECONDS, seconds);
}

export interface RecipeOption {
  value: string;
  label: string;
}

/** The built-in choices by label, then each saved recipe as "<name> (custom)" with its "saved:" id, in the order given. */
export function recipeOptions(saved: readonly SavedRecipeSummary[]): RecipeOption[] {
  return [
    ...builtInRecipeChoices.map((choice) => ({ value: choice.id, label: choice.label })),
    ...saved.map((recipe) => ({ value: toSavedRecipeId(recipe.id), label: `${recipe.name} (custom)` })),
  ];
}

/**
 * The record the transcript page writes: the one read afresh with its ten keys
 * replaced. With none stored yet it starts from the fresh row, as every writer
 * does, so the keys this page does not own keep their database defaults.
 */
export function withTranscriptSettings(read: UserSettings | null, form: TranscriptSettingsForm): UserSettings {
  return { ...(read ?? freshUserSettings()), ...form };
}

export interface UserSettingsForm {
  email: string;
  replicateToken: string;
  hfToken: string;
  debugConsole: boolean;
}

/** Shown in the e-mail field until the stored record arrives. */
export const SAMPLE_EMAIL = 'transcriber@example.com';

export const INITIAL_USER_SETTINGS: UserSettingsForm = { email: SAMPLE_EMAIL, replicateToken: '', hfToken: '', debugConsole: false };

/** The user form from a stored record; with no record every field is empty and the box off. */
export function userFormFromRecord(record: UserSettings | null): UserSettingsForm {
  return {
    email: record?.email ?? '',
    replicateToken: record?.replicateToken ?? '',
    hfToken: record?.hfToken ?? '',
    debugConsole: record?.debugConsole === true,
  };
}

/**
 * The record the user page writes: the one read afresh with its four keys
 * replaced. A partial record would not do on a fresh install: the native side
 * reads a missing switch as false, which would turn chunking off the moment the
 * user first saves a token.
 */
export function withUserSettings(read: UserSettings | null, form: UserSettingsForm): UserSettings {
  return { ...(read ?? freshUserSettings()), ...form };
}

/**
 * The form from a stored record that arrives after the user began typing: the
 * keys the user changed keep their entries, the others take the record's. A
 * save writes the whole form, so neither the typed entries nor the stored
 * values of the other keys may be lost to the order of the two.
 */
export function formWithTouched<F extends object>(fromRecord: F, current: F, touched: ReadonlySet<keyof F>): F {
  const next = { ...fromRecord };
  for (const key of touched) next[key] = current[key];
  return next;
}
