// The slide-out matter panel at the left edge of the proofreader: the case
// facts to edit, the language model's summary, names and places, the cloud
// sync state and a web search for the matter.

import { type KeyboardEvent, type ReactNode, useId, useState } from 'react';
import { getSetting, orbetOpenBrowser } from '../../core/desktopCommands';
import { failureText } from '../../core/failureText';
import type { CloudSyncStatus } from '../../sync';
import { formatTimecode } from '../../transcript';
import {
  formatLocalDateTime,
  RESEARCH_SEARCH_SETTING,
  researchQuery,
  researchSearchUrl,
  suggestionFor,
} from './matterIntel';
import { useMatterIntel } from './MatterIntelProvider';

const KNOWN_SPEAKERS_SHOWN = 6;

/** The stored template read, the query put in, and the address opened in the system browser. */
export async function openResearchSearch(query: string): Promise<void> {
  const url = researchSearchUrl(await getSetting(RESEARCH_SEARCH_SETTING), query);
  // The desktop's browser, not a window of this page: nothing of the page
  // (opener, referrer, session) goes with the address.
  await orbetOpenBrowser(url);
}

/** The two lines of the panel's "Cloud sync" section. */
export function cloudSyncLines(status: CloudSyncStatus): [string, string] {
  const summary = status.lastSummary;
  let first: string;
  if (status.syncing) first = status.label || 'Syncing…';
  else if (!summary?.accepted) first = 'No cloud sync summary yet';
  else {
    const accepted = summary.accepted.transcripts;
    if (typeof accepted === 'number' && accepted > 0) first = `Accepted ${accepted} ${accepted === 1 ? 'transcript' : 'transcripts'}`;
    else if (summary.skipped) first = `Skipped: ${summary.reason || 'no changes'}`;
    else first = 'Sync completed';
  }
  let second: string;
  if (summary && summary.errors.length > 0) second = `${summary.errors.length} sync issue(s)`;
  else if (!summary?.at) second = 'Not synced yet';
  else second = formatLocalDateTime(summary.at) ?? 'Last sync time unknown';
  return [first, second];
}

interface EditableFieldProps {
  label: string;
  value: string;
  placeholder: string;
  suggestion: string | null;
  onSave(value: string): void;
  onApplySuggestion(): void;
}

/** Shows the stored value until the user types; stores the typed text when the input is left. */
function EditableField({ label, value, placeholder, suggestion, onSave, onApplySuggestion }: EditableFieldProps) {
  const [draft, setDraft] = useState(value);
  const [changed, setChanged] = useState(false);
  const leave = () => {
    if (!changed) return;
    setChanged(false);
    onSave(draft);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') event.currentTarget.blur();
  };
  const useSuggested = () => {
    if (suggestion === null) return;
    setDraft(suggestion);
    setChanged(false);
    onApplySuggestion();
  };
  const offered = suggestion !== null && suggestion !== value;
  const inputId = useId();
  // The suggestion button sits beside the label, not inside it: a label hands
  // its clicks and its name to the first control it holds.
  return (
    <div className="flex flex-col gap-1 text-xs text-ink-subtle">
      <span className="flex items-center justify-between gap-2">
        <label htmlFor={inputId}>{label}</label>
        {offered && (
          <button type="button" className="text-link underline underline-offset-2 hover:text-ink" onClick={useSuggested}>
            Use suggested
          </button>
        )}
      </span>
      <input
        id={inputId}
        className="rounded border border-line bg-surface-sunken px-2 py-1 text-sm text-ink"
        value={changed ? draft : value}
        placeholder={placeholder}
        onChange={(event) => {
          setDraft(event.target.value);
          setChanged(true);
        }}
        onBlur={leave}
        onKeyDown={onKeyDown}
      />
      {offered && <span className="text-[11px]">Suggested: {suggestion}</span>}
    </div>
  );
}

function Section({ title, note, children }: { title: string; note?: string | null; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-2 border-t border-line-subtle pt-3">
      <h3 className="text-xs font-semibold tracking-wide text-ink-subtle">
        <span className="uppercase">{title}</span>
        {note && <span className="font-normal"> · {note}</span>}
      </h3>
      {children}
    </section>
  );
}

function Spinner() {
  return <span aria-hidden="true" className="inline-block size-3 animate-spin rounded-full border-2 border-white/20 border-t-white/80" />;
}

export function MatterPanel() {
  const matter = useMatterIntel();
  const { open, fields, transcript, analysisPhase } = matter;
  const [researchError, setResearchError] = useState<string | null>(null);
  const busy = analysisPhase === 'summary' || analysisPhase === 'entities' || analysisPhase === 'saving';
  const ai = fields.ai;
  const query = researchQuery(fields);

  const errors = [ai?.summaryError ? `Summary: ${ai.summaryError}` : null, ai?.entitiesError ? `Entities: ${ai.entitiesError}` : null]
    .filter((part) => part !== null)
    .join(' · ');
  const title = fields.matter || transcript?.filename || 'Untitled transcript';
  const start = formatLocalDateTime(transcript?.scheduledStartAt);
  const duration = typeof transcript?.duration === 'number' ? formatTimecode(transcript.duration) : null;
  const generated = formatLocalDateTime(ai?.generatedAt);
  const [syncFirst, syncSecond] = cloudSyncLines(matter.syncState);
  const speakersShown = fields.knownSpeakers.slice(0, KNOWN_SPEAKERS_SHOWN).join(', ') + (fields.knownSpeakers.length > KNOWN_SPEAKERS_SHOWN ? '…' : '');
  const source = transcript?.sourceFilePath || transcript?.fileUrl || transcript?.filename || 'Unknown';

  const research = () => {
    setResearchError(null);
    openResearchSearch(query).catch((failure: unknown) => setResearchError(failureText(failure)));
  };

  const field = (name: 'court' | 'judge' | 'matter' | 'prosecutor' | 'defence', label: string, placeholder: string) => {
    const save = { court: matter.setCourt, judge: matter.setJudge, matter: matter.setMatter, prosecutor: matter.setProsecutor, defence: matter.setDefence }[name];
    const apply = {
      court: matter.applySuggestedCourt,
      judge: matter.applySuggestedJudge,
      matter: matter.applySuggestedMatter,
      prosecutor: matter.applySuggestedProsecutor,
      defence: matter.applySuggestedDefence,
    }[name];
    return (
      <EditableField
        label={label}
        value={fields[name]}
        placeholder={placeholder}
        suggestion={suggestionFor(ai, name)}
        onSave={(value) => void save(value)}
        onApplySuggestion={() => void apply()}
      />
    );
  };

  return (
    <>
      <button
        type="button"
        data-testid="matter-tab"
        aria-expanded={open}
        onClick={matter.toggle}
        className="fixed left-0 z-(--layer-panel) flex items-center gap-2 rounded-r-md border border-l-0 border-line bg-surface-raised px-2 py-3 text-xs text-ink [writing-mode:vertical-rl]"
        style={{ top: 'calc(var(--app-navbar-height, 0px) + var(--proofreader-sticky-height, 0px) + 16px)' }}
      >
        {busy && <Spinner />}
        {open ? 'Hide matter' : 'Matter'}
      </button>
      <aside
        data-testid="matter-panel"
        aria-label="Matter details"
        aria-hidden={!open}
        inert={!open}
        className={`fixed bottom-0 left-0 z-(--layer-panel) flex w-[360px] flex-col gap-3 overflow-y-auto border-r border-line bg-surface p-4 text-sm text-ink shadow-xl transition-transform duration-200 ${
          open ? 'translate-x-0' : '-translate-x-full'
        }`}
        style={{ top: 'var(--app-navbar-height, 0px)' }}
      >
        <header className="flex items-start justify-between gap-2">
          <div className="flex min-w-0 flex-col gap-1">
            <h2 className="text-base font-semibold">Matter details</h2>
            <p data-testid="matter-title" className="truncate">{title}</p>
            <p className="text-xs text-ink-subtle">
              <span>{transcript?.status}</span>
              {start && <span> · Start {start}</span>}
              {duration && <span> · {duration}</span>}
            </p>
          </div>
          <button type="button" aria-label="Close matter panel" className="rounded px-2 text-ink-subtle hover:text-ink" onClick={() => matter.setOpen(false)}>
            ×
          </button>
        </header>

        <div className="flex gap-2">
          <button
            type="button"
            disabled={busy}
            onClick={() => void matter.runAnalysis(true)}
            className="rounded border border-line px-2 py-1 text-xs hover:bg-surface-raised disabled:opacity-50"
          >
            {busy ? 'Analysing…' : 'Re-analyse'}
          </button>
          <button type="button" disabled={query === ''} onClick={research} className="rounded border border-line px-2 py-1 text-xs hover:bg-surface-raised disabled:opacity-50">
            Research search
          </button>
        </div>

        {(matter.analysisError || errors || researchError) && (
          <div data-testid="matter-errors" role="alert" className="flex flex-col gap-1 text-xs text-danger">
            {matter.analysisError && <p>{matter.analysisError}</p>}
            {errors && <p>{errors}</p>}
            {researchError && <p>{researchError}</p>}
          </div>
        )}

        <Section title="Court & judicial officer">
          {field('court', 'Court', 'e.g. District Court of Queensland')}
          {field('judge', 'Judge', 'e.g. Smith J')}
          {field('matter', 'Matter / listing', 'Matter title or defendant')}
        </Section>

        <Section title="Matter summary (AI)" note={generated}>
          <p data-testid="matter-summary" className="whitespace-pre-wrap">
            {ai?.summary ? ai.summary : busy ? 'Generating summary…' : 'Summary will appear once transcript text is loaded.'}
          </p>
        </Section>

        <Section title="Names">
          {ai?.names && ai.names.length > 0 ? (
            <ul data-testid="matter-names" className="flex flex-wrap gap-1">
              {ai.names.map((name) => (
                <li key={name} className="rounded bg-surface-raised px-1.5 py-0.5 text-xs">{name}</li>
              ))}
            </ul>
          ) : (
            <p className="text-xs text-ink-subtle">No names extracted yet.</p>
          )}
        </Section>

        <Section title="Locations">
          {ai?.locations && ai.locations.length > 0 ? (
            <ul data-testid="matter-locations" className="flex flex-wrap gap-1">
              {ai.locations.map((place) => (
                <li key={place} className="rounded bg-surface-raised px-1.5 py-0.5 text-xs">{place}</li>
              ))}
            </ul>
          ) : (
            <p className="text-xs text-ink-subtle">No locations extracted yet.</p>
          )}
        </Section>

        <Section title="Parties">
          {field('prosecutor', 'Prosecutor / Crown', 'e.g. Ms Lee, Crown Prosecutor')}
          {field('defence', 'Defence', 'e.g. Mr Patel of counsel')}
          <p data-testid="matter-known-speakers" className="text-xs" title={fields.knownSpeakers.join(', ')}>
            Known speakers: {speakersShown}
          </p>
        </Section>

        <Section title="Cloud sync">
          <p data-testid="matter-sync" className="text-xs">{syncFirst}</p>
          <p className="text-[11px] text-ink-subtle">{syncSecond}</p>
        </Section>

        <p className="border-t border-line-subtle pt-3 text-[11px] break-all text-ink-subtle">Source: {source}</p>
      </aside>
    </>
  );
}
