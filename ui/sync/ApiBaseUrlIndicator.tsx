import { useCallback, useEffect, useRef, useState } from 'react';
import { failureText } from '../core/failureText';
import { isEditableTarget } from '../core/keyboard';
import { useStore } from '../core/pageStore';
import { type ApiBaseUrlStore, apiBaseUrlStore, isProductionBaseUrl } from './apiBaseUrl';
import { ORBET_DEFAULT_BASE_URL, ORBET_LOCAL_DEV_BASE_URL } from './orbetAddresses';

export const API_URL_MESSAGE_MS = 3500;
export const API_BANNER_TOOLTIP = 'Orbet API endpoint (not production). Cmd/Ctrl+Shift+U to toggle.';

export interface ApiUrlMessage {
  variant: 'info' | 'warn';
  text: string;
}

const isToggleKey = (event: KeyboardEvent) =>
  (event.metaKey || event.ctrlKey) && event.shiftKey && event.key.toLowerCase() === 'u';

const same = (url: string) => url;

/**
 * The banner of a non-production Orbet address and the Cmd/Ctrl+Shift+U
 * switch with its passing message. Mounted once at the root, splash included;
 * neither banner nor message takes the pointer, so nothing under them is blocked.
 */
export function ApiBaseUrlIndicator({ store = apiBaseUrlStore }: { store?: ApiBaseUrlStore }) {
  const url = useStore(store, same);
  const [message, setMessage] = useState<ApiUrlMessage | null>(null);
  // A ref, not state: a second press in the same tick must already see the running toggle.
  const busy = useRef(false);
  const hideTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const show = useCallback((next: ApiUrlMessage) => {
    if (hideTimer.current !== null) clearTimeout(hideTimer.current);
    setMessage(next);
    hideTimer.current = setTimeout(() => {
      hideTimer.current = null;
      setMessage(null);
    }, API_URL_MESSAGE_MS);
  }, []);

  useEffect(() => {
    void store.refresh();
  }, [store]);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (!isToggleKey(event) || isEditableTarget(event.target)) return;
      event.preventDefault();
      if (busy.current) return;
      busy.current = true;
      store
        .toggle()
        .then(
          ({ url: after, target, envLocked }) =>
            show(
              envLocked
                ? { variant: 'warn', text: `API URL locked by ORBET_BASE_URL env var (${after})` }
                : { variant: 'info', text: `Orbet API → ${target === 'local' ? ORBET_LOCAL_DEV_BASE_URL : ORBET_DEFAULT_BASE_URL}` },
            ),
          (failure: unknown) => show({ variant: 'warn', text: `Failed to switch API URL: ${failureText(failure)}` }),
        )
        .finally(() => {
          busy.current = false;
        });
    };
    document.addEventListener('keydown', onKeyDown);
    return () => document.removeEventListener('keydown', onKeyDown);
  }, [store, show]);

  useEffect(
    () => () => {
      if (hideTimer.current !== null) clearTimeout(hideTimer.current);
    },
    [],
  );

  return (
    <>
      {!isProductionBaseUrl(url) && (
        <div
          data-testid="api-base-url-banner"
          title={API_BANNER_TOOLTIP}
          className="pointer-events-none fixed left-1/2 top-1 z-(--layer-toast) -translate-x-1/2 rounded-md border border-amber-400/50 bg-amber-950/90 px-2 py-0.5 font-mono text-xs text-amber-200"
        >
          API: {url}
        </div>
      )}
      {message && (
        <div
          role="status"
          data-testid="api-base-url-message"
          data-variant={message.variant}
          className={`pointer-events-none fixed bottom-4 left-1/2 z-(--layer-toast) -translate-x-1/2 rounded-md border px-3 py-1.5 text-sm ${
            message.variant === 'warn'
              ? 'border-amber-400/60 bg-amber-950/95 text-amber-100'
              : 'border-line-strong bg-surface-raised text-ink'
          }`}
        >
          {message.text}
        </div>
      )}
    </>
  );
}
