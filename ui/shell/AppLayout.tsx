import { type ReactNode, useEffect } from 'react';
import { useLocation } from 'react-router';
import { DebugConsole } from '../core/DebugConsole';
import { guardBackspace } from '../core/keyboard';
import { Navbar } from './Navbar';
import { OverlayProvider } from './OverlayProvider';
import { isProofreaderPath } from './paths';
import { CloudSyncResultDialog } from './placeholders';
import { ShortcutsOverlay } from './ShortcutsOverlay';

/** The frame around every page: bar, page area, debug console, sync dialog, shortcuts overlay. */
export function AppLayout({ children }: { children: ReactNode }) {
  const { pathname } = useLocation();
  const proofreader = isProofreaderPath(pathname);

  useEffect(() => {
    // Capture phase, so it decides before any other key handler of the page.
    document.addEventListener('keydown', guardBackspace, true);
    return () => document.removeEventListener('keydown', guardBackspace, true);
  }, []);

  return (
    <OverlayProvider>
      <div className="flex min-h-screen max-w-[100vw] flex-col bg-background text-foreground">
        <Navbar />
        <main data-layout={proofreader ? 'edge-to-edge' : 'centred'} className="flex flex-1 flex-col">
          {proofreader ? children : <div className="mx-auto w-full max-w-[80rem] px-4 py-6">{children}</div>}
        </main>
        <DebugConsole />
        <CloudSyncResultDialog />
        <ShortcutsOverlay />
      </div>
    </OverlayProvider>
  );
}
