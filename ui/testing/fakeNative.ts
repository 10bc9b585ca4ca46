// One fake native side for every page test. It stands where the window's
// script message handler stands, so the page's real bridge, command wrappers
// and event listeners run unchanged: a table of command handlers answers
// invoke(), every call is recorded, and emit() delivers a native event the
// way the window shell does.

export type NativeArgs = Record<string, unknown>;
/** Answers one call; a thrown text becomes the command's error text. */
export type NativeHandler = (args: NativeArgs) => unknown;

export interface NativeCall {
  command: string;
  args: NativeArgs;
}

export interface EmittedEvent {
  event: string;
  payload: unknown;
}

interface KivMessage {
  cmd: string;
  args: NativeArgs;
  texts?: Readonly<Record<string, string | readonly string[]>>;
}

type DispatchHost = { __kivDispatchEvent?: (name: string, payload: unknown) => void };

export class FakeNative {
  private handlers = new Map<string, NativeHandler>();
  readonly calls: NativeCall[] = [];
  readonly emitted: EmittedEvent[] = [];

  /** Sets the handlers of these commands, a value standing for a handler that returns it. */
  handle(table: Record<string, NativeHandler | unknown>): this {
    for (const [command, answer] of Object.entries(table)) {
      this.handlers.set(command, typeof answer === 'function' ? (answer as NativeHandler) : () => answer);
    }
    return this;
  }

  /** Makes the command fail with this error text. */
  fail(command: string, errorText: string): this {
    this.handlers.set(command, () => {
      throw errorText;
    });
    return this;
  }

  /** The arguments of every call of the command, in call order. */
  callsOf(command: string): NativeArgs[] {
    return this.calls.filter((call) => call.command === command).map((call) => call.args);
  }

  /** Delivers a native event to the page's listeners. */
  emit(event: string, payload: unknown): void {
    this.emitted.push({ event, payload });
    const dispatch = (globalThis as DispatchHost).__kivDispatchEvent;
    if (!dispatch) throw new Error('the page has no native event entry: is the fake native side installed?');
    dispatch(event, payload);
  }

  /** Forgets handlers, calls and events; done after every test. */
  reset(): void {
    this.handlers.clear();
    this.calls.length = 0;
    this.emitted.length = 0;
  }

  /** What the window's message handler would answer to one message: the result as JSON text, as the window sends it. */
  async answer({ cmd, args: given, texts }: KivMessage): Promise<string> {
    // The window adds the texts sent beside the arguments to them, a text in pieces joined.
    const joined = texts && Object.fromEntries(Object.entries(texts).map(([key, text]) => [key, typeof text === 'string' ? text : text.join('')]));
    const args = joined ? { ...given, ...joined } : given;
    this.calls.push({ command: cmd, args });
    const handler = this.handlers.get(cmd);
    // The native command table's own answer for a command it does not run.
    if (!handler) throw `Command ${cmd} is not available yet`;
    return JSON.stringify((await handler(args)) ?? null);
  }
}

export const fakeNative = new FakeNative();

/**
 * Puts the fake where the window's handler "kiv" would be. Must run before
 * the page's bridge module loads (the page picks its transport once), which
 * the test set-up does.
 */
export function installFakeNative(host: Window = window): void {
  host.webkit = { messageHandlers: { kiv: { postMessage: (message) => fakeNative.answer(message) } } };
}
