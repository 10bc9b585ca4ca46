import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { UserSettings } from '../core/commandTypes';
import { freshUserSettings } from '../core/userSettings';
import { setAdminModeAllowed } from '../sync';
import { fakeNative, renderPage } from '../testing';
import { UserSettingsPage } from './UserSettingsPage';

const STORED: UserSettings = {
  email: 'clerk@example.com',
  replicateToken: 'r8_stored',
  hfToken: 'hf_stored',
  defaultPromptId: null,
  debugConsole: true,
  exportTemplate: '{text}',
  exportTemplateWord: null,
  exportBlankLineBetweenParagraphs: true,
  splitTrmChannels: true,
  enableChunking: false,
  prioritizeFirst20m: false,
  segmentSeconds: 120,
  defaultRecipeId: 'default-transcription',
  enableSummariesGlossary: false,
  guessSpeakerNames: false,
  regexRecipesJson: null,
};

let stored: UserSettings | null;

const alerts = () => fakeNative.callsOf('plugin:dialog|message').map((args) => args.message);
const written = () => fakeNative.callsOf('update_user_settings').map((args) => args.settings);
const field = (name: string) => screen.getByLabelText(name, { exact: false, selector: 'input' }) as HTMLInputElement;

beforeEach(() => {
  stored = { ...STORED };
  vi.spyOn(console, 'error').mockImplementation(() => {});
  fakeNative.handle({
    get_user_settings: () => stored,
    update_user_settings: ({ settings }: { settings?: Partial<UserSettings> }) => {
      stored = { ...(stored ?? STORED), ...settings } as UserSettings;
      return null;
    },
    clear_local_database: () => {
      stored = null;
      return null;
    },
    orbet_get_api_key: null,
    get_setting: null,
    save_setting: null,
    'plugin:dialog|message': null,
    'plugin:dialog|confirm': true,
  });
});

afterEach(() => {
  setAdminModeAllowed(false);
  vi.restoreAllMocks();
});

async function openPage() {
  renderPage(<UserSettingsPage />, { path: '/settings/user' });
  await waitFor(() => expect(field('Email').value).toBe('clerk@example.com'));
}

describe('UserSettingsPage', () => {
  it('shows the sample address until the record arrives, then the stored fields', async () => {
    renderPage(<UserSettingsPage />, { path: '/settings/user' });
    expect(field('Email').value).toMatch(/@example\.com$/);
    await waitFor(() => expect(field('Replicate API Token').value).toBe('r8_stored'));
    expect(field('Replicate API Token').type).toBe('password');
    expect(field('HuggingFace API Token').value).toBe('hf_stored');
    expect(screen.getByRole('checkbox', { name: /Enable Debug Console/ })).toBeChecked();
  });

  it('saves its four keys into the record read afresh, keeping the transcript page’s keys', async () => {
    await openPage();
    stored = { ...STORED, segmentSeconds: 1800, defaultRecipeId: 'full-context-transcription' };
    fireEvent.change(field('Replicate API Token'), { target: { value: 'r8_typed' } });
    fireEvent.change(field('HuggingFace API Token'), { target: { value: '' } });
    fireEvent.click(screen.getByText('Enable Debug Console'));
    fireEvent.click(screen.getByRole('button', { name: 'Save Settings' }));
    await waitFor(() => expect(alerts()).toEqual(['Settings saved']));
    expect(written()).toEqual([
      { ...STORED, segmentSeconds: 1800, defaultRecipeId: 'full-context-transcription', replicateToken: 'r8_typed', hfToken: '', debugConsole: false },
    ]);
  });

  it('shows a failed save and logs only its error text', async () => {
    await openPage();
    fakeNative.fail('update_user_settings', 'Database error: database is locked');
    fireEvent.click(screen.getByRole('button', { name: 'Save Settings' }));
    await waitFor(() => expect(alerts()).toEqual(['Save failed, see console']));
    expect(console.error).toHaveBeenCalledWith('[UserSettingsPage] save failed:', 'Database error: database is locked');
    expect(JSON.stringify(vi.mocked(console.error).mock.calls)).not.toContain('r8_stored');
  });
});

describe('Clear DB', () => {
  it('asks first, and declining sends nothing', async () => {
    fakeNative.handle({ 'plugin:dialog|confirm': false });
    await openPage();
    const before = fakeNative.calls.length;
    fireEvent.click(screen.getByRole('button', { name: 'Clear DB' }));
    await waitFor(() =>
      expect(fakeNative.callsOf('plugin:dialog|confirm')).toEqual([
        { message: 'This will permanently delete all local database data (including transcripts and settings). This cannot be undone.\n\nContinue?' },
      ]),
    );
    await act(async () => {});
    expect(fakeNative.calls.slice(before).map((call) => call.command)).toEqual(['plugin:dialog|confirm']);
    expect(field('Replicate API Token').value).toBe('r8_stored');
  });

  it('once confirmed clears, shows the success and reads the emptied record into the form, so Save cannot restore the tokens', async () => {
    let finish: () => void = () => {};
    fakeNative.handle({
      clear_local_database: () =>
        new Promise((resolve) => {
          finish = () => {
            stored = null;
            resolve(null);
          };
        }),
    });
    await openPage();
    fireEvent.click(screen.getByRole('button', { name: 'Clear DB' }));
    const busy = await screen.findByRole('button', { name: 'Clearing...' });
    expect(busy).toBeDisabled();
    await act(async () => finish());
    await waitFor(() => expect(field('Replicate API Token').value).toBe(''));
    expect(alerts()).toEqual(['Local database cleared successfully.']);
    expect([field('Email').value, field('HuggingFace API Token').value]).toEqual(['', '']);
    expect(screen.getByRole('button', { name: 'Clear DB' })).toBeEnabled();

    fireEvent.click(screen.getByRole('button', { name: 'Save Settings' }));
    await waitFor(() => expect(written()).toHaveLength(1));
    expect(written()[0]).toEqual({ ...freshUserSettings(), email: '', replicateToken: '', hfToken: '', debugConsole: false });
  });

  it('shows a failed clear and keeps the fields', async () => {
    fakeNative.fail('clear_local_database', 'Failed to delete /home/u/prisma/kiv.db: Permission denied (os error 13)');
    await openPage();
    fireEvent.click(screen.getByRole('button', { name: 'Clear DB' }));
    await waitFor(() => expect(alerts()).toEqual(['Failed to clear local database. See console for details.']));
    expect(console.error).toHaveBeenCalledWith(
      '[UserSettingsPage] clearing the local database failed:',
      'Failed to delete /home/u/prisma/kiv.db: Permission denied (os error 13)',
    );
    expect(field('Replicate API Token').value).toBe('r8_stored');
  });
});

describe('the admin-mode box', () => {
  const adminBox = () => screen.queryByRole('checkbox', { name: /Enable Admin Mode/ });

  it.each([
    ['without a stored key', { orbet_get_api_key: null }, 0],
    ['with an empty key', { orbet_get_api_key: '' }, 0],
    ['when the account is no platform admin', { orbet_get_api_key: 'dev-key', orbet_get_status: { isPlatformSuperAdmin: false } }, 1],
    ['when the reply only says "true"', { orbet_get_api_key: 'dev-key', orbet_get_status: { isPlatformSuperAdmin: 'true' } }, 1],
    ['when the status fails', { orbet_get_api_key: 'dev-key', orbet_get_status: () => { throw 'unauthorized'; } }, 1],
  ])('is absent %s', async (_case, answers, statusCalls) => {
    fakeNative.handle(answers);
    await openPage();
    await waitFor(() => expect(fakeNative.callsOf('orbet_get_api_key')).toHaveLength(1));
    await act(async () => {});
    expect(fakeNative.callsOf('orbet_get_status')).toHaveLength(statusCalls);
    expect(adminBox()).toBeNull();
  });

  it('shows for a platform admin and stores "1" or "0" at once, without Save', async () => {
    fakeNative.handle({ orbet_get_api_key: 'dev-key', orbet_get_status: { isPlatformSuperAdmin: true } });
    await openPage();
    const box = await screen.findByRole('checkbox', { name: /Enable Admin Mode/ });
    expect(box).not.toBeChecked();
    fireEvent.click(box);
    expect(box).toBeChecked();
    await waitFor(() => expect(fakeNative.callsOf('save_setting')).toEqual([{ key: 'orbet.adminModeEnabled', value: '1' }]));
    fireEvent.click(box);
    await waitFor(() => expect(fakeNative.callsOf('save_setting')).toHaveLength(2));
    expect(fakeNative.callsOf('save_setting')[1]).toEqual({ key: 'orbet.adminModeEnabled', value: '0' });
    expect(written()).toEqual([]);
  });
});

describe('the footer and the About dialog', () => {
  it('shows the same version in the footer and the dialog, which both close buttons and the backdrop close', async () => {
    await openPage();
    expect(screen.getByText('Kivaro desktop v2.2.0')).toBeInTheDocument();
    for (const close of ['header', 'footer', 'backdrop'] as const) {
      fireEvent.click(screen.getByRole('button', { name: 'About Kivaro' }));
      const dialog = screen.getByRole('dialog', { name: 'About' });
      expect(dialog).toHaveTextContent('Kivaro turns recordings of court hearings into reviewed, verbatim transcripts.');
      expect(dialog).toHaveTextContent('Version 2.2.0');
      expect(dialog).toHaveTextContent(/GTK, WebKitGTK, React, SQLite and FFmpeg/);
      const [headerClose, footerClose] = screen.getAllByRole('button', { name: 'Close' });
      if (close === 'header') fireEvent.click(headerClose);
      else if (close === 'footer') fireEvent.click(footerClose);
      else fireEvent.click(screen.getByTestId('dialog-backdrop'));
      expect(screen.queryByRole('dialog', { name: 'About' })).toBeNull();
    }
  });
});
