// Starts the native program as the browser bridge (`kivaro --bridge`) for
// end-to-end tests, waits for it to say where it listens, and stops it.

import { type ChildProcessByStdio, spawn } from 'node:child_process';
import { accessSync, constants } from 'node:fs';
import { request as httpRequest } from 'node:http';
import path from 'node:path';
import { createInterface } from 'node:readline';
import type { Readable } from 'node:stream';
import { fileURLToPath } from 'node:url';

const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

// "[2026-03-02 09:00:00.123] [kiv] [info] ...", a line of the native log.
const NATIVE_LOG_LINE = /^\[\d{4}-\d{2}-\d{2} [\d:.]+\] \[kiv\] /;

export const LISTENING_LINE = /^bridge listening on (http:\/\/127\.0\.0\.1:(\d+))\/\?token=([^\s&]+)&fileKey=([^\s&]+)$/;

export interface RunningBridge {
  /** The URL exactly as the bridge printed it, token included. */
  readonly url: string;
  /** e.g. http://127.0.0.1:41234 */
  readonly origin: string;
  readonly port: number;
  readonly token: string;
  /** The key the local file server asks of every file request in this run. */
  readonly fileKey: string;
  readonly pid: number;
  /** A page URL on this bridge with the start-up facts attached, e.g. pageUrl('/settings/user'). */
  pageUrl(pathname?: string): string;
  /** What the process wrote so far, for failure messages. */
  output(): string;
  /** Ends the process (SIGTERM, then SIGKILL) and waits for it to exit. */
  stop(): Promise<void>;
}

export interface StartBridgeOptions {
  bin?: string;
  args?: string[];
  cwd?: string;
  env?: NodeJS.ProcessEnv;
  /** How long to wait for the listening line. */
  timeoutMs?: number;
}

export function kivaroBin(): string {
  const fromEnv = process.env.KIVARO_BIN;
  return fromEnv ? path.resolve(fromEnv) : path.resolve(uiDir, '../build/shell/kivaro');
}

// Keeps the tail of what the process writes, so a failure can show it
// without an endlessly chatty process growing the test's memory.
class OutputTail {
  private text = '';
  constructor(private readonly limit = 16_000) {}
  add(chunk: string) {
    this.text = (this.text + chunk).slice(-this.limit);
  }
  toString() {
    return this.text;
  }
}

export async function startBridge(options: StartBridgeOptions = {}): Promise<RunningBridge> {
  const bin = options.bin ?? kivaroBin();
  const args = options.args ?? ['--bridge', '--port', '0'];
  const timeoutMs = options.timeoutMs ?? 20_000;

  try {
    accessSync(bin, constants.X_OK);
  } catch {
    throw new Error(
      `Kivaro binary not found or not executable at ${bin}. ` +
        'Build the native side first (it lands in build/shell/kivaro) or point KIVARO_BIN at it.',
    );
  }

  const child: ChildProcessByStdio<null, Readable, Readable> = spawn(bin, args, {
    cwd: options.cwd,
    env: options.env ?? process.env,
    stdio: ['ignore', 'pipe', 'pipe'],
    // Its own process group, so stopping it also ends anything it started
    // (KIVARO_BIN may be a wrapper script).
    detached: true,
  });
  const signalGroup = (signal: NodeJS.Signals) => {
    try {
      process.kill(-child.pid!, signal);
    } catch {
      // Already gone.
    }
  };
  // If the test run dies without reaching stop(), do not leave it behind.
  const onExit = () => signalGroup('SIGKILL');
  process.once('exit', onExit);
  const output = new OutputTail();
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk: string) => output.add(chunk));

  const exited = new Promise<void>((resolve) => child.once('close', () => resolve()));

  const stop = async () => {
    process.removeListener('exit', onExit);
    if (child.pid === undefined) return;
    signalGroup('SIGTERM');
    const killTimer = setTimeout(() => signalGroup('SIGKILL'), 5_000);
    await exited;
    clearTimeout(killTimer);
    // Whatever else is left in its group goes too.
    signalGroup('SIGKILL');
  };

  const describe = () => `${bin} ${args.join(' ')} (pid ${child.pid ?? 'none'})`;

  let firstLine: string;
  try {
    firstLine = await new Promise<string>((resolve, reject) => {
      const lines = createInterface({ input: child.stdout });
      const timer = setTimeout(
        () => reject(new Error(`${describe()} printed no listening line within ${timeoutMs / 1000} s`)),
        timeoutMs,
      );
      const done = () => clearTimeout(timer);
      const first = (line: string) => {
        // With KIV_DEBUG the native log also goes to standard output, and its
        // first lines (the file server's) come before the listening line.
        if (NATIVE_LOG_LINE.test(line)) {
          output.add(line + '\n');
          return;
        }
        lines.off('line', first);
        done();
        // Later output is still read, so the process never blocks on a full pipe.
        lines.on('line', (more) => output.add(more + '\n'));
        resolve(line);
      };
      lines.on('line', first);
      child.once('error', (error) => {
        done();
        reject(new Error(`${describe()} could not be started: ${error.message}`));
      });
      child.once('exit', (code, signal) => {
        done();
        reject(new Error(`${describe()} exited (${signal ?? `code ${code}`}) before printing its listening line`));
      });
    });
  } catch (error) {
    await stop();
    const stderr = output.toString().trim();
    throw new Error(`${(error as Error).message}${stderr ? `\n--- its output ---\n${stderr}` : ''}`, { cause: error });
  }

  const match = LISTENING_LINE.exec(firstLine);
  if (!match) {
    await stop();
    throw new Error(`${describe()} first printed ${JSON.stringify(firstLine)}, not "bridge listening on http://127.0.0.1:PORT/?token=TOKEN&fileKey=KEY"`);
  }
  output.add(firstLine + '\n');
  const [, origin, port, token, fileKey] = match;

  return {
    url: firstLine.slice('bridge listening on '.length),
    origin,
    port: Number(port),
    token,
    fileKey,
    pid: child.pid!,
    pageUrl: (pathname = '/') =>
      `${origin}${pathname}?token=${encodeURIComponent(token)}&fileKey=${encodeURIComponent(fileKey)}`,
    output: () => output.toString(),
    stop,
  };
}

export interface IsolatedHome {
  readonly root: string;
  /** Options for startBridge: this home as HOME and XDG folders, and as working directory. */
  readonly bridgeOptions: StartBridgeOptions;
  remove(): Promise<void>;
}

/**
 * Removes every item the program keeps in the session's Secret Service. The
 * store belongs to the test run's bus, not to a home, so a token or Orbet key
 * one file saved would otherwise reach the files after it.
 */
export async function clearStoredSecrets(): Promise<void> {
  const { execFile } = await import('node:child_process');
  const { promisify } = await import('node:util');
  try {
    await promisify(execFile)('secret-tool', ['clear', 'service', 'Kivaro']);
  } catch (reason) {
    // Exit status 1 with nothing on stderr: there was nothing to remove.
    const failed = reason as { code?: unknown; stderr?: string };
    if (failed.code === 1 && !failed.stderr?.trim()) return;
    throw new Error(`could not empty the Secret Service (secret-tool clear service Kivaro): ${(reason as Error).message}`, {
      cause: reason,
    });
  }
}

/**
 * A throwaway home, so the database ($XDG_DATA_HOME/Kivaro/kiv.db) of one test
 * file starts empty, with the secret store emptied too; `remove` empties it again.
 */
export async function isolatedHome(prefix = 'kivaro-e2e-home-'): Promise<IsolatedHome> {
  const { mkdtemp, rm } = await import('node:fs/promises');
  const { tmpdir } = await import('node:os');
  await clearStoredSecrets();
  const root = await mkdtemp(path.join(tmpdir(), prefix));
  const env: NodeJS.ProcessEnv = {
    ...process.env,
    HOME: root,
    XDG_DATA_HOME: path.join(root, 'data'),
    XDG_CACHE_HOME: path.join(root, 'cache'),
    XDG_CONFIG_HOME: path.join(root, 'config'),
  };
  const remove = async () => {
    await rm(root, { recursive: true, force: true });
    await clearStoredSecrets();
  };
  return { root, bridgeOptions: { env, cwd: root }, remove };
}

/** Calls a native command through the bridge as the page does, failing with its error text. */
export async function invokeNative<T>(
  bridge: RunningBridge,
  command: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  const text = await postOnFreshConnection(`${bridge.origin}/invoke/${command}`, JSON.stringify(args), {
    'Content-Type': 'application/json',
    'X-Kiv-Token': bridge.token,
  });
  const answer = JSON.parse(text) as { ok: boolean; value?: T; error?: string };
  if (!answer.ok) throw new Error(`${command}: ${answer.error}`);
  return answer.value as T;
}

// Each call gets a connection of its own. A pooled one can be closed by the
// bridge's keep-alive timeout while a test holds the event loop (a blocking
// ffmpeg run), and the client would send its next request, which may not be
// repeated, into a socket that is already closing.
function postOnFreshConnection(url: string, body: string, headers: Record<string, string>): Promise<string> {
  return new Promise((resolve, reject) => {
    const options = { method: 'POST', agent: false, headers: { ...headers, 'Content-Length': Buffer.byteLength(body) } };
    const request = httpRequest(url, options, (response) => {
      const chunks: Buffer[] = [];
      response.on('data', (chunk: Buffer) => chunks.push(chunk));
      response.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
      response.on('error', reject);
    });
    request.on('error', reject);
    request.end(body);
  });
}
