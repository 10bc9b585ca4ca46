// Every writer of the single settings row, on a machine where no row is stored
// yet. The native side reads a missing switch as false, so each must send the
// whole row with the database's own defaults for the keys it does not own.

import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { UserSettings } from '../core/commandTypes';
import { saveUserCleanupRecipes } from '../editor';
import { RecipesPage } from '../recipes';
import { fakeNative, renderPage } from '../testing';
import { TranscriptSettingsPage } from './TranscriptSettingsPage';
import { UserSettingsPage } from './UserSettingsPage';

const ALL_KEYS: Array<keyof UserSettings> = [
  'email',
  'replicateToken',
  'hfToken',
  'defaultPromptId',
  'debugConsole',
  'exportTemplate',
  'exportTemplateWord',
  'exportBlankLineBetweenParagraphs',
  'splitTrmChannels',
  'enableChunking',
  'prioritizeFirst20m',
  'segmentSeconds',
  'defaultRecipeId',
  'enableSummariesGlossary',
  'guessSpeakerNames',
  'regexRecipesJson',
];

const written = () => fakeNative.callsOf('update_user_settings').map((args) => args.settings as Partial<UserSettings>);

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  fakeNative.handle({
    get_user_settings: null,
    update_user_settings: null,
    list_saved_recipes: [],
    list_recipes: [],
    orbet_get_api_key: null,
    get_setting: null,
    save_setting: null,
    'plugin:dialog|message': null,
  });
});

async function saveUserPage() {
  renderPage(<UserSettingsPage />, { path: '/settings/user' });
  const token = (await screen.findByLabelText('Replicate API Token', { exact: false, selector: 'input' })) as HTMLInputElement;
  fireEvent.change(token, { target: { value: 'r8_first' } });
  fireEvent.click(screen.getByRole('button', { name: 'Save Settings' }));
}

async function saveTranscriptPage() {
  renderPage(<TranscriptSettingsPage />, { path: '/settings/transcripts' });
  await waitFor(() => expect(fakeNative.callsOf('list_saved_recipes')).toHaveLength(1));
  fireEvent.click(screen.getByText('Split TRM channels'));
  fireEvent.click(screen.getByRole('button', { name: 'Save settings' }));
}

async function saveCleanupRecipe() {
  await saveUserCleanupRecipes([{ id: 'recipe-a', name: 'Mine', createdAt: 'c', updatedAt: 'u', steps: [] }]);
}

async function setDefaultRecipe() {
  renderPage(<RecipesPage />, { path: '/recipes' });
  const row = (await screen.findAllByTestId('built-in-recipe')).find((entry) => entry.textContent?.includes('Default transcription'))!;
  await act(async () => fireEvent.click(within(row).getByRole('button', { name: 'Set as default' })));
}

describe('the first write of the settings row, with none stored', () => {
  it.each([
    ['the user page', saveUserPage, { replicateToken: 'r8_first' }],
    ['the transcript page', saveTranscriptPage, { splitTrmChannels: true }],
    ['the clean-up store', saveCleanupRecipe, {}],
    ['the recipes page', setDefaultRecipe, { defaultRecipeId: 'default-transcription' }],
  ] as const)('from %s sends the whole row with chunking and the opening preview on', async (_writer, write, own) => {
    await write();
    await waitFor(() => expect(written()).toHaveLength(1));
    const [sent] = written();
    expect(Object.keys(sent).sort()).toEqual([...ALL_KEYS].sort());
    expect(sent).toMatchObject({ ...own, enableChunking: true, prioritizeFirst20m: true });
  });
});
