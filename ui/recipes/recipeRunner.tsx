// The recipe runner as a service handed in through React context. The page
// builds no runner yet, so the default is none: an import for transcription
// then stays listen-only and says so. Tests and the recipe engine hand one in
// with RecipeRunnerProvider.

import { createContext, type ReactNode, useContext } from 'react';
import type { AudioLocation } from './stepContract';

/** Runs a recipe on an imported transcript; resolves when the run ends. */
export type RecipeRunner = (recipeId: string, inputs: AudioLocation[], transcriptId: string) => Promise<void>;

const RecipeRunnerContext = createContext<RecipeRunner | null>(null);

export function RecipeRunnerProvider({ runner, children }: { runner: RecipeRunner | null; children: ReactNode }) {
  return <RecipeRunnerContext.Provider value={runner}>{children}</RecipeRunnerContext.Provider>;
}

/** The runner handed in above, or null when there is none. */
export function useRecipeRunner(): RecipeRunner | null {
  return useContext(RecipeRunnerContext);
}
