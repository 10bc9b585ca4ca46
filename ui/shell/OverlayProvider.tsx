import { createContext, type ReactNode, useContext, useEffect, useState } from 'react';
import { isEditableTarget } from '../core/keyboard';
import { createPageStore, type PageStore, useStore } from '../core/pageStore';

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

interface OverlayState {
  isOpen: boolean;
  activeTab: OverlayTab;
}

// The context hands in the store and its operations; the state lives in the store.
interface OverlayService {
  store: PageStore<OverlayState>;
  open(tab?: OverlayTab): void;
  close(): void;
  setTab(tab: OverlayTab): void;
}

function createOverlayService(): OverlayService {
  const store = createPageStore<OverlayState>(() => ({ isOpen: false, activeTab: 'shortcuts' }));
  const change = (fields: Partial<OverlayState>) => store.replace({ ...store.get(), ...fields });
  return {
    store,
    open: (tab) => change(tab ? { isOpen: true, activeTab: tab } : { isOpen: true }),
    close: () => change({ isOpen: false }),
    setTab: (tab) => change({ activeTab: tab }),
  };
}

const OverlayContext = createContext<OverlayService | null>(null);

export function OverlayProvider({ children }: { children: ReactNode }) {
  const [service] = useState(createOverlayService);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const tab = overlayTabForKey(event);
      if (!tab) return;
      event.preventDefault();
      service.open(tab);
    };
    document.addEventListener('keydown', onKeyDown);
    return () => document.removeEventListener('keydown', onKeyDown);
  }, [service]);

  return <OverlayContext.Provider value={service}>{children}</OverlayContext.Provider>;
}

const sameState = (a: OverlayState, b: OverlayState) => a.isOpen === b.isOpen && a.activeTab === b.activeTab;
const wholeState = (state: OverlayState) => state;

export function useOverlay(): Overlay {
  const service = useContext(OverlayContext);
  if (!service) throw new Error('useOverlay must be used within OverlayProvider');
  const { isOpen, activeTab } = useStore(service.store, wholeState, sameState);
  return { isOpen, activeTab, open: service.open, close: service.close, setTab: service.setTab };
}
