// What the recipes page and the recipe builder offer besides the palette: the
// starter templates, the rows a new recipe starts with, the built-in list the
// page shows (the native catalogue with the page's own full-context recipe),
// the current default recipe and the palette search.

import type { Recipe as NativeRecipe, UserSettings } from '../core/commandTypes';
import { FULL_CONTEXT_RECIPE_ID, STANDARD_RECIPE_ID } from './builtIns';
import { normalizeRecipeRows, type PaletteEntry, type RecipeRow, stepPalette } from './savedRecipes';

export interface RecipeTemplate {
  id: string;
  title: string;
  description: string;
  rows: RecipeRow[];
}

/** Rows from their palette keys and dependency positions. */
const rowsOf = (...rows: Array<[string, number[]]>): RecipeRow[] =>
  rows.map(([paletteKey, dependsOnIndices]) => ({ paletteKey, dependsOnIndices }));

export const recipeTemplates: readonly RecipeTemplate[] = [
  {
    id: 'simple',
    title: 'Simple',
    description: 'Normalize to MP3, run WhisperX on that file, then save the transcript.',
    rows: rowsOf(['audio-to-mp3', []], ['whisperx-transcription', [0]], ['save-transcript', [1]]),
  },
  {
    id: 'simple-speaker-summary',
    title: 'Simple + speaker summary',
    description: 'Same as Simple, plus speaker summary metadata (segments for UI) before save.',
    rows: rowsOf(['audio-to-mp3', []], ['whisperx-transcription', [0]], ['speaker-summary', [1]], ['save-transcript', [2]]),
  },
  {
    id: 'trm-combined-mix',
    title: 'TRM → combined mix → WhisperX',
    description: 'Pick first file, split TRM to channels, use the combined mix for one WhisperX pass, then save.',
    rows: rowsOf(['array-to-first', []], ['trm-4ch-split', [0]], ['channel-split-to-audio', [1]], ['whisperx-transcription', [2]], ['save-transcript', [3]]),
  },
  {
    id: 'trm-volume-speakers',
    title: 'TRM + volume + channel speakers',
    description: 'Split TRM, analyze channel volume, transcribe mix, assign speakers from channels, save.',
    rows: rowsOf(
      ['array-to-first', []],
      ['trm-4ch-split', [0]],
      ['channel-volume-analysis', [1]],
      ['channel-split-to-audio', [1]],
      ['whisperx-transcription', [3]],
      ['channel-based-speaker-assignment', [4]],
      ['save-transcript', [5]],
    ),
  },
  {
    id: 'with-spellcheck',
    title: 'Simple + spellcheck',
    description: 'Normalize, WhisperX, spelling and location pass, then save.',
    rows: rowsOf(['audio-to-mp3', []], ['whisperx-transcription', [0]], ['spelling-location-check', [1]], ['save-transcript', [2]]),
  },
];

/** The rows a builder opened without rows starts with. */
export const defaultRecipeRows: readonly RecipeRow[] = normalizeRecipeRows(recipeTemplates[1].rows);

export const fullContextRecipeEntry: NativeRecipe = {
  id: FULL_CONTEXT_RECIPE_ID,
  name: 'Full Context Transcription',
  description: 'Extended context pipeline for long-form audio',
  inputType: 'AudioLocationArray',
  outputType: 'WordJsonArray',
};

/** The native catalogue with the full-context entry added when it lacks that id. */
export function withFullContextEntry(nativeList: readonly NativeRecipe[]): NativeRecipe[] {
  return nativeList.some((recipe) => recipe.id === FULL_CONTEXT_RECIPE_ID) ? [...nativeList] : [...nativeList, fullContextRecipeEntry];
}

/** The recipe imports use: the settings' `defaultRecipeId`, else the standard recipe. */
export function currentDefaultRecipeId(settings: UserSettings | null): string {
  return settings?.defaultRecipeId || STANDARD_RECIPE_ID;
}

/** The palette entries whose name, key, or "<input> <output>" hold the trimmed search text, ignoring case. */
export function searchPalette(search: string): PaletteEntry[] {
  const wanted = search.trim().toLowerCase();
  if (wanted === '') return [...stepPalette];
  return stepPalette.filter((entry) =>
    [entry.name, entry.key, `${entry.inputType} ${entry.outputType}`].some((text) => text.toLowerCase().includes(wanted)),
  );
}
