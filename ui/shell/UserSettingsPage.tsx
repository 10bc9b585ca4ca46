import { useEffect, useRef, useState } from 'react';
import { Button } from '../components';
import { clearLocalDatabase, getUserSettings, updateUserSettings } from '../core/desktopCommands';
import { failureText } from '../core/failureText';
import { useStore } from '../core/pageStore';
import { alertDialog, confirmDialog } from '../core/shellDialogs';
import { adminModeStore, hasConnectedAccount, loadAdminMode, orbetGetStatus, setAdminModeAllowed, setAdminModeEnabled } from '../sync';
import { AboutDialog } from './AboutDialog';
import { DESKTOP_VERSION } from './navbarModel';
import { SettingsLayout } from './SettingsLayout';
import { CheckboxRow, fieldClass, SettingsSection } from './settingsControls';
import { formWithTouched, INITIAL_USER_SETTINGS, type UserSettingsForm, userFormFromRecord, withUserSettings } from './settingsForms';

export const CLEAR_DB_QUESTION =
  'This will permanently delete all local database data (including transcripts and settings). This cannot be undone.\n\nContinue?';

/** Whether the linked account may use administrator tools; any failure ends the check and changes nothing more. */
async function checkAdminMode(): Promise<void> {
  try {
    await loadAdminMode();
    if (!(await hasConnectedAccount())) {
      setAdminModeAllowed(false);
      return;
    }
    const status = await orbetGetStatus();
    setAdminModeAllowed(status?.isPlatformSuperAdmin === true);
  } catch {
    // The box keeps the state it has.
  }
}

/** The e-mail address, the two access tokens, the debug and admin switches, clearing the database, and About. */
export function UserSettingsPage() {
  const [form, setForm] = useState<UserSettingsForm>(INITIAL_USER_SETTINGS);
  const [clearing, setClearing] = useState(false);
  const [aboutOpen, setAboutOpen] = useState(false);
  const adminAllowed = useStore(adminModeStore, (mode) => mode.allowed);
  const adminEnabled = useStore(adminModeStore, (mode) => mode.enabled);
  const touched = useRef(new Set<keyof UserSettingsForm>());
  const set = <K extends keyof UserSettingsForm>(key: K, value: UserSettingsForm[K]) => {
    touched.current.add(key);
    setForm((old) => ({ ...old, [key]: value }));
  };

  useEffect(() => {
    let mounted = true;
    getUserSettings().then(
      (record) => {
        if (mounted) setForm((current) => formWithTouched(userFormFromRecord(record), current, touched.current));
      },
      // A failed read leaves the fields as they are.
      () => {},
    );
    void checkAdminMode();
    return () => {
      mounted = false;
    };
  }, []);

  const save = async () => {
    try {
      const read = await getUserSettings();
      await updateUserSettings(withUserSettings(read, form));
      alertDialog({ message: 'Settings saved' });
    } catch (reason) {
      console.error('[UserSettingsPage] save failed:', failureText(reason));
      alertDialog({ message: 'Save failed, see console' });
    }
  };

  const clear = async () => {
    if (!(await confirmDialog({ message: CLEAR_DB_QUESTION }))) return;
    setClearing(true);
    try {
      await clearLocalDatabase();
      alertDialog({ message: 'Local database cleared successfully.' });
      // The form still holds the old e-mail and tokens; saving it would write the tokens back. It
      // takes the (now empty) record instead, entries made before included.
      touched.current.clear();
      try {
        setForm(userFormFromRecord(await getUserSettings()));
      } catch (reason) {
        console.error('[UserSettingsPage] reading the cleared settings failed:', failureText(reason));
        setForm(userFormFromRecord(null));
      }
    } catch (reason) {
      console.error('[UserSettingsPage] clearing the local database failed:', failureText(reason));
      alertDialog({ message: 'Failed to clear local database. See console for details.' });
    } finally {
      setClearing(false);
    }
  };

  return (
    <SettingsLayout title="User Settings" subtitle="Manage your personal preferences and API credentials">
      <div className="flex flex-col gap-5 rounded-xl border border-line bg-surface p-5">
        <SettingsSection first title="Account">
          <label className="flex flex-col gap-1 text-sm text-ink">
            Email
            <input type="email" className={fieldClass} placeholder="name@example.com" value={form.email} onChange={(event) => set('email', event.target.value)} />
          </label>
        </SettingsSection>

        <SettingsSection title="API Tokens">
          <TokenField label="Replicate API Token" note="Used for audio transcription services" placeholder="r8_…" value={form.replicateToken} onChange={(v) => set('replicateToken', v)} />
          <TokenField label="HuggingFace API Token" note="Used for model access and inference" placeholder="hf_…" value={form.hfToken} onChange={(v) => set('hfToken', v)} />
        </SettingsSection>

        <SettingsSection title="Preferences">
          <CheckboxRow title="Enable Debug Console" note="Show detailed logging and debugging information" checked={form.debugConsole} onChange={(v) => set('debugConsole', v)} />
          {adminAllowed && (
            <CheckboxRow
              title="Enable Admin Mode"
              note="Shows platform-admin-only desktop tools (debug + waveform telemetry). Requires a platform admin account."
              checked={adminEnabled}
              onChange={(v) => void setAdminModeEnabled(v)}
            />
          )}
        </SettingsSection>

        <p className="border-t border-line pt-5 text-sm text-ink-subtle">
          {'Export templates and default processing recipe are in '}
          {/* A plain link: the page loads anew at that path. */}
          <a href="/settings/transcripts" className="text-link underline underline-offset-2 hover:text-ink">
            Settings → Transcripts
          </a>
          .
        </p>

        <div>
          <Button variant="primary" onClick={() => void save()}>
            Save Settings
          </Button>
        </div>

        <section className="border-t border-red-500/60 pt-5">
          <h2 className="text-base font-semibold text-danger">Danger Zone</h2>
          <p className="mt-1 text-sm text-ink-subtle">Clear all local app data stored in the SQLite database.</p>
          <Button className="mt-3 border-red-500/70 text-danger" disabled={clearing} onClick={() => void clear()}>
            {clearing ? 'Clearing...' : 'Clear DB'}
          </Button>
        </section>

        <footer className="flex items-center justify-between border-t border-line pt-4 text-xs text-ink-subtle">
          <span data-testid="settings-version">{`Kivaro desktop v${DESKTOP_VERSION}`}</span>
          <Button variant="link" onClick={() => setAboutOpen(true)}>
            About Kivaro
          </Button>
        </footer>
      </div>
      <AboutDialog isOpen={aboutOpen} onClose={() => setAboutOpen(false)} />
    </SettingsLayout>
  );
}

function TokenField({ label, note, placeholder, value, onChange }: { label: string; note: string; placeholder: string; value: string; onChange(value: string): void }) {
  return (
    <label className="flex flex-col gap-1 text-sm text-ink">
      {label}
      <input type="password" autoComplete="off" spellCheck={false} className={`${fieldClass} font-mono`} placeholder={placeholder} value={value} onChange={(event) => onChange(event.target.value)} />
      <span className="text-xs text-ink-subtle">{note}</span>
    </label>
  );
}
