// The navigation bar's work beside drawing: the sync schedule, the admin
// check per path, hide on scroll and the published height.

import { type RefObject, useEffect, useLayoutEffect, useRef, useState } from 'react';
import {
  cancelScheduledCloudSync,
  formatSyncLogValue,
  hasConnectedAccount,
  loadAdminMode,
  orbetGetStatus,
  runCloudSync,
  scheduleCloudSync,
  setAdminModeAllowed,
} from '../sync';
import { FORCED_SYNC_DELAY_MS, NAVBAR_HEIGHT_VARIABLE, PERIODIC_SYNC_MS, visibleAfterScroll } from './navbarModel';

/** From mount to unmount: a forced sync 3000 ms after mount, and one every 5 minutes. */
export function useSyncSchedule(): void {
  useEffect(() => {
    let mounted = true;
    void loadAdminMode();
    scheduleCloudSync({ debounceMs: FORCED_SYNC_DELAY_MS, force: true });
    const timer = setInterval(() => {
      runCloudSync(true).catch((failure: unknown) => {
        if (mounted) console.warn(`[Navbar] periodic Orbet sync failed | ${formatSyncLogValue(failure)}`);
      });
    }, PERIODIC_SYNC_MS);
    return () => {
      mounted = false;
      cancelScheduledCloudSync();
      clearInterval(timer);
    };
  }, []);
}

async function isPlatformAdmin(): Promise<boolean> {
  try {
    if (!(await hasConnectedAccount())) return false;
    const status = await orbetGetStatus();
    return status?.isPlatformSuperAdmin === true;
  } catch {
    return false;
  }
}

/** Whether the linked account is a platform administrator, asked again on every path; a late answer is dropped. */
export function useAdminAllowed(pathname: string): boolean {
  const [allowed, setAllowed] = useState(false);
  useEffect(() => {
    let current = true;
    void isPlatformAdmin().then((answer) => {
      if (!current) return;
      setAllowed(answer);
      setAdminModeAllowed(answer);
    });
    return () => {
      current = false;
    };
  }, [pathname]);
  return allowed;
}

/** Outside proofreader mode the bar hides on scrolling down and returns on scrolling up; the listener is renewed per path. */
export function useVisibleOnScroll(pathname: string, proofreader: boolean): boolean {
  const [visible, setVisible] = useState(true);
  const previousY = useRef(0);
  useEffect(() => {
    if (proofreader) {
      setVisible(true);
      return;
    }
    const onScroll = () => {
      const y = window.scrollY;
      // Read now: the updater may run after the next event has moved the mark.
      const previous = previousY.current;
      previousY.current = y;
      setVisible((shown) => visibleAfterScroll(shown, y, previous));
    };
    window.addEventListener('scroll', onScroll, { passive: true });
    return () => window.removeEventListener('scroll', onScroll);
  }, [pathname, proofreader]);
  return visible;
}

/** Publishes the element's height as --app-navbar-height while mounted; the stylesheet's 64px applies after. */
export function usePublishedHeight(element: RefObject<HTMLElement | null>): void {
  useLayoutEffect(() => {
    const root = document.documentElement;
    const publish = (height: number) => {
      const value = `${height}px`;
      if (root.style.getPropertyValue(NAVBAR_HEIGHT_VARIABLE) !== value) root.style.setProperty(NAVBAR_HEIGHT_VARIABLE, value);
    };
    let stop: () => void;
    if (typeof ResizeObserver === 'function' && element.current) {
      // The observer reports after layout; a read at mount would force one before the page's first paint.
      const observer = new ResizeObserver((entries) => {
        const box = entries[entries.length - 1]?.borderBoxSize?.[0];
        if (box) publish(box.blockSize);
        else if (element.current) publish(element.current.getBoundingClientRect().height);
      });
      observer.observe(element.current);
      stop = () => observer.disconnect();
    } else {
      const measure = () => element.current && publish(element.current.getBoundingClientRect().height);
      measure();
      window.addEventListener('resize', measure);
      stop = () => window.removeEventListener('resize', measure);
    }
    return () => {
      stop();
      root.style.removeProperty(NAVBAR_HEIGHT_VARIABLE);
    };
  }, [element]);
}
