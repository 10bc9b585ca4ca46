// The user's clean-up recipes, kept as `regexRecipesJson` in the single user
// settings record. The record is read and written whole, and it holds the
// user's service tokens: nothing here logs it or puts it into an error.

import { getUserSettings, updateUserSettings } from '../../core/desktopCommands';
import { freshUserSettings } from '../../core/userSettings';
import { mergeCleanupRecipes, readUserCleanupRecipes, type TextCleanupRecipe, writeUserCleanupRecipes } from './textCleanup';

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
  const settings = (await getUserSettings()) ?? freshUserSettings();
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
