import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { SavedRecipe, SaveSavedRecipeInput, UserSettings } from '../core/commandTypes';
import { fakeNative, userSettingsRecord } from '../testing';
import { RecipesPage } from './RecipesPage';
import { freshUserSettings } from '../core/userSettings';
import { recipeTemplates, withFullContextEntry } from './recipeTemplates';

const NATIVE_LIST = [
  { id: 'default-transcription', name: 'Default Transcription Pipeline', description: 'Convert audio files to MP3 and transcribe using WhisperX', inputType: 'AudioLocationArray', outputType: 'WordJsonArray', costEstimate: 0.01, executionTimeout: 300000 },
  { id: 'standard-transcription', name: 'Standard Transcription Pipeline', description: 'Full pipeline with 4-channel split, activity scanning, and multi-channel controls', inputType: 'AudioLocationArray', outputType: 'WordJsonArray', costEstimate: 0.015, executionTimeout: 360000 },
];

/** The saved-recipe and settings commands over an in-memory table, as the database answers them. */
function database(settings: UserSettings | null = null) {
  const saved = new Map<string, SavedRecipe>();
  const state = { settings, count: 0 };
  const put = (input: SaveSavedRecipeInput) => {
    const id = input.id || `r${++state.count}`;
    const at = `2026-03-0${state.count}T09:00:00+00:00`;
    const recipe: SavedRecipe = { id, name: input.name, description: input.description ?? null, rowsJson: input.rowsJson, createdAt: at, updatedAt: at };
    saved.set(id, recipe);
    return recipe;
  };
  fakeNative.handle({
    list_recipes: NATIVE_LIST,
    list_saved_recipes: () => [...saved.values()].reverse().map(({ id, name, description, updatedAt }) => ({ id, name, description, updatedAt })),
    get_saved_recipe: ({ id }: { id: string }) => saved.get(id) ?? null,
    save_saved_recipe: ({ input }: { input: SaveSavedRecipeInput }) => put(input),
    delete_saved_recipe: ({ id }: { id: string }) => void saved.delete(id),
    get_user_settings: () => state.settings,
    update_user_settings: ({ settings: next }: { settings: UserSettings }) => void (state.settings = next),
  });
  return { put, state };
}

async function showPage() {
  render(<RecipesPage />);
  expect(screen.getByRole('heading', { name: 'Recipes', level: 1 })).toBeInTheDocument();
  expect(screen.getByText('Loading recipes…')).toBeInTheDocument();
  await screen.findAllByTestId('built-in-recipe');
}

const builtInRow = (label: string) => screen.getAllByTestId('built-in-recipe').find((row) => row.textContent?.includes(label))!;
const savedRow = (name: string) => screen.getAllByTestId('saved-recipe').find((row) => row.textContent?.includes(name))!;
const click = (within_: HTMLElement, name: string) => act(async () => fireEvent.click(within(within_).getByRole('button', { name })));

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('the recipes page', () => {
  it('lists the built-in pipelines with the native descriptions, standard as the default when no settings exist', async () => {
    database(null);
    await showPage();
    expect(screen.getAllByTestId('built-in-recipe').map((row) => row.textContent)).toEqual([
      'Standard transcriptionFull pipeline with 4-channel split, activity scanning, and multi-channel controlsDefault',
      'Default transcriptionConvert audio files to MP3 and transcribe using WhisperXSet as default',
      'Full context transcriptionExtended context pipeline for long-form audioSet as default',
    ]);
    expect(screen.getAllByTestId('starter-template').map((card) => card.querySelector('p')?.textContent)).toEqual(recipeTemplates.map((t) => t.title));
    expect(screen.getByText('No saved recipes yet. Duplicate a template or create a new one.')).toBeInTheDocument();
  });

  it('adds the full-context entry to the native list only when the list lacks it', () => {
    const own = { id: 'full-context-transcription', name: 'Native', description: 'native text' };
    expect(withFullContextEntry(NATIVE_LIST).map((r) => r.id)).toEqual(['default-transcription', 'standard-transcription', 'full-context-transcription']);
    expect(withFullContextEntry([own])).toEqual([own]);
  });

  it('sets the default in the stored settings, writing a whole settings row when none exists', async () => {
    const db = database(null);
    await showPage();
    await click(builtInRow('Default transcription'), 'Set as default');
    expect(db.state.settings).toEqual({ ...freshUserSettings(), defaultRecipeId: 'default-transcription' });
    expect(within(builtInRow('Default transcription')).getByTestId('default-badge')).toHaveTextContent('Default');
    expect(within(builtInRow('Standard transcription')).getByRole('button', { name: 'Set as default' })).toBeInTheDocument();

    // Other fields of stored settings stay as they were.
    db.state.settings = userSettingsRecord({ replicateToken: 'r8_token', defaultRecipeId: 'default-transcription' });
    await click(builtInRow('Full context transcription'), 'Set as default');
    expect(db.state.settings).toEqual(userSettingsRecord({ replicateToken: 'r8_token', defaultRecipeId: 'full-context-transcription' }));
  });

  it('duplicates "Simple" to "Simple (copy)" and opens it in the builder', async () => {
    database(userSettingsRecord({}));
    await showPage();
    const simple = screen.getAllByTestId('starter-template')[0];
    await click(simple, 'Duplicate to my recipes');
    expect(fakeNative.callsOf('save_saved_recipe')).toEqual([{ input: { name: 'Simple (copy)', rowsJson: JSON.stringify(recipeTemplates[0].rows) } }]);
    expect(savedRow('Simple (copy)')).toHaveTextContent(`Updated ${new Date('2026-03-01T09:00:00+00:00').toLocaleString()}`);
    const builder = screen.getByRole('dialog', { name: 'Edit recipe' });
    expect(within(builder).getByLabelText('Recipe name')).toHaveValue('Simple (copy)');
    expect(within(builder).getAllByTestId('step-card')).toHaveLength(3);

    // Saving from the builder updates that recipe and reloads the list.
    fireEvent.change(within(builder).getByLabelText('Recipe name'), { target: { value: 'Simple hearing' } });
    await click(builder, 'Save');
    expect(fakeNative.callsOf('save_saved_recipe')[1]).toMatchObject({ input: { id: 'r1', name: 'Simple hearing' } });
    expect(screen.getAllByTestId('saved-recipe').map((row) => row.querySelector('p')?.textContent)).toEqual(['Simple hearing']);
    await click(builder, 'Close');
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('opens "New recipe" on the default rows and "Edit" on the stored rows; a recipe that is gone opens nothing', async () => {
    const db = database(null);
    db.put({ name: 'Spellcheck run', rowsJson: JSON.stringify([{ paletteKey: 'audio-to-mp3', dependsOnIndices: [] }, { paletteKey: 'whisperx-transcription', dependsOnIndices: [7] }]) });
    await showPage();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'New recipe' })));
    let builder = screen.getByRole('dialog', { name: 'Edit recipe' });
    expect(within(builder).getByLabelText('Recipe name')).toHaveValue('Untitled recipe');
    expect(within(builder).getAllByTestId('step-card')).toHaveLength(4);
    await click(builder, 'Close');

    await click(savedRow('Spellcheck run'), 'Edit');
    builder = screen.getByRole('dialog', { name: 'Edit recipe' });
    expect(within(builder).getByLabelText('Recipe name')).toHaveValue('Spellcheck run');
    expect(within(builder).getAllByTestId('step-card')[1]).toHaveTextContent('Depends on #1');
    await click(builder, 'Close');

    fakeNative.handle({ get_saved_recipe: null });
    await click(savedRow('Spellcheck run'), 'Edit');
    expect(screen.queryByRole('dialog')).toBeNull();
    fakeNative.handle({ get_saved_recipe: { id: 'r1', name: 'x', description: null, rowsJson: '{broken', createdAt: '', updatedAt: '' } });
    await click(savedRow('Spellcheck run'), 'Edit');
    expect(screen.getByRole('alert')).toHaveTextContent(/^Could not open the saved recipe: /);
  });

  it('deletes a saved recipe on confirmation, the default falling back to standard when it was that one', async () => {
    const db = database(userSettingsRecord({ defaultRecipeId: 'saved:r2' }));
    db.put({ name: 'First', rowsJson: '[]' });
    db.put({ name: 'Second', rowsJson: '[]' });
    await showPage();
    expect(within(savedRow('Second')).getByTestId('default-badge')).toBeInTheDocument();
    const answers = [false, true, true];
    fakeNative.handle({ 'plugin:dialog|confirm': () => answers.shift() });

    await click(savedRow('Second'), 'Delete');
    expect(fakeNative.callsOf('plugin:dialog|confirm')).toEqual([{ message: 'Delete this saved recipe?' }]);
    expect(fakeNative.callsOf('delete_saved_recipe')).toEqual([]);

    await click(savedRow('First'), 'Delete');
    expect(db.state.settings?.defaultRecipeId).toBe('saved:r2');
    await click(savedRow('Second'), 'Delete');
    expect(fakeNative.callsOf('delete_saved_recipe')).toEqual([{ id: 'r1' }, { id: 'r2' }]);
    expect(db.state.settings?.defaultRecipeId).toBe('standard-transcription');
    expect(within(builtInRow('Standard transcription')).getByTestId('default-badge')).toBeInTheDocument();
    expect(screen.getByText('No saved recipes yet. Duplicate a template or create a new one.')).toBeInTheDocument();
  });

  it('shows what failed: the load, and an action whose command fails', async () => {
    database(null);
    fakeNative.fail('list_saved_recipes', 'no such table: saved_recipes');
    render(<RecipesPage />);
    expect(await screen.findByRole('alert')).toHaveTextContent('Could not load the recipes: no such table: saved_recipes');
    expect(screen.queryByText('Loading recipes…')).toBeNull();
    cleanup();

    database(null);
    fakeNative.fail('update_user_settings', 'database is locked');
    render(<RecipesPage />);
    await screen.findAllByTestId('built-in-recipe');
    await click(builtInRow('Default transcription'), 'Set as default');
    expect(screen.getByRole('alert')).toHaveTextContent('Could not set the default recipe: database is locked');
    expect(within(builtInRow('Standard transcription')).getByTestId('default-badge')).toBeInTheDocument();
  });
});
