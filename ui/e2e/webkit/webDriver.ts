// A small W3C WebDriver client for WebKitGTK: starts WebKitWebDriver on a
// free loopback port and drives MiniBrowser through it in automation mode.

import { type ChildProcess, spawn } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import { createServer } from 'node:net';
import path from 'node:path';

const DRIVER = process.env.WEBKIT_WEBDRIVER_BIN ?? 'WebKitWebDriver';

/** MiniBrowser of the installed WebKitGTK 4.1 (MINIBROWSER_BIN names another). */
export function miniBrowserPath(): string {
  if (process.env.MINIBROWSER_BIN) return process.env.MINIBROWSER_BIN;
  for (const arch of readdirSync('/usr/lib')) {
    const candidate = path.join('/usr/lib', arch, 'webkit2gtk-4.1', 'MiniBrowser');
    if (existsSync(candidate)) return candidate;
  }
  throw new Error('MiniBrowser of WebKitGTK 4.1 not found under /usr/lib/*/webkit2gtk-4.1 (install libwebkit2gtk-4.1-0 or set MINIBROWSER_BIN)');
}

async function freePort(): Promise<number> {
  const server = createServer();
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as { port: number };
  await new Promise((resolve) => server.close(resolve));
  return port;
}

/** An element reference as the protocol hands it out. */
type ElementRef = Record<string, string>;

export interface WebKitSession {
  navigate(url: string): Promise<void>;
  /** Runs `script` (a function body) with `args`; its return value comes back. */
  execute<T>(script: string, ...args: unknown[]): Promise<T>;
  /** Clicks the first element matching `selector`, as a user's click (a gesture the page may start audio on). */
  click(selector: string): Promise<void>;
  /** A PNG of the viewport. */
  screenshot(): Promise<Buffer>;
  close(): Promise<void>;
}

/**
 * A MiniBrowser session. Needs a display (run under `xvfb-run -a`); the
 * driver's own output is kept for failure messages.
 */
export async function startWebKitSession(browserArgs: string[] = []): Promise<WebKitSession & { output(): string }> {
  if (!process.env.DISPLAY) throw new Error('WebKitGTK needs a display: run the WebKit tests under "xvfb-run -a"');
  const port = await freePort();
  let output = '';
  const driver: ChildProcess = spawn(DRIVER, [`--port=${port}`], { stdio: ['ignore', 'pipe', 'pipe'] });
  driver.stdout?.on('data', (chunk: Buffer) => (output = (output + chunk.toString()).slice(-8000)));
  driver.stderr?.on('data', (chunk: Buffer) => (output = (output + chunk.toString()).slice(-8000)));
  const started = new Promise<never>((_, reject) => driver.once('error', (error) => reject(new Error(`${DRIVER} could not be started: ${error.message}`))));
  const base = `http://127.0.0.1:${port}`;

  const call = async <T>(method: string, route: string, body?: unknown): Promise<T> => {
    const response = await fetch(base + route, { method, headers: { 'Content-Type': 'application/json' }, body: body === undefined ? undefined : JSON.stringify(body) });
    const answer = (await response.json()) as { value: T & { error?: string; message?: string } };
    if (!response.ok) throw new Error(`WebDriver ${method} ${route}: ${answer.value?.error} ${answer.value?.message}`);
    return answer.value;
  };

  // The driver listens a moment after it starts.
  const deadline = Date.now() + 15_000;
  for (;;) {
    const ready = await Promise.race([started, fetch(`${base}/status`).then((r) => r.ok, () => false)]);
    if (ready) break;
    if (Date.now() > deadline) {
      driver.kill('SIGKILL');
      throw new Error(`${DRIVER} did not answer on ${base}; it printed:\n${output}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }

  const stopDriver = () => {
    driver.kill('SIGTERM');
    return new Promise<void>((resolve) => (driver.exitCode !== null ? resolve() : driver.once('exit', () => resolve())));
  };
  let id: string;
  try {
    ({ sessionId: id } = await call<{ sessionId: string }>('POST', '/session', {
      capabilities: {
        alwaysMatch: { browserName: 'MiniBrowser', 'webkitgtk:browserOptions': { binary: miniBrowserPath(), args: ['--automation', ...browserArgs] } },
      },
    }));
  } catch (error) {
    await stopDriver();
    throw new Error(`${String(error)}; the driver printed:\n${output}`, { cause: error });
  }
  const session = `/session/${id}`;

  return {
    output: () => output,
    async navigate(url) {
      await call('POST', `${session}/url`, { url });
    },
    execute: (script, ...args) => call('POST', `${session}/execute/sync`, { script, args }),
    async click(selector) {
      const element = await call<ElementRef>('POST', `${session}/element`, { using: 'css selector', value: selector });
      await call('POST', `${session}/element/${Object.values(element)[0]}/click`, {});
    },
    async screenshot() {
      return Buffer.from(await call<string>('GET', `${session}/screenshot`), 'base64');
    },
    async close() {
      await call('DELETE', session).catch(() => {});
      await stopDriver();
    },
  };
}

/**
 * Reads until `done` holds, every `pollMs`; past `timeoutMs` it fails with
 * `what`, the last reading and `output()` (the driver's and the bridge's).
 */
export async function until<T>(read: () => Promise<T>, done: (value: T) => boolean, what: string, output: () => string, timeoutMs = 20_000, pollMs = 150): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  let last = await read();
  while (!done(last)) {
    if (Date.now() > deadline) throw new Error(`${what}; last reading: ${JSON.stringify(last)}\n${output()}`);
    await new Promise((resolve) => setTimeout(resolve, pollMs));
    last = await read();
  }
  return last;
}
