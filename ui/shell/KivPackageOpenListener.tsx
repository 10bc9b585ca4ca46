import { useEffect, useRef } from 'react';
import { useNavigate } from 'react-router';
import { openTranscriptFromKivPackage, takePendingKivOpenPaths } from '../core/desktopCommands';
import { listenNative, PACKAGES_OPENED_EVENT } from '../core/nativeEvents';

/** A path asked for again within this time is opened once. */
export const REPEAT_WINDOW_MS = 400;

/**
 * Opens the .kiv packages the operating system hands the program: those that
 * arrived before the page was ready, then each one announced later, and
 * shows the editor of each new transcript.
 */
export function KivPackageOpenListener() {
  const navigate = useNavigate();
  const navigateRef = useRef(navigate);
  navigateRef.current = navigate;
  // When each path was last opened; kept for the component's life.
  const opened = useRef(new Map<string, number>());
  // The take empties the native list, so StrictMode's second effect run must not repeat it.
  const taken = useRef(false);

  useEffect(() => {
    const open = (path: string) => {
      const now = Date.now();
      const last = opened.current.get(path);
      if (last !== undefined && now - last < REPEAT_WINDOW_MS) return;
      opened.current.set(path, now);
      openTranscriptFromKivPackage(path).then(
        (id) => {
          const route = `/transcripts/${encodeURIComponent(id)}`;
          // The window's smoke test follows each package to its editor by this line.
          console.log(`[kiv:package] opened ${path} at ${route}`);
          void navigateRef.current(route);
        },
        (error: unknown) => console.error('Failed to open .kiv package:', error),
      );
    };
    if (!taken.current) {
      taken.current = true;
      takePendingKivOpenPaths().then(
        (paths) => {
          // The first native answer after the splash; the debug console and the frame's browser test show it.
          console.log('[App] native answer: ' + JSON.stringify(paths));
          paths.forEach(open);
        },
        () => {},
      );
    }
    return listenNative(PACKAGES_OPENED_EVENT, (paths) => {
      if (!Array.isArray(paths)) return;
      for (const path of paths) if (typeof path === 'string') open(path);
    });
  }, []);

  return null;
}
