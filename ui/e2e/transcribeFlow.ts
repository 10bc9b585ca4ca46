// What a user does to transcribe a recording in the library, shared by the
// browser test and the page benchmark: a generated four-channel recording,
// the settings row, the library page, the drop and the choice of Transcribe.

import { execFileSync } from 'node:child_process';
import type { Page } from 'playwright-core';
import type { UserSettings } from '../core/commandTypes';
import type { TestBrowser } from './browser';
import type { RunningBridge } from './nativeBridge';
import { type OpenedPage, openPage } from './pages';

/**
 * A four-channel recording of `seconds` at 8 kHz in FLAC (the native side
 * reads .trm by content): channel 0 sounds over the first 60 s, channel 1
 * from 880 s to the end, channels 2 and 3 stay silent.
 */
export function fourChannelRecording(file: string, seconds: number, ffmpeg = 'ffmpeg'): void {
  const tone = (hz: number, length: number) => `sine=f=${hz}:r=8000:d=${length},volume=4`;
  const graph = [
    `${tone(300, 60)},apad=whole_dur=${seconds}[c0]`,
    `anullsrc=r=8000:cl=mono:d=880[s1]`,
    `${tone(500, seconds - 880)}[b1]`,
    `[s1][b1]concat=n=2:v=0:a=1[c1]`,
    `anullsrc=r=8000:cl=mono:d=${seconds}[c2]`,
    `anullsrc=r=8000:cl=mono:d=${seconds}[c3]`,
    `[c0][c1][c2][c3]join=inputs=4:channel_layout=quad[out]`,
  ].join(';');
  execFileSync(ffmpeg, ['-hide_banner', '-loglevel', 'error', '-y', '-filter_complex', graph, '-map', '[out]', '-c:a', 'flac', '-sample_fmt', 's16', '-f', 'flac', file]);
}

/** A whole settings row: the debug console on (it shows the run's progress lines), these fields over it. */
export function userSettings(fields: Partial<UserSettings>): UserSettings {
  return {
    email: null,
    replicateToken: null,
    hfToken: null,
    defaultPromptId: null,
    debugConsole: true,
    exportTemplate: null,
    exportTemplateWord: null,
    exportBlankLineBetweenParagraphs: false,
    splitTrmChannels: true,
    enableChunking: true,
    prioritizeFirst20m: false,
    segmentSeconds: null,
    defaultRecipeId: null,
    enableSummariesGlossary: false,
    guessSpeakerNames: false,
    regexRecipesJson: null,
    ...fields,
  };
}

export async function openLibrary(browser: TestBrowser, bridge: RunningBridge): Promise<OpenedPage> {
  const opened = await openPage(browser, bridge.pageUrl('/transcripts'));
  const { page, failure } = opened;
  await page.getByTestId('splash').waitFor({ timeout: 20_000 }).catch(() => {});
  await page.keyboard.press('Escape');
  await page.getByRole('heading', { name: 'Transcripts', level: 1 }).waitFor({ timeout: 15_000 }).catch(failure('no library', bridge));
  return opened;
}

// What the window shell does with a native drop: hand the page the files with their full paths.
export async function dropFiles(page: Page, paths: string[]): Promise<void> {
  await page.evaluate((dropped) => {
    const data = new DataTransfer();
    for (const full of dropped) {
      const file = new File([''], full.split('/').pop() ?? full);
      Object.defineProperty(file, 'path', { value: full });
      data.items.add(file);
    }
    window.dispatchEvent(new DragEvent('dragenter', { dataTransfer: data, bubbles: true, cancelable: true }));
    window.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
  }, paths);
}

/** Drops the file on the library and chooses Transcribe; resolves once the dialog has gone. */
export async function dropAndTranscribe(opened: OpenedPage, bridge: RunningBridge, file: string): Promise<void> {
  const { page, failure } = opened;
  await dropFiles(page, [file]);
  const dialog = page.getByRole('dialog', { name: 'How would you like to process?' });
  await dialog.waitFor({ timeout: 5_000 }).catch(failure('no import dialog', bridge));
  await dialog.getByRole('button', { name: /Transcribe/ }).click();
  await dialog.waitFor({ state: 'detached', timeout: 10_000 });
}
