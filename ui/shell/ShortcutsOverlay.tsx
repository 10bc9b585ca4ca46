import { ORBET_LOCAL_DEV_BASE_URL } from '../sync/orbetAddresses';
import { type OverlayTab, useOverlay } from './OverlayProvider';

// Keys that other areas implement (the editor's playback and word keys, the
// debug console, the API switch); the list names Cmd, though Ctrl works alike.
export const SHORTCUTS: ReadonlyArray<readonly [key: string, description: string]> = [
  ['Space', 'Play/Pause'],
  ['J/K/L', 'Back 1s / Pause / Play'],
  ['←/→', 'Seek ±2s (Shift=±5s, Alt=±0.5s)'],
  ['↑/↓', 'Previous/Next word'],
  ['Home/End', 'Start/End'],
  ['Cmd+,', 'Open Playback Settings'],
  ['Shift+?', 'Open Shortcuts'],
  ['Cmd+D', 'Toggle Debug Console'],
  ['Cmd+Shift+U', `Toggle Orbet API (production ↔ ${ORBET_LOCAL_DEV_BASE_URL})`],
];

const TABS: ReadonlyArray<readonly [OverlayTab, string]> = [
  ['shortcuts', 'Shortcuts'],
  ['playback', 'Playback'],
  ['profile', 'Profile'],
];

function TabBody({ tab }: { tab: OverlayTab }) {
  switch (tab) {
    case 'shortcuts':
      return (
        <>
          <h2 className="mb-3 text-lg font-semibold">Keyboard Shortcuts</h2>
          <ul className="grid grid-cols-2 gap-x-8 gap-y-1.5 text-sm">
            {SHORTCUTS.map(([key, description]) => (
              <li key={key}>
                <b>{key}</b>
                {' – '}
                {description}
              </li>
            ))}
          </ul>
        </>
      );
    case 'playback':
      return (
        <>
          <h2 className="mb-3 text-lg font-semibold">Playback Settings</h2>
          <p className="text-sm text-zinc-400">(Future) Default seek steps, autoplay on seek, speed presets.</p>
        </>
      );
    case 'profile':
      return (
        <>
          <h2 className="mb-3 text-lg font-semibold">Profile</h2>
          <p className="text-sm text-zinc-400">(Future) User info, preferences.</p>
        </>
      );
  }
}

/** The overlay of shortcuts, playback and profile tabs, above everything while open. */
export function ShortcutsOverlay() {
  const { isOpen, activeTab, setTab, close } = useOverlay();
  if (!isOpen) return null;
  return (
    <div className="fixed inset-0 z-[100] flex items-center justify-center p-4">
      <div data-testid="overlay-backdrop" className="absolute inset-0 bg-black/50 backdrop-blur-[8px]" onClick={close} />
      <div role="dialog" aria-modal="true" aria-label="Keyboard shortcuts and settings" className="relative w-full max-w-3xl rounded-lg border border-white/10 bg-zinc-900 text-zinc-100 shadow-2xl">
        <div className="flex items-center justify-between border-b border-white/10 px-4 py-3">
          <div role="tablist" className="flex gap-2">
            {TABS.map(([tab, label]) => (
              <button
                key={tab}
                type="button"
                role="tab"
                aria-selected={tab === activeTab}
                onClick={() => setTab(tab)}
                className={`rounded-md px-3 py-1 text-sm ${tab === activeTab ? 'bg-blue-600 text-white' : 'bg-zinc-800 text-zinc-400 hover:text-zinc-200'}`}
              >
                {label}
              </button>
            ))}
          </div>
          <button type="button" onClick={close} className="rounded-md px-3 py-1 text-sm text-zinc-300 hover:bg-white/10">
            Close
          </button>
        </div>
        <div className="max-h-[70vh] overflow-y-auto px-4 py-4">
          <TabBody tab={activeTab} />
        </div>
      </div>
    </div>
  );
}
