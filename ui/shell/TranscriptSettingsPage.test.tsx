import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { UserSettings } from '../core/commandTypes';
import { freshUserSettings } from '../core/userSettings';
import { fakeNative, renderPage } from '../testing';
import { TranscriptSettingsPage } from './TranscriptSettingsPage';

const STORED: UserSettings = {
  email: 'clerk@example.com',
  replicateToken: 'r8_stored',
  hfToken: 'hf_stored',
  defaultPromptId: null,
  debugConsole: true,
  exportTemplate: '{timestamp} {text}',
  exportTemplateWord: null,
  exportBlankLineBetweenParagraphs: true,
  splitTrmChannels: false,
  enableChunking: false,
  prioritizeFirst20m: true,
  segmentSeconds: 900,
  defaultRecipeId: 'saved:gone',
  enableSummariesGlossary: false,
  guessSpeakerNames: true,
  regexRecipesJson: '[]',
};

const SAVED = [{ id: 'r1', name: 'Long hearing', description: null, updatedAt: '2026-03-02T09:00:00Z' }];

const alerts = () => fakeNative.callsOf('plugin:dialog|message').map((args) => args.message);
const written = () => fakeNative.callsOf('update_user_settings').map((args) => args.settings as Partial<UserSettings>);

let stored: UserSettings | null;

beforeEach(() => {
  stored = { ...STORED };
  vi.spyOn(console, 'error').mockImplementation(() => {});
  fakeNative.handle({
    get_user_settings: () => stored,
    list_saved_recipes: SAVED,
    update_user_settings: ({ settings }: { settings?: Partial<UserSettings> }) => {
      if (typeof settings?.segmentSeconds === 'number' && !Number.isInteger(settings.segmentSeconds)) throw 'Invalid settings: segmentSeconds must be an integer';
      stored = { ...(stored ?? STORED), ...settings } as UserSettings;
      return null;
    },
    'plugin:dialog|message': null,
  });
});

afterEach(() => vi.restoreAllMocks());

const recipeBox = () => screen.getByRole('combobox', { name: 'Default processing recipe' }) as HTMLSelectElement;
const segmentField = () => screen.getByRole('spinbutton', { name: 'Segment length (seconds)' }) as HTMLInputElement;
const save = () => fireEvent.click(screen.getByRole('button', { name: 'Save settings' }));

/** Opens the page and waits for the saved recipe's choice, which comes with the record. */
async function openPage() {
  renderPage(<TranscriptSettingsPage />, { path: '/settings/transcripts' });
  await screen.findByRole('option', { name: 'Long hearing (custom)' });
}

describe('TranscriptSettingsPage', () => {
  it('lists the built-in then the saved choices, and writes a stale saved id back unchanged with the other page’s keys', async () => {
    await openPage();
    const options = within(recipeBox()).getAllByRole('option') as HTMLOptionElement[];
    expect(options.map((o) => [o.textContent, o.value, o.disabled])).toEqual([
      ['Standard transcription', 'standard-transcription', false],
      ['Default transcription', 'default-transcription', false],
      ['Full context transcription', 'full-context-transcription', false],
      ['Long hearing (custom)', 'saved:r1', false],
      ['saved:gone (not found)', 'saved:gone', true],
    ]);
    expect(recipeBox().value).toBe('saved:gone');
    expect(screen.getByRole('checkbox', { name: /Enable chunking/ })).not.toBeChecked();
    expect(screen.getByRole('checkbox', { name: /Guess speaker names/ })).toBeChecked();

    // The other page saves meanwhile: this save reads the record afresh and keeps that.
    stored = { ...STORED, email: 'new@example.com', replicateToken: 'r8_new' };
    fireEvent.click(screen.getByText('Split TRM channels'));
    save();
    await waitFor(() => expect(alerts()).toEqual(['Transcript settings saved']));
    // A null template reads as the initial one, which is what the form writes.
    expect(written()).toEqual([{ ...STORED, email: 'new@example.com', replicateToken: 'r8_new', splitTrmChannels: true, exportTemplateWord: '{speakerName}: {text}' }]);
  });

  it('applies the segment rule at every change and sends a fraction unchanged, whose refusal shows the failure', async () => {
    await openPage();
    expect(segmentField().value).toBe('900');
    for (const [entry, shown] of [['30', '60'], ['', '600'], ['5000', '5000'], ['90.5', '90.5']]) {
      fireEvent.change(segmentField(), { target: { value: entry } });
      expect(segmentField().value).toBe(shown);
    }
    save();
    await waitFor(() => expect(alerts()).toEqual(['Save failed, see console']));
    expect(written()[0].segmentSeconds).toBe(90.5);
    expect(stored?.segmentSeconds).toBe(900);
    // The error text alone: neither the record nor a token reaches the console.
    expect(console.error).toHaveBeenCalledWith('[TranscriptSettingsPage] save failed:', 'Invalid settings: segmentSeconds must be an integer');
  });

  it('keeps what was typed before the record arrived and takes the rest from the record', async () => {
    let arrive: (record: UserSettings) => void = () => {};
    fakeNative.handle({ get_user_settings: () => new Promise<UserSettings>((resolve) => (arrive = resolve)) });
    renderPage(<TranscriptSettingsPage />, { path: '/settings/transcripts' });
    fireEvent.change(segmentField(), { target: { value: '1800' } });
    fireEvent.click(screen.getByText('Split TRM channels'));
    arrive(STORED);
    await screen.findByRole('option', { name: 'Long hearing (custom)' });
    await waitFor(() => expect(recipeBox().value).toBe('saved:gone'));
    expect(segmentField().value).toBe('1800');
    expect(screen.getByRole('checkbox', { name: /Split TRM channels/ })).toBeChecked();
    expect(screen.getByRole('checkbox', { name: /Enable chunking/ })).not.toBeChecked();
    fakeNative.handle({ get_user_settings: () => stored });
    save();
    await waitFor(() => expect(alerts()).toEqual(['Transcript settings saved']));
    expect(written()).toEqual([{ ...STORED, segmentSeconds: 1800, splitTrmChannels: true, exportTemplateWord: '{speakerName}: {text}' }]);
  });

  it('without a record shows the initial values and saves its ten keys into the fresh row', async () => {
    stored = null;
    await openPage();
    expect(recipeBox().value).toBe('standard-transcription');
    expect(segmentField().value).toBe('600');
    expect(screen.getByRole('checkbox', { name: /Prioritize first 20 minutes/ })).toBeChecked();
    expect((screen.getByRole('textbox', { name: 'Plain text / copy template' }) as HTMLTextAreaElement).value).toBe('{speakerName}: {text}');
    save();
    await waitFor(() => expect(alerts()).toEqual(['Transcript settings saved']));
    expect(written()).toEqual([
      {
        ...freshUserSettings(),
        defaultRecipeId: 'standard-transcription',
        splitTrmChannels: false,
        enableChunking: true,
        prioritizeFirst20m: true,
        segmentSeconds: 600,
        exportTemplate: '{speakerName}: {text}',
        exportTemplateWord: '{speakerName}: {text}',
        exportBlankLineBetweenParagraphs: false,
        enableSummariesGlossary: false,
        guessSpeakerNames: false,
      },
    ]);
  });

  it('keeps the initial values and an empty saved list when a read on mount fails', async () => {
    fakeNative.fail('list_saved_recipes', 'Database error: disk I/O error');
    renderPage(<TranscriptSettingsPage />, { path: '/settings/transcripts' });
    await waitFor(() => expect(fakeNative.callsOf('list_saved_recipes')).toHaveLength(1));
    await Promise.resolve();
    expect(within(recipeBox()).getAllByRole('option')).toHaveLength(3);
    expect(segmentField().value).toBe('600');
    expect(alerts()).toEqual([]);
  });
});
