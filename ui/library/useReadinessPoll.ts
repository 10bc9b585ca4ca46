// The readiness dialog's life: open it for a transcript that is not ready,
// poll every 2500 ms until it is (then go to the editor), ask for missing
// peaks meanwhile. One version counter guards it all: opening, closing and
// unmounting move it on, and every step bails out after each await when it
// belongs to an older version, so a late answer never paints or navigates.

import { useCallback, useEffect, useRef, useState } from 'react';
import type { Transcript } from '../core/commandTypes';
import * as commands from '../core/desktopCommands';
import { clockText } from './libraryModel';
import { FRESH_MARKS, mixPeakAnswer, opensAtOnce, type ReadinessMarks, type ReadinessStep, readinessStep, type TranscriptReadiness } from './readiness';

export const READINESS_POLL_MS = 2500;
const LINES_KEPT = 15;

export interface ReadinessDialogState {
  readiness: TranscriptReadiness;
  lines: string[];
  hint: string | null;
}

export interface ReadinessPollOptions {
  /** Goes to the editor of the transcript. */
  openEditor(id: string): void;
  /** Shows a message in the page's error line. */
  showError(message: string): void;
}

async function cachedPeaks(id: string) {
  try {
    return await commands.getWaveformPeaks(id);
  } catch {
    // No peaks (or no peak command): the record waits for them.
    return null;
  }
}

export function useReadinessPoll({ openEditor, showError }: ReadinessPollOptions) {
  const [preparing, setPreparing] = useState<string | null>(null);
  const [dialog, setDialog] = useState<ReadinessDialogState | null>(null);
  const version = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const marks = useRef<ReadinessMarks>(FRESH_MARKS);
  const startedAt = useRef(0);
  const options = useRef({ openEditor, showError });
  options.current = { openEditor, showError };

  const stop = useCallback(() => {
    version.current += 1;
    clearTimeout(timer.current);
    timer.current = undefined;
  }, []);
  useEffect(() => stop, [stop]);

  const current = (v: number) => v === version.current;
  const addLines = (v: number, lines: string[]) => {
    if (!current(v) || lines.length === 0) return;
    setDialog((shown) => shown && { ...shown, lines: [...shown.lines, ...lines].slice(-LINES_KEPT) });
  };
  const forget = (v: number, fields: Partial<ReadinessMarks>) => {
    if (current(v)) marks.current = { ...marks.current, ...fields };
  };

  // The mix request is awaited (its answer is a line); the channel peaks run on unawaited.
  const request = async (v: number, step: ReadinessStep) => {
    for (const warning of step.warnings) console.warn(warning);
    for (const peak of step.requests) {
      addLines(v, [peak.line]);
      if (peak.kind === 'mix') {
        try {
          const answer = mixPeakAnswer(await commands.enqueueWaveformPeaksForTranscript(peak.transcriptId, peak.filePath), clockText());
          if (answer.askAgain) forget(v, { mixRequested: false });
          if (answer.line) addLines(v, [answer.line]);
        } catch (reason) {
          console.warn('[TranscriptsList] enqueueWaveformPeaksForTranscript failed', reason);
          forget(v, { mixRequested: false });
        }
      } else {
        const label = `[kiv:waveform][fe] computeAndSaveAllChannelPeaks:${peak.transcriptId}`;
        console.time(label);
        commands.computeAndSaveAllChannelPeaks(peak.transcriptId, peak.channelPaths, 1500).then(
          () => console.timeEnd(label),
          (reason: unknown) => {
            console.timeEnd(label);
            console.warn('[TranscriptsList] computeAndSaveAllChannelPeaks failed', reason);
            forget(v, { channelsRequested: false });
          },
        );
      }
    }
  };

  const finish = (id: string) => {
    stop();
    setDialog(null);
    setPreparing(null);
    options.current.openEditor(id);
  };

  const poll = async (v: number, id: string) => {
    try {
      const record = await commands.getTranscript(id);
      if (!current(v) || !record) return;
      const peaks = await cachedPeaks(id);
      if (!current(v)) return;
      const step = readinessStep({ record, peaks, elapsedMs: Date.now() - startedAt.current, marks: marks.current, time: clockText() });
      if (step.readiness.ready) return finish(id);
      marks.current = step.marks;
      if (step.hint) setDialog((shown) => shown && { ...shown, hint: step.hint });
      await request(v, step);
      if (!current(v)) return;
      if (step.statusLine) addLines(v, [step.statusLine]);
      setDialog((shown) => shown && { ...shown, readiness: step.readiness });
    } catch {
      // A failing poll only schedules the next one.
    }
    if (current(v)) timer.current = setTimeout(() => void poll(v, id), READINESS_POLL_MS);
  };

  const open = async (listed: Transcript) => {
    stop();
    const v = version.current;
    marks.current = FRESH_MARKS;
    setDialog(null);
    setPreparing(listed.id);
    try {
      const record = (await commands.getTranscript(listed.id)) ?? listed;
      if (!current(v)) return;
      if (!record) {
        options.current.showError('Transcript not found');
        setPreparing(null);
        return;
      }
      const peaks = await cachedPeaks(record.id);
      if (!current(v)) return;
      const step = readinessStep({ record, peaks, elapsedMs: 0, marks: FRESH_MARKS, time: clockText(), opening: true });
      if (opensAtOnce(step.readiness)) return finish(record.id);
      marks.current = step.marks;
      startedAt.current = Date.now();
      setDialog({ readiness: step.readiness, lines: step.openingLine ? [step.openingLine] : [], hint: null });
      void request(v, step);
      timer.current = setTimeout(() => void poll(v, record.id), READINESS_POLL_MS);
    } catch (reason) {
      console.error('Failed to open transcript for proofreading:', reason);
      options.current.showError('Failed to open transcript for proofreading');
      stop();
      setDialog(null);
      setPreparing(null);
    }
  };

  const cancel = () => {
    stop();
    setDialog(null);
    setPreparing(null);
  };

  // Goes at once; the peaks are asked for again in the background, as if for the first time.
  const openAnyway = () => {
    const shown = dialog?.readiness.transcript;
    if (!shown) return cancel();
    finish(shown.id);
    const v = version.current;
    void (async () => {
      const record = (await commands.getTranscript(shown.id)) ?? shown;
      const step = readinessStep({ record, peaks: await cachedPeaks(shown.id), elapsedMs: 0, marks: FRESH_MARKS, time: clockText() });
      await request(v, step);
    })().catch((reason: unknown) => console.warn('[TranscriptsList] open anyway: background peak jobs failed', reason));
  };

  const retryPeaks = () => {
    marks.current = { ...marks.current, mixRequested: false, channelsRequested: false, hintShown: false };
    startedAt.current = Date.now();
    setDialog((shown) => shown && { ...shown, hint: null });
  };

  return { preparing, dialog, open, cancel, openAnyway, retryPeaks };
}
