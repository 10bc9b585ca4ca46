// What the proofreader does to a time range of its words: confirm them,
// remove their proof, copy or convert them as Q&A, rename their speaker,
// preview the range's audio and queue a mini transcription of it.
//
// The word-changing operations compute the next list (null when there is
// nothing to do) and leave storing it to the action table, which hands it to
// `applyWords` with its row's undo policy.

import { useCallback, useState } from 'react';
import { filePathToUrl, type ScreenPoint, type TimeRange } from '../../playback';
import { appendAdHocStep } from '../../recipes';
import { distributeLinesOverSpan, type EditorWord, withoutFileScheme as stripFilePrefix, wordsInTimeRange } from '../../transcript';
import type { UndoPolicy } from '../document';
import { renameRange } from '../document/speakerOps';
import { formatAsQa } from '../tools/qaFormat';
import { confirmRange, normalizeRange, removeProofRange } from './proofreaderModel';
import type { WordEditing } from './useWordEditing';

export interface RangeOperationsInput {
  transcriptId: string;
  /** The mix to preview from, else the record's file. */
  previewSource: string | null | undefined;
  alive: { readonly current: boolean };
  editing: Pick<WordEditing, 'wordsRef' | 'saveWords' | 'setLocalWords'>;
}

export interface SelectionPreview {
  src: string;
  range: TimeRange;
  anchor?: ScreenPoint;
}

const failureMessage = (reason: unknown, fallback: string) => (reason instanceof Error && reason.message ? reason.message : fallback);

export function useRangeOperations({ transcriptId, previewSource, alive, editing }: RangeOperationsInput) {
  const { wordsRef, saveWords, setLocalWords } = editing;

  /**
   * Stores a list an operation computed: 'record' saves it as a step of the
   * list's history (save status, audio paused); 'skip' shows it unsaved, to go
   * out with the next save or when the page closes.
   */
  const applyWords = useCallback(
    (next: readonly EditorWord[] | null, policy: UndoPolicy): Promise<void> => {
      if (!next) return Promise.resolve();
      if (policy === 'record') return saveWords(next);
      setLocalWords(next.slice());
      return Promise.resolve();
    },
    [saveWords, setLocalWords],
  );

  // ---- The computed lists, each on the latest list ----
  const computeConfirm = useCallback((range: TimeRange): EditorWord[] | null => confirmRange(wordsRef.current, range), [wordsRef]);
  const computeRemoveProof = useCallback((range: TimeRange): EditorWord[] | null => removeProofRange(wordsRef.current, range), [wordsRef]);
  const computeRenameRange = useCallback((range: TimeRange, label: string): EditorWord[] | null => renameRange(wordsRef.current, range, label), [wordsRef]);
  /** The range rewritten as Q. and A. lines over its span by the language model; a failure is alerted and gives null. */
  const computeConvertToQa = useCallback(
    async (range: TimeRange): Promise<EditorWord[] | null> => {
      const selected = wordsInTimeRange(wordsRef.current, range.start, range.end);
      const text = selected.words
        .map((word) => word.word)
        .join(' ')
        .trim();
      if (text === '') return null;
      try {
        const formatted = await formatAsQa(text, { transcriptId });
        if (!alive.current) return null;
        const first = selected.words[0];
        const last = selected.words[selected.words.length - 1];
        const lines = distributeLinesOverSpan(formatted, first.start, last.end, first);
        // The list may have changed while the model answered: the range's words are found again in it.
        const list = wordsRef.current;
        const startIndex = list.indexOf(first);
        const endIndex = list.indexOf(last);
        const from = startIndex >= 0 ? startIndex : selected.startIndex;
        const to = endIndex >= 0 ? endIndex : selected.endIndex;
        return [...list.slice(0, from), ...lines, ...list.slice(to + 1)];
      } catch (reason) {
        console.error('Q&A convert failed', reason);
        window.alert(failureMessage(reason, 'Q&A conversion failed'));
        return null;
      }
    },
    [transcriptId, wordsRef, alive],
  );

  /** Copies the range as Q&A; the clipboard write starts inside the click and waits for the text. */
  const copyAsQa = useCallback(
    async (range: TimeRange) => {
      const text = wordsInTimeRange(wordsRef.current, range.start, range.end)
        .words.map((word) => word.word)
        .join(' ')
        .trim();
      if (text === '') return;
      const formatted = formatAsQa(text, { transcriptId });
      try {
        if (typeof ClipboardItem !== 'undefined' && navigator.clipboard?.write) {
          const blob = formatted.then((value) => new Blob([value], { type: 'text/plain' }));
          await navigator.clipboard.write([new ClipboardItem({ 'text/plain': blob })]);
        } else {
          await navigator.clipboard.writeText(await formatted);
        }
      } catch (reason) {
        console.error('Q&A copy failed', reason);
        window.alert(failureMessage(reason, 'Q&A formatting failed'));
      }
    },
    [transcriptId, wordsRef],
  );

  const transcribeSelection = useCallback(
    async (start: number, end: number) => {
      if (!(end > start)) return;
      try {
        await appendAdHocStep(transcriptId, {
          title: 'Mini Transcribe',
          description: 'Ad-hoc selection transcription',
          input: { start, end },
          output: {},
          metadata: { kind: 'mini-transcribe' },
        });
        window.alert('Transcription queued successfully');
      } catch (reason) {
        console.error('Failed to queue transcription', reason);
        window.alert('Failed to queue transcription');
      }
    },
    [transcriptId],
  );

  const [preview, setPreview] = useState<SelectionPreview | null>(null);
  const openSelectionPreview = useCallback(
    async (bounds: TimeRange, anchor?: ScreenPoint) => {
      const range = normalizeRange(bounds.start, bounds.end, 0.05);
      if (!previewSource) return;
      try {
        const src = await filePathToUrl(stripFilePrefix(previewSource));
        if (alive.current) setPreview({ src, range, anchor });
      } catch (reason) {
        console.warn('Selection preview unavailable', reason);
      }
    },
    [previewSource, alive],
  );
  const closePreview = useCallback(() => setPreview(null), []);

  return {
    applyWords,
    computeConfirm,
    computeRemoveProof,
    computeRenameRange,
    computeConvertToQa,
    copyAsQa,
    transcribeSelection,
    preview,
    openSelectionPreview,
    closePreview,
  };
}

export type RangeOperations = ReturnType<typeof useRangeOperations>;
