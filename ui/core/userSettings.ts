// The settings row as the database makes it. Every writer of the row sends the
// whole record, and the native side reads an absent boolean as false, so a
// first write built from nothing would switch chunking and the opening-segment
// preview off behind the user's back. A writer that finds no stored row starts
// from this one instead.

import type { UserSettings } from './commandTypes';

/** The settings row with the column defaults: chunking and the first-20-minutes preview on, every other switch off, no texts. */
export function freshUserSettings(): UserSettings {
  return {
    email: null,
    replicateToken: null,
    hfToken: null,
    defaultPromptId: null,
    debugConsole: false,
    exportTemplate: null,
    exportTemplateWord: null,
    exportBlankLineBetweenParagraphs: false,
    splitTrmChannels: false,
    enableChunking: true,
    prioritizeFirst20m: true,
    segmentSeconds: null,
    defaultRecipeId: null,
    enableSummariesGlossary: false,
    guessSpeakerNames: false,
    regexRecipesJson: null,
  };
}

