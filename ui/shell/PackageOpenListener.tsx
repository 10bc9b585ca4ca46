import { useEffect, useRef } from 'react';
import { takePendingKivOpenPaths } from '../core/desktopCommands';
import { listenNative, PACKAGES_OPENED_EVENT } from '../core/nativeEvents';

// Takes the .kiv packages that arrived before the page was ready and hears of
// new ones. Opening them belongs to the package import, which replaces this;
// for now it logs what arrived (the window's smoke test waits for these lines).
export function PackageOpenListener() {
  // The take empties the native list, so StrictMode's second effect run must
  // not repeat it: the request lives in a ref, which both runs share.
  const taken = useRef<Promise<void> | null>(null);

  useEffect(() => {
    taken.current ??= takePendingKivOpenPaths().then(
      (paths) => console.log('[App] native answer: ' + JSON.stringify(paths)),
      (error: unknown) => console.error('[App] native error: ' + String(error)),
    );
    return listenNative(PACKAGES_OPENED_EVENT, (paths) => {
      console.log('[App] packages opened: ' + JSON.stringify(paths));
    });
  }, []);

  return null;
}
