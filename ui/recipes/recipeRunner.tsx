// The recipe runner as a service handed in through React context. Without a
// provider the page runs the chosen recipe for the transcript; tests hand in
// their own runner, or none, with RecipeRunnerProvider.

import { createContext, type ReactNode, useContext } from 'react';
import type { AudioLocation } from './stepContract';
import { runTranscriptRecipe } from './transcriptRunner';

/** Runs a recipe on an imported transcript; resolves when the run ends. */
export type RecipeRunner = (recipeId: string, inputs: AudioLocation[], transcriptId: string) => Promise<void>;

const RecipeRunnerContext = createContext<RecipeRunner | null>(runTranscriptRecipe);

export function RecipeRunnerProvider({ runner, children }: { runner: RecipeRunner | null; children: ReactNode }) {
  return <RecipeRunnerContext.Provider value={runner}>{children}</RecipeRunnerContext.Provider>;
}

/** The runner handed in above, else the transcript runner; null when a provider hands in none. */
export function useRecipeRunner(): RecipeRunner | null {
  return useContext(RecipeRunnerContext);
}
