// What the entries of a row's "More" menu do.

import { useState } from 'react';
import { copyTextToClipboard } from '../core/clipboard';
import type { Transcript } from '../core/commandTypes';
import * as commands from '../core/desktopCommands';
import { confirmDialog } from '../core/shellDialogs';
import { buildWebPreviewFixture, webPreviewFixtureFileName, webPreviewFixtureJson } from './webPreviewFixture';

export interface RowActionsContext {
  reload(): Promise<void>;
  showError(message: string): void;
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

export function useRowActions({ reload, showError, closeMenu }: RowActionsContext) {
  const [fixtureBusy, setFixtureBusy] = useState<string | null>(null);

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

  return { fixtureBusy, copyId, copyText, exportFixture, exportTranscript, remove };
}

export type RowActions = ReturnType<typeof useRowActions>;
