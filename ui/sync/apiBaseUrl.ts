// The Orbet address in use as the page knows it, mirrored from the native
// side, and the developer switch between the production service and the
// local development server.

import type { ReadableStore } from '../core/pageStore';
import { orbetGetBaseUrl, orbetSetBaseUrl } from './orbetCommands';
import { ORBET_DEFAULT_BASE_URL, ORBET_LOCAL_DEV_BASE_URL } from './orbetAddresses';

/** White space off both ends and one trailing "/" removed: the form base URLs are compared in. */
export function normalizeBaseUrl(url: string): string {
  const trimmed = url.trim();
  return trimmed.endsWith('/') ? trimmed.slice(0, -1) : trimmed;
}

const PRODUCTION = normalizeBaseUrl(ORBET_DEFAULT_BASE_URL);

// The development server by its name and by the numeric loopback address.
const LOCAL_ADDRESSES: ReadonlySet<string> = (() => {
  const local = normalizeBaseUrl(ORBET_LOCAL_DEV_BASE_URL);
  const loopback = new URL(local);
  loopback.hostname = '127.0.0.1';
  return new Set([local, normalizeBaseUrl(loopback.href)]);
})();

export const isProductionBaseUrl = (url: string) => normalizeBaseUrl(url) === PRODUCTION;
export const isLocalBaseUrl = (url: string) => LOCAL_ADDRESSES.has(normalizeBaseUrl(url));

export interface ApiBaseUrlToggle {
  /** The address in use after the switch. */
  url: string;
  target: 'production' | 'local';
  /** ORBET_BASE_URL overrides the stored setting, so the switch changed nothing. */
  envLocked: boolean;
}

export interface ApiBaseUrlStore extends ReadableStore<string> {
  /** Reads the address from the native side (the production default when that fails) and tells the listeners. */
  refresh(): Promise<string>;
  /** Production, or any address that is not the local server, goes local; the local server goes back to production. */
  toggle(): Promise<ApiBaseUrlToggle>;
}

export function createApiBaseUrlStore(): ApiBaseUrlStore {
  let current = PRODUCTION;
  const listeners = new Set<() => void>();
  const change = (url: string) => {
    current = url;
    for (const listener of [...listeners]) listener();
  };
  const read = async () => normalizeBaseUrl(await orbetGetBaseUrl());
  return {
    get: () => current,
    subscribe(listener) {
      const entry = () => listener();
      listeners.add(entry);
      return () => listeners.delete(entry);
    },
    async refresh() {
      let url: string;
      try {
        url = await read();
      } catch {
        url = PRODUCTION;
      }
      change(url);
      return url;
    },
    async toggle() {
      const before = await read();
      // The empty text removes the stored override, which leaves the default.
      await orbetSetBaseUrl(isProductionBaseUrl(before) || !isLocalBaseUrl(before) ? ORBET_LOCAL_DEV_BASE_URL : '');
      const after = await read();
      change(after);
      return { url: after, target: isProductionBaseUrl(after) ? 'production' : 'local', envLocked: after === before };
    },
  };
}

/** The page's one mirror of the address in use; the indicator at the root refreshes it. */
export const apiBaseUrlStore: ApiBaseUrlStore = createApiBaseUrlStore();
