import { afterEach, describe, expect, it, vi } from 'vitest';
import { generateExecutionId, randomBase36, randomUuid } from './ids';

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

/** getRandomValues that fills each request with the next of these bytes, repeating the last. */
function bytesInTurn(...bytes: number[]) {
  return <T extends ArrayBufferView | null>(array: T): T => {
    const view = array as unknown as Uint8Array;
    view.fill(bytes.length > 1 ? bytes.shift()! : bytes[0]);
    return array;
  };
}

describe('randomUuid', () => {
  it('uses crypto.randomUUID where the page has it', () => {
    vi.stubGlobal('crypto', { randomUUID: () => '6f1c2a7e-0000-4000-8000-000000000001', getRandomValues: bytesInTurn(0) });
    expect(randomUuid()).toBe('6f1c2a7e-0000-4000-8000-000000000001');
  });

  it.each<[string, unknown, RegExp]>([
    ['getRandomValues when randomUUID is missing', { getRandomValues: bytesInTurn(0xff) }, /^ffffffff-ffff-4fff-bfff-ffffffffffff$/],
    ['getRandomValues with zero bytes', { getRandomValues: bytesInTurn(0) }, /^00000000-0000-4000-8000-000000000000$/],
    ['Math.random without any crypto', undefined, UUID_V4],
  ])('falls back to %s', (_label, crypto, shape) => {
    vi.stubGlobal('crypto', crypto);
    const ids = new Set(Array.from({ length: 20 }, () => randomUuid()));
    for (const id of ids) expect(id).toMatch(shape);
    expect(ids.size).toBe(crypto === undefined ? 20 : 1);
  });
});

describe('execution ids', () => {
  it('are "exec_", the epoch milliseconds, "_" and nine characters of 0-9 and a-z', () => {
    vi.useFakeTimers({ now: 1_772_442_000_123 });
    vi.stubGlobal('crypto', { getRandomValues: bytesInTurn(35) });
    expect(generateExecutionId()).toBe('exec_1772442000123_zzzzzzzzz');
  });

  it('skip the bytes that would favour some characters', () => {
    vi.stubGlobal('crypto', { getRandomValues: bytesInTurn(252, 255, 36 + 10) });
    expect(randomBase36(9)).toBe('aaaaaaaaa');
  });

  it.each([['with getRandomValues', true], ['without any crypto', false]])('stay within the alphabet %s', (_label, withCrypto) => {
    const real = globalThis.crypto;
    vi.stubGlobal('crypto', withCrypto ? { getRandomValues: (bytes: Uint8Array) => real.getRandomValues(bytes) } : undefined);
    for (let i = 0; i < 50; i += 1) expect(generateExecutionId()).toMatch(/^exec_\d+_[0-9a-z]{9}$/);
  });
});
