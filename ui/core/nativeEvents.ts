// The events the native side sends the page, each name with its payload
// type, and the one way to listen to them. Payloads reach the handler as
// they came, so a handler sees exactly what the native side wrote.

import { listen } from './bridge';
import type { JobSnapshot } from './commandTypes';

export interface NativeEvents {
  /** A background job changed: its whole snapshot, after every change. */
  'kiv:job:progress': JobSnapshot;
  /** The desktop asked to open `.kiv` packages while the program runs: their paths, in request order. */
  'kiv-packages-opened': string[];
  /** Files dropped on the window, with the full paths the page itself is not given. */
  'kiv:native-drop': { paths: string[] };
  /**
   * A drag of files entered the window (`over` true) or left it (false). The
   * window's own drag events cannot tell files from a dragged link there.
   */
  'kiv:native-drag': { over: boolean };
}

export type NativeEventName = keyof NativeEvents;

export const JOB_PROGRESS_EVENT = 'kiv:job:progress' satisfies NativeEventName;
export const PACKAGES_OPENED_EVENT = 'kiv-packages-opened' satisfies NativeEventName;
export const NATIVE_DROP_EVENT = 'kiv:native-drop' satisfies NativeEventName;
export const NATIVE_DRAG_EVENT = 'kiv:native-drag' satisfies NativeEventName;

// Every name once: the record type makes the compiler hold this list to the
// interface above, and the tests hold it to the native side's list.
const EVERY_EVENT: Record<NativeEventName, true> = {
  [JOB_PROGRESS_EVENT]: true,
  [PACKAGES_OPENED_EVENT]: true,
  [NATIVE_DROP_EVENT]: true,
  [NATIVE_DRAG_EVENT]: true,
};
export const NATIVE_EVENT_NAMES = Object.keys(EVERY_EVENT) as NativeEventName[];

/** Calls `handler` with every delivery of the event; returns the function that stops listening. */
export function listenNative<N extends NativeEventName>(name: N, handler: (payload: NativeEvents[N]) => void): () => void {
  return listen<NativeEvents[N]>(name, handler);
}
