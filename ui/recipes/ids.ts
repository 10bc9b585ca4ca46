// Identifiers made on the page. `crypto.randomUUID` exists only in a secure
// context, which the window's custom-scheme page may not be, so each maker
// falls back to `crypto.getRandomValues` and, without any crypto, to Math.random.

const BASE36 = '0123456789abcdefghijklmnopqrstuvwxyz';

type PageCrypto = Partial<Pick<Crypto, 'randomUUID' | 'getRandomValues'>>;

const pageCrypto = (): PageCrypto | undefined => (globalThis as { crypto?: PageCrypto }).crypto;

function randomBytes(count: number): Uint8Array {
  const bytes = new Uint8Array(count);
  const crypto = pageCrypto();
  if (typeof crypto?.getRandomValues === 'function') return crypto.getRandomValues(bytes);
  for (let i = 0; i < count; i += 1) bytes[i] = Math.floor(Math.random() * 256);
  return bytes;
}

/** A random UUID version 4 as text. */
export function randomUuid(): string {
  const crypto = pageCrypto();
  if (typeof crypto?.randomUUID === 'function') return crypto.randomUUID();
  const bytes = randomBytes(16);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/** `count` random characters of 0-9 and a-z. */
export function randomBase36(count: number): string {
  // 252 is the largest multiple of 36 below 256: rejecting bytes above it keeps every character equally likely.
  let text = '';
  while (text.length < count) {
    for (const byte of randomBytes(count)) {
      if (byte < 252 && text.length < count) text += BASE36[byte % 36];
    }
  }
  return text;
}

/** "exec_", the milliseconds since the Unix epoch, "_" and 9 random characters of 0-9 and a-z. */
export function generateExecutionId(): string {
  return `exec_${Date.now()}_${randomBase36(9)}`;
}
