import { describe, expect, it } from 'vitest';
import { defaultTranscriptionRecipe, fullContextTranscriptionRecipe, standardTranscriptionRecipe } from './builtIns';
import { RecipeEngine } from './engine';
import { parentsOf, type Recipe } from './recipeGraph';

/** The waves the engine forms for a recipe whose waves never exceed its batch size: 1-based step numbers by level. */
function wavesOf(recipe: Recipe): number[][] {
  const level = new Map<string, number>();
  const waves: number[][] = [];
  recipe.steps.forEach((step, index) => {
    const parents = parentsOf(recipe.steps, index);
    const own = parents.length === 0 ? 0 : 1 + Math.max(...parents.map((id) => level.get(id)!));
    level.set(step.id, own);
    (waves[own] ??= []).push(index + 1);
  });
  return waves;
}

describe('the built-in recipes', () => {
  it.each([
    [standardTranscriptionRecipe, 'standard-transcription', 'Standard Transcription Pipeline', 'Full pipeline with channel splitting and activity scanning', 0.015, 1_800_000, 10],
    [
      defaultTranscriptionRecipe,
      'default-transcription',
      'Default Full-Feature Transcription Pipeline',
      'Default full-feature transcription pipeline with channel analysis, activity scan, speaker summary, and save',
      0.015,
      1_800_000,
      10,
    ],
    [
      fullContextTranscriptionRecipe,
      'full-context-transcription',
      'Full Context Transcription Pipeline',
      '4\u2011channel split, activity scan, chunked WhisperX, and speaker summaries for the full picture',
      0.02,
      2_700_000,
      8,
    ],
  ])('%#: %s carries its id, name, description, cost, time-out and step count', (recipe, id, name, description, cost, timeout, count) => {
    expect(recipe).toMatchObject({ id, name, description, costEstimate: cost, executionTimeout: timeout, inputType: 'AudioLocationArray', outputType: 'WordJsonArray' });
    expect(recipe.maxConcurrency).toBeUndefined();
    expect(recipe.steps).toHaveLength(count);
  });

  it('writes the full-context hyphen as U+2011', () => {
    expect(fullContextTranscriptionRecipe.description.codePointAt(1)).toBe(0x2011);
  });

  it('gives the default recipe the very step objects of the standard one', () => {
    expect(defaultTranscriptionRecipe.steps).toBe(standardTranscriptionRecipe.steps);
  });

  it('all three register cleanly with one engine', () => {
    const engine = new RecipeEngine();
    for (const recipe of [defaultTranscriptionRecipe, standardTranscriptionRecipe, fullContextTranscriptionRecipe]) engine.registerRecipe(recipe);
    expect(engine.getRecipes().map((recipe) => recipe.id)).toEqual(['default-transcription', 'standard-transcription', 'full-context-transcription']);
  });

  it.each([
    [
      standardTranscriptionRecipe,
      [
        'multi-trm-channel-chunker',
        'chunk-manifest-to-channel-split-adapter',
        'channel-volume-analysis',
        'channel-split-to-audio-location-adapter',
        'audio-activity-scanner',
        'activity-to-audio-location-adapter',
        'whisperx-transcription-chunked',
        'speaker-summary',
        'channel-based-speaker-assignment',
        'save-transcript',
      ],
      [[1], [2], [3, 4], [5], [6], [7], [8], [9], [10]],
    ],
    [
      fullContextTranscriptionRecipe,
      [
        'multi-trm-channel-chunker',
        'chunk-manifest-to-channel-split-adapter',
        'channel-split-to-audio-location-full',
        'audio-activity-scanner',
        'activity-to-audio-location-full',
        'whisperx-transcription-chunked',
        'speaker-summary',
        'save-transcript',
      ],
      [[1], [2], [3], [4], [5], [6], [7], [8]],
    ],
  ])('%#: runs its steps in order and in the waves %j', (recipe, ids, waves) => {
    expect(recipe.steps.map((step) => step.id)).toEqual(ids);
    expect(wavesOf(recipe)).toEqual(waves);
  });

  it.each([
    [standardTranscriptionRecipe, 'channel-volume-analysis', ['chunk-manifest-to-channel-split-adapter']],
    [standardTranscriptionRecipe, 'channel-split-to-audio-location-adapter', ['chunk-manifest-to-channel-split-adapter']],
    [standardTranscriptionRecipe, 'whisperx-transcription-chunked', ['activity-to-audio-location-adapter']],
    [fullContextTranscriptionRecipe, 'whisperx-transcription-chunked', ['activity-to-audio-location-full']],
  ])('%#: declares the parents of %s', (recipe, id, parents) => {
    expect(recipe.steps.find((step) => step.id === id)?.dependsOn).toEqual(parents);
  });
});
