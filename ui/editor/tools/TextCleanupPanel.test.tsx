import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeNative, userSettingsRecord } from '../../testing';
import type { EditorWord } from '../../transcript';
import { readUserCleanupRecipes, runCleanupSteps } from './textCleanup';
import { TextCleanupPanel } from './TextCleanupPanel';

const hearing = ['Yes', ',', 'Your', 'honor'].map((word, i) => ({ word, start: i, end: i + 1 }));

function Host({ selection = null, onApply }: { selection?: { start: number; end: number } | null; onApply: (words: EditorWord[]) => void }) {
  const [words, setWords] = useState<EditorWord[]>(hearing);
  return (
    <TextCleanupPanel
      words={words}
      selection={selection}
      runSteps={runCleanupSteps}
      onApplyWords={(next) => {
        onApply(next);
        setWords(next);
      }}
    />
  );
}

// The settings row, read and written whole as the store does.
function storedSettings(regexRecipesJson: string | null = null) {
  let stored = userSettingsRecord({ replicateToken: 'r8_secret', regexRecipesJson });
  fakeNative.handle({ get_user_settings: () => stored, update_user_settings: ({ settings }: { settings: typeof stored }) => void (stored = settings) });
  return () => stored;
}

afterEach(() => fakeNative.reset());

describe('TextCleanupPanel', () => {
  it('previews the chosen recipe with its matches, applies it and undoes once', async () => {
    storedSettings();
    const onApply = vi.fn();
    const user = userEvent.setup();
    render(<Host onApply={onApply} />);
    expect(screen.getByText('Loading recipes…')).toBeInTheDocument();
    await waitFor(() => expect(screen.queryByText('Loading recipes…')).toBeNull());
    expect(screen.getByText('Built-in recipes are read-only. Use Customise to edit.')).toBeInTheDocument();
    expect(screen.getByText('Applies to every word in the transcript.')).toBeInTheDocument();

    const steps = await screen.findByRole('list', { name: 'Steps' });
    await waitFor(() => expect(within(steps).getAllByRole('listitem')[2]).toHaveTextContent('3. Space before punctuation1 match'));
    expect(within(steps).getAllByRole('listitem')[1]).toHaveTextContent('/ +$/gm → ∅');
    expect(screen.getByTestId('cleanup-preview')).toHaveTextContent('BeforeYes , Your honorAfterYes, Your honor');

    await user.click(screen.getByRole('button', { name: 'Apply recipe' }));
    expect(onApply.mock.calls[0][0].map((w: EditorWord) => w.word)).toEqual(['Yes,', 'Your', 'honor']);
    await user.selectOptions(screen.getByLabelText('Recipe'), 'Court honorifics · built-in');
    await user.click(screen.getByRole('button', { name: 'Apply recipe' }));
    expect(onApply.mock.calls[1][0].map((w: EditorWord) => w.word)).toEqual(['Yes,', 'Your', 'Honour']);

    await user.click(screen.getByRole('button', { name: 'Undo last apply' }));
    expect(onApply.mock.calls[2][0].map((w: EditorWord) => w.word)).toEqual(['Yes,', 'Your', 'honor']);
    expect(screen.getByRole('button', { name: 'Undo last apply' })).toBeDisabled();
    await user.selectOptions(screen.getByLabelText('Recipe'), 'Smart to straight quotes · built-in');
    expect(await screen.findByText('No changes for the current scope.')).toBeInTheDocument();
  });

  it('applies to the list as it stands when applied, which the words it previews may lag behind, and undoes to that list', async () => {
    storedSettings();
    const onApply = vi.fn();
    const user = userEvent.setup();
    // Confirmed since the list the panel was handed: the same text, new records.
    const now = hearing.map((word) => ({ ...word, confirmed: true }));
    render(<TextCleanupPanel words={hearing} readWords={() => now} selection={null} runSteps={runCleanupSteps} onApplyWords={onApply} />);
    await waitFor(() => expect(screen.getByTestId('cleanup-preview')).toHaveTextContent('BeforeYes , Your honorAfterYes, Your honor'));
    await user.click(screen.getByRole('button', { name: 'Apply recipe' }));
    const applied = onApply.mock.calls[0][0] as EditorWord[];
    expect(applied.map((word) => `${word.word}/${String(word.confirmed)}`)).toEqual(['Yes,/true', 'Your/true', 'honor/true']);
    await user.click(screen.getByRole('button', { name: 'Undo last apply' }));
    expect(onApply.mock.calls[1][0]).toEqual(now);
  });

  it('offers the time selection only with one, and names its span', async () => {
    storedSettings();
    const { rerender } = render(<Host onApply={() => {}} />);
    expect(screen.getByLabelText('Time selection')).toBeDisabled();
    rerender(<Host onApply={() => {}} selection={{ start: 1.5, end: 3.25 }} />);
    await userEvent.click(screen.getByLabelText('Time selection'));
    expect(screen.getByText('Words from 1.50s to 3.25s.')).toBeInTheDocument();
    rerender(<Host onApply={() => {}} selection={null} />);
    expect(screen.getByText('Drag the waveform or shift-click a word range first.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Apply recipe' })).toBeDisabled();
  });

  it('customises a built-in into the settings record, keeping its tokens, and deleting brings the built-in back', async () => {
    const stored = storedSettings();
    const user = userEvent.setup();
    render(<Host onApply={() => {}} />);
    await waitFor(() => expect(screen.queryByText('Loading recipes…')).toBeNull());
    await user.click(screen.getByRole('button', { name: 'Customise' }));
    expect(screen.getByLabelText('Recipe')).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Apply recipe' })).toBeDisabled();
    expect(screen.getByLabelText('Name')).toHaveValue('Tidy whitespace (custom)');
    await user.clear(screen.getAllByLabelText('Pattern')[0]);
    expect(screen.getByRole('alert')).toHaveTextContent('Pattern is empty');
    await user.type(screen.getAllByLabelText('Pattern')[0], 'x{{2,}');
    await user.click(screen.getByRole('button', { name: 'Save recipe' }));

    await waitFor(() => expect(screen.getByLabelText('Recipe')).toHaveDisplayValue('Tidy whitespace (custom)'));
    expect(stored().replicateToken).toBe('r8_secret');
    expect(readUserCleanupRecipes(stored().regexRecipesJson).map((r) => [r.id, r.builtIn, r.steps[0].pattern])).toEqual([['builtin/double-spaces', false, 'x{2,}']]);
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual([
      'Tidy whitespace (custom)',
      'Smart to straight quotes · built-in',
      'Court honorifics · built-in',
    ]);

    await user.click(screen.getByRole('button', { name: 'Edit' }));
    await user.click(screen.getByRole('button', { name: 'Delete recipe' }));
    await waitFor(() => expect(screen.getByLabelText('Recipe')).toHaveDisplayValue('Tidy whitespace · built-in'));
    expect(stored().regexRecipesJson).toBeNull();
  });

  it('makes a new recipe of one empty step and caps it at 20 steps', async () => {
    storedSettings();
    const user = userEvent.setup();
    render(<Host onApply={() => {}} />);
    await user.click(screen.getByRole('button', { name: 'New' }));
    expect(screen.getByLabelText('Name')).toHaveValue('New text cleanup recipe');
    expect(screen.getByLabelText('Flags (e.g. gi)')).toHaveValue('g');
    expect(screen.getByLabelText('Enabled')).toBeChecked();
    for (let i = 1; i < 20; i += 1) await user.click(screen.getByRole('button', { name: 'Add step' }));
    expect(screen.getAllByLabelText('Pattern')).toHaveLength(20);
    expect(screen.getByRole('button', { name: 'Add step' })).toBeDisabled();
    await user.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByLabelText('Name')).toBeNull();
  });

  it('keeps the built-in recipes when the settings cannot be read', async () => {
    fakeNative.fail('get_user_settings', 'database is locked');
    render(<Host onApply={() => {}} />);
    await waitFor(() => expect(screen.queryByText('Loading recipes…')).toBeNull());
    expect(screen.getAllByRole('option')).toHaveLength(3);
  });
});
