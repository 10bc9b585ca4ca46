import { createContext, type ReactNode, useContext, useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import { captureConsole, createLogStore, exportLastN, type LogEntry, type LogStore } from './logCapture';

export interface Logs {
  logs: readonly LogEntry[];
  add(entry: LogEntry): void;
  exportLastNLogs(n: number): string;
  clearLogs(): void;
}

const LogStoreContext = createContext<LogStore | null>(null);

/** Captures every console line of the page while mounted; the outermost element of the page. */
export function LogProvider({ children }: { children: ReactNode }) {
  const [store] = useState(createLogStore);
  useEffect(() => captureConsole(console, store), [store]);
  return <LogStoreContext.Provider value={store}>{children}</LogStoreContext.Provider>;
}

export function useLogs(): Logs {
  const store = useContext(LogStoreContext);
  if (!store) throw new Error('useLogs must be inside LogProvider');
  const logs = useSyncExternalStore(store.subscribe, store.entries);
  return useMemo(
    () => ({
      logs,
      add: store.add,
      exportLastNLogs: (n: number) => exportLastN(store.entries(), n),
      clearLogs: store.clear,
    }),
    [logs, store],
  );
}
