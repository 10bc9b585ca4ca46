import { renderHook } from '@testing-library/react';
import type { ReactNode } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { type RecipeRunner, RecipeRunnerProvider, useRecipeRunner } from './recipeRunner';
import { runTranscriptRecipe } from './transcriptRunner';

describe('the recipe runner service', () => {
  const other: RecipeRunner = vi.fn(async () => {});
  it.each<[string, RecipeRunner | null | undefined, RecipeRunner | null]>([
    ['runs the transcript runner without a provider', undefined, runTranscriptRecipe],
    ['takes the runner a provider hands in', other, other],
    ['gives none when a provider hands in none', null, null],
  ])('%s', (_, handed, expected) => {
    const wrapper = handed === undefined ? undefined : ({ children }: { children: ReactNode }) => <RecipeRunnerProvider runner={handed}>{children}</RecipeRunnerProvider>;
    expect(renderHook(() => useRecipeRunner(), { wrapper }).result.current).toBe(expected);
  });
});
