// The proofreader's word list: the document that holds it (and its history)
// outside the tree, the saves with their status and the audio paused at the
// edit, the list's undo and redo, and the unsaved changes that go out when
// the page closes or before an export reads.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useStore } from '../../core/pageStore';
import type { EditorWord } from '../../transcript';
import { createWordDocument, type UndoPolicy, type WordDocumentState, wordSaveQueue } from '../document';
import { commitFocusedSegment } from '../surface/ProofreadSegment';
import { RESUME_PRE_ROLL_SEC, type SaveStatus } from './proofreaderModel';

export interface WordEditingInput {
  transcriptId: string;
  /** The browser sample: nothing is stored. */
  sample: boolean;
  rawJson: string;
  recordDuration: number | null | undefined;
  alive: { readonly current: boolean };
  audioRef: { readonly current: HTMLAudioElement | null };
  /** Where the playing mix chunk starts on the recording's timeline. */
  chunkStartRef: { readonly current: number };
}

export interface SaveOptions {
  /** False keeps the audio playing. */
  pause?: boolean;
  undo?: UndoPolicy;
}

const selectCanUndo = (state: WordDocumentState) => state.canUndo;
const selectCanRedo = (state: WordDocumentState) => state.canRedo;

export function useWordEditing({ transcriptId, sample, rawJson, recordDuration, alive, audioRef, chunkStartRef }: WordEditingInput) {
  const queue = useMemo(() => wordSaveQueue(transcriptId), [transcriptId]);
  const [doc] = useState(() => createWordDocument(sample ? null : queue));
  // The page renders from the list as laid out: the listen trail confirms words
  // several times a second, and a confirmation changes no text, time, speaker or
  // channel, so it re-renders nothing page-wide (the blocks it touched follow it
  // on their own). What must hold the confirmations reads the list when it runs.
  const selectLayout = useCallback(() => doc.layout(), [doc]);
  const layout = useStore(doc, selectLayout);
  // Work that runs outside rendering (a timer, a reply, an operation) reads the document's latest list.
  const wordsRef = useMemo(() => ({ get current() { return doc.words(); } }), [doc]);
  const readWords = useCallback(() => doc.words(), [doc]);
  const [saveStatus, setSaveStatus] = useState<SaveStatus>({ kind: 'idle' });
  const resumePoint = useRef<number | null>(null);

  useEffect(() => {
    doc.load(rawJson, recordDuration);
  }, [doc, rawJson, recordDuration]);

  // Shown ahead of the store of the same list that follows it (channel relabels and renames).
  const showWords = useCallback((next: EditorWord[]) => doc.replace(next, { undo: 'skip' }), [doc]);
  // Confirmations of the listen trail and removed proof change the list without a save: they go out when the page closes.
  const setLocalWords = useCallback((next: EditorWord[]) => doc.replace(next, { undo: 'skip', pending: true }), [doc]);

  // A save stops the audio (unless told otherwise) so playback resumes where the edit was made, and reports its outcome.
  const trackSave = useCallback(
    (save: () => Promise<void>, options: { pause?: boolean } = {}) => {
      setSaveStatus({ kind: 'saving' });
      const audio = audioRef.current;
      if (audio && options.pause !== false) {
        resumePoint.current = audio.currentTime + chunkStartRef.current;
        audio.pause();
      }
      const stored = save();
      if (sample) {
        setSaveStatus({ kind: 'saved', at: new Date() });
        return Promise.resolve();
      }
      return stored.then(
        () => {
          if (alive.current) setSaveStatus({ kind: 'saved', at: new Date() });
        },
        (reason: unknown) => {
          console.error('Failed to save words', reason);
          if (alive.current) setSaveStatus({ kind: 'error' });
        },
      );
    },
    [alive, sample, audioRef, chunkStartRef],
  );

  const saveWords = useCallback(
    (next: readonly EditorWord[], options: SaveOptions = {}) =>
      trackSave(() => doc.save(next, { undo: options.undo ?? 'record', recordDuration }), options),
    [doc, trackSave, recordDuration],
  );
  // Channels reassigned while listening are saved without stopping the audio, and are no step of the history.
  const saveWhilePlaying = useCallback((next: EditorWord[]) => saveWords(next, { pause: false, undo: 'skip' }), [saveWords]);
  const saveList = useCallback((next: EditorWord[]) => saveWords(next), [saveWords]);
  // Renames and channel relabels are stored as they are, in order with every other save;
  // the automatic channel names are no step of the proofreader's to undo.
  const storeDirect = useCallback(
    (next: EditorWord[], options?: { automatic: boolean }) => doc.store(next, { undo: options?.automatic ? 'skip' : 'record' }),
    [doc],
  );

  // The list's own undo and redo. A segment being typed in commits first, so its
  // edit is the latest step, and a focused segment follows the list it leaves for.
  const stepHistory = useCallback(
    (direction: 'undo' | 'redo') => {
      commitFocusedSegment();
      if (!doc.get()[direction === 'undo' ? 'canUndo' : 'canRedo']) return;
      void trackSave(() => (direction === 'undo' ? doc.undo() : doc.redo()) ?? Promise.resolve());
    },
    [doc, trackSave],
  );
  const undoWords = useCallback(() => stepHistory('undo'), [stepHistory]);
  const redoWords = useCallback(() => stepHistory('redo'), [stepHistory]);
  const canUndo = useStore(doc, selectCanUndo);
  const canRedo = useStore(doc, selectCanRedo);

  const flushUnsaved = useCallback(() => doc.flush(), [doc]);
  // Leaving the page (another route, a reload, the window closing): the segment being typed in
  // commits without waiting for its timer, and its save starts before the page goes.
  useEffect(() => {
    const leave = () => {
      commitFocusedSegment();
      flushUnsaved();
    };
    window.addEventListener('beforeunload', leave);
    window.addEventListener('pagehide', leave);
    return () => {
      window.removeEventListener('beforeunload', leave);
      window.removeEventListener('pagehide', leave);
      leave();
    };
  }, [flushUnsaved]);

  // Before an export reads: the segment being typed in commits (its save joins the
  // queue), the unsaved confirmations go out, and every save in flight lands.
  const settleEdits = useCallback(async () => {
    commitFocusedSegment();
    flushUnsaved();
    await doc.idle();
  }, [flushUnsaved, doc]);

  // The first play after a save starts a little before the point it paused at, once.
  const onBeforePlay = useCallback(() => {
    const point = resumePoint.current;
    resumePoint.current = null;
    return point === null ? null : Math.max(0, point - RESUME_PRE_ROLL_SEC);
  }, []);

  return {
    doc,
    layout,
    wordsRef,
    readWords,
    saveStatus,
    saveWords,
    saveWhilePlaying,
    saveList,
    storeDirect,
    showWords,
    setLocalWords,
    undoWords,
    redoWords,
    canUndo,
    canRedo,
    settleEdits,
    onBeforePlay,
  };
}

export type WordEditing = ReturnType<typeof useWordEditing>;
