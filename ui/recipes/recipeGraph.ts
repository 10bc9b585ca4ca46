// A recipe as a graph: its record, the parent rule shared by validation and
// execution, and the checks made when a recipe is registered.

import type { RecipeStep, StepDataType } from './stepContract';

export interface Recipe {
  id: string;
  name: string;
  description: string;
  /** In recipe order: it decides default parents, wave order, the terminal step and the order of results. */
  steps: RecipeStep[];
  inputType: StepDataType;
  outputType: StepDataType;
  /** Estimated US dollars, for display. */
  costEstimate: number;
  /** Milliseconds; carried with the recipe, not enforced. */
  executionTimeout: number;
  /** Most steps run at once; absent means 4, below 1 counts as 1. */
  maxConcurrency?: number;
}

/** The step's `dependsOn` when non-empty, else the step before it, else none. */
export function parentsOf(steps: readonly RecipeStep[], index: number): string[] {
  const dependsOn = steps[index].dependsOn;
  if (dependsOn && dependsOn.length > 0) return dependsOn;
  return index > 0 ? [steps[index - 1].id] : [];
}

/** Whether a step of this input takes the outputs of all its parents as one list. */
export const aggregatesOutputsOf = (step: RecipeStep, parent: RecipeStep) => step.inputType === `${parent.outputType}Array`;

/**
 * Throws on the first fault: no steps, then a parent that names no step,
 * then a parent whose output the step cannot take. Cycles and repeated ids
 * are left to the run, where a cycle shows as a deadlock.
 */
export function validateRecipeForExecution(recipe: Recipe): void {
  const { steps } = recipe;
  if (!steps || steps.length === 0) throw new Error(`Recipe '${recipe.id}' has no steps`);
  const byId = stepsById(steps);
  steps.forEach((step, index) => {
    for (const parentId of parentsOf(steps, index)) {
      if (!byId.has(parentId)) throw new Error(`Recipe '${recipe.id}': step '${step.id}' depends on unknown step '${parentId}'`);
    }
  });
  steps.forEach((step, index) => {
    for (const parentId of parentsOf(steps, index)) {
      const parent = byId.get(parentId)!;
      if (parent.outputType !== step.inputType && !aggregatesOutputsOf(step, parent)) {
        throw new Error(
          `Recipe '${recipe.id}': step '${step.id}' expects input '${step.inputType}' from '${parentId}' but parent outputs '${parent.outputType}'`,
        );
      }
    }
  });
}

/** The steps by id; of repeated ids the first counts. */
export function stepsById(steps: readonly RecipeStep[]): Map<string, RecipeStep> {
  const byId = new Map<string, RecipeStep>();
  for (const step of steps) if (!byId.has(step.id)) byId.set(step.id, step);
  return byId;
}
