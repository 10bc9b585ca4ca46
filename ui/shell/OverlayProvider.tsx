import { createContext, type ReactNode, useContext, useEffect, useMemo, useState } from 'react';
import { isEditableTarget } from '../core/keyboard';

export type OverlayTab = 'shortcuts' | 'playback' | 'profile';

export interface Overlay {
  isOpen: boolean;
  activeTab: OverlayTab;
  /** Opens on the given tab, or on the current one. */
  open(tab?: OverlayTab): void;
  /** Closes and keeps the tab. */
  close(): void;
  /** Switches the tab without opening or closing. */
  setTab(tab: OverlayTab): void;
}

/**
 * The overlay tab a key-down opens, or null. Cmd/Ctrl+"," works anywhere, also
 * while typing; Shift+"?" (or "/") only outside text fields, where it types.
 */
export function overlayTabForKey(event: Pick<KeyboardEvent, 'key' | 'metaKey' | 'ctrlKey' | 'shiftKey' | 'target'>): OverlayTab | null {
  if ((event.metaKey || event.ctrlKey) && event.key === ',') return 'playback';
  if (event.shiftKey && (event.key === '?' || event.key === '/') && !isEditableTarget(event.target)) return 'shortcuts';
  return null;
}

const OverlayContext = createContext<Overlay | null>(null);

export function OverlayProvider({ children }: { children: ReactNode }) {
  const [isOpen, setIsOpen] = useState(false);
  const [activeTab, setActiveTab] = useState<OverlayTab>('shortcuts');

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const tab = overlayTabForKey(event);
      if (!tab) return;
      event.preventDefault();
      setActiveTab(tab);
      setIsOpen(true);
    };
    document.addEventListener('keydown', onKeyDown);
    return () => document.removeEventListener('keydown', onKeyDown);
  }, []);

  const overlay = useMemo<Overlay>(
    () => ({
      isOpen,
      activeTab,
      open(tab) {
        if (tab) setActiveTab(tab);
        setIsOpen(true);
      },
      close: () => setIsOpen(false),
      setTab: setActiveTab,
    }),
    [isOpen, activeTab],
  );
  return <OverlayContext.Provider value={overlay}>{children}</OverlayContext.Provider>;
}

export function useOverlay(): Overlay {
  const overlay = useContext(OverlayContext);
  if (!overlay) throw new Error('useOverlay must be used within OverlayProvider');
  return overlay;
}
