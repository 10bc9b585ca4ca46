import { describe, expect, it, vi } from 'vitest';
import {
  appendEntry,
  captureConsole,
  clockTime,
  createLogStore,
  exportLastN,
  isSecretKeyName,
  type LogEntry,
  messageText,
  NATIVE_SOURCE,
  PAGE_SOURCE,
  redactSecrets,
  sourceLabel,
} from './logCapture';

const at = (h: number, m: number, s: number, ms: number) => new Date(2026, 0, 2, h, m, s, ms);
const entry = (message: string, level = 'log', timestamp = at(9, 5, 7, 42)): LogEntry => ({ level, message, timestamp });

describe('the 500-line bound', () => {
  it('after 501 lines holds lines 2 to 501', () => {
    let entries: LogEntry[] = [];
    for (let i = 1; i <= 501; i++) entries = appendEntry(entries, entry(`line ${i}`));
    expect(entries).toHaveLength(500);
    expect(entries[0].message).toBe('line 2');
    expect(entries[499].message).toBe('line 501');
  });

  it('keeps lines under the bound untouched', () => {
    const entries = [entry('a'), entry('b')];
    expect(appendEntry(entries, entry('c')).map((e) => e.message)).toEqual(['a', 'b', 'c']);
    expect(entries).toHaveLength(2);
  });
});

describe('source labels', () => {
  it.each([
    ['[kiv:audio] local file server listening on port 17620', NATIVE_SOURCE],
    ['Recipe execution failed: ffmpeg split failed [kiv:audio] exit 1', NATIVE_SOURCE],
    ['[kiv:be] job finished', NATIVE_SOURCE],
    ['[kiv:usage] update_transcript_usage_ledger transcript_id=t1', NATIVE_SOURCE],
    // The stage name between the tag and the command breaks the pattern.
    ['[kiv:usage] asr update_transcript_usage_ledger transcript_id=t1', PAGE_SOURCE],
    ['[kiv:fe] orbet_get_sync_diagnostics', PAGE_SOURCE],
    ['[App] native answer: []', PAGE_SOURCE],
    ['[KIV:AUDIO] upper case is not the tag', PAGE_SOURCE],
  ])('%j is %s', (message, label) => {
    expect(sourceLabel(message)).toBe(label);
  });
});

describe('message text', () => {
  it.each<[unknown[], string]>([
    [[undefined, 'x'], ' x'],
    [[null, null], ' '],
    [['a', 1, true], 'a 1 true'],
    [[{ a: 1 }], '[object Object]'],
    [[[1, 2]], '1,2'],
    [[new Error('boom')], 'Error: boom'],
    [[Object.create(null)], '[object Object]'],
    [[], ''],
  ])('%j → %j', (args, text) => {
    expect(messageText(args)).toBe(text);
  });
});

describe('redaction', () => {
  it.each([
    ['{"replicateToken":"r8-abc","email":"a@b.c"}', '{"replicateToken":"[redacted]","email":"a@b.c"}'],
    ['{"hfToken": "secret-value", "debugConsole": true}', '{"hfToken": "[redacted]", "debugConsole": true}'],
    ['orbet key=abc123 saved', 'orbet key=[redacted] saved'],
    ['apiKey: sk-live-1', 'apiKey: [redacted]'],
    ["{ orbetApiKey: 'k-42' }", "{ orbetApiKey: '[redacted]' }"],
    ['GET /events?token=f00d&x=1', 'GET /events?token=[redacted]&x=1'],
    ['X-Kiv-Token: f00d', 'X-Kiv-Token: [redacted]'],
    ['Authorization: Bearer abc.def', 'Authorization: Bearer [redacted]'],
    ['failed with token r8_0123456789abcdefXYZ inside', 'failed with token [redacted] inside'],
    ['{\\"hfToken\\":\\"hf_0123456789abcdef\\"}', '{\\"hfToken\\":\\"[redacted]\\"}'],
  ])('%j → %j', (text, redacted) => {
    expect(redactSecrets(text)).toBe(redacted);
  });

  it.each([
    '{"apiKeyLength": 24, "connected": true, "baseUrl": "https://orbet.example"}',
    'totalInputTokens=1200 totalOutputTokens=300',
    '{"replicateToken": null, "hfToken": ""}',
    '[kiv:audio] local file server listening on port 17620',
    'keyboard=us monkey: 3 hotkey=F5',
    'Command orbet_store_api_key is not available yet',
    'redacting twice: token=[redacted]',
  ])('leaves %j alone', (text) => {
    expect(redactSecrets(text)).toBe(text);
  });

  it.each([
    ['replicateToken', true],
    ['hfToken', true],
    ['orbetApiKey', true],
    ['apikey', true],
    ['access_token', true],
    ['X-Kiv-Token', true],
    ['Authorization', true],
    ['totalInputTokens', false],
    ['keyboard', false],
    ['monkey', false],
    ['transcriptId', false],
  ])('%s names a secret: %s', (name, secret) => {
    expect(isSecretKeyName(name)).toBe(secret);
  });
});

describe('export', () => {
  const entries = [entry('first', 'info', at(9, 5, 7, 42)), entry('[kiv:audio] second', 'warn', at(23, 59, 59, 999))];

  it('writes the last n entries oldest first, one line each', () => {
    expect(exportLastN(entries, 2)).toBe('[09:05:07.042] [FE] [info] first\n[23:59:59.999] [NATIVE] [warn] [kiv:audio] second');
    expect(exportLastN(entries, 1)).toBe('[23:59:59.999] [NATIVE] [warn] [kiv:audio] second');
  });

  it.each([
    [500, 2],
    [0, 0],
    [-3, 0],
  ])('n = %i exports %i lines', (n, lines) => {
    const text = exportLastN(entries, n);
    expect(text === '' ? 0 : text.split('\n').length).toBe(lines);
  });

  it('exports empty text for an empty log', () => {
    expect(exportLastN([], 500)).toBe('');
  });

  it('writes local time as HH:MM:SS.mmm', () => {
    expect(clockTime(at(0, 0, 0, 0))).toBe('00:00:00.000');
    expect(clockTime(at(7, 8, 9, 5))).toBe('07:08:09.005');
  });
});

describe('the log store', () => {
  it('redacts what it keeps and tells subscribers after the line, not during it', async () => {
    const store = createLogStore();
    const heard = vi.fn(() => store.entries().length);
    store.subscribe(heard);
    store.add(entry('hfToken=hf_secretsecret99'));
    store.add(entry('second'));
    expect(store.entries().map((e) => e.message)).toEqual(['hfToken=[redacted]', 'second']);
    expect(heard).not.toHaveBeenCalled();
    await Promise.resolve();
    expect(heard).toHaveBeenCalledTimes(1);
    expect(heard).toHaveReturnedWith(2);
  });

  it('clears and keeps its bound', () => {
    const store = createLogStore(3);
    for (const m of ['a', 'b', 'c', 'd']) store.add(entry(m));
    expect(store.entries().map((e) => e.message)).toEqual(['b', 'c', 'd']);
    store.clear();
    expect(store.entries()).toEqual([]);
  });
});

describe('console capture', () => {
  function fakeConsole() {
    return { log: vi.fn(), info: vi.fn(), warn: vi.fn(), error: vi.fn(), debug: vi.fn() };
  }

  it('records each of the five methods with its level and still calls the original with the same arguments', () => {
    const target = fakeConsole();
    const originals = { ...target };
    const store = createLogStore();
    const restore = captureConsole(target, store, () => at(1, 2, 3, 4));
    const error = new Error('x');
    target.log(undefined, 'x');
    target.info('i');
    target.warn('w', 2);
    target.error('e', error);
    target.debug('d');
    expect(store.entries().map(({ level, message }) => [level, message])).toEqual([
      ['log', ' x'],
      ['info', 'i'],
      ['warn', 'w 2'],
      ['error', 'e Error: x'],
      ['debug', 'd'],
    ]);
    expect(originals.log).toHaveBeenCalledWith(undefined, 'x');
    expect(originals.error).toHaveBeenCalledWith('e', error);
    expect(store.entries()[0].timestamp).toEqual(at(1, 2, 3, 4));

    restore();
    expect(target).toEqual(originals);
    target.log('after');
    expect(store.entries()).toHaveLength(5);
  });

  it('still calls the original when recording fails', () => {
    const target = fakeConsole();
    const original = target.log;
    const store = { ...createLogStore(), add: () => {
      throw new Error('full');
    } };
    captureConsole(target, store);
    target.log('kept');
    expect(original).toHaveBeenCalledWith('kept');
  });
});
