// The page's own log: what console lines become, how they are labelled,
// exported and kept to the last 500, and how secrets are kept out of them.

export type LogLevel = 'log' | 'info' | 'warn' | 'error' | 'debug';

export interface LogEntry {
  level: string;
  message: string;
  timestamp: Date;
}

export const LOG_LIMIT = 500;
export const CAPTURED_LEVELS: readonly LogLevel[] = ['log', 'info', 'warn', 'error', 'debug'];
export const PAGE_SOURCE = 'FE';
export const NATIVE_SOURCE = 'NATIVE';

// Tags that only native texts carry; a page line that quotes one (an error
// text returned by a command, say) counts as native too.
const NATIVE_MARKERS = ['[kiv:usage] update_transcript_usage_ledger', '[kiv:audio]', '[kiv:be]'];

export function sourceLabel(message: string): string {
  return NATIVE_MARKERS.some((marker) => message.includes(marker)) ? NATIVE_SOURCE : PAGE_SOURCE;
}

function argumentText(value: unknown): string {
  if (value === null || value === undefined) return '';
  if (typeof value === 'string') return value;
  try {
    return String(value);
  } catch {
    // An object without a prototype has no text form of its own.
    return Object.prototype.toString.call(value);
  }
}

/** The console call's arguments as one line: each as text, joined with one blank. */
export function messageText(args: readonly unknown[]): string {
  return args.map(argumentText).join(' ');
}

export const REDACTED = '[redacted]';
const SECRET_WORDS = new Set(['token', 'key', 'apikey', 'secret', 'password', 'authorization']);

/** Whether a key names a token or key: one of its words (camelCase, snake_case or kebab-case) is such a word. */
export function isSecretKeyName(name: string): boolean {
  return name
    .replace(/([a-z0-9])([A-Z])/g, '$1 $2')
    .toLowerCase()
    .split(/[^a-z0-9]+/)
    .some((word) => SECRET_WORDS.has(word));
}

// key = value, key: value, "key": "value", 'key': 'value'; the value may be
// double-quoted, single-quoted or bare up to a delimiter.
const KEY_VALUE = /(["']?)([A-Za-z_][\w.-]*)\1(\s*[:=]\s*)(?:"((?:[^"\\]|\\.)*)"|'([^'\\]*)'|(\[redacted\]|[^\s,;&"'}\])]+))/g;
const CREDENTIAL_SCHEME = /\b(Bearer|Basic)\s+[A-Za-z0-9._~+/=-]+/g;
// Shapes of the inference service's and the model hub's tokens, caught even
// where no key names them (inside escaped JSON, in prose).
const KNOWN_TOKEN_SHAPES = /\b(?:r8|hf)_[A-Za-z0-9]{10,}/g;
// Bare values that are no secret: flags, counts and, after an
// "Authorization:", the scheme word whose credential is redacted separately.
const HARMLESS_VALUE = /^(?:true|false|null|undefined|Bearer|Basic|-?\d+(?:\.\d+)?(?:e[+-]?\d+)?)$/i;

/** The text with the values of token- and key-named keys, and credential-shaped words, replaced by "[redacted]". */
export function redactSecrets(text: string): string {
  return text
    .replace(CREDENTIAL_SCHEME, `$1 ${REDACTED}`)
    .replace(KEY_VALUE, (whole, quote: string, key: string, separator: string, doubled?: string, single?: string, bare?: string) => {
      if (!isSecretKeyName(key)) return whole;
      const value = doubled ?? single ?? bare ?? '';
      if (value === '' || value === REDACTED || (bare !== undefined && HARMLESS_VALUE.test(bare))) return whole;
      const valueQuote = doubled !== undefined ? '"' : single !== undefined ? "'" : '';
      return `${quote}${key}${quote}${separator}${valueQuote}${REDACTED}${valueQuote}`;
    })
    .replace(KNOWN_TOKEN_SHAPES, REDACTED);
}

/** The list after appending: the last 499 entries and the new one. */
export function appendEntry(entries: readonly LogEntry[], entry: LogEntry, limit = LOG_LIMIT): LogEntry[] {
  return [...entries.slice(Math.max(0, entries.length - (limit - 1))), entry];
}

const pad = (value: number, width = 2) => String(value).padStart(width, '0');

/** Local time as HH:MM:SS.mmm. */
export function clockTime(date: Date): string {
  return `${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}.${pad(date.getMilliseconds(), 3)}`;
}

export function exportLine(entry: LogEntry): string {
  return `[${clockTime(entry.timestamp)}] [${sourceLabel(entry.message)}] [${entry.level}] ${entry.message}`;
}

/** The last n entries, oldest first, one line each. */
export function exportLastN(entries: readonly LogEntry[], n: number): string {
  const count = Math.max(0, Math.floor(n));
  if (count === 0) return '';
  return entries.slice(-count).map(exportLine).join('\n');
}

/** An in-memory log with subscribers, for one page load. */
export interface LogStore {
  entries(): readonly LogEntry[];
  add(entry: LogEntry): void;
  clear(): void;
  subscribe(listener: () => void): () => void;
}

export function createLogStore(limit = LOG_LIMIT): LogStore {
  let entries: readonly LogEntry[] = [];
  const listeners = new Set<() => void>();
  let notifyQueued = false;

  // Lines are written from anywhere, also while React renders another
  // component; subscribers hear of them in a microtask, never synchronously,
  // so a logging render never sets state in the middle of itself.
  function changed() {
    if (notifyQueued) return;
    notifyQueued = true;
    void Promise.resolve().then(() => {
      notifyQueued = false;
      for (const listener of [...listeners]) listener();
    });
  }

  return {
    entries: () => entries,
    add(entry) {
      entries = appendEntry(entries, { ...entry, message: redactSecrets(entry.message) }, limit);
      changed();
    },
    clear() {
      entries = [];
      changed();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

type ConsoleMethods = Pick<Console, LogLevel>;

/**
 * Routes the console's five methods through the store; every line still
 * reaches the original method unchanged. Returns the function that puts the
 * originals back.
 */
export function captureConsole(target: ConsoleMethods, store: LogStore, now: () => Date = () => new Date()): () => void {
  const kept = CAPTURED_LEVELS.map((level) => [level, target[level]] as const);
  for (const [level, original] of kept) {
    target[level] = (...args: unknown[]) => {
      try {
        store.add({ level, message: messageText(args), timestamp: now() });
      } catch {
        // The log must never break the line it records.
      }
      original.apply(target, args);
    };
  }
  return () => {
    for (const [level, original] of kept) target[level] = original;
  };
}
