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
  openAudioWithDataFile,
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

export const NOTHING_TO_OPEN =
  'No .kiv package selected and no adjacent .kiv.json/.kiv data found for selected audio file(s).';

/** Opens a chosen package, else the data file beside one of the chosen audio files; true when one opened. */
async function openChosenPackageOrDataFile(paths: string[]): Promise<boolean> {
  const packagePath = paths.find((path) => path.toLowerCase().endsWith('.kiv'));
  if (packagePath !== undefined) {
    try {
      await commands.openTranscriptFromKivPackage(packagePath);
      return true;
    } catch (error) {
      console.error('Open from .kiv package failed', error);
    }
  }
  for (const path of paths) {
    if (path === packagePath) continue;
    try {
      await openAudioWithDataFile(path);
      return true;
    } catch {
      // The next chosen file may have its data file.
    }
  }
  return false;
}

export async function importFromUpload(action: ImportAction, options: ImportOptions, page: UploadImportContext): Promise<void> {
  const copy = options.copySourceAudioToLibrary === true;
  try {
    let paths = await commands.selectFiles();
    if (!paths || paths.length === 0) return;
    if (action === 'open-with-kiv-data') {
      if (await openChosenPackageOrDataFile(paths)) await page.reload();
      else page.showError(NOTHING_TO_OPEN);
      return;
    }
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
