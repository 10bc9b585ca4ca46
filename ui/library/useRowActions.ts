// What the entries of a row's "More" menu do.

import { useState } from 'react';
import { copyTextToClipboard } from '../core/clipboard';
import type { Transcript } from '../core/commandTypes';
import * as commands from '../core/desktopCommands';
import { confirmDialog } from '../core/shellDialogs';
import { formatAsQa } from '../editor';
import { buildWebPreviewFixture, webPreviewFixtureFileName, webPreviewFixtureJson } from './webPreviewFixture';

export interface RowActionsContext {
  reload(): Promise<void>;
  showError(message: string): void;
  clearError(): void;
  closeMenu(): void;
}

/** The text that "Copy text" copies. */
export const transcriptText = (t: Transcript) => t.llmScrubbed || t.renderedText || t.fullText || '';

/** The question asked before a delete; a court transcript is not removed on a slip of the mouse. */
export const deleteQuestion = (t: Pick<Transcript, 'filename'>) => ({
  title: 'Delete transcript',
  message: `Delete “${t.filename}” from the library? This cannot be undone.`,
});

function download(fileName: string, json: string) {
  const url = URL.createObjectURL(new Blob([json], { type: 'application/json' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  link.click();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

/** What a failed Q&A request shows: an error object's message; a native rejection (plain text) gets the page's own text. */
export const qaFailureMessage = (reason: unknown) => (reason instanceof Error && reason.message ? reason.message : 'Q&A formatting failed');

export function useRowActions({ reload, showError, clearError, closeMenu }: RowActionsContext) {
  const [fixtureBusy, setFixtureBusy] = useState<string | null>(null);
  const [qaBusy, setQaBusy] = useState<string | null>(null);
  const [qaText, setQaText] = useState<string | null>(null);

  const copyId = (t: Transcript) => {
    closeMenu();
    copyTextToClipboard(t.id).catch((reason: unknown) => {
      console.error('Copy transcript id failed', reason);
      showError('Could not copy transcript ID to the clipboard');
    });
  };

  const copyText = (t: Transcript) => {
    closeMenu();
    copyTextToClipboard(transcriptText(t)).catch(() => {});
  };

  // The menu stays open while the model works, so the row's spinner stays in view.
  const viewQa = async (t: Transcript) => {
    const text = transcriptText(t);
    if (text === '') return;
    setQaBusy(t.id);
    try {
      const formatted = await formatAsQa(text, { transcriptId: t.id });
      setQaText(formatted);
      clearError();
    } catch (reason) {
      console.error('Q&A format failed:', reason);
      showError(qaFailureMessage(reason));
    } finally {
      setQaBusy(null);
      closeMenu();
    }
  };

  const exportFixture = async (t: Transcript) => {
    setFixtureBusy(t.id);
    try {
      const record = await commands.getTranscript(t.id);
      if (!record) {
        showError('Could not load transcript for export');
        return;
      }
      const [peaks, chunks] = await Promise.all([
        commands.getWaveformPeaks(t.id).catch(() => null),
        commands.getAudioChunks(t.id).catch(() => []),
      ]);
      download(webPreviewFixtureFileName(t.id), webPreviewFixtureJson(buildWebPreviewFixture(record, peaks, chunks)));
    } catch (reason) {
      console.error('Export web preview fixture failed', reason);
      showError('Export web preview fixture failed');
    } finally {
      setFixtureBusy(null);
      closeMenu();
    }
  };

  const exportTranscript = (t: Transcript) => {
    closeMenu();
    console.log('Export transcript:', t.filename);
  };

  const remove = async (t: Transcript) => {
    closeMenu();
    if (!(await confirmDialog(deleteQuestion(t)))) return;
    try {
      await commands.deleteTranscript(t.id);
    } catch (reason) {
      console.error('Failed to delete transcript:', reason);
      showError('Failed to delete transcript');
      return;
    }
    await reload();
  };

  return { fixtureBusy, qaBusy, qaText, closeQa: () => setQaText(null), copyId, copyText, viewQa, exportFixture, exportTranscript, remove };
}

export type RowActions = ReturnType<typeof useRowActions>;
