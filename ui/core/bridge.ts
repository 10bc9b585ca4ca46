// The page's one door to the native side. Nothing else in the page may touch
// window.webkit, the bridge's HTTP endpoints or its event stream: everything
// goes through invoke() and listen().
//
// Two transports, picked once when the page starts:
//  - webkit: inside the Kivaro window, the script message handler "kiv"
//    answers each postMessage with a promise of the answer's JSON text, parsed
//    here (one string crosses cheaply where a large object would be copied
//    member by member); native events arrive through
//    window.__kivDispatchEvent(name, payload).
//  - http: the page served by `kivaro --bridge`; commands are POSTed with the
//    per-run token, events come over one shared server-sent event stream.
// With neither (a plain dev server, jsdom) every call fails plainly.

export type EventHandler<T = unknown> = (payload: T) => void;
export type Unsubscribe = () => void;

/**
 * A long text argument: one string, or its pieces in order, which the native
 * side joins. A text handed in pieces that mostly stay the same from one call
 * to the next (a word list after an edit) is sent without being joined or
 * encoded again as a whole.
 */
export type CallText = string | readonly string[];

/**
 * Long text arguments sent beside a call's JSON, so that they cross as they
 * are instead of escaped inside it (a whole word list is megabytes); the
 * native side adds each to the arguments as a string.
 */
export type CallTexts = Readonly<Record<string, CallText>>;

export interface Bridge {
  readonly kind: 'webkit' | 'http' | 'none';
  invoke<T>(name: string, args?: Record<string, unknown>, texts?: CallTexts): Promise<T>;
  listen<T>(event: string, handler: EventHandler<T>): Unsubscribe;
}

interface KivMessageHandler {
  /** Resolves with the answer as JSON text. */
  postMessage(message: { cmd: string; args: Record<string, unknown>; texts?: CallTexts }): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { kiv?: KivMessageHandler } };
    __kivDispatchEvent?: (name: string, payload: unknown) => void;
  }
}

interface EventSourceLike {
  addEventListener(type: string, listener: (event: MessageEvent<string>) => void): void;
  removeEventListener(type: string, listener: (event: MessageEvent<string>) => void): void;
}

// The parts of `window` the bridge reads, so tests can hand in a stand-in.
export interface BridgeHost {
  webkit?: Window['webkit'];
  __kivDispatchEvent?: Window['__kivDispatchEvent'];
  location: { search: string };
  sessionStorage?: Pick<Storage, 'getItem' | 'setItem'>;
  fetch?: (input: string, init: RequestInit) => Promise<Response>;
  EventSource?: new (url: string) => EventSourceLike;
}

export const TOKEN_STORAGE_KEY = 'kiv.bridgeToken';
export const FILE_KEY_QUERY_NAME = 'fileKey';
export const FILE_KEY_STORAGE_KEY = 'kiv.fileServerKey';
export const UNAVAILABLE_MESSAGE = 'Native bridge unavailable';

// WebKit rejects with whatever the native side handed it — usually a string,
// sometimes an Error — and callers should only ever see an Error whose
// message is the native text.
function toError(reason: unknown): Error {
  if (reason instanceof Error) return reason;
  if (typeof reason === 'string') return new Error(reason);
  if (reason && typeof reason === 'object' && typeof (reason as { message?: unknown }).message === 'string') {
    return new Error((reason as { message: string }).message);
  }
  return new Error(String(reason));
}

// Listeners by event name. Each registration is its own entry so the same
// function registered twice needs two unsubscribes, as with addEventListener.
class ListenerTable {
  private readonly byName = new Map<string, Set<{ handler: EventHandler }>>();

  add(name: string, handler: EventHandler): { unsubscribe: Unsubscribe; first: boolean } {
    let entries = this.byName.get(name);
    const first = !entries;
    if (!entries) {
      entries = new Set();
      this.byName.set(name, entries);
    }
    const entry = { handler };
    entries.add(entry);
    const unsubscribe = () => {
      const current = this.byName.get(name);
      if (!current) return;
      current.delete(entry);
      if (current.size === 0) this.byName.delete(name);
    };
    return { unsubscribe, first };
  }

  has(name: string): boolean {
    return this.byName.has(name);
  }

  dispatch(name: string, payload: unknown): void {
    const entries = this.byName.get(name);
    if (!entries) return;
    // A copy, so a handler that unsubscribes (itself or another) mid-dispatch
    // does not disturb this round.
    for (const { handler } of [...entries]) {
      try {
        handler(payload);
      } catch (error) {
        // One broken listener must not starve the others of the event.
        console.error(`[bridge] listener for "${name}" failed:`, error);
      }
    }
  }
}

function webkitBridge(host: BridgeHost, handler: KivMessageHandler): Bridge {
  const listeners = new ListenerTable();
  host.__kivDispatchEvent = (name, payload) => listeners.dispatch(name, payload);
  return {
    kind: 'webkit',
    async invoke<T>(name: string, args?: Record<string, unknown>, texts?: CallTexts): Promise<T> {
      let text: unknown;
      try {
        text = await handler.postMessage(hasTexts(texts) ? { cmd: name, args: args ?? {}, texts } : { cmd: name, args: args ?? {} });
      } catch (reason) {
        throw toError(reason);
      }
      if (typeof text !== 'string') throw new Error(`Native side answered "${name}" with something other than JSON text`);
      try {
        return JSON.parse(text) as T;
      } catch {
        throw new Error(`Native side answered "${name}" with text that is not JSON`);
      }
    },
    listen<T>(event: string, onEvent: EventHandler<T>): Unsubscribe {
      return listeners.add(event, onEvent as EventHandler).unsubscribe;
    },
  };
}

type BridgeAnswer = { ok: true; value: unknown } | { ok: false; error: string };

function isBridgeAnswer(body: unknown): body is BridgeAnswer {
  if (!body || typeof body !== 'object') return false;
  const answer = body as Record<string, unknown>;
  return answer.ok === true ? 'value' in answer : answer.ok === false && typeof answer.error === 'string';
}

/** Bodies from this length on go as a Blob. */
const BLOB_BODY_CHARS = 64 * 1024;

// Chromium copies a string body into the request on the main thread at several
// times the cost of making a Blob of it, which it then hands over as it is: a
// whole word list saved as a string blocks the page for hundreds of ms.
function requestBody(json: string): string | Blob {
  return json.length >= BLOB_BODY_CHARS && typeof Blob === 'function' ? new Blob([json], { type: 'application/json' }) : json;
}

const hasTexts = (texts: CallTexts | undefined): texts is CallTexts => texts !== undefined && Object.keys(texts).length > 0;

// The Blobs of the texts of the last call that had pieces. A piece sent again
// (most of a word list after an edit) is the same string, and its Blob is
// used again as it is: encoding a whole list of a long hearing blocks the
// page for about 100 ms. Making a Blob costs Chromium about a millisecond,
// and more the more parts it has, so the pieces are held in groups and the
// body is made once of the groups of every text: a save of one edit makes a
// few small Blobs whatever the length of the list. A group ends after a
// piece whose length is a multiple of GROUP_END, so an edit that adds or
// removes pieces leaves the other groups as they were.
const GROUP_END = 16;
const GROUP_MOST = 32;
// A part of a Blob costs far more than encoding a short string again, so a
// short piece (a piece of the plain text, a separator) goes into its group
// as the string itself; only long pieces have Blobs of their own.
const SHORT_PIECE_CHARS = 16 * 1024;

interface SentBlobs {
  pieces: Map<string, Blob>;
  /** By each group's key (`groupKey`). */
  groups: Map<string, { pieces: readonly string[]; blob: Blob }>;
}

let lastSent: SentBlobs = { pieces: new Map(), groups: new Map() };

// What a group is found by: its last piece longer than a separator (many
// groups end on the same comma), else its last.
function groupKey(pieces: readonly string[]): string {
  for (let i = pieces.length - 1; i >= 0; i--) if (pieces[i].length >= GROUP_END) return pieces[i];
  return pieces[pieces.length - 1];
}

// The parts of the body that hold a text in pieces, and their size in bytes.
function textParts(text: readonly string[], sent: SentBlobs): { parts: Blob[]; size: number } {
  const pieceBlob = (piece: string): Blob | string => {
    if (piece.length < SHORT_PIECE_CHARS) return piece;
    const blob = sent.pieces.get(piece) ?? lastSent.pieces.get(piece) ?? new Blob([piece]);
    sent.pieces.set(piece, blob);
    return blob;
  };
  const parts: Blob[] = [];
  let size = 0;
  for (let from = 0; from < text.length; ) {
    let to = from + 1;
    while (to < text.length && to - from < GROUP_MOST && text[to - 1].length % GROUP_END !== 0) to++;
    const pieces = text.slice(from, to);
    const key = groupKey(pieces);
    const known = sent.groups.get(key) ?? lastSent.groups.get(key);
    const same = known !== undefined && known.pieces.length === pieces.length && known.pieces.every((piece, i) => piece === pieces[i]);
    // Mapped for a group sent again too, so its long pieces' Blobs stay known to the next call.
    const held = pieces.map(pieceBlob);
    // A group of one long piece is that piece's own Blob.
    const group = same ? known : { pieces, blob: held.length === 1 && held[0] instanceof Blob ? held[0] : new Blob(held) };
    sent.groups.set(key, group);
    parts.push(group.blob);
    size += group.blob.size;
    from = to;
  }
  return { parts, size };
}

/**
 * A call's body with its texts: the arguments' JSON, then each text as it is,
 * their keys and lengths in bytes in the header (KEY=BYTES, comma-separated).
 */
function framedRequest(json: string, texts: CallTexts): { body: Blob; header: string } {
  const keys = Object.keys(texts);
  const sent: SentBlobs = { pieces: new Map(), groups: new Map() };
  const known = new Map<CallText, { parts: Blob[]; size: number }>();
  const framed = keys.map((key) => {
    const text = texts[key];
    let found = known.get(text);
    if (!found) {
      if (typeof text === 'string') {
        const blob = new Blob([text]);
        found = { parts: [blob], size: blob.size };
      } else {
        found = textParts(text, sent);
      }
      known.set(text, found);
    }
    return found;
  });
  if (sent.groups.size > 0) lastSent = sent;
  return {
    body: new Blob([json, ...framed.flatMap((text) => text.parts)], { type: 'application/json' }),
    header: keys.map((key, i) => `${encodeURIComponent(key)}=${framed[i].size}`).join(','),
  };
}

function httpBridge(host: BridgeHost, token: string): Bridge {
  const listeners = new ListenerTable();
  let source: EventSourceLike | undefined;
  const forwarders = new Map<string, (event: MessageEvent<string>) => void>();

  function eventSource(): EventSourceLike {
    if (!source) {
      if (!host.EventSource) throw new Error('EventSource is not available in this page');
      source = new host.EventSource('/events?token=' + encodeURIComponent(token));
    }
    return source;
  }

  return {
    kind: 'http',
    async invoke<T>(name: string, args?: Record<string, unknown>, texts?: CallTexts): Promise<T> {
      if (!host.fetch) throw new Error('fetch is not available in this page');
      const json = JSON.stringify(args ?? {});
      const headers: Record<string, string> = { 'Content-Type': 'application/json', 'X-Kiv-Token': token };
      let sent: string | Blob;
      if (hasTexts(texts)) {
        const framed = framedRequest(json, texts);
        sent = framed.body;
        headers['X-Kiv-Texts'] = framed.header;
      } else {
        sent = requestBody(json);
      }
      const response = await host.fetch('/invoke/' + encodeURIComponent(name), { method: 'POST', headers, body: sent });
      if (response.status !== 200) {
        throw new Error(`Bridge refused "${name}": HTTP ${response.status}`);
      }
      let body: unknown;
      try {
        body = await response.json();
      } catch {
        throw new Error(`Bridge answered "${name}" with a body that is not JSON`);
      }
      if (!isBridgeAnswer(body)) throw new Error(`Bridge answered "${name}" in an unknown shape`);
      if (!body.ok) throw new Error(body.error);
      return body.value as T;
    },
    listen<T>(event: string, onEvent: EventHandler<T>): Unsubscribe {
      const es = eventSource();
      const { unsubscribe, first } = listeners.add(event, onEvent as EventHandler);
      // One forwarder per event name on the shared stream; it stays attached
      // only while that name has listeners.
      if (first) {
        const forward = (e: MessageEvent<string>) => {
          let payload: unknown;
          try {
            payload = JSON.parse(e.data);
          } catch {
            console.error(`[bridge] event "${event}" carried data that is not JSON:`, e.data);
            return;
          }
          listeners.dispatch(event, payload);
        };
        forwarders.set(event, forward);
        es.addEventListener(event, forward);
      }
      return () => {
        unsubscribe();
        const forward = forwarders.get(event);
        if (forward && !listeners.has(event)) {
          es.removeEventListener(event, forward);
          forwarders.delete(event);
        }
      };
    },
  };
}

function unavailableBridge(): Bridge {
  return {
    kind: 'none',
    invoke: () => Promise.reject(new Error(UNAVAILABLE_MESSAGE)),
    // Nothing will ever arrive, but a page should still run without a
    // native side, so listening is allowed and simply silent.
    listen: () => () => {},
  };
}

// The shell hands the page its start-up facts in the query of its first URL
// (the bridge's token, the file server's key); each is kept for the tab so
// that a reload after a client-side route change (which drops the query)
// still has it.
function startupFact(host: BridgeHost, name: string, storageKey: string): string | null {
  const fromUrl = new URLSearchParams(host.location.search).get(name);
  try {
    if (fromUrl) {
      host.sessionStorage?.setItem(storageKey, fromUrl);
      return fromUrl;
    }
    return host.sessionStorage?.getItem(storageKey) ?? null;
  } catch {
    // Storage can be refused (privacy settings, opaque origins).
    return fromUrl;
  }
}

function bridgeToken(host: BridgeHost): string | null {
  return startupFact(host, 'token', TOKEN_STORAGE_KEY);
}

/** This run's key for the local file server's URLs, as the window or the bridge handed it; null without one. */
export function readFileServerKey(host: BridgeHost | undefined): string | null {
  return host ? startupFact(host, FILE_KEY_QUERY_NAME, FILE_KEY_STORAGE_KEY) : null;
}

export function createBridge(host: BridgeHost | undefined): Bridge {
  if (!host) return unavailableBridge();
  const handler = host.webkit?.messageHandlers?.kiv;
  if (handler) return webkitBridge(host, handler);
  const token = bridgeToken(host);
  if (token) return httpBridge(host, token);
  return unavailableBridge();
}

let pageBridge: Bridge | undefined;
let pageFileKey: string | null | undefined;

function pageHost(): BridgeHost | undefined {
  return typeof window === 'undefined' ? undefined : (window as unknown as BridgeHost);
}

function current(): Bridge {
  pageBridge ??= createBridge(pageHost());
  return pageBridge;
}

/** The file server's key of this run, for `key` in its URLs; null outside the shell. */
export function fileServerKey(): string | null {
  if (pageFileKey === undefined) pageFileKey = readFileServerKey(pageHost());
  return pageFileKey;
}

// Chosen as soon as the page loads: the native side may dispatch events
// before any call is made, and the start-up facts must be read from the
// first URL.
if (typeof window !== 'undefined') {
  current();
  fileServerKey();
}

export function invoke<T>(name: string, args?: Record<string, unknown>, texts?: CallTexts): Promise<T> {
  return current().invoke<T>(name, args, texts);
}

export function listen<T>(event: string, handler: (payload: T) => void): () => void {
  return current().listen<T>(event, handler);
}

// Which transport the page runs on: "webkit" only inside the Kivaro window,
// which is how the page tells the desktop app from a browser.
export function transportKind(): Bridge['kind'] {
  return current().kind;
}
