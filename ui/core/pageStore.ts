import { useCallback, useRef, useSyncExternalStore } from 'react';

/** What a view needs of a store: its record and the news that it changed. */
export interface ReadableStore<T> {
  subscribe(listener: () => void): () => void;
  get(): T;
}

/**
 * A page-wide record with subscribers, independent of the rendering tree.
 * Every change makes a new record object and then tells every subscriber,
 * synchronously and in subscription order; readers compare by identity.
 */
export interface PageStore<T> extends ReadableStore<T> {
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

/**
 * The part of a store's record that `select` picks. The view re-renders only
 * when that part changes by `equal` (identity unless given), so a view of one
 * field sleeps through changes of the others.
 */
export function useStore<T, S>(store: ReadableStore<T>, select: (record: T) => S, equal: (a: S, b: S) => boolean = Object.is): S {
  const last = useRef<{ record: T; select: (record: T) => S; selection: S } | null>(null);
  const read = useCallback((): S => {
    const record = store.get();
    const previous = last.current;
    if (previous && previous.record === record && previous.select === select) return previous.selection;
    const picked = select(record);
    // Handing back the previous selection when it is equal is what lets React skip the render.
    const selection = previous && equal(previous.selection, picked) ? previous.selection : picked;
    last.current = { record, select, selection };
    return selection;
  }, [store, select, equal]);
  return useSyncExternalStore(store.subscribe, read, read);
}

/** Shallow equality of two records' own fields, for selections that build a new object. */
export function shallowEqual<T>(a: T, b: T): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((key) => Object.is((a as Record<string, unknown>)[key], (b as Record<string, unknown>)[key]));
}
