import { useEffect, useRef, useState } from 'react';
import { Button } from '../components';
import type { SavedRecipeSummary } from '../core/commandTypes';
import { getUserSettings, listSavedRecipes, updateUserSettings } from '../core/desktopCommands';
import { failureText } from '../core/failureText';
import { alertDialog } from '../core/shellDialogs';
import { SettingsLayout } from './SettingsLayout';
import { CheckboxRow, fieldClass, SettingsSection } from './settingsControls';
import {
  formWithTouched,
  INITIAL_TRANSCRIPT_SETTINGS,
  MAX_SEGMENT_SECONDS,
  MIN_SEGMENT_SECONDS,
  recipeOptions,
  segmentSecondsFromEntry,
  type TranscriptSettingsForm,
  transcriptFormFromRecord,
  withTranscriptSettings,
} from './settingsForms';

const TEMPLATE_VARIABLES = ['{speakerName}', '{text}', '{timestamp}'];

/** The default recipe, ingestion switches, export templates and experimental switches of `UserSettings`. */
export function TranscriptSettingsPage() {
  const [form, setForm] = useState<TranscriptSettingsForm>(INITIAL_TRANSCRIPT_SETTINGS);
  const [savedRecipes, setSavedRecipes] = useState<SavedRecipeSummary[]>([]);
  const touched = useRef(new Set<keyof TranscriptSettingsForm>());
  const set = <K extends keyof TranscriptSettingsForm>(key: K, value: TranscriptSettingsForm[K]) => {
    touched.current.add(key);
    setForm((old) => ({ ...old, [key]: value }));
  };

  useEffect(() => {
    let mounted = true;
    Promise.all([getUserSettings(), listSavedRecipes()]).then(
      ([record, saved]) => {
        if (!mounted) return;
        setSavedRecipes(saved);
        if (record) setForm((current) => formWithTouched(transcriptFormFromRecord(record), current, touched.current));
      },
      // A failed read leaves the initial values.
      () => {},
    );
    return () => {
      mounted = false;
    };
  }, []);

  const save = async () => {
    try {
      const read = await getUserSettings();
      await updateUserSettings(withTranscriptSettings(read, form));
      alertDialog({ message: 'Transcript settings saved' });
    } catch (reason) {
      console.error('[TranscriptSettingsPage] save failed:', failureText(reason));
      alertDialog({ message: 'Save failed, see console' });
    }
  };

  const options = recipeOptions(savedRecipes);
  // A stored id that no choice names (a deleted saved recipe) is kept and written back as it is;
  // it shows as itself rather than as the first choice.
  const missing = options.some((option) => option.value === form.defaultRecipeId) ? null : form.defaultRecipeId;

  return (
    <SettingsLayout title="Transcript Settings" subtitle="Default processing recipe, ingestion, export formats, and experimental features">
      <div className="flex flex-col gap-5 rounded-xl border border-line bg-surface p-5">
        <SettingsSection first title="Default processing recipe" note="Used when uploading new audio from the transcripts list or drag-and-drop.">
          <select
            aria-label="Default processing recipe"
            className={fieldClass}
            value={form.defaultRecipeId}
            onChange={(event) => set('defaultRecipeId', event.target.value)}
          >
            {options.map((option) => (
              <option key={option.value} value={option.value}>
                {option.label}
              </option>
            ))}
            {missing !== null && (
              <option value={missing} disabled>
                {`${missing} (not found)`}
              </option>
            )}
          </select>
        </SettingsSection>

        <SettingsSection title="Ingestion">
          <CheckboxRow title="Split TRM channels" note="Process each TRM channel separately when applicable" checked={form.splitTrmChannels} onChange={(v) => set('splitTrmChannels', v)} />
          <CheckboxRow title="Enable chunking" note="Split long files into segments for processing" checked={form.enableChunking} onChange={(v) => set('enableChunking', v)} />
          <CheckboxRow title="Prioritize first 20 minutes" note="Process the opening segment first for faster preview" checked={form.prioritizeFirst20m} onChange={(v) => set('prioritizeFirst20m', v)} />
          <label className="flex flex-col gap-1 text-sm text-ink">
            Segment length (seconds)
            <input
              type="number"
              className={`${fieldClass} max-w-40`}
              min={MIN_SEGMENT_SECONDS}
              max={MAX_SEGMENT_SECONDS}
              value={form.segmentSeconds}
              onChange={(event) => set('segmentSeconds', segmentSecondsFromEntry(event.target.value))}
            />
          </label>
        </SettingsSection>

        <SettingsSection title="Export formats">
          <p className="text-xs text-ink-subtle">
            {'Variables: '}
            {TEMPLATE_VARIABLES.map((variable, index) => (
              <span key={variable}>
                {index > 0 && ', '}
                <code className="font-mono">{variable}</code>
              </span>
            ))}
          </p>
          <label className="flex flex-col gap-1 text-sm text-ink">
            Plain text / copy template
            <textarea rows={3} className={`${fieldClass} font-mono`} value={form.exportTemplate} onChange={(event) => set('exportTemplate', event.target.value)} />
          </label>
          <label className="flex flex-col gap-1 text-sm text-ink">
            Word document template
            <textarea rows={3} className={`${fieldClass} font-mono`} value={form.exportTemplateWord} onChange={(event) => set('exportTemplateWord', event.target.value)} />
          </label>
          <CheckboxRow
            title="Blank line between speaker blocks"
            note="Applies to export output"
            checked={form.exportBlankLineBetweenParagraphs}
            onChange={(v) => set('exportBlankLineBetweenParagraphs', v)}
          />
        </SettingsSection>

        <SettingsSection title="Experimental features" note="Saved for future releases; not yet applied to the processing pipeline.">
          <CheckboxRow
            title="Summaries (glossary document)"
            note="Coming soon — generate glossary-oriented summaries"
            checked={form.enableSummariesGlossary}
            onChange={(v) => set('enableSummariesGlossary', v)}
          />
          <CheckboxRow title="Guess speaker names" note="Coming soon — infer speaker labels from context" checked={form.guessSpeakerNames} onChange={(v) => set('guessSpeakerNames', v)} />
        </SettingsSection>

        <div>
          <Button variant="primary" onClick={() => void save()}>
            Save settings
          </Button>
        </div>
      </div>
    </SettingsLayout>
  );
}
