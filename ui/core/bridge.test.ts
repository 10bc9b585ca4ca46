import { describe, expect, it, vi } from 'vitest';
import {
  type BridgeHost,
  createBridge,
  FILE_KEY_STORAGE_KEY,
  readFileServerKey,
  TOKEN_STORAGE_KEY,
  UNAVAILABLE_MESSAGE,
  type CallText,
} from './bridge';

function memoryStorage(initial: Record<string, string> = {}) {
  const items = new Map(Object.entries(initial));
  return {
    getItem: (key: string) => items.get(key) ?? null,
    setItem: (key: string, value: string) => void items.set(key, value),
    items,
  };
}

class FakeEventSource {
  static opened: FakeEventSource[] = [];
  readonly listeners = new Map<string, Set<(e: MessageEvent<string>) => void>>();
  constructor(readonly url: string) {
    FakeEventSource.opened.push(this);
  }
  addEventListener(type: string, listener: (e: MessageEvent<string>) => void) {
    if (!this.listeners.has(type)) this.listeners.set(type, new Set());
    this.listeners.get(type)!.add(listener);
  }
  removeEventListener(type: string, listener: (e: MessageEvent<string>) => void) {
    this.listeners.get(type)?.delete(listener);
  }
  // What the browser does with an SSE frame `event: type` / `data: data`.
  emit(type: string, data: string) {
    for (const listener of [...(this.listeners.get(type) ?? [])]) {
      listener({ data } as MessageEvent<string>);
    }
  }
}

function webkitHost(postMessage: (message: unknown) => Promise<unknown>): BridgeHost {
  return {
    webkit: { messageHandlers: { kiv: { postMessage } } },
    location: { search: '' },
  };
}

function httpHost(answer: () => Response | Promise<Response>, search = '?token=t0k') {
  FakeEventSource.opened = [];
  const fetch = vi.fn(async (_url: string, _init: RequestInit) => answer());
  const host: BridgeHost = {
    location: { search },
    sessionStorage: memoryStorage(),
    fetch,
    EventSource: FakeEventSource,
  };
  return { host, fetch };
}

const json = (body: unknown, status = 200) =>
  new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });

describe('transport selection', () => {
  const handler = { postMessage: async () => null };

  it.each<[string, BridgeHost | undefined, string]>([
    ['no window at all', undefined, 'none'],
    ['a window with no handler and no token', { location: { search: '' } }, 'none'],
    ['a webkit object without the kiv handler', { webkit: { messageHandlers: {} }, location: { search: '' } }, 'none'],
    ['the kiv message handler', { webkit: { messageHandlers: { kiv: handler } }, location: { search: '' } }, 'webkit'],
    [
      'the kiv message handler even when a token is in the URL',
      { webkit: { messageHandlers: { kiv: handler } }, location: { search: '?token=abc' } },
      'webkit',
    ],
    ['a token in the URL', { location: { search: '?x=1&token=abc' }, sessionStorage: memoryStorage() }, 'http'],
    [
      'a token kept from an earlier load of this tab',
      { location: { search: '' }, sessionStorage: memoryStorage({ [TOKEN_STORAGE_KEY]: 'abc' }) },
      'http',
    ],
  ])('%s → %s', (_label, host, kind) => {
    expect(createBridge(host).kind).toBe(kind);
  });

  it('without a transport, invoke rejects with a plain Error and listen is harmless', async () => {
    const bridge = createBridge({ location: { search: '' } });
    await expect(bridge.invoke('anything')).rejects.toThrow(new Error(UNAVAILABLE_MESSAGE));
    expect(() => bridge.listen('anything', () => {})()).not.toThrow();
  });

  it.each([
    ['the URL token is kept and sent', '?token=fresh', {}, 'fresh'],
    ['the URL token replaces a stale kept one', '?token=fresh', { [TOKEN_STORAGE_KEY]: 'stale' }, 'fresh'],
    ['the kept token is used after the query is gone', '', { [TOKEN_STORAGE_KEY]: 'kept' }, 'kept'],
  ])('%s', async (_label, search, stored, expected) => {
    const storage = memoryStorage(stored);
    const fetch = vi.fn(async (_url: string, _init: RequestInit) => json({ ok: true, value: 1 }));
    const bridge = createBridge({ location: { search }, sessionStorage: storage, fetch });
    await bridge.invoke('ping');
    expect(storage.items.get(TOKEN_STORAGE_KEY)).toBe(expected);
    expect(fetch.mock.calls[0][1].headers).toMatchObject({ 'X-Kiv-Token': expected });
  });

  it('still works from the URL token when storage is refused', async () => {
    const refusing = {
      getItem: () => {
        throw new DOMException('denied', 'SecurityError');
      },
      setItem: () => {
        throw new DOMException('denied', 'SecurityError');
      },
    };
    const bridge = createBridge({ location: { search: '?token=abc' }, sessionStorage: refusing });
    expect(bridge.kind).toBe('http');
  });
});

describe('the file server key', () => {
  const refusing = {
    getItem: () => {
      throw new DOMException('denied', 'SecurityError');
    },
    setItem: () => {
      throw new DOMException('denied', 'SecurityError');
    },
  };

  it.each<[string, BridgeHost | undefined, string | null]>([
    ['no window at all', undefined, null],
    ['no key in the URL', { location: { search: '?token=t' }, sessionStorage: memoryStorage() }, null],
    ['the window hands it alone', { location: { search: '?fileKey=abc' }, sessionStorage: memoryStorage() }, 'abc'],
    ['the bridge hands it with its token', { location: { search: '?token=t&fileKey=abc' } }, 'abc'],
    [
      'the URL key replaces a kept one',
      { location: { search: '?fileKey=fresh' }, sessionStorage: memoryStorage({ [FILE_KEY_STORAGE_KEY]: 'stale' }) },
      'fresh',
    ],
    [
      'a key kept from an earlier load of this tab',
      { location: { search: '' }, sessionStorage: memoryStorage({ [FILE_KEY_STORAGE_KEY]: 'kept' }) },
      'kept',
    ],
    ['the URL key when storage is refused', { location: { search: '?fileKey=abc' }, sessionStorage: refusing }, 'abc'],
  ])('%s', (_label, host, expected) => {
    expect(readFileServerKey(host)).toBe(expected);
  });

  it('is kept for the tab apart from the token', () => {
    const storage = memoryStorage();
    readFileServerKey({ location: { search: '?token=t&fileKey=k' }, sessionStorage: storage });
    expect(storage.items.get(FILE_KEY_STORAGE_KEY)).toBe('k');
    expect(storage.items.has(TOKEN_STORAGE_KEY)).toBe(false);
  });
});

describe('webkit transport', () => {
  it.each([
    ['without arguments', undefined, {}],
    ['with arguments', { path: '/tmp/a.kiv', force: true }, { path: '/tmp/a.kiv', force: true }],
  ])('posts {cmd, args} %s and resolves to the answer', async (_label, args, sentArgs) => {
    const postMessage = vi.fn(async () => '["/tmp/a.kiv"]');
    const bridge = createBridge(webkitHost(postMessage));
    await expect(bridge.invoke('open_paths', args)).resolves.toEqual(['/tmp/a.kiv']);
    expect(postMessage).toHaveBeenCalledWith({ cmd: 'open_paths', args: sentArgs });
  });

  it('posts the texts of a call beside its arguments, as they are', async () => {
    const postMessage = vi.fn(async () => 'null');
    const rawJson = '[{"word":"\u00e9\\"x\\""}]';
    await createBridge(webkitHost(postMessage)).invoke('update_transcript_data', { id: 't1' }, { rawJson });
    await createBridge(webkitHost(postMessage)).invoke('update_transcript_data', { id: 't1' }, {});
    expect(postMessage.mock.calls).toEqual([
      [{ cmd: 'update_transcript_data', args: { id: 't1' }, texts: { rawJson } }],
      [{ cmd: 'update_transcript_data', args: { id: 't1' } }],
    ]);
  });

  // The shell answers every command with its JSON text; the page parses it.
  it.each<[string, unknown, unknown]>([
    ['null', 'null', null],
    ['a number', '12.5', 12.5],
    ['a text', '"COMPLETED"', 'COMPLETED'],
    ['an empty list', '[]', []],
    [
      'records whose columns hold JSON text',
      '[{"id":"t1","rawJson":"[{\\"word\\":\\"Hi\\"}]","duration":12.0,"wordCountFinal":null}]',
      [{ id: 't1', rawJson: '[{"word":"Hi"}]', duration: 12, wordCountFinal: null }],
    ],
    ['text beyond ASCII', '{"filename":"Verhandlung \u2013 Saal 3 – ü.mp3"}', { filename: 'Verhandlung – Saal 3 – ü.mp3' }],
  ])('parses an answer of %s', async (_label, text, value) => {
    const bridge = createBridge(webkitHost(async () => text));
    await expect(bridge.invoke('get_all_transcripts')).resolves.toEqual(value);
  });

  it.each<[string, unknown, RegExp]>([
    ['an object instead of text', ['/tmp/a.kiv'], /"open_paths" with something other than JSON text/],
    ['nothing at all', undefined, /"open_paths" with something other than JSON text/],
    ['text that is not JSON', '["/tmp/a.kiv"', /"open_paths" with text that is not JSON/],
  ])('rejects %s with an Error naming the command', async (_label, answer, message) => {
    const bridge = createBridge(webkitHost(async () => answer));
    const failure = await bridge.invoke('open_paths').catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toMatch(message);
  });

  it.each<[string, () => Promise<unknown>]>([
    ['a string rejection', () => Promise.reject('Library is locked')],
    ['an Error rejection', () => Promise.reject(new Error('Library is locked'))],
    ['an error-like object', () => Promise.reject({ name: 'WebKitError', message: 'Library is locked' })],
    [
      'a synchronous throw',
      () => {
        throw 'Library is locked';
      },
    ],
  ])('turns %s into an Error with the native text', async (_label, postMessage) => {
    const bridge = createBridge(webkitHost(postMessage));
    const failure = await bridge.invoke('scan').catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe('Library is locked');
  });
});

describe('http transport', () => {
  it.each([
    ['a plain name, no arguments', 'take_pending_kiv_open_paths', undefined, '/invoke/take_pending_kiv_open_paths', '{}'],
    ['a name needing escapes', 'odd name/x', { n: 1 }, '/invoke/odd%20name%2Fx', '{"n":1}'],
  ])('POSTs %s with token and JSON body', async (_label, name, args, url, body) => {
    const { host, fetch } = httpHost(() => json({ ok: true, value: null }));
    await createBridge(host).invoke(name, args);
    expect(fetch).toHaveBeenCalledWith(url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Kiv-Token': 't0k' },
      body,
    });
  });

  it('sends a whole word list as the same JSON, in a Blob', async () => {
    const { host, fetch } = httpHost(() => json({ ok: true, value: null }));
    const rawJson = JSON.stringify(Array.from({ length: 3000 }, (_, i) => ({ word: `w"${i}`, start: i, end: i + 0.5 })));
    const args = { id: 't1', fullText: 'é '.repeat(20_000), rawJson };
    await createBridge(host).invoke('update_transcript_data', args);
    const { body, headers } = fetch.mock.calls[0][1];
    expect(body).toBeInstanceOf(Blob);
    expect(headers).toEqual({ 'Content-Type': 'application/json', 'X-Kiv-Token': 't0k' });
    expect(JSON.parse(await (body as Blob).text())).toEqual(args);
  });

  // The native side reads the texts off the end of the body by their lengths in bytes.
  // Pieces of assorted lengths, some a multiple of 16, one of them sent many times.
  const MANY_PIECES = Array.from({ length: 300 }, (_, i) => (i % 7 === 3 ? ',' : `${i}:`.padEnd(5 + ((i * 37) % 41), 'ab')));
  // Long pieces (a word list's JSON) among short ones (separators, the plain text's pieces).
  const LONG_PIECES = Array.from({ length: 40 }, (_, i) => (i % 3 === 0 ? ',' : `${i}`.padEnd(i % 2 === 0 ? 16 * 1024 + i * 7 : 900 + i, 'c')));
  const LONG_AGAIN = [...LONG_PIECES.slice(0, 10), `\u00e9${'z'.repeat(20_000)}`, ...LONG_PIECES.slice(11)];
  const SHARED_TEXT = ['a', ' ', '\u00e9'];
  const joinedText = (text: CallText) => (typeof text === 'string' ? text : text.join(''));
  it.each<[string, Record<string, CallText>[], string]>([
    ['one text', [{ rawJson: '[{"word":"a"}]' }], 'rawJson=14'],
    ['texts beyond ASCII, with quotes, and an empty one', [{ rawJson: '[{"word":"\u00fc\\"\u2013\ud83d\ude00"}]', note: '' }], 'rawJson=24,note=0'],
    ['a text in pieces, one of them twice, beside one whole', [{ rawJson: ['["\u00fc"', ',', '"\u00fc"', ',', ']'], fullText: 'a b' }], 'rawJson=12,fullText=3'],
    [
      'a text in pieces after a call that sent most of them',
      [{ rawJson: ['[', '1,2', ',', '3', ']'] }, { rawJson: ['[', '1,2', ',', '4,\u2013', ']'] }],
      'rawJson=11',
    ],
    ['one text in pieces sent under two keys', [{ fullText: SHARED_TEXT, rawJson: '[]', renderedText: SHARED_TEXT }], 'fullText=4,rawJson=2,renderedText=4'],
    [
      'a text of many pieces, again with one piece changed and two put in',
      [{ rawJson: MANY_PIECES }, { rawJson: [...MANY_PIECES.slice(0, 70), '\u00e9'.repeat(16), 'x', ...MANY_PIECES.slice(71)] }],
      `rawJson=${MANY_PIECES.join('').length - MANY_PIECES[70].length + 33}`,
    ],
    [
      'a text of long and short pieces, again with a long one changed',
      [{ rawJson: LONG_PIECES }, { rawJson: LONG_AGAIN, fullText: LONG_PIECES }],
      `rawJson=${new TextEncoder().encode(LONG_AGAIN.join('')).length},fullText=${LONG_PIECES.join('').length}`,
    ],
  ])('frames %s after the JSON of the arguments, their keys and lengths in a header', async (_label, calls, header) => {
    const { host, fetch } = httpHost(() => json({ ok: true, value: null }));
    const bridge = createBridge(host);
    for (const each of calls) await bridge.invoke('update_transcript_data', { id: 't"1' }, each);
    const texts = Object.fromEntries(Object.entries(calls[calls.length - 1]).map(([key, text]) => [key, joinedText(text)]));
    const { body, headers } = fetch.mock.calls[calls.length - 1][1];
    expect(headers).toEqual({ 'Content-Type': 'application/json', 'X-Kiv-Token': 't0k', 'X-Kiv-Texts': header });
    const bytes = new Uint8Array(await (body as Blob).arrayBuffer());
    const sizes = header.split(',').map((entry) => Number(entry.split('=')[1]));
    let at = bytes.length - sizes.reduce((sum, size) => sum + size, 0);
    const decode = (from: number, to: number) => new TextDecoder().decode(bytes.subarray(from, to));
    expect(JSON.parse(decode(0, at))).toEqual({ id: 't"1' });
    const read = Object.keys(texts).map((_key, i) => decode(at, (at += sizes[i])));
    expect(read).toEqual(Object.values(texts));
  });

  it.each<[string, () => Response, { value: unknown } | { error: RegExp | string }]>([
    ['ok:true with a list', () => json({ ok: true, value: ['a.kiv'] }), { value: ['a.kiv'] }],
    ['ok:true with null', () => json({ ok: true, value: null }), { value: null }],
    ['ok:false', () => json({ ok: false, error: 'No such command: x' }), { error: 'No such command: x' }],
    ['a 403 refusal', () => new Response('Forbidden', { status: 403 }), { error: /403/ }],
    ['a 500', () => new Response('boom', { status: 500 }), { error: /500/ }],
    ['a body that is not JSON', () => new Response('<html>', { status: 200 }), { error: /not JSON/ }],
    ['JSON of another shape', () => json({ result: 1 }), { error: /unknown shape/ }],
  ])('answer %s', async (_label, answer, outcome) => {
    const { host } = httpHost(answer);
    const call = createBridge(host).invoke('cmd');
    if ('value' in outcome) {
      await expect(call).resolves.toEqual(outcome.value);
    } else {
      const failure = await call.catch((e: unknown) => e);
      expect(failure).toBeInstanceOf(Error);
      if (typeof outcome.error === 'string') expect((failure as Error).message).toBe(outcome.error);
      else expect((failure as Error).message).toMatch(outcome.error);
    }
  });

  it('opens one event stream, lazily, with the token, shared by every event name', () => {
    const { host } = httpHost(() => json({ ok: true, value: null }), '?token=a%2Bb');
    const bridge = createBridge(host);
    expect(FakeEventSource.opened).toHaveLength(0);
    bridge.listen('scan_progress', () => {});
    bridge.listen('library_changed', () => {});
    expect(FakeEventSource.opened.map((es) => es.url)).toEqual(['/events?token=a%2Bb']);
  });

  it('ignores an event whose data is not JSON', () => {
    const { host } = httpHost(() => json({ ok: true, value: null }));
    const bridge = createBridge(host);
    const handler = vi.fn();
    bridge.listen('x', handler);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    FakeEventSource.opened[0].emit('x', 'not json');
    expect(handler).not.toHaveBeenCalled();
  });
});

// The same event semantics hold for both transports; only the way the native
// side delivers an event differs.
describe.each([
  {
    transport: 'webkit',
    make() {
      const host = webkitHost(async () => null);
      const bridge = createBridge(host);
      return { bridge, emit: (name: string, payload: unknown) => host.__kivDispatchEvent!(name, payload) };
    },
  },
  {
    transport: 'http',
    make() {
      const { host } = httpHost(() => json({ ok: true, value: null }));
      const bridge = createBridge(host);
      return {
        bridge,
        emit: (name: string, payload: unknown) => FakeEventSource.opened[0]?.emit(name, JSON.stringify(payload)),
      };
    },
  },
])('events over $transport', ({ make }) => {
  it('reach every listener of that name and no other', () => {
    const { bridge, emit } = make();
    const a = vi.fn();
    const b = vi.fn();
    const other = vi.fn();
    bridge.listen('scan_progress', a);
    bridge.listen('scan_progress', b);
    bridge.listen('library_changed', other);
    emit('scan_progress', { done: 3, total: 10 });
    expect(a).toHaveBeenCalledExactlyOnceWith({ done: 3, total: 10 });
    expect(b).toHaveBeenCalledExactlyOnceWith({ done: 3, total: 10 });
    expect(other).not.toHaveBeenCalled();
  });

  it('stop after unsubscribe, leaving other registrations in place', () => {
    const { bridge, emit } = make();
    const handler = vi.fn();
    const stopFirst = bridge.listen('tick', handler);
    bridge.listen('tick', handler);
    stopFirst();
    emit('tick', 1);
    expect(handler).toHaveBeenCalledTimes(1);
  });

  it('resume when a name is listened to again after its last listener left', () => {
    const { bridge, emit } = make();
    bridge.listen('tick', () => {})();
    const handler = vi.fn();
    bridge.listen('tick', handler);
    emit('tick', 2);
    expect(handler).toHaveBeenCalledExactlyOnceWith(2);
  });

  it('still reach later listeners when an earlier one throws', () => {
    const { bridge, emit } = make();
    const later = vi.fn();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    bridge.listen('tick', () => {
      throw new Error('listener bug');
    });
    bridge.listen('tick', later);
    emit('tick', 3);
    expect(later).toHaveBeenCalledExactlyOnceWith(3);
  });
});
