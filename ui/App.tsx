import { PlugZap, Unplug } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { Route, Routes } from 'react-router';
import { invoke, listen } from './core/bridge';

type NativeStatus =
  | { kind: 'waiting' }
  | { kind: 'connected'; pending: number }
  | { kind: 'error'; message: string };

function packagesWaiting(count: number): string {
  return `${count} ${count === 1 ? 'package' : 'packages'} waiting to open`;
}

// Asks the native side, once per mount, which .kiv packages it was asked to
// open. The call consumes them, so it must not be repeated by StrictMode's
// second effect run: the promise lives in a ref, which that run shares.
function useNativeStatus(): NativeStatus {
  const [status, setStatus] = useState<NativeStatus>({ kind: 'waiting' });
  const request = useRef<Promise<NativeStatus> | null>(null);

  useEffect(() => {
    let mounted = true;
    request.current ??= invoke<string[]>('take_pending_kiv_open_paths').then(
      (value): NativeStatus => {
        console.log('[App] native answer: ' + JSON.stringify(value));
        if (!Array.isArray(value)) {
          return { kind: 'error', message: 'Unexpected answer from the native side' };
        }
        return { kind: 'connected', pending: value.length };
      },
      (error: unknown): NativeStatus => {
        const message = error instanceof Error ? error.message : String(error);
        console.error('[App] native error: ' + message);
        return { kind: 'error', message };
      },
    );
    void request.current.then((next) => {
      if (mounted) setStatus(next);
    });
    return () => {
      mounted = false;
    };
  }, []);

  return status;
}

// Packages the operating system asks to open while the page runs; the editor
// will open them, for now the page shows that they arrived.
function useOpenedPackages(): string[] {
  const [opened, setOpened] = useState<string[]>([]);
  useEffect(
    () =>
      listen<unknown>('kiv-packages-opened', (paths) => {
        if (!Array.isArray(paths)) return;
        console.log('[App] packages opened: ' + JSON.stringify(paths));
        setOpened((before) => [...before, ...paths.filter((p): p is string => typeof p === 'string')]);
      }),
    [],
  );
  return opened;
}

function NativeLine({ status }: { status: NativeStatus }) {
  switch (status.kind) {
    case 'waiting':
      return <p className="text-zinc-500">Connecting to the native side…</p>;
    case 'connected':
      return (
        <p data-testid="native-answer" className="flex items-center gap-2 text-emerald-300">
          <PlugZap aria-hidden className="size-4" />
          Native side connected · {packagesWaiting(status.pending)}
        </p>
      );
    case 'error':
      return (
        <p role="alert" className="flex items-center gap-2 text-rose-300">
          <Unplug aria-hidden className="size-4" />
          <span data-testid="native-error">{status.message}</span>
        </p>
      );
  }
}

function HomePage() {
  const status = useNativeStatus();
  const opened = useOpenedPackages();
  return (
    <main className="flex min-h-full flex-col items-center justify-center gap-6 bg-gradient-to-b from-zinc-900 to-zinc-950 px-6">
      <h1 className="text-7xl font-semibold tracking-tight text-zinc-50">Kivaro</h1>
      <div className="rounded-full border border-zinc-800 bg-zinc-900/70 px-5 py-2 text-sm shadow-lg shadow-black/30">
        <NativeLine status={status} />
      </div>
      {opened.length > 0 && (
        <ul data-testid="opened-packages" className="max-w-xl space-y-1 text-center text-sm text-zinc-400">
          {opened.map((path, i) => (
            <li key={`${i}:${path}`} className="truncate">
              Asked to open {path}
            </li>
          ))}
        </ul>
      )}
    </main>
  );
}

export default function App() {
  // Every route shows the home page for now; the window may also land on
  // whatever path it was opened with.
  return (
    <Routes>
      <Route path="*" element={<HomePage />} />
    </Routes>
  );
}
