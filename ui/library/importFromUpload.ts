// The library's import: "Upload Files" asks the dialog first and the native
// file chooser after the choice, then imports like a drop does.

import * as commands from '../core/desktopCommands';
import {
  applyChannelBoosts,
  BOOST_FAILED,
  buildAudioInputForPath,
  type ImportAction,
  importFailedText,
  type ImportOptions,
  importRequest,
  startTranscription,
} from '../import';
import type { RecipeRunner } from '../recipes';

export interface UploadImportContext {
  runner: RecipeRunner | null;
  /** A notice that stays until dismissed. */
  showNotice(text: string): void;
  /** The page's error line. */
  showError(text: string): void;
  reload(): Promise<void>;
}

export async function importFromUpload(action: ImportAction, options: ImportOptions, page: UploadImportContext): Promise<void> {
  const copy = options.copySourceAudioToLibrary === true;
  try {
    let paths = await commands.selectFiles();
    if (!paths || paths.length === 0) return;
    paths = await applyChannelBoosts(paths, options.channelBoosts, () => page.showError(BOOST_FAILED));
    const inputs = paths.map(buildAudioInputForPath);
    await commands.waitForPaint();
    if (action === 'audio-only') {
      await commands.processAudioFiles(importRequest(paths, copy));
      await page.reload();
      return;
    }
    const id = await commands.processAudioFiles(importRequest(paths, copy, true));
    await startTranscription(id, inputs, page.showNotice, page.runner);
    void page.reload();
  } catch (reason) {
    // Shown, not only logged: a failed library copy or a chooser that cannot open would otherwise look like nothing happened.
    console.error('[TranscriptsList] import failed:', reason);
    page.showNotice(importFailedText(reason));
  }
}
