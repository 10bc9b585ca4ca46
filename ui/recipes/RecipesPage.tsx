// The recipes page (/recipes): the built-in pipelines, the starter templates
// and the user's saved recipes, the choice of the default recipe imports use,
// and the builder.

import { useCallback, useEffect, useRef, useState } from 'react';
import { Button } from '../components';
import type { Recipe as NativeRecipe, SavedRecipeSummary } from '../core/commandTypes';
import {
  deleteSavedRecipe,
  getSavedRecipe,
  getUserSettings,
  listRecipes,
  listSavedRecipes,
  saveSavedRecipe,
  updateUserSettings,
} from '../core/desktopCommands';
import { failureText } from '../core/failureText';
import { readSavedRecipeRows } from '../core/records';
import { confirmDialog } from '../core/shellDialogs';
import { freshUserSettings } from '../core/userSettings';
import { STANDARD_RECIPE_ID } from './builtIns';
import { RecipeBuilder } from './RecipeBuilder';
import { currentDefaultRecipeId, defaultRecipeRows, recipeTemplates, withFullContextEntry } from './recipeTemplates';
import { builtInRecipeChoices, normalizeRecipeRows, type RecipeRow, toSavedRecipeId } from './savedRecipes';

interface Listing {
  builtIns: NativeRecipe[];
  saved: SavedRecipeSummary[];
  defaultId: string;
}

interface BuilderTarget {
  rows: readonly RecipeRow[];
  name: string;
  savedId: string | null;
}

function shownTime(iso: string): string {
  const at = Date.parse(iso);
  return Number.isNaN(at) ? iso : new Date(at).toLocaleString();
}

function DefaultMark({ isDefault, onChoose }: { isDefault: boolean; onChoose(): void }) {
  return isDefault ? (
    <span data-testid="default-badge" className="rounded-full bg-accent px-2 py-0.5 text-xs font-medium text-on-accent">
      Default
    </span>
  ) : (
    <Button size="sm" onClick={onChoose}>
      Set as default
    </Button>
  );
}

const card = 'rounded-md border border-line bg-surface-raised p-3';

export function RecipesPage() {
  const [listing, setListing] = useState<Listing | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [builder, setBuilder] = useState<BuilderTarget | null>(null);
  // A load that an older one finishes after must not paint over it.
  const loads = useRef(0);

  const load = useCallback(async () => {
    const version = ++loads.current;
    try {
      const [nativeList, saved, settings] = await Promise.all([listRecipes(), listSavedRecipes(), getUserSettings()]);
      if (version !== loads.current) return;
      setListing({ builtIns: withFullContextEntry(nativeList), saved, defaultId: currentDefaultRecipeId(settings) });
    } catch (reason) {
      if (version === loads.current) setError(`Could not load the recipes: ${failureText(reason)}`);
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  /** Runs one action of the page; a failure shows its text above the lists. */
  const act = async (what: string, action: () => Promise<void>) => {
    setError(null);
    try {
      await action();
    } catch (reason) {
      setError(`${what}: ${failureText(reason)}`);
    }
  };

  const writeDefault = async (recipeId: string) => {
    const settings = (await getUserSettings()) ?? freshUserSettings();
    await updateUserSettings({ ...settings, defaultRecipeId: recipeId });
    setListing((current) => current && { ...current, defaultId: recipeId });
  };

  const setDefault = (recipeId: string) => act('Could not set the default recipe', () => writeDefault(recipeId));

  const duplicate = (title: string, rows: readonly RecipeRow[]) =>
    act('Could not duplicate the template', async () => {
      const normal = normalizeRecipeRows(rows);
      const saved = await saveSavedRecipe({ name: `${title} (copy)`, rowsJson: JSON.stringify(normal) });
      await load();
      setBuilder({ rows: normal, name: saved.name, savedId: saved.id });
    });

  const edit = (id: string) =>
    act('Could not open the saved recipe', async () => {
      const saved = await getSavedRecipe(id);
      if (!saved) return;
      const rows = readSavedRecipeRows(saved.rowsJson) as RecipeRow[] | null;
      if (!rows) throw new Error('its steps are not a list');
      setBuilder({ rows: normalizeRecipeRows(rows), name: saved.name, savedId: saved.id });
    });

  const remove = (id: string) =>
    act('Could not delete the saved recipe', async () => {
      if (!(await confirmDialog({ message: 'Delete this saved recipe?' }))) return;
      await deleteSavedRecipe(id);
      if (listing?.defaultId === toSavedRecipeId(id)) await writeDefault(STANDARD_RECIPE_ID);
      await load();
    });

  const descriptionOf = (builtIns: readonly NativeRecipe[], id: string, own: string) => {
    const text = builtIns.find((recipe) => recipe.id === id)?.description;
    return typeof text === 'string' ? text : own;
  };

  return (
    <section className="mx-auto max-w-5xl py-6">
      <header className="mb-6 flex flex-wrap items-start justify-between gap-4">
        <div>
          <h1 className="text-2xl font-semibold">Recipes</h1>
          <p className="text-sm text-ink-subtle">Built-in pipelines, starter templates, and your saved processing graphs.</p>
        </div>
        <Button variant="primary" onClick={() => setBuilder({ rows: defaultRecipeRows, name: 'Untitled recipe', savedId: null })}>
          New recipe
        </Button>
      </header>

      {error && (
        <p role="alert" className="mb-4 text-sm text-danger">
          {error}
        </p>
      )}

      {listing === null ? (
        !error && <p className="py-12 text-center text-ink-subtle">Loading recipes…</p>
      ) : (
        <>
          <section aria-labelledby="built-in-pipelines" className="mb-8">
            <h2 id="built-in-pipelines" className="mb-2 text-lg font-semibold">
              Built-in pipelines
            </h2>
            <ul className="space-y-2">
              {builtInRecipeChoices.map((choice) => (
                <li key={choice.id} data-testid="built-in-recipe" className={`${card} flex items-center justify-between gap-4`}>
                  <div>
                    <p className="font-medium">{choice.label}</p>
                    <p className="text-sm text-ink-subtle">{descriptionOf(listing.builtIns, choice.id, choice.description)}</p>
                  </div>
                  <DefaultMark isDefault={listing.defaultId === choice.id} onChoose={() => void setDefault(choice.id)} />
                </li>
              ))}
            </ul>
          </section>

          <section aria-labelledby="starter-templates" className="mb-8">
            <h2 id="starter-templates" className="mb-2 text-lg font-semibold">
              Starter templates
            </h2>
            <ul className="grid grid-cols-1 gap-2 md:grid-cols-2">
              {recipeTemplates.map((template) => (
                <li key={template.id} data-testid="starter-template" className={`${card} flex flex-col justify-between gap-2`}>
                  <div>
                    <p className="font-medium">{template.title}</p>
                    <p className="text-sm text-ink-subtle">{template.description}</p>
                  </div>
                  <div>
                    <Button size="sm" onClick={() => void duplicate(template.title, template.rows)}>
                      Duplicate to my recipes
                    </Button>
                  </div>
                </li>
              ))}
            </ul>
          </section>

          <section aria-labelledby="my-recipes">
            <h2 id="my-recipes" className="mb-2 text-lg font-semibold">
              My recipes
            </h2>
            {listing.saved.length === 0 ? (
              <p className="text-sm text-ink-subtle">No saved recipes yet. Duplicate a template or create a new one.</p>
            ) : (
              <ul className="space-y-2">
                {listing.saved.map((recipe) => (
                  <li key={recipe.id} data-testid="saved-recipe" className={`${card} flex flex-wrap items-center justify-between gap-4`}>
                    <div className="min-w-0">
                      <p className="font-medium">{recipe.name}</p>
                      {recipe.description && <p className="text-sm text-ink-subtle">{recipe.description}</p>}
                      <p className="text-xs text-ink-subtle">Updated {shownTime(recipe.updatedAt)}</p>
                    </div>
                    <div className="flex items-center gap-2">
                      <DefaultMark isDefault={listing.defaultId === toSavedRecipeId(recipe.id)} onChoose={() => void setDefault(toSavedRecipeId(recipe.id))} />
                      <Button size="sm" onClick={() => void edit(recipe.id)}>
                        Edit
                      </Button>
                      <Button size="sm" onClick={() => void remove(recipe.id)}>
                        Delete
                      </Button>
                    </div>
                  </li>
                ))}
              </ul>
            )}
          </section>
        </>
      )}

      <RecipeBuilder
        isOpen={builder !== null}
        initialRows={builder?.rows}
        initialName={builder?.name}
        savedRecipeId={builder?.savedId}
        onClose={() => setBuilder(null)}
        onSaved={() => void load()}
      />
    </section>
  );
}
