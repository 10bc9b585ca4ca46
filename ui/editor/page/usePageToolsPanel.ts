// The tools panel's state as the page reads it: whether it is open and on
// which tab live in the page-wide store the navigation bar's Tools button
// changes too; the page publishes that it has a panel, and for which file.

import { useCallback, useEffect } from 'react';
import { shallowEqual, useStore } from '../../core/pageStore';
import { getToolsPanel, setToolsPanel, setToolsPanelOpen, setToolsPanelTab, type ToolsPanel, toolsPanelStore } from '../../core/pageStores';
import type { ToolsTab } from '../tools/toolsTabs';

const selectState = ({ open, tab }: ToolsPanel) => ({ open, tab });

export function usePageToolsPanel(filename: string | null | undefined, admin: boolean) {
  const { open, tab } = useStore(toolsPanelStore, selectState, shallowEqual);

  useEffect(() => {
    const shown = getToolsPanel();
    if (!shown.available || shown.filename !== filename) setToolsPanel({ ...shown, available: true, filename });
  }, [filename]);

  // An admin tab left open when admin mode goes off falls back to the first tab.
  useEffect(() => {
    if (!admin && (tab === 'waveform' || tab === 'debug')) setToolsPanelTab('session');
  }, [admin, tab]);

  const openTab = useCallback((next: ToolsTab) => {
    setToolsPanelTab(next);
    setToolsPanelOpen(true);
  }, []);
  const toggleDebug = useCallback(() => {
    const shown = getToolsPanel();
    if (shown.open && shown.tab === 'debug') setToolsPanelOpen(false);
    else openTab('debug');
  }, [openTab]);
  const close = useCallback(() => setToolsPanelOpen(false), []);

  return { open, tab, openTab, toggleDebug, close, setTab: setToolsPanelTab };
}
