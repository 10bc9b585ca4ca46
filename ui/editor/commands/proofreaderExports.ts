// The proofreader's header values and its export menu: the export base name,
// the speaker text through the user's template, subtitles, DOCX and the
// `.kiv` package. The actions save through the native dialogs and report in
// the window's own dialogs.

import { copyTextToClipboard } from '../../core/clipboard';
import type { Transcript } from '../../core/commandTypes';
import { exportTranscriptToKivPackage, getUserSettings, saveDocxFileWithDialog, saveTextFileWithDialog } from '../../core/desktopCommands';
import { failureText } from '../../core/failureText';
import type { PageHeader } from '../../core/pageStores';
import { alertDialog } from '../../core/shellDialogs';
import { buildSrt, buildVtt, type CaptionWord, DEFAULT_EXPORT_TEMPLATE, type ExportParagraph, formatTimecode, renderExportTemplate } from '../../transcript';

const pad = (value: number) => String(value).padStart(2, '0');

// Characters no file system takes in a name, and the control characters.
// eslint-disable-next-line no-control-regex -- the control characters are what this removes
const UNSAFE_NAME_RUN = /[<>:"/\\|?*\u0000-\u001F]+/g;

/**
 * The record's file name without its last extension, made safe for a file
 * name; with audio chunks from several source files, "_complete" (after the
 * recording start as local YYYYMMDD-HHMM when it parses).
 */
export function exportBaseName(
  filename: string | null | undefined,
  chunks: readonly { sourceFile: string | null }[] = [],
  recordingStart?: string | null,
): string {
  const name = filename || 'transcript';
  const dot = name.lastIndexOf('.');
  const stem = dot > 0 ? name.slice(0, dot) : name;
  const base = stem.replace(UNSAFE_NAME_RUN, '_').trim() || 'transcript';
  const sources = new Set(chunks.map((chunk) => chunk.sourceFile).filter((source): source is string => !!source));
  if (sources.size <= 1) return base;
  const start = recordingStart ? new Date(recordingStart) : null;
  const stamp =
    start && !Number.isNaN(start.getTime())
      ? `_${start.getFullYear()}${pad(start.getMonth() + 1)}${pad(start.getDate())}-${pad(start.getHours())}${pad(start.getMinutes())}`
      : '';
  return `${base}${stamp}_complete`;
}

export type SaveState = 'idle' | 'saving' | 'failed';

// Fixed to US English, so the header reads the same on every machine.
const uploadedFormat = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' });

export function proofreaderHeaderValues(record: Transcript | null, saveState: SaveState): Pick<PageHeader, 'title' | 'duration' | 'uploadedAt' | 'status' | 'exportMenuLabel'> {
  const created = record?.createdAt ? new Date(record.createdAt) : null;
  const recordStatus = (record?.status ?? '').replace(/_/g, ' ').trim();
  return {
    title: record?.filename?.trim() || 'Proofreader',
    duration: record?.duration && record.duration > 0 ? formatTimecode(record.duration) : '--:--',
    uploadedAt: created && !Number.isNaN(created.getTime()) ? uploadedFormat.format(created) : 'Unknown',
    status: saveState === 'saving' ? 'Saving' : saveState === 'failed' ? 'Save failed' : recordStatus || 'Active',
    exportMenuLabel: 'Export',
  };
}

export interface ExportTemplateSettings {
  template: string;
  blankLineBetweenParagraphs: boolean;
}

/** The user's export template (the default when empty) and paragraph spacing; the defaults when unreadable. */
export async function readExportTemplateSettings(): Promise<ExportTemplateSettings> {
  try {
    const settings = await getUserSettings();
    return {
      template: settings?.exportTemplate?.trim() || DEFAULT_EXPORT_TEMPLATE,
      blankLineBetweenParagraphs: settings?.exportBlankLineBetweenParagraphs === true,
    };
  } catch {
    return { template: DEFAULT_EXPORT_TEMPLATE, blankLineBetweenParagraphs: false };
  }
}

export const templateText = (paragraphs: readonly ExportParagraph[], settings: ExportTemplateSettings) =>
  renderExportTemplate(paragraphs, settings.template, { blankLineBetweenParagraphs: settings.blankLineBetweenParagraphs });

export const COPIED_TEXT = 'Copied export text to clipboard';
export const COPY_FAILED_TEXT = 'Failed to copy export text to clipboard';
export const KIV_FAILED_TEXT = 'Failed to save .kiv package';
export const VLC_WORD_FAILED_TEXT = 'Failed to export VLC + Word compatibility files';

/** One entry of the export menu with what it does; the header publishes its id, label and children. */
export interface ProofreaderExportAction {
  id: string;
  label: string;
  /** Run when chosen; an entry has either this or `children`. */
  onSelect?: () => void;
  children?: ProofreaderExportAction[];
}

/** What the export actions read at the moment they run. */
export interface ExportSources<W extends CaptionWord = CaptionWord> {
  transcriptId: string;
  baseName: string;
  paragraphs: readonly ExportParagraph[];
  words: readonly W[];
  speakerLabel: (word: W) => string;
  settings: ExportTemplateSettings;
}

// A native rejection arrives as its plain text, an Error only from page code.
function logFailure(what: string, reason: unknown): string {
  const text = failureText(reason);
  console.error(`[kiv:export] ${what} failed:`, text);
  return text;
}

async function saveText(content: string, fileName: string, extension: string, prompt: string | null): Promise<string | null> {
  return saveTextFileWithDialog(content, fileName, extension, prompt ? { openAfterSave: true, openPromptMessage: prompt } : {});
}

/**
 * Commits the edits still pending and waits for the word saves in flight: the
 * `.kiv` package is written from the stored record, and a file export reads the
 * words, so either would otherwise miss the last edit.
 */
export type SettleEdits = () => Promise<void>;

const settledAlready: SettleEdits = async () => {};

/**
 * The export menu; `sources` is read when an action runs, so the latest words
 * are exported. Each file export first settles the edits. The copy does not
 * wait: the clipboard takes the text only within the user's gesture.
 */
export function proofreaderExportActions<W extends CaptionWord>(sources: () => ExportSources<W>, settle: SettleEdits = settledAlready): ProofreaderExportAction[] {
  // A failed save shows in the page's save status; the export still runs on what is stored.
  const settled = () => settle().catch((reason: unknown) => void logFailure('settling the edits before an export', reason));
  const speakerText = () => {
    const current = sources();
    return templateText(current.paragraphs, current.settings);
  };
  const srt = () => {
    const current = sources();
    return buildSrt(current.words, { speakerLabel: current.speakerLabel });
  };

  // A text export whose failure text is the native one: it names the file and the cause.
  const textExport = (what: string, content: () => string, suffix: string, extension: string, prompt: string) => async () => {
    await settled();
    try {
      await saveText(content(), `${sources().baseName}${suffix}`, extension, prompt);
    } catch (reason) {
      alertDialog({ message: logFailure(what, reason) });
    }
  };

  return [
    {
      id: 'copy-speaker-text',
      label: 'Copy formatted text',
      onSelect: async () => {
        try {
          await copyTextToClipboard(speakerText());
          alertDialog({ message: COPIED_TEXT });
        } catch (reason) {
          logFailure('copy', reason);
          alertDialog({ message: COPY_FAILED_TEXT });
        }
      },
    },
    { id: 'save-speaker-txt', label: 'Export Speakers .txt', onSelect: textExport('speakers .txt', speakerText, '_speakers.txt', 'txt', 'Speakers .txt saved.\n\nOpen it now?') },
    {
      id: 'save-kiv',
      label: 'Export .kiv package…',
      onSelect: async () => {
        await settled();
        try {
          const path = await exportTranscriptToKivPackage(sources().transcriptId);
          if (path) alertDialog({ message: `Saved portable .kiv package:\n${path}` });
        } catch (reason) {
          logFailure('.kiv package', reason);
          alertDialog({ message: reason instanceof Error ? reason.message : KIV_FAILED_TEXT });
        }
      },
    },
    {
      id: 'subtitles-submenu',
      label: 'Subtitles',
      children: [
        { id: 'save-srt', label: 'Export .srt', onSelect: textExport('.srt', srt, '.srt', 'srt', 'SRT saved.\n\nOpen it now?') },
        {
          id: 'save-vtt',
          label: 'Export .vtt',
          onSelect: textExport(
            '.vtt',
            () => {
              const current = sources();
              return buildVtt(current.words, { speakerLabel: current.speakerLabel });
            },
            '.vtt',
            'vtt',
            'VTT saved.\n\nOpen it now?',
          ),
        },
        {
          id: 'export-vlc-word',
          label: 'VLC + Word (.srt + .docx)',
          onSelect: async () => {
            await settled();
            const { baseName } = sources();
            let srtPath: string | null;
            try {
              srtPath = await saveText(srt(), `${baseName}.srt`, 'srt', null);
            } catch (reason) {
              logFailure('VLC + Word subtitle', reason);
              alertDialog({ message: reason instanceof Error ? reason.message : VLC_WORD_FAILED_TEXT });
              return;
            }
            // A cancelled subtitle dialog ends the export before the document's.
            if (!srtPath) return;
            let docxPath: string | null;
            try {
              docxPath = await saveDocxFileWithDialog(speakerText(), `${baseName}.docx`);
            } catch (reason) {
              // The writer's text says what failed: the dialog, the document or the disk.
              alertDialog({ message: logFailure('VLC + Word document', reason) });
              return;
            }
            if (!docxPath) return;
            alertDialog({
              message: `Compatibility export saved.\n\nVLC subtitle:\n${srtPath}\n\nWord document:\n${docxPath}\n\nTip: keep subtitle + audio in the same folder/base name for easiest VLC auto-detection.`,
            });
          },
        },
      ],
    },
  ];
}
