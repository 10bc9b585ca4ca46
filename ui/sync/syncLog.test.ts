import { afterEach, describe, expect, it, vi } from 'vitest';
import { describeSyncError, formatSyncLogValue, summarizeManifest, summarizePushReply, syncLog, syncWarn } from './syncLog';
import { SyncStepError } from './syncStepError';

afterEach(() => vi.restoreAllMocks());

const circular: Record<string, unknown> = {};
circular.self = circular;

describe('formatSyncLogValue', () => {
  it.each<[string, unknown, string]>([
    ['undefined', undefined, 'undefined'],
    ['null', null, 'null'],
    ['a text, whole', 'x'.repeat(20000), 'x'.repeat(20000)],
    ['a number', 12.5, '12.5'],
    ['a boolean', false, 'false'],
    ['an object', { a: [1, 'b'] }, '{"a":[1,"b"]}'],
    ['a circular object', circular, '[value not JSON-serializable]'],
    ['a function', () => 1, '[value not JSON-serializable]'],
  ])('%s', (_case, value, text) => {
    expect(formatSyncLogValue(value)).toBe(text);
  });

  it('cuts JSON of 20000 characters to its first 16000', () => {
    const value = ['y'.repeat(19996)];
    const json = JSON.stringify(value);
    expect(json).toHaveLength(20000);
    expect(formatSyncLogValue(value)).toBe(`${json.slice(0, 16000)}… (truncated from 20000 chars)`);
  });

  it('gives an error its name, message and the first 8 lines of its stack', () => {
    const error = new TypeError('bad');
    error.stack = ['TypeError: bad', ...Array.from({ length: 12 }, (_, i) => `    at f${i}`)].join('\n');
    const text = formatSyncLogValue(error).split('\n');
    expect(text[0]).toBe('TypeError: bad');
    expect(text.slice(1)).toEqual(error.stack.split('\n').slice(0, 8));
  });
});

describe('syncLog and syncWarn', () => {
  it('tag the message and join the values with " | "', () => {
    const info = vi.spyOn(console, 'info').mockImplementation(() => {});
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    syncLog('plain');
    syncLog('with values', 'a', { b: 1 }, null);
    syncWarn('careful', 3);
    expect(info.mock.calls).toEqual([['[kiv:sync] plain'], ['[kiv:sync] with values | a | {"b":1} | null']]);
    expect(warn.mock.calls).toEqual([['[kiv:sync] careful | 3']]);
  });
});

describe('describeSyncError', () => {
  const plain = new Error('boom');
  plain.stack = 'Error: boom\n    at a';
  it.each<[string, unknown, unknown]>([
    ['a text', 'not_connected', { kind: 'string', message: 'not_connected' }],
    ['an error', plain, { kind: 'Error', name: 'Error', message: 'boom', stack: 'Error: boom\n    at a' }],
    [
      'a step error',
      new SyncStepError('manifest', 'not_connected'),
      { kind: 'SyncStepError', step: 'manifest', message: 'manifest — not_connected', inner: { kind: 'string', message: 'not_connected' } },
    ],
    ['an object with error', { message: null, error: 'E1', msg: 'm' }, { kind: 'object', message: 'E1', keys: ['message', 'error', 'msg'], raw: '{"message":null,"error":"E1","msg":"m"}' }],
    ['an object whose first message is no text', { message: 7 }, { kind: 'object', message: undefined, keys: ['message'], raw: '{"message":7}' }],
    ['a circular object', circular, { kind: 'object', message: undefined, keys: ['self'], raw: '[object not JSON-serializable]' }],
    ['a number', 42, { kind: 'other', value: '42' }],
    ['undefined', undefined, { kind: 'other', value: 'undefined' }],
  ])('%s', (_case, failure, description) => {
    expect(describeSyncError(failure)).toEqual(description);
  });
});

describe('summarizeManifest', () => {
  it.each<[string, unknown, unknown]>([
    ['not an object', null, { keyCount: 0, sampleKeys: [], truncatedKeyCount: 0 }],
    ['without recipes', { a: 1, recipes: 'x' }, { keyCount: 2, sampleKeys: ['a', 'recipes'], truncatedKeyCount: 0 }],
    [
      'with recipes',
      { recipes: [{ templateId: 'a' }, { templateId: ' \t' }, { templateId: 3 }, null, { templateId: 'b' }] },
      { keyCount: 1, sampleKeys: ['recipes'], truncatedKeyCount: 0, recipes: { count: 5, withTemplateId: 2 } },
    ],
  ])('%s', (_case, reply, summary) => {
    expect(summarizeManifest(reply)).toEqual(summary);
  });

  it('samples the first 20 of 25 keys', () => {
    const reply = Object.fromEntries(Array.from({ length: 25 }, (_, i) => [`k${i}`, i]));
    const summary = summarizeManifest(reply);
    expect(summary.keyCount).toBe(25);
    expect(summary.sampleKeys).toEqual(Object.keys(reply).slice(0, 20));
    expect(summary.truncatedKeyCount).toBe(5);
  });
});

describe('summarizePushReply', () => {
  it.each<[string, unknown, unknown]>([
    ['not an object', 'x', { skipped: false, errorCount: 0 }],
    ['skipped', { skipped: 1, reason: 'push_endpoint_not_found' }, { skipped: true, reason: 'push_endpoint_not_found', errorCount: 0 }],
    [
      'accepted with numbers only, errors counted',
      { accepted: { transcripts: 3, usageEvents: '2', projects: 0 }, errors: [{}, {}], reason: 5 },
      { skipped: false, accepted: { transcripts: 3, projects: 0 }, errorCount: 2 },
    ],
    ['accepted as a list', { accepted: [1] }, { skipped: false, errorCount: 0 }],
  ])('%s', (_case, reply, summary) => {
    expect(summarizePushReply(reply)).toEqual(summary);
  });
});
