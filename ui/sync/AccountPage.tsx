import { type MouseEvent, type ReactNode, useEffect, useRef, useState } from 'react';
import { Button } from '../components';
import { copyTextToClipboard } from '../core/clipboard';
import type { JsonValue } from '../core/commandTypes';
import { failureText } from '../core/failureText';
import { useStore } from '../core/pageStore';
import { type AccountState, AccountSession } from './accountSession';
import { ORBET_DEFAULT_BASE_URL } from './orbetAddresses';
import { orbetOpenBrowser } from './orbetCommands';

/** The service's web address as the page names it: the production host. */
export const ORBET_WEB_ADDRESS = new URL(ORBET_DEFAULT_BASE_URL).host;
const SITE_URL = ORBET_DEFAULT_BASE_URL.replace(/\/+$/, '');
const DEVICES_URL = `${SITE_URL}/settings/devices`;

export const ACCOUNT_PAGE_TITLE = 'Account';
export const ACCOUNT_PAGE_SUBTITLE = `Connect this desktop app to your production ${ORBET_WEB_ADDRESS} account to sync transcripts.`;
export const PAIRING_COPIED_MS = 2000;

/** Two-digit local hours and minutes, the same in every locale; the text itself when it is no time. */
export function formatExpiry(expiresAt: string): string {
  const at = new Date(expiresAt);
  if (Number.isNaN(at.getTime())) return expiresAt;
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(at.getHours())}:${two(at.getMinutes())}`;
}

const identity = (state: AccountState) => state;

/**
 * Whether this desktop is linked to Orbet, the linking by a pairing code the
 * user approves in the browser, and the unlinking. The settings frame around
 * it is the shell's.
 */
export function AccountPage() {
  const [session] = useState(() => new AccountSession());
  const state = useStore(session, identity);

  useEffect(() => {
    void session.open();
    return () => session.close();
  }, [session]);

  return (
    <div data-testid="account-page" data-state={state.kind} className="rounded-xl border border-white/10 bg-white/5 p-6">
      <AccountView state={state} session={session} />
    </div>
  );
}

function AccountView({ state, session }: { state: AccountState; session: AccountSession }) {
  switch (state.kind) {
    case 'checking':
      return (
        <p className="flex items-center gap-3 text-sm text-ink-subtle">
          <Spinner />
          Checking connection…
        </p>
      );
    case 'disconnected':
      return (
        <>
          <Heading pill={<Pill tone="neutral">Offline</Pill>}>Not connected to Orbet</Heading>
          <p className="mt-2 text-sm text-ink-subtle">
            Link this device to sync projects and transcripts with <SiteLink url={SITE_URL}>{ORBET_WEB_ADDRESS}</SiteLink>.
          </p>
          <Button variant="primary" className="mt-5" onClick={() => void session.connect()}>
            Connect Account
          </Button>
        </>
      );
    case 'linking':
      return (
        <>
          <Heading pill={<Pill tone="amber" pulse>Waiting</Pill>}>Approve in your browser</Heading>
          <p className="mt-2 text-sm text-ink-subtle">
            Your browser has been opened to {ORBET_WEB_ADDRESS}. Sign in if needed, then click <b>Approve</b> on the Devices page.
            This window will update automatically.
          </p>
          <details className="mt-4 rounded-lg border border-white/10 bg-black/20 p-3 text-sm">
            <summary className="cursor-pointer text-ink-subtle">Browser didn&apos;t open? Enter this code manually</summary>
            <div className="mt-3 flex flex-col items-start gap-2">
              <PairingCodeButton code={state.link.code} />
              <p className="text-ink-subtle">
                Go to <SiteLink url={DEVICES_URL}>{`${ORBET_WEB_ADDRESS}/settings/devices`}</SiteLink> and enter the code above. Expires{' '}
                {formatExpiry(state.link.expiresAt)}.
              </p>
            </div>
          </details>
          <div className="mt-5 flex items-center gap-4">
            <p className="flex items-center gap-2 text-sm text-ink-subtle">
              <Spinner />
              Waiting for approval…
            </p>
            <Button onClick={() => session.cancel()}>Cancel</Button>
          </div>
        </>
      );
    case 'connected':
      return (
        <>
          <Heading pill={<Pill tone="green">Connected</Pill>}>Connected to Orbet</Heading>
          <p className="mt-2 text-sm text-ink-subtle">This device is linked to your {ORBET_WEB_ADDRESS} account.</p>
          <AccountFacts status={state.status} />
          <div className="mt-5 flex items-center gap-4">
            <SiteLink url={SITE_URL}>{`Open ${ORBET_WEB_ADDRESS} →`}</SiteLink>
            <Button onClick={() => void session.disconnect()}>Disconnect this device</Button>
          </div>
        </>
      );
    case 'error':
      return (
        <>
          <Heading>Something went wrong</Heading>
          <p role="alert" className="mt-2 whitespace-pre-wrap break-words text-sm text-red-300">
            {state.message}
          </p>
          <Button className="mt-5" onClick={() => session.retry()}>
            Try again
          </Button>
        </>
      );
  }
}

const isObject = (value: JsonValue | undefined): value is { [key: string]: JsonValue } =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/** The rows the status reply carries: its member count and the organisation's name. */
function AccountFacts({ status }: { status: JsonValue }) {
  if (!isObject(status)) return null;
  const members = status.memberCount;
  const org = status.org;
  return (
    <dl data-testid="account-facts" className="mt-4 grid w-fit grid-cols-[auto_auto] gap-x-6 gap-y-1 rounded-lg border border-white/10 bg-black/20 px-4 py-3 text-sm">
      {members !== undefined && members !== null && (
        <>
          <dt className="text-ink-subtle">Team members</dt>
          <dd className="text-ink">{String(members)}</dd>
        </>
      )}
      {isObject(org) && org.name !== undefined && org.name !== null && (
        <>
          <dt className="text-ink-subtle">Org</dt>
          <dd className="text-ink">{String(org.name)}</dd>
        </>
      )}
    </dl>
  );
}

/** The pairing code in large type; a click copies it and says so for a moment. */
export function PairingCodeButton({ code }: { code: string }) {
  const [note, setNote] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );
  const say = (text: string) => {
    if (timer.current !== null) clearTimeout(timer.current);
    setNote(text);
    timer.current = setTimeout(() => {
      timer.current = null;
      setNote(null);
    }, PAIRING_COPIED_MS);
  };
  const copy = () =>
    copyTextToClipboard(code).then(
      () => say('Copied!'),
      (failure: unknown) => say(failureText(failure)),
    );
  return (
    <button
      type="button"
      title="Click to copy"
      onClick={() => void copy()}
      className="group relative rounded-lg border border-white/15 bg-black/30 px-4 py-2 font-mono text-3xl tracking-widest text-ink hover:border-white/30"
    >
      {code}
      <span
        data-testid="pairing-code-note"
        className={`ml-3 align-middle font-sans text-xs tracking-normal ${note ? 'text-emerald-300' : 'text-ink-subtle opacity-0 group-hover:opacity-100'}`}
      >
        {note ?? 'Copy'}
      </span>
    </button>
  );
}

function Heading({ children, pill }: { children: string; pill?: ReactNode }) {
  return (
    <h2 className="flex items-center gap-3 text-lg font-semibold text-ink">
      {children}
      {pill}
    </h2>
  );
}

const PILL_TONES = {
  neutral: 'border-white/15 bg-white/10 text-ink-subtle',
  amber: 'border-amber-400/40 bg-amber-400/15 text-amber-200',
  green: 'border-emerald-400/40 bg-emerald-400/15 text-emerald-200',
} as const;

function Pill({ tone, pulse = false, children }: { tone: keyof typeof PILL_TONES; pulse?: boolean; children: string }) {
  return (
    <span className={`rounded-full border px-2 py-0.5 text-xs font-medium ${PILL_TONES[tone]} ${pulse ? 'animate-pulse' : ''}`}>{children}</span>
  );
}

function Spinner() {
  return <span aria-hidden="true" className="inline-block size-4 animate-spin rounded-full border-2 border-white/20 border-t-white/80" />;
}

/** A link to the service's site, opened in the system browser rather than in the page. */
function SiteLink({ url, children }: { url: string; children: string }) {
  const open = (event: MouseEvent<HTMLAnchorElement>) => {
    event.preventDefault();
    orbetOpenBrowser(url).catch((failure: unknown) => console.warn(`[AccountPage] opening ${url} failed: ${failureText(failure)}`));
  };
  return (
    <a href={url} onClick={open} className="text-link underline underline-offset-2 hover:text-ink">
      {children}
    </a>
  );
}
