import { Button, Dialog } from '../components';
import { type DesktopPlatform, desktopPlatform, modifierKeyName } from '../core/platform';
import { type ActionDescriptor, PROOFREADER_ACTIONS, shortcutView } from '../editor';
import { ORBET_LOCAL_DEV_BASE_URL } from '../sync';
import { type OverlayTab, useOverlay } from './OverlayProvider';

// Keys that other areas implement: the editor's playback and word keys, as
// its operations table lists them, then the frame's own, the debug console's
// and the API switch's. Cmd and Ctrl work alike everywhere; the list names
// the one the platform's keyboard has.
export function shortcutList(
  platform: DesktopPlatform = desktopPlatform(),
  table: readonly ActionDescriptor[] = PROOFREADER_ACTIONS,
): ReadonlyArray<readonly [key: string, description: string]> {
  const mod = modifierKeyName(platform);
  return [
    ...shortcutView(table).map((row) => [row.keys, row.description] as const),
    [`${mod}+,`, 'Open Playback Settings'],
    ['Shift+?', 'Open Shortcuts'],
    [`${mod}+D`, 'Toggle Debug Console'],
    [`${mod}+Shift+U`, `Toggle Orbet API (production ↔ ${ORBET_LOCAL_DEV_BASE_URL})`],
  ];
}

const TABS: ReadonlyArray<readonly [OverlayTab, string]> = [
  ['shortcuts', 'Shortcuts'],
  ['playback', 'Playback'],
  ['profile', 'Profile'],
];

function TabBody({ tab, table }: { tab: OverlayTab; table?: readonly ActionDescriptor[] }) {
  switch (tab) {
    case 'shortcuts':
      return (
        <>
          <h2 className="mb-3 text-lg font-semibold">Keyboard Shortcuts</h2>
          <ul className="grid grid-cols-2 gap-x-8 gap-y-1.5 text-sm">
            {shortcutList(undefined, table).map(([key, description]) => (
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
          <p className="text-sm text-ink-subtle">(Future) Default seek steps, autoplay on seek, speed presets.</p>
        </>
      );
    case 'profile':
      return (
        <>
          <h2 className="mb-3 text-lg font-semibold">Profile</h2>
          <p className="text-sm text-ink-subtle">(Future) User info, preferences.</p>
        </>
      );
  }
}

/** The overlay of shortcuts, playback and profile tabs, above the page while open; `table` is the editor's operations table it lists. */
export function ShortcutsOverlay({ table }: { table?: readonly ActionDescriptor[] } = {}) {
  const { isOpen, activeTab, setTab, close } = useOverlay();
  return (
    <Dialog open={isOpen} onClose={close} closeOnBackdrop label="Keyboard shortcuts and settings" backdropTestId="overlay-backdrop"
      className="w-full max-w-3xl">
      <div className="flex items-center justify-between border-b border-line px-4 py-3">
        <div role="tablist" className="flex gap-2">
          {TABS.map(([tab, label]) => (
            <button
              key={tab}
              type="button"
              role="tab"
              aria-selected={tab === activeTab}
              onClick={() => setTab(tab)}
              className={`h-7 rounded-md px-3 text-sm ${tab === activeTab ? 'bg-accent text-on-accent' : 'bg-surface-raised text-ink-subtle hover:text-ink'}`}
            >
              {label}
            </button>
          ))}
        </div>
        <Button variant="ghost" onClick={close}>Close</Button>
      </div>
      <div className="max-h-[70vh] overflow-y-auto px-4 py-4">
        <TabBody tab={activeTab} table={table} />
      </div>
    </Dialog>
  );
}
