import { useEffect } from 'react';
import { Outlet, useLocation } from 'react-router';
import { DebugConsole } from '../core/DebugConsole';
import { guardBackspace } from '../core/keyboard';
import { Navbar } from './Navbar';
import { OverlayProvider } from './OverlayProvider';
import { isProofreaderPath } from './paths';
import { ShortcutsOverlay } from './ShortcutsOverlay';
import { SyncSummaryDialogHost } from '../sync';

/**
 * The frame around every page: bar, page area, debug console, sync dialog,
 * shortcuts overlay. One layout route renders it around the page routes, so
 * the bar stays mounted across navigations.
 */
export function AppLayout() {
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
          {proofreader ? (
            <Outlet />
          ) : (
            <div className="mx-auto w-full max-w-[80rem] px-4 py-6">
              <Outlet />
            </div>
          )}
        </main>
        <DebugConsole />
        <SyncSummaryDialogHost />
        <ShortcutsOverlay />
      </div>
    </OverlayProvider>
  );
}
