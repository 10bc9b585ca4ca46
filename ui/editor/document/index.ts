// The proofreader's word-list document and the one save queue of a transcript's list.
export { createWordSaveQueue, saveWordList, type WordListWriter, type WordSaveQueue, wordSaveQueue, writeWordList } from './saveQueue';
export { createWordDocument, HISTORY_LIMIT, type ReplaceOptions, type UndoPolicy, type WordDocument, type WordDocumentState } from './wordDocument';
export { BlockWords, type BlockWordsSource, confirmationChanges, differsOnlyInConfirmation, type ListLayout, nextLayout } from './blockWords';
