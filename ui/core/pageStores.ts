// The page-wide records through which the editor and the navigation bar talk:
// the header values with the export menu, the tools panel's state, and the
// export the user chose. Every record is plain data, so either side can be
// rebuilt or tested without the other; a choice travels as a request.

import { createPageStore, type ReadableStore, useStore } from './pageStore';

/** One entry of the export menu: an entry either runs (by its id) or holds `children`, shown as a submenu. */
export interface ExportEntry {
  id: string;
  label: string;
  children?: ExportEntry[];
}

export interface PageHeader {
  title: string;
  duration: string;
  uploadedAt: string;
  status: string;
  exportMenuLabel: string;
  exportActions: ExportEntry[];
}

const pageHeaderDefaults = (): PageHeader => ({
  title: 'Proofreader',
  duration: '--:--',
  uploadedAt: 'Unknown',
  status: 'Active',
  exportMenuLabel: 'Export',
  exportActions: [],
});

const pageHeader = createPageStore(pageHeaderDefaults);

export const subscribePageHeader = pageHeader.subscribe;
export const getPageHeader = pageHeader.get;
/** Merges the given fields over the current record (and the defaults), so every field is always there. */
export const setPageHeader = (fields: Partial<PageHeader>) =>
  pageHeader.replace({ ...pageHeaderDefaults(), ...pageHeader.get(), ...fields });
export const resetPageHeader = pageHeader.reset;
export const pageHeaderStore: ReadableStore<PageHeader> = pageHeader;
/** The part of the header record a view shows; it re-renders when that part changes. */
export const usePageHeader = <S,>(select: (header: PageHeader) => S, equal?: (a: S, b: S) => boolean) =>
  useStore(pageHeader, select, equal);

export interface ExportRequest {
  /** The entry chosen last; null before any choice. */
  id: string | null;
  /** Counts the choices, so choosing the same entry again is a new request. */
  serial: number;
}

const exportRequest = createPageStore<ExportRequest>(() => ({ id: null, serial: 0 }));

export const subscribeExportRequest = exportRequest.subscribe;
export const getExportRequest = exportRequest.get;
export const exportRequestStore: ReadableStore<ExportRequest> = exportRequest;
/**
 * Asks for the export entry `id`. Subscribers hear it before this returns, so
 * an export that needs the user's gesture (the clipboard copy) still runs
 * inside the click that chose it.
 */
export const chooseExportAction = (id: string) => exportRequest.replace({ id, serial: exportRequest.get().serial + 1 });

export interface ToolsPanel {
  /** Whether the open page has a tools panel (a loaded proofreader). */
  available: boolean;
  open: boolean;
  tab: string;
  filename?: string | null;
}

const toolsPanelDefaults = (): ToolsPanel => ({
  available: false,
  open: false,
  tab: 'session',
  filename: null,
});

const toolsPanel = createPageStore(toolsPanelDefaults);

export const subscribeToolsPanel = toolsPanel.subscribe;
export const getToolsPanel = toolsPanel.get;
/** Takes the record whole: fields it lacks stay absent, unlike the header's merge. */
export const setToolsPanel = (record: ToolsPanel) => toolsPanel.replace(record);
export const setToolsPanelOpen = (open: boolean) => {
  if (toolsPanel.get().open !== open) toolsPanel.replace({ ...toolsPanel.get(), open });
};
export const setToolsPanelTab = (tab: string) => {
  if (toolsPanel.get().tab !== tab) toolsPanel.replace({ ...toolsPanel.get(), tab });
};
export const resetToolsPanel = toolsPanel.reset;
export const toolsPanelStore: ReadableStore<ToolsPanel> = toolsPanel;
/** The part of the tools-panel record a view shows; it re-renders when that part changes. */
export const useToolsPanel = <S,>(select: (panel: ToolsPanel) => S, equal?: (a: S, b: S) => boolean) =>
  useStore(toolsPanel, select, equal);
