// The review data the proofreader keeps on the record: checkpoints, the
// scheduled start, the session notes and the alternative wordings. Each
// change writes only its own key; the notes go out 800 ms after the last
// change (and once after the record is read). The browser sample stores none.

import { useCallback, useEffect, useRef, useState } from 'react';
import type { Transcript } from '../../core/commandTypes';
import { updateTranscriptReviewMetadata } from '../../core/desktopCommands';
import { type Checkpoint, checkpointsJson, insertCheckpoint, newCheckpointId, readCheckpoints } from '../../transcript';
import { type AltTranscription, NOTES_SAVE_DELAY_MS, readAlternatives, readSessionNotes, sessionNotesJson } from './proofreaderModel';

export function useReviewMetadata(transcriptId: string, record: Transcript, sample: boolean) {
  const [checkpoints, setCheckpoints] = useState<Checkpoint[]>(() => readCheckpoints(record.checkpointsJson));
  const checkpointsRef = useRef(checkpoints);
  const [scheduledStartAt, setScheduledStartAt] = useState<string | null>(record.scheduledStartAt ?? null);
  const [notes, setNotes] = useState(() => readSessionNotes(record));
  const [alternatives, setAlternatives] = useState<AltTranscription[]>(() => readAlternatives(record.selectionHistoryJson));
  // Read by the work that adds to the lists between renders.
  const alternativesRef = useRef(alternatives);

  const storeCheckpoints = useCallback(
    (list: Checkpoint[]) => {
      const sorted = [...list].sort((a, b) => a.time - b.time);
      checkpointsRef.current = sorted;
      setCheckpoints(sorted);
      if (sample) return;
      updateTranscriptReviewMetadata(transcriptId, { checkpointsJson: checkpointsJson(sorted) }).catch((reason: unknown) =>
        console.error('Failed to persist checkpoints', reason),
      );
    },
    [transcriptId, sample],
  );
  const addCheckpoint = useCallback(
    (time: number, note?: string) => {
      const checkpoint: Checkpoint = note === undefined ? { id: newCheckpointId(), time } : { id: newCheckpointId(), time, note };
      storeCheckpoints(insertCheckpoint(checkpointsRef.current, checkpoint));
    },
    [storeCheckpoints],
  );
  const storeStart = useCallback(
    (iso: string | null) => {
      setScheduledStartAt(iso);
      if (sample) return;
      updateTranscriptReviewMetadata(transcriptId, { scheduledStartAt: iso }).catch((reason: unknown) =>
        console.error('Failed to persist scheduledStartAt', reason),
      );
    },
    [transcriptId, sample],
  );
  useEffect(() => {
    if (sample) return;
    const timer = setTimeout(() => {
      updateTranscriptReviewMetadata(transcriptId, { notesJson: sessionNotesJson(notes) }).catch(() => {});
    }, NOTES_SAVE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [notes, transcriptId, sample]);

  const storeAlternatives = useCallback(
    (list: AltTranscription[]) => {
      alternativesRef.current = list;
      setAlternatives(list);
      if (sample) return;
      updateTranscriptReviewMetadata(transcriptId, { selectionHistoryJson: JSON.stringify(list) }).catch(() => {});
    },
    [transcriptId, sample],
  );

  return { checkpoints, storeCheckpoints, addCheckpoint, scheduledStartAt, storeStart, notes, setNotes, alternativesRef, storeAlternatives };
}

export type ReviewMetadata = ReturnType<typeof useReviewMetadata>;
