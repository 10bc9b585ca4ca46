import { useSyncExternalStore } from 'react';

/**
 * A page-wide record with subscribers, independent of the rendering tree.
 * Every change makes a new record object and then tells every subscriber,
 * synchronously and in subscription order; readers compare by identity.
 */
export interface PageStore<T> {
  subscribe(listener: () => void): () => void;
  get(): T;
  /** Replaces the record with a copy of the one given. */
  replace(record: T): void;
  reset(): void;
}

export function createPageStore<T extends object>(defaults: () => T): PageStore<T> {
  let record = defaults();
  const listeners = new Set<() => void>();
  const change = (next: T) => {
    record = next;
    for (const listener of [...listeners]) listener();
  };
  return {
    subscribe(listener) {
      // A wrapper per subscription, so subscribing one function twice counts twice.
      const entry = () => listener();
      listeners.add(entry);
      return () => listeners.delete(entry);
    },
    get: () => record,
    replace: (next) => change({ ...next }),
    reset: () => change(defaults()),
  };
}

/** The store's current record, re-rendering on every change. */
export function usePageStore<T>(store: PageStore<T>): T {
  return useSyncExternalStore(store.subscribe, store.get);
}
