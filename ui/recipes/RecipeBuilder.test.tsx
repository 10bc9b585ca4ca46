import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { fakeNative } from '../testing';
import { RecipeBuilder, type RecipeBuilderProps } from './RecipeBuilder';
import { recipeTemplates } from './recipeTemplates';
import type { RecipeRow } from './savedRecipes';

const rows = (...keys: string[]): RecipeRow[] => keys.map((paletteKey, i) => ({ paletteKey, dependsOnIndices: i === 0 ? [] : [i - 1] }));

function open(props: Partial<RecipeBuilderProps> = {}) {
  const onSaved = vi.fn();
  const onClose = vi.fn();
  const view = render(<RecipeBuilder isOpen initialName="" onClose={onClose} onSaved={onSaved} {...props} />);
  return { ...view, onSaved, onClose };
}

const button = (name: string) => screen.getByRole('button', { name });
const cards = () => screen.getAllByTestId('step-card');
const cardTexts = () => cards().map((card) => card.textContent ?? '');
const status = () => screen.getByTestId('builder-status').textContent;

/** Answers `save_saved_recipe` as the database does and keeps what it was sent. */
function storeSavedRecipes() {
  let count = 0;
  fakeNative.handle({
    save_saved_recipe: ({ input }: { input: { id: string | null; name: string; rowsJson: string } }) => ({
      id: input.id || `saved-${++count}`,
      name: input.name,
      description: null,
      rowsJson: input.rowsJson,
      createdAt: '2026-03-02T09:00:00+00:00',
      updatedAt: '2026-03-02T09:00:00+00:00',
    }),
  });
  return () => fakeNative.callsOf('save_saved_recipe').map((args) => args.input);
}

describe('the recipe builder', () => {
  it('keeps "Save" off for a blank name while "Save as…" asks for one, then edits the recipe it stored', async () => {
    const sent = storeSavedRecipes();
    const { onSaved } = open();
    expect(button('Save')).toBeDisabled();
    expect(status()).toBe('DAG valid');

    const prompt = vi.spyOn(window, 'prompt').mockReturnValueOnce(null).mockReturnValueOnce('   ').mockReturnValueOnce('  Morning list ');
    fireEvent.click(button('Save as…'));
    fireEvent.click(button('Save as…'));
    expect(sent()).toEqual([]);
    await act(async () => fireEvent.click(button('Save as…')));
    expect(prompt).toHaveBeenCalledWith('Recipe name:', 'Untitled recipe');
    // A builder opened without rows starts with the speaker-summary template; no description is sent.
    expect(sent()).toEqual([{ id: null, name: 'Morning list', rowsJson: JSON.stringify(recipeTemplates[1].rows) }]);
    expect(onSaved).toHaveBeenLastCalledWith({ id: 'saved-1', name: 'Morning list' });

    // It now edits the stored recipe: "Save" is on and updates that one.
    expect(screen.getByLabelText('Recipe name')).toHaveValue('Morning list');
    fireEvent.change(screen.getByLabelText('Recipe name'), { target: { value: ' Evening list ' } });
    await act(async () => fireEvent.click(button('Save')));
    expect(sent()[1]).toMatchObject({ id: 'saved-1', name: 'Evening list' });
    expect(sent()[1]).not.toHaveProperty('description');
    expect(prompt).toHaveBeenCalledTimes(3);
  });

  it('shows a failed save with its text and reads "Saving…" while one runs', async () => {
    let answer: (value: unknown) => void = () => {};
    fakeNative.handle({ save_saved_recipe: () => new Promise((resolve) => (answer = resolve)) });
    open({ initialName: 'Mine', savedRecipeId: 'abc' });
    fireEvent.click(button('Save'));
    await act(async () => {});
    expect(button('Saving…')).toBeDisabled();
    expect(button('Save as…')).toBeDisabled();
    fakeNative.handle({ save_saved_recipe: () => Promise.reject('database is locked') });
    await act(async () => answer({ id: 'abc', name: 'Mine', description: null, rowsJson: '[]', createdAt: '', updatedAt: '' }));
    await act(async () => fireEvent.click(button('Save')));
    expect(screen.getByText('database is locked')).toBeInTheDocument();
    expect(button('Save')).toBeEnabled();
    expect(fakeNative.callsOf('save_saved_recipe').map((args) => (args.input as { id: string }).id)).toEqual(['abc', 'abc']);
  });

  it('reports an invalid graph in the banner and the status line, the message moving to the status once dismissed', () => {
    const message = 'Type mismatch: "Audio to MP3 Converter" expects AudioLocationArray but "WhisperX Transcription" outputs WordJsonArray';
    open({ initialRows: rows('whisperx-transcription', 'audio-to-mp3'), initialName: 'Broken' });
    const banner = screen.getByRole('alert');
    expect(banner).toHaveTextContent('Graph is not valid');
    expect(banner).toHaveTextContent(message);
    expect(status()).toBe('Invalid graph');
    expect(button('Save')).toBeDisabled();
    expect(button('Save as…')).toBeDisabled();

    fireEvent.click(within(banner).getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByText('Graph is not valid')).toBeNull();
    expect(status()).toBe(`Invalid graph: ${message}`);

    // Any change of the rows brings the banner back; a valid graph clears it.
    fireEvent.click(screen.getByRole('button', { name: /Speaker Summary/ }));
    expect(screen.getByRole('alert')).toHaveTextContent('Graph is not valid');
    fireEvent.click(within(cards()[2]).getByRole('button', { name: 'Remove' }));
    fireEvent.click(within(cards()[0]).getByRole('button', { name: 'Remove' }));
    expect(status()).toBe('DAG valid');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('searches the palette by name, key and "<input> <output>", ignoring case, and groups what matches', () => {
    open();
    const search = screen.getByRole('searchbox', { name: 'Search steps…' });
    const shown = () => screen.queryAllByTestId('palette-entry').map((entry) => entry.textContent?.replace('+', '').trim());
    const cases: Array<[string, string[]]> = [
      [' wordjsonarrayarray ', ['Merge Transcripts']],
      ['CHANNEL-SPLIT-TO-CHANNEL-3', ['Use channel 4 (adapter)']],
      ['audiolocationarray audiolocation', ['Take first file (adapter)', 'Audio to MP3']],
    ];
    for (const [text, names] of cases) {
      fireEvent.change(search, { target: { value: text } });
      expect(shown()).toEqual(names);
    }
    expect(screen.getByText('Source')).toBeInTheDocument();
    expect(screen.queryByText('Transcription')).toBeNull();

    fireEvent.click(screen.getByRole('switch', { name: 'Technical details (types)' }));
    expect(screen.getAllByText('AudioLocationArray → AudioLocation')).toHaveLength(2);
    expect(within(cards()[0]).getByText('adhoc_audio-to-mp3_0')).toBeInTheDocument();

    fireEvent.change(search, { target: { value: 'nothing like it' } });
    expect(screen.getByText('No steps match your search.')).toBeInTheDocument();

    // An added entry waits for the last row.
    fireEvent.change(search, { target: { value: 'merge' } });
    fireEvent.click(screen.getByRole('button', { name: /Merge Transcripts/ }));
    expect(cardTexts()[4]).toContain('Depends on #4');
  });

  it('rewires the rows when the split row of "TRM + volume + channel speakers" is removed', () => {
    open();
    fireEvent.click(screen.getByRole('button', { name: /TRM \+ volume \+ channel speakers/ }));
    expect(screen.getAllByTestId('wave').map((wave) => wave.textContent)).toEqual([
      'Wave 11. First file',
      'Wave 22. TRM 4ch split',
      'Wave 33. Channel volume4. Mix → AudioLocation',
      'Wave 45. WhisperX',
      'Wave 56. Channel speaker assignment',
      'Wave 67. Save',
    ]);
    fireEvent.click(within(cards()[1]).getByRole('button', { name: 'Remove' }));
    expect(cardTexts().map((text) => text.replace(/(Up|Down|Remove|Edit dependencies)/g, ''))).toEqual([
      'Step 1 First file',
      'Step 2 Channel volumeDepends on #1',
      'Step 3 Mix → AudioLocationDepends on #2',
      'Step 4 WhisperXDepends on #3',
      'Step 5 Channel speaker assignmentDepends on #4',
      'Step 6 SaveDepends on #5',
    ]);
    expect(within(cards()[0]).getByRole('button', { name: 'Up' })).toBeDisabled();
    expect(within(cards()[5]).getByRole('button', { name: 'Down' })).toBeDisabled();
    expect(within(cards()[0]).queryByRole('button', { name: 'Edit dependencies' })).toBeNull();
  });

  it('edits a row’s dependencies through its check boxes, an emptied set waiting for the row before', () => {
    open({ initialRows: rows('array-to-first', 'trm-4ch-split', 'channel-volume-analysis', 'channel-split-to-audio') });
    fireEvent.click(within(cards()[3]).getByRole('button', { name: 'Edit dependencies' }));
    const editor = within(cards()[3]);
    expect(editor.getByText('Select one or more prior steps this step waits on.')).toBeInTheDocument();
    fireEvent.click(editor.getByRole('checkbox', { name: '#2 TRM 4ch split' }));
    expect(cardTexts()[3]).toContain('Depends on #2, #3');
    fireEvent.click(editor.getByRole('checkbox', { name: '#2 TRM 4ch split' }));
    fireEvent.click(editor.getByRole('checkbox', { name: '#3 Channel volume' }));
    expect(cardTexts()[3]).toContain('Depends on #3');
    expect(editor.getByRole('checkbox', { name: '#3 Channel volume' })).toBeChecked();
    // Moving the row up rewrites the positions it waits on.
    fireEvent.click(within(cards()[3]).getByRole('button', { name: 'Up' }));
    expect(cardTexts()[2]).toContain('Mix → AudioLocation');
    expect(cardTexts()[2]).toContain('Depends on #2');
    expect(cardTexts()[3]).toContain('Channel volumeDepends on #2');
  });
});
