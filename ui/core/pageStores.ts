// The two page-wide records through which the editor tells the navigation
// bar what to show: its header values and its tools panel.

import type { ReactNode } from 'react';
import { createPageStore, type ReadableStore, useStore } from './pageStore';

export interface ExportAction {
  id: string;
  label: string;
  /** Run when chosen; an entry has either this or `children`. */
  onSelect?: () => void;
  /** Shown as a submenu. */
  children?: ExportAction[];
}

export interface PageHeader {
  title: string;
  duration: string;
  uploadedAt: string;
  status: string;
  exportMenuLabel: string;
  exportActions: ExportAction[];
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

export interface ToolsPanel {
  available: boolean;
  open: boolean;
  tab: string;
  setOpen: (open: boolean) => void;
  setTab: (tab: string) => void;
  /** The panel as the editor publishes it; the editor draws it itself. */
  panel: ReactNode | null;
  filename?: string | null;
}

const toolsPanelDefaults = (): ToolsPanel => ({
  available: false,
  open: false,
  tab: 'session',
  setOpen: () => {},
  setTab: () => {},
  panel: null,
  filename: null,
});

const toolsPanel = createPageStore(toolsPanelDefaults);

export const subscribeToolsPanel = toolsPanel.subscribe;
export const getToolsPanel = toolsPanel.get;
/** Takes the record whole: fields it lacks stay absent, unlike the header's merge. */
export const setToolsPanel = (record: ToolsPanel) => toolsPanel.replace(record);
export const resetToolsPanel = toolsPanel.reset;
export const toolsPanelStore: ReadableStore<ToolsPanel> = toolsPanel;
/** The part of the tools-panel record a view shows; it re-renders when that part changes. */
export const useToolsPanel = <S,>(select: (panel: ToolsPanel) => S, equal?: (a: S, b: S) => boolean) =>
  useStore(toolsPanel, select, equal);
