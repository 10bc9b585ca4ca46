// What the account page shows and does: whether this desktop is linked to
// Orbet, linking it by a pairing code the user approves in the browser, and
// unlinking it. The page renders the state; this holds the timer and the order.

import type { JsonValue, OrbetLinkResponse } from '../core/commandTypes';
import { failureText } from '../core/failureText';
import type { ReadableStore } from '../core/pageStore';
import { cancelScheduledCloudSync, runFreshCloudSync } from './cloudSync';
import {
  orbetClearApiKey,
  orbetGetApiKey,
  orbetGetBaseUrl,
  orbetGetStatus,
  orbetLinkDevice,
  orbetPollLink,
  orbetSetBaseUrl,
  orbetStoreApiKey,
} from './orbetCommands';
import { ORBET_DEFAULT_BASE_URL } from './orbetAddresses';

export type AccountState =
  | { kind: 'checking' }
  | { kind: 'disconnected' }
  | { kind: 'linking'; link: OrbetLinkResponse }
  | { kind: 'connected'; status: JsonValue }
  | { kind: 'error'; message: string };

export const LINK_POLL_INTERVAL_MS = 2500;
export const PAIRING_EXPIRED_MESSAGE = 'The pairing code expired. Please try again.';
export const PAIRING_CONSUMED_MESSAGE = 'Code already used. Please try again.';

type ClientHints = { userAgentData?: { platform?: unknown } };

/** "Kiv on " and the platform the web view names in its client hints, else "Desktop". */
export function accountDeviceName(nav: ClientHints | undefined = globalThis.navigator as ClientHints | undefined): string {
  const platform = nav?.userAgentData?.platform;
  return `Kiv on ${typeof platform === 'string' && platform.trim() !== '' ? platform : 'Desktop'}`;
}

const keyPresent = async () => {
  const key = await orbetGetApiKey();
  return typeof key === 'string' && key !== '';
};

const warn = (what: string, failure: unknown) => console.warn(`[AccountPage] ${what}: ${failureText(failure)}`);

/**
 * One account page's state and work. Every action takes a new generation,
 * and an answer that comes back under an older one is dropped: a poll answer
 * counts only while its own linking attempt is still polling, so a late
 * "consumed" cannot undo a fresh link and a late "approved" cannot link a
 * device the user cancelled. The answer that ends an attempt takes a
 * generation of its own for what follows it, which silences the attempt's
 * other polls still in flight.
 */
export class AccountSession implements ReadableStore<AccountState> {
  private state: AccountState = { kind: 'checking' };
  private readonly listeners = new Set<() => void>();
  private timer: ReturnType<typeof setInterval> | null = null;
  private generation = 0;
  // The generation of an accepted approval that Cancel overtook while its key was on the way to the store.
  private cancelledApproval: number | null = null;

  get = () => this.state;

  subscribe = (listener: () => void) => {
    const entry = () => listener();
    this.listeners.add(entry);
    return () => {
      this.listeners.delete(entry);
    };
  };

  /** The mount sequence: key and address read together, a non-production address reset, then the status check. */
  async open(): Promise<void> {
    const generation = this.restart();
    this.set(generation, { kind: 'checking' });
    try {
      const [present, baseUrl] = await Promise.all([keyPresent(), orbetGetBaseUrl()]);
      if (baseUrl !== ORBET_DEFAULT_BASE_URL) {
        // The account page always talks to production; ORBET_BASE_URL, where set, still wins natively.
        await orbetSetBaseUrl('');
        await orbetGetBaseUrl();
      }
      if (!this.current(generation)) return;
      if (present) await this.checkStatus(generation);
      else this.set(generation, { kind: 'disconnected' });
    } catch (failure) {
      // The page keeps "Checking connection…": without both answers it cannot tell.
      warn('reading the account state failed', failure);
    }
  }

  /** Stops polling and drops every answer still on the way; the page is gone. */
  close(): void {
    this.restart();
  }

  async connect(): Promise<void> {
    const generation = this.restart();
    this.set(generation, { kind: 'checking' });
    let link: OrbetLinkResponse;
    try {
      link = await orbetLinkDevice(accountDeviceName());
    } catch (failure) {
      this.set(generation, { kind: 'error', message: failureText(failure) });
      return;
    }
    if (!this.current(generation)) return;
    this.set(generation, { kind: 'linking', link });
    const { pollUrl } = link;
    // Ticks do not wait for each other: a slow poll overlaps the next one.
    this.timer = setInterval(() => void this.poll(generation, pollUrl), LINK_POLL_INTERVAL_MS);
  }

  cancel(): void {
    const generation = this.generation;
    this.restart();
    this.cancelledApproval = generation;
    this.setNow({ kind: 'disconnected' });
  }

  async disconnect(): Promise<void> {
    const generation = this.restart();
    try {
      await orbetClearApiKey();
    } catch (failure) {
      // The key may still be stored, so the page goes on saying what it said.
      warn('clearing the device key failed', failure);
      return;
    }
    this.set(generation, { kind: 'disconnected' });
  }

  retry(): void {
    this.restart();
    this.setNow({ kind: 'disconnected' });
  }

  private async poll(attempt: number, pollUrl: string): Promise<void> {
    let reply;
    try {
      reply = await orbetPollLink(pollUrl);
    } catch (failure) {
      if (!this.current(attempt)) return;
      this.set(this.restart(), { kind: 'error', message: failureText(failure) });
      return;
    }
    if (!this.current(attempt)) return;
    if (reply.status === 'approved' && typeof reply.apiKey === 'string' && reply.apiKey !== '') {
      await this.completeLink(this.restart(), reply.apiKey);
    } else if (reply.status === 'expired') {
      this.set(this.restart(), { kind: 'error', message: PAIRING_EXPIRED_MESSAGE });
    } else if (reply.status === 'consumed') {
      this.set(this.restart(), { kind: 'error', message: PAIRING_CONSUMED_MESSAGE });
    }
    // Any other status, or an approval without a key: the next tick asks again.
  }

  private async completeLink(generation: number, apiKey: string): Promise<void> {
    try {
      await orbetStoreApiKey(apiKey);
    } catch (failure) {
      this.set(generation, { kind: 'error', message: failureText(failure) });
      return;
    }
    if (!this.current(generation)) {
      // Cancel came while the key was being stored: the user's cancel holds.
      if (this.cancelledApproval === generation) await orbetClearApiKey().catch((failure: unknown) => warn('clearing the cancelled key failed', failure));
      return;
    }
    await this.checkStatus(generation);
    if (!this.current(generation)) return;
    cancelScheduledCloudSync();
    // A sync that began before the key was stored skips for want of it, so
    // this one starts after it. It reports its own outcome in the status store and its log.
    runFreshCloudSync(true).catch(() => {});
  }

  private async checkStatus(generation: number): Promise<void> {
    let status: JsonValue;
    try {
      status = await orbetGetStatus();
    } catch (failure) {
      const message = failureText(failure);
      if (message === 'unauthorized') {
        try {
          await orbetClearApiKey();
        } catch (clearFailure) {
          this.set(generation, { kind: 'error', message: failureText(clearFailure) });
          return;
        }
      }
      if (message === 'not_connected' || message === 'unauthorized') this.set(generation, { kind: 'disconnected' });
      else this.set(generation, { kind: 'error', message });
      return;
    }
    this.set(generation, { kind: 'connected', status });
  }

  /** Stops the timer and starts a new generation, which every older answer then misses. */
  private restart(): number {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    return ++this.generation;
  }

  private current(generation: number): boolean {
    return generation === this.generation;
  }

  private set(generation: number, next: AccountState): void {
    if (this.current(generation)) this.setNow(next);
  }

  private setNow(next: AccountState): void {
    this.state = next;
    for (const listener of [...this.listeners]) listener();
  }
}
