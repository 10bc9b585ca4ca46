// The recipe builder: a modal dialog in which a recipe is put together from
// the step palette as rows that wait on earlier rows, checked by the compiler
// on every change and stored as a saved recipe.

import { Plus, X } from 'lucide-react';
import { useEffect, useId, useMemo, useState } from 'react';
import { Button, Dialog } from '../components';
import { saveSavedRecipe } from '../core/desktopCommands';
import { failureText } from '../core/failureText';
import { defaultRecipeRows, recipeTemplates, searchPalette } from './recipeTemplates';
import {
  addRecipeRow,
  compileRecipeRows,
  computeRecipeWaves,
  describeRowDependencies,
  moveRecipeRow,
  normalizeRecipeRows,
  PALETTE_GROUPS,
  paletteStepLabel,
  type RecipeRow,
  recipeRowStepId,
  removeRecipeRow,
  setRowDependency,
} from './savedRecipes';

export interface RecipeBuilderProps {
  isOpen: boolean;
  initialRows?: readonly RecipeRow[] | null;
  initialName?: string;
  savedRecipeId?: string | null;
  onClose(): void;
  onSaved(saved: { id: string; name: string }): void;
}

/** The compiler's verdict on the rows: valid, or the message it threw. */
function checkRows(rows: readonly RecipeRow[]): string | null {
  try {
    compileRecipeRows(rows);
    return null;
  } catch (error) {
    return error instanceof Error ? error.message : String(error);
  }
}

const sectionTitle = 'text-sm font-semibold text-ink';

export function RecipeBuilder({ isOpen, initialRows, initialName = '', savedRecipeId = null, onClose, onSaved }: RecipeBuilderProps) {
  const titleId = useId();
  const [rows, setRows] = useState<RecipeRow[]>(() => normalizeRecipeRows(initialRows ?? defaultRecipeRows));
  const [name, setName] = useState(initialName);
  const [savedId, setSavedId] = useState<string | null>(savedRecipeId);
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [technical, setTechnical] = useState(false);
  const [search, setSearch] = useState('');
  const [bannerDismissed, setBannerDismissed] = useState(false);
  const [openEditors, setOpenEditors] = useState<ReadonlySet<number>>(new Set());

  // Every change of the rows goes through here, so the banner shows again for the new graph.
  const changeRows = (next: RecipeRow[]) => {
    setRows(next);
    setBannerDismissed(false);
  };

  useEffect(() => {
    if (!isOpen) return;
    changeRows(normalizeRecipeRows(initialRows ?? defaultRecipeRows));
    setName(initialName);
    setSavedId(savedRecipeId);
    setSaveError(null);
  }, [isOpen, initialRows, initialName, savedRecipeId]);

  const fault = useMemo(() => checkRows(rows), [rows]);
  const valid = fault === null;
  const waves = useMemo(() => computeRecipeWaves(rows), [rows]);
  const matches = useMemo(() => searchPalette(search), [search]);

  const store = async (id: string | null, recipeName: string) => {
    setSaving(true);
    setSaveError(null);
    try {
      const saved = await saveSavedRecipe({ id, name: recipeName, rowsJson: JSON.stringify(rows) });
      setSavedId(saved.id);
      setName(saved.name);
      onSaved({ id: saved.id, name: saved.name });
    } catch (reason) {
      setSaveError(failureText(reason));
    } finally {
      setSaving(false);
    }
  };

  const saveAs = () => {
    const answer = window.prompt('Recipe name:', name.trim() || 'Untitled recipe');
    if (answer === null || answer.trim() === '') return;
    void store(null, answer.trim());
  };

  const toggleEditor = (row: number) =>
    setOpenEditors((open) => {
      const next = new Set(open);
      if (next.has(row)) next.delete(row);
      else next.add(row);
      return next;
    });

  const chooseTemplate = (templateRows: readonly RecipeRow[]) => {
    changeRows(normalizeRecipeRows(templateRows));
    setOpenEditors(new Set());
    setSaveError(null);
  };

  return (
    <Dialog open={isOpen} onClose={onClose} labelledBy={titleId} className="w-[760px] max-w-[95vw] p-5">
      <div className="flex items-start justify-between gap-4">
        <div>
          <h2 id={titleId} className="text-lg font-semibold">
            Edit recipe
          </h2>
          <p className="text-sm text-ink-subtle">Templates for common flows, or add steps and wire dependencies (DAG).</p>
        </div>
        <Button variant="ghost" size="icon" aria-label="Close recipe builder" onClick={onClose}>
          <X className="size-4" aria-hidden="true" />
        </Button>
      </div>

      <label className="mt-4 block text-sm">
        <span className="font-medium">Recipe name</span>
        <input
          className="mt-1 block w-full rounded-md border border-line-strong bg-surface-raised px-2 py-1.5 text-sm"
          placeholder="My custom pipeline"
          value={name}
          onChange={(event) => setName(event.target.value)}
        />
      </label>

      {!valid && !bannerDismissed && (
        <div role="alert" className="mt-3 flex items-start justify-between gap-3 rounded-md border border-danger bg-red-500/10 p-3 text-sm">
          <div>
            <p className="font-semibold">Graph is not valid</p>
            <p>{fault}</p>
          </div>
          <Button variant="ghost" size="icon" aria-label="Dismiss" onClick={() => setBannerDismissed(true)}>
            <X className="size-4" aria-hidden="true" />
          </Button>
        </div>
      )}

      <section className="mt-4" aria-label="Templates">
        <h3 className={sectionTitle}>Templates</h3>
        <div className="mt-2 grid grid-cols-1 gap-2 sm:grid-cols-2">
          {recipeTemplates.map((template) => (
            <button
              key={template.id}
              type="button"
              className="rounded-md border border-line-strong bg-surface-raised p-2 text-left text-sm hover:bg-line"
              onClick={() => chooseTemplate(template.rows)}
            >
              <span className="block font-medium">{template.title}</span>
              <span className="block text-xs text-ink-subtle">{template.description}</span>
            </button>
          ))}
        </div>
      </section>

      <div className="mt-4 flex flex-wrap items-center gap-4">
        <label className="flex items-center gap-2 text-sm">
          <button
            type="button"
            role="switch"
            aria-checked={technical}
            aria-label="Technical details (types)"
            className={`h-5 w-9 rounded-full border border-line-strong p-0.5 ${technical ? 'bg-accent' : 'bg-surface-raised'}`}
            onClick={() => setTechnical((on) => !on)}
          >
            <span className={`block size-3.5 rounded-full bg-ink transition-transform ${technical ? 'translate-x-4' : ''}`} />
          </button>
          <span aria-hidden="true">Technical details (types)</span>
        </label>
        <input
          type="search"
          aria-label="Search steps…"
          placeholder="Search steps…"
          className="min-w-48 flex-1 rounded-md border border-line-strong bg-surface-raised px-2 py-1.5 text-sm"
          value={search}
          onChange={(event) => setSearch(event.target.value)}
        />
      </div>

      <section className="mt-4" aria-label="Parallel lanes">
        <h3 className={sectionTitle}>Parallel lanes</h3>
        <p className="text-xs text-ink-subtle">Steps in the same wave can run in parallel once their parents finish.</p>
        <div className="mt-2 flex flex-wrap gap-2">
          {waves.map((wave, k) => (
            <div key={k} data-testid="wave" className="rounded-md border border-line p-2 text-xs">
              <p className="font-semibold">Wave {k + 1}</p>
              <ul>
                {wave.map((i) => (
                  <li key={i}>
                    {i + 1}. {paletteStepLabel(rows[i])}
                  </li>
                ))}
              </ul>
            </div>
          ))}
        </div>
      </section>

      <section className="mt-4" aria-label="Add step">
        <h3 className={sectionTitle}>Add step</h3>
        {matches.length === 0 ? (
          <p className="mt-2 text-sm text-ink-subtle">No steps match your search.</p>
        ) : (
          PALETTE_GROUPS.filter((group) => matches.some((entry) => entry.group === group.key)).map((group) => (
            <div key={group.key} className="mt-2">
              <p className="text-xs font-medium uppercase tracking-wide text-ink-subtle">{group.label}</p>
              <div className="mt-1 flex flex-wrap gap-2">
                {matches
                  .filter((entry) => entry.group === group.key)
                  .map((entry) => (
                    <button
                      key={entry.key}
                      type="button"
                      data-testid="palette-entry"
                      className="flex items-center gap-2 rounded-md border border-line-strong bg-surface-raised px-2 py-1 text-left text-xs hover:bg-line"
                      onClick={() => changeRows(addRecipeRow(rows, entry.key))}
                    >
                      <span>
                        <span className="block font-medium">{entry.name}</span>
                        {technical && (
                          <span className="block font-mono text-ink-subtle">
                            {entry.inputType} → {entry.outputType}
                          </span>
                        )}
                      </span>
                      <Plus className="size-3.5" aria-label="+" />
                    </button>
                  ))}
              </div>
            </div>
          ))
        )}
      </section>

      <section className="mt-4" aria-label="Steps">
        <h3 className={sectionTitle}>Steps</h3>
        <ol className="mt-2 space-y-2">
          {rows.map((row, i) => {
            const stepId = recipeRowStepId(rows, i);
            const dependencies = describeRowDependencies(row, i);
            const editing = openEditors.has(i);
            return (
              <li key={i} data-testid="step-card" className="rounded-md border border-line p-2 text-sm">
                <div className="flex flex-wrap items-center justify-between gap-2">
                  <div className="min-w-0">
                    <span className="font-semibold" title={stepId}>
                      Step {i + 1}
                    </span>{' '}
                    <span>{paletteStepLabel(row)}</span>
                    {dependencies && <span className="block text-xs text-ink-subtle">{dependencies}</span>}
                    {technical && <span className="block font-mono text-xs text-ink-subtle">{stepId}</span>}
                  </div>
                  <div className="flex flex-wrap gap-1">
                    <Button size="sm" disabled={i === 0} onClick={() => changeRows(moveRecipeRow(rows, i, i - 1))}>
                      Up
                    </Button>
                    <Button size="sm" disabled={i === rows.length - 1} onClick={() => changeRows(moveRecipeRow(rows, i, i + 1))}>
                      Down
                    </Button>
                    <Button size="sm" onClick={() => changeRows(removeRecipeRow(rows, i))}>
                      Remove
                    </Button>
                    {i > 0 && (
                      <Button size="sm" variant="ghost" aria-expanded={editing} onClick={() => toggleEditor(i)}>
                        Edit dependencies
                      </Button>
                    )}
                  </div>
                </div>
                {i > 0 && editing && (
                  <fieldset className="mt-2 text-xs">
                    <legend>Select one or more prior steps this step waits on.</legend>
                    {rows.slice(0, i).map((earlier, o) => (
                      <label key={o} className="mr-3 inline-flex items-center gap-1">
                        <input
                          type="checkbox"
                          checked={row.dependsOnIndices.includes(o)}
                          onChange={(event) => changeRows(setRowDependency(rows, i, o, event.target.checked))}
                        />
                        #{o + 1} {paletteStepLabel(earlier)}
                      </label>
                    ))}
                  </fieldset>
                )}
              </li>
            );
          })}
        </ol>
      </section>

      <div className="mt-4 text-sm" data-testid="builder-status">
        <p className={valid ? 'text-success' : 'text-danger'}>
          {valid ? 'DAG valid' : bannerDismissed ? `Invalid graph: ${fault}` : 'Invalid graph'}
        </p>
        {saveError && (
          <p role="alert" className="text-danger">
            {saveError}
          </p>
        )}
      </div>

      <div className="mt-4 flex justify-end gap-2">
        <Button onClick={onClose}>Close</Button>
        <Button disabled={!valid || saving} onClick={saveAs}>
          Save as…
        </Button>
        <Button variant="primary" disabled={!valid || saving || name.trim() === ''} onClick={() => void store(savedId, name.trim())}>
          {saving ? 'Saving…' : 'Save'}
        </Button>
      </div>
    </Dialog>
  );
}
