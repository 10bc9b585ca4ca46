// The proofreader's "Text cleanup" tab: choose a recipe and a scope, see each
// step's matches and a before/after preview, apply it with one level of undo,
// and make, customise, edit or delete the user's recipes.

import { useEffect, useMemo, useRef, useState } from 'react';
import { Button } from '../../components';
import type { EditorWord } from '../../transcript';
import { runCleanupStepsInWorker } from './cleanupRunner';
import {
  applyCleanup,
  BUILT_IN_CLEANUP_RECIPES,
  type CleanupPreview,
  type CleanupScope,
  cleanupFlags,
  type CleanupStepsRunner,
  customiseCleanupRecipe,
  hasRunnableStep,
  MAX_CLEANUP_STEPS,
  newCleanupRecipe,
  newCleanupStep,
  PREVIEW_CHARS,
  previewCleanup,
  type TextCleanupRecipe,
  type TextCleanupStep,
  validateCleanupStep,
} from './textCleanup';
import { deleteCleanupRecipe, listCleanupRecipes, upsertCleanupRecipe } from './textCleanupStore';

export interface TextCleanupPanelProps<W extends EditorWord = EditorWord> {
  /** The words the preview runs on. */
  words: readonly W[];
  /**
   * The list as it stands now, read when a clean-up is applied (the
   * confirmations since `words` included); `words` when not given.
   */
  readWords?(): readonly W[];
  /** The playback selection, or none. */
  selection: { start: number; end: number } | null;
  /** The page replaces its words with these and saves them. */
  onApplyWords: (words: W[]) => void;
  /** Runs the steps; the page's default runs them in a worker with a time limit per step. */
  runSteps?: CleanupStepsRunner;
}

/** Wait after a change of words, recipe or scope before the preview runs again. */
export const PREVIEW_DEBOUNCE_MS = 200;

const defaultRunSteps: CleanupStepsRunner = (text, steps, signal) => runCleanupStepsInWorker(text, steps, { signal });

const clip = (text: string) => (text.length > PREVIEW_CHARS ? `${text.slice(0, PREVIEW_CHARS)}…` : text) || '(empty)';
const matchesText = (count: number) => `${count} ${count === 1 ? 'match' : 'matches'}`;

const FIELD = 'w-full rounded border border-white/15 bg-slate-950 px-2 py-1 text-sm text-white/90';

export function TextCleanupPanel<W extends EditorWord>({ words, readWords, selection, onApplyWords, runSteps = defaultRunSteps }: TextCleanupPanelProps<W>) {
  const [recipes, setRecipes] = useState<TextCleanupRecipe[]>(() => [...BUILT_IN_CLEANUP_RECIPES]);
  const [loading, setLoading] = useState(true);
  const [chosenId, setChosenId] = useState<string>(BUILT_IN_CLEANUP_RECIPES[0].id);
  const [scopeKind, setScopeKind] = useState<'whole' | 'selection'>('whole');
  const [draft, setDraft] = useState<TextCleanupRecipe | null>(null);
  const [busy, setBusy] = useState(false);
  const [preview, setPreview] = useState<CleanupPreview | null>(null);
  const [undoWords, setUndoWords] = useState<W[] | null>(null);
  const live = useRef(true);

  const chosen = recipes.find((recipe) => recipe.id === chosenId) ?? null;
  const scope: CleanupScope | null = useMemo(() => {
    if (scopeKind === 'whole') return { kind: 'whole' };
    return selection ? { kind: 'timeRange', start: selection.start, end: selection.end } : null;
  }, [scopeKind, selection]);

  const reload = async (choose?: string | 'first') => {
    const { all } = await listCleanupRecipes();
    if (!live.current) return;
    setRecipes(all);
    setChosenId((current) => {
      const wanted = choose === 'first' ? all[0]?.id : (choose ?? current);
      return all.some((recipe) => recipe.id === wanted) ? wanted! : (all[0]?.id ?? '');
    });
  };

  useEffect(() => {
    live.current = true;
    // A failing read keeps the built-in recipes.
    reload()
      .catch(() => {})
      .finally(() => live.current && setLoading(false));
    return () => {
      live.current = false;
    };
  }, []);

  useEffect(() => {
    if (draft || !chosen || !scope) {
      setPreview(null);
      return;
    }
    const abort = new AbortController();
    const timer = setTimeout(() => {
      previewCleanup(words, chosen, scope, runSteps, abort.signal).then(
        (next) => !abort.signal.aborted && setPreview(next),
        () => {},
      );
    }, PREVIEW_DEBOUNCE_MS);
    return () => {
      clearTimeout(timer);
      abort.abort();
    };
  }, [words, chosen, scope, draft, runSteps]);

  const apply = async () => {
    if (!chosen || !scope) return;
    setBusy(true);
    try {
      const list = readWords?.() ?? words;
      const applied = await applyCleanup(list, chosen, scope, runSteps);
      if (!applied) return;
      setUndoWords([...list]);
      onApplyWords(applied.words);
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const undo = () => {
    if (!undoWords) return;
    onApplyWords(undoWords);
    setUndoWords(null);
  };

  // Store failures end the busy state without a message.
  const store = async (work: () => Promise<void>) => {
    setBusy(true);
    try {
      await work();
    } catch {
      // The record is not shown or logged: it holds the user's tokens.
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const saveDraft = (recipe: TextCleanupRecipe) =>
    store(async () => {
      const saved = { ...recipe, updatedAt: new Date().toISOString(), steps: recipe.steps.slice(0, MAX_CLEANUP_STEPS) };
      await upsertCleanupRecipe(saved);
      await reload(saved.id);
      setDraft(null);
    });

  const deleteDraft = (recipe: TextCleanupRecipe) =>
    store(async () => {
      await deleteCleanupRecipe(recipe.id);
      await reload('first');
      setDraft(null);
    });

  const canApply = !!chosen && !!scope && !draft && !busy && hasRunnableStep(chosen);

  return (
    <section aria-label="Text cleanup" className="flex flex-col gap-3 text-sm text-white/85">
      {loading && <p>Loading recipes…</p>}
      <div className="flex flex-wrap items-end gap-2">
        <label className="flex flex-col gap-1">
          Recipe
          <select className={FIELD} value={chosenId} disabled={!!draft} onChange={(event) => setChosenId(event.target.value)}>
            {recipes.map((recipe) => (
              <option key={recipe.id} value={recipe.id}>
                {recipe.name}
                {recipe.builtIn ? ' · built-in' : ''}
              </option>
            ))}
          </select>
        </label>
        <Button size="sm" disabled={!!draft || busy} onClick={() => setDraft(newCleanupRecipe())}>
          New
        </Button>
        {chosen?.builtIn ? (
          <Button size="sm" disabled={!!draft || busy} onClick={() => setDraft(customiseCleanupRecipe(chosen))}>
            Customise
          </Button>
        ) : (
          chosen && (
            <Button size="sm" disabled={!!draft || busy} onClick={() => setDraft({ ...chosen, steps: chosen.steps.map((step) => ({ ...step })) })}>
              Edit
            </Button>
          )
        )}
      </div>
      {chosen?.description && <p className="text-white/60">{chosen.description}</p>}
      {chosen?.builtIn && <p className="text-white/60">Built-in recipes are read-only. Use Customise to edit.</p>}

      <fieldset className="flex flex-col gap-1">
        <legend>Scope</legend>
        <div className="flex gap-3">
          <label className="flex items-center gap-1">
            <input type="radio" name="cleanup-scope" checked={scopeKind === 'whole'} onChange={() => setScopeKind('whole')} />
            Whole transcript
          </label>
          <label className="flex items-center gap-1">
            <input type="radio" name="cleanup-scope" checked={scopeKind === 'selection'} disabled={!selection} onChange={() => setScopeKind('selection')} />
            Time selection
          </label>
        </div>
        <p className="text-white/60">
          {scopeKind === 'whole'
            ? 'Applies to every word in the transcript.'
            : selection
              ? `Words from ${selection.start.toFixed(2)}s to ${selection.end.toFixed(2)}s.`
              : 'Drag the waveform or shift-click a word range first.'}
        </p>
      </fieldset>

      {draft ? (
        <RecipeEditor draft={draft} busy={busy} onChange={setDraft} onSave={saveDraft} onCancel={() => setDraft(null)} onDelete={deleteDraft} />
      ) : (
        chosen && (
          <>
            <StepList steps={chosen.steps} preview={preview} />
            <PreviewView preview={preview} />
          </>
        )
      )}

      <div className="flex gap-2">
        <Button variant="primary" size="sm" disabled={!canApply} onClick={() => void apply()}>
          Apply recipe
        </Button>
        <Button size="sm" disabled={!undoWords} onClick={undo}>
          Undo last apply
        </Button>
      </div>
    </section>
  );
}

function StepList({ steps, preview }: { steps: readonly TextCleanupStep[]; preview: CleanupPreview | null }) {
  if (steps.length === 0) return <p>No steps yet.</p>;
  return (
    <ol className="flex flex-col gap-1" aria-label="Steps">
      {steps.map((step, i) => {
        const summary = preview?.steps.find((entry) => entry.stepId === step.id);
        return (
          <li key={step.id} className="rounded border border-white/10 px-2 py-1">
            <div className="flex justify-between gap-2">
              <span>
                {i + 1}. {step.label || step.pattern}
              </span>
              {summary && <span className={summary.error ? 'text-red-300' : 'text-white/60'}>{summary.error ?? matchesText(summary.matches)}</span>}
            </div>
            <code className="text-xs text-white/60">
              /{step.pattern}/{cleanupFlags(step.flags)} → {step.replacement === '' ? '∅' : step.replacement}
            </code>
          </li>
        );
      })}
    </ol>
  );
}

function PreviewView({ preview }: { preview: CleanupPreview | null }) {
  if (!preview) return null;
  if (preview.before === preview.after) return <p>No changes for the current scope.</p>;
  return (
    <div className="grid grid-cols-2 gap-2" data-testid="cleanup-preview">
      <div>
        <h4 className="font-medium">Before</h4>
        <p className="break-words whitespace-pre-wrap text-white/70">{clip(preview.before)}</p>
      </div>
      <div>
        <h4 className="font-medium">After</h4>
        <p className="break-words whitespace-pre-wrap text-white/90">{clip(preview.after)}</p>
      </div>
    </div>
  );
}

interface RecipeEditorProps {
  draft: TextCleanupRecipe;
  busy: boolean;
  onChange: (recipe: TextCleanupRecipe) => void;
  onSave: (recipe: TextCleanupRecipe) => void;
  onCancel: () => void;
  onDelete: (recipe: TextCleanupRecipe) => void;
}

function RecipeEditor({ draft, busy, onChange, onSave, onCancel, onDelete }: RecipeEditorProps) {
  const setStep = (index: number, change: Partial<TextCleanupStep>) =>
    onChange({ ...draft, steps: draft.steps.map((step, i) => (i === index ? { ...step, ...change } : step)) });
  return (
    <div className="flex flex-col gap-2" aria-label="Edit recipe" role="group">
      <label className="flex flex-col gap-1">
        Name
        <input className={FIELD} value={draft.name} onChange={(event) => onChange({ ...draft, name: event.target.value })} />
      </label>
      <label className="flex flex-col gap-1">
        Description (optional)
        <input className={FIELD} value={draft.description ?? ''} onChange={(event) => onChange({ ...draft, description: event.target.value })} />
      </label>
      {draft.steps.map((step, i) => {
        const validation = validateCleanupStep(step);
        return (
          <fieldset key={step.id} className="flex flex-col gap-1 rounded border border-white/10 p-2">
            <legend>Step {i + 1}</legend>
            <div className="flex items-center justify-between">
              <label className="flex items-center gap-1">
                <input type="checkbox" checked={step.enabled !== false} onChange={(event) => setStep(i, { enabled: event.target.checked })} />
                Enabled
              </label>
              <Button size="sm" variant="ghost" onClick={() => onChange({ ...draft, steps: draft.steps.filter((_, k) => k !== i) })}>
                Remove step
              </Button>
            </div>
            <label className="flex flex-col gap-1">
              Label (optional)
              <input className={FIELD} value={step.label ?? ''} onChange={(event) => setStep(i, { label: event.target.value })} />
            </label>
            <label className="flex flex-col gap-1">
              Flags (e.g. gi)
              <input className={FIELD} value={step.flags ?? ''} onChange={(event) => setStep(i, { flags: event.target.value })} />
            </label>
            <label className="flex flex-col gap-1">
              Pattern
              <input className={FIELD} value={step.pattern} onChange={(event) => setStep(i, { pattern: event.target.value })} />
            </label>
            <label className="flex flex-col gap-1">
              Replacement (supports $1)
              <input className={FIELD} value={step.replacement} onChange={(event) => setStep(i, { replacement: event.target.value })} />
            </label>
            {!validation.ok && (
              <p role="alert" className="text-red-300">
                {validation.error}
              </p>
            )}
          </fieldset>
        );
      })}
      <div className="flex flex-wrap gap-2">
        <Button size="sm" disabled={draft.steps.length >= MAX_CLEANUP_STEPS} onClick={() => onChange({ ...draft, steps: [...draft.steps, newCleanupStep()] })}>
          Add step
        </Button>
        <Button size="sm" variant="primary" disabled={busy} onClick={() => onSave(draft)}>
          Save recipe
        </Button>
        <Button size="sm" onClick={onCancel}>
          Cancel
        </Button>
        {!draft.builtIn && (
          <Button size="sm" disabled={busy} onClick={() => onDelete(draft)}>
            Delete recipe
          </Button>
        )}
      </div>
    </div>
  );
}
