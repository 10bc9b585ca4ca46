// The user's clean-up recipes, kept as `regexRecipesJson` in the single user
// settings record. The record is read and written whole, and it holds the
// user's service tokens: nothing here logs it or puts it into an error.

import type { UserSettings } from '../core/commandTypes';
import { getUserSettings, updateUserSettings } from '../core/desktopCommands';
import { mergeCleanupRecipes, readUserCleanupRecipes, type TextCleanupRecipe, writeUserCleanupRecipes } from './textCleanup';

// The record as the settings page would first store it, for a machine without one yet.
const EMPTY_USER_SETTINGS: UserSettings = {
  email: null,
  replicateToken: null,
  hfToken: null,
  defaultPromptId: null,
  debugConsole: false,
  exportTemplate: null,
  exportTemplateWord: null,
  exportBlankLineBetweenParagraphs: false,
  splitTrmChannels: false,
  enableChunking: false,
  prioritizeFirst20m: false,
  segmentSeconds: null,
  defaultRecipeId: null,
  enableSummariesGlossary: false,
  guessSpeakerNames: false,
  regexRecipesJson: null,
};

export interface CleanupRecipeList {
  /** The user recipes, then the built-ins they do not replace. */
  all: TextCleanupRecipe[];
  user: TextCleanupRecipe[];
}

export async function listCleanupRecipes(): Promise<CleanupRecipeList> {
  const settings = await getUserSettings();
  const user = readUserCleanupRecipes(settings?.regexRecipesJson);
  return { all: mergeCleanupRecipes(user), user };
}

export async function saveUserCleanupRecipes(recipes: readonly TextCleanupRecipe[]): Promise<void> {
  const settings = (await getUserSettings()) ?? EMPTY_USER_SETTINGS;
  await updateUserSettings({ ...settings, regexRecipesJson: writeUserCleanupRecipes(recipes) });
}

export async function upsertCleanupRecipe(recipe: TextCleanupRecipe): Promise<void> {
  const { user } = await listCleanupRecipes();
  const at = user.findIndex((entry) => entry.id === recipe.id);
  await saveUserCleanupRecipes(at < 0 ? [...user, recipe] : user.map((entry, i) => (i === at ? recipe : entry)));
}

export async function deleteCleanupRecipe(id: string): Promise<void> {
  const { user } = await listCleanupRecipes();
  // A built-in that no user recipe replaces cannot be deleted.
  if (id.startsWith('builtin/') && !user.some((entry) => entry.id === id)) return;
  await saveUserCleanupRecipes(user.filter((entry) => entry.id !== id));
}
