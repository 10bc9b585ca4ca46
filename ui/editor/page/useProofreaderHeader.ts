// Fills the navigation bar's header for the open transcript and resets it
// when the page closes, and runs the export the bar's menu asks for. The
// export template settings are read once.

import { useEffect, useMemo, useRef, useState } from 'react';
import type { AudioChunkRow, Transcript } from '../../core/commandTypes';
import { type ExportEntry, getExportRequest, resetPageHeader, setPageHeader, subscribeExportRequest } from '../../core/pageStores';
import { type CaptionWord, DEFAULT_EXPORT_TEMPLATE, type ExportParagraph } from '../../transcript';
import {
  exportBaseName,
  type ExportSources,
  type ExportTemplateSettings,
  proofreaderExportActions,
  type ProofreaderExportAction,
  proofreaderHeaderValues,
  readExportTemplateSettings,
  type SaveState,
  type SettleEdits,
} from '../commands/proofreaderExports';

export interface ProofreaderHeaderInput<W extends CaptionWord> {
  transcript: Transcript | null;
  words: readonly W[];
  /** The list as it stands now, read when an export runs; `words` when not given. */
  readWords?(): readonly W[];
  paragraphs: readonly ExportParagraph[];
  speakerLabel: (word: W) => string;
  chunks?: readonly AudioChunkRow[];
  recordingStart?: string | null;
  saveState?: SaveState;
  /** Commits the pending edits and waits for their saves, before an export reads. */
  settle?: SettleEdits;
}

/** The menu's entries as the header record holds them: what they show, not what they do. */
const menuEntries = (actions: readonly ProofreaderExportAction[]): ExportEntry[] =>
  actions.map(({ id, label, children }) => (children ? { id, label, children: menuEntries(children) } : { id, label }));

function findAction(actions: readonly ProofreaderExportAction[], id: string): ProofreaderExportAction | undefined {
  for (const action of actions) {
    if (action.id === id) return action;
    const child = action.children && findAction(action.children, id);
    if (child) return child;
  }
  return undefined;
}

/** The template settings the page uses until (and if) the user's are read. */
const DEFAULT_TEMPLATE_SETTINGS: ExportTemplateSettings = { template: DEFAULT_EXPORT_TEMPLATE, blankLineBetweenParagraphs: false };

export function useProofreaderHeader<W extends CaptionWord>(input: ProofreaderHeaderInput<W>): ExportTemplateSettings {
  const { transcript, chunks, recordingStart, saveState = 'idle' } = input;
  const [settings, setSettings] = useState<ExportTemplateSettings>(DEFAULT_TEMPLATE_SETTINGS);
  const latest = useRef({ input, settings });
  latest.current = { input, settings };

  useEffect(() => {
    let live = true;
    void readExportTemplateSettings().then((read) => live && setSettings(read));
    return () => {
      live = false;
    };
  }, []);

  const baseName = useMemo(() => exportBaseName(transcript?.filename, chunks ?? [], recordingStart), [transcript?.filename, chunks, recordingStart]);
  const transcriptId = transcript?.id ?? '';

  // The actions read the words and settings when chosen, so the menu is built once per transcript.
  const actions = useMemo(
    () =>
      proofreaderExportActions<W>(
        (): ExportSources<W> => ({
          transcriptId,
          baseName,
          paragraphs: latest.current.input.paragraphs,
          words: latest.current.input.readWords?.() ?? latest.current.input.words,
          speakerLabel: latest.current.input.speakerLabel,
          settings: latest.current.settings,
        }),
        async () => latest.current.input.settle?.(),
      ),
    [transcriptId, baseName],
  );

  const entries = useMemo(() => menuEntries(actions), [actions]);
  useEffect(() => {
    setPageHeader({ ...proofreaderHeaderValues(transcript, saveState), exportActions: transcript ? entries : [] });
  }, [transcript, saveState, entries]);

  // The request is heard inside the click that chose it, and the action starts at once:
  // the copy must reach the clipboard within the user's gesture.
  const offered = useRef<readonly ProofreaderExportAction[]>([]);
  offered.current = transcript ? actions : [];
  useEffect(
    () =>
      subscribeExportRequest(() => {
        const { id } = getExportRequest();
        if (id !== null) findAction(offered.current, id)?.onSelect?.();
      }),
    [],
  );

  useEffect(() => () => resetPageHeader(), []);
  return settings;
}
