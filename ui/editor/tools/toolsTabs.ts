// The tools panel's tabs: which there are, and which one shows without admin mode.

export type ToolsTab = 'session' | 'channels' | 'file' | 'structure' | 'textTools' | 'telemetry' | 'waveform' | 'debug';

export const TOOLS_TABS: readonly { id: ToolsTab; label: string; admin: boolean }[] = [
  { id: 'session', label: 'Session', admin: false },
  { id: 'channels', label: 'Audio', admin: false },
  { id: 'file', label: 'TRM', admin: false },
  { id: 'structure', label: 'Structure', admin: false },
  { id: 'textTools', label: 'Text cleanup', admin: false },
  { id: 'telemetry', label: 'Telemetry', admin: false },
  { id: 'waveform', label: 'Peaks (admin)', admin: true },
  { id: 'debug', label: 'Debug', admin: true },
];

export const visibleToolsTabs = (admin: boolean) => TOOLS_TABS.filter((tab) => admin || !tab.admin);

/** The tab shown: an admin tab without admin mode falls back to "session". */
export function effectiveToolsTab(tab: string, admin: boolean): ToolsTab {
  const known = TOOLS_TABS.find((entry) => entry.id === tab);
  return known && (admin || !known.admin) ? known.id : 'session';
}
