// Starts the Orbet stand-in program (a loopback look-alike of the sync
// service) for end-to-end tests, reads its base URL from its first line,
// scripts its replies and reads back the requests it saw, keys masked.

import { spawn } from 'node:child_process';
import { accessSync, constants } from 'node:fs';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

/** One request as the stand-in logged it; Authorization reads "Bearer <accepted>" or "<other>". */
export interface OrbetRequest {
  method: string;
  target: string;
  headers: Record<string, string>;
  body: string;
}

/** A reply given once (or `times` times) in place of a route's normal one. */
export interface OrbetScriptedReply {
  route: 'link' | 'poll' | 'status' | 'manifest' | 'batch';
  status?: number;
  body?: string;
  delayMs?: number;
  times?: number;
}

export interface RunningOrbetStandIn {
  /** The value for ORBET_BASE_URL. */
  readonly baseUrl: string;
  script(script: { replies?: OrbetScriptedReply[]; batchEndpoint?: boolean }): Promise<void>;
  /** Approves a pairing code the way the user's click in the browser does; the key is accepted from then on. */
  approve(code: string, apiKey: string): Promise<void>;
  /** The service requests seen so far, without the test's own control requests. */
  requests(): Promise<OrbetRequest[]>;
  output(): string;
  stop(): Promise<void>;
}

export function orbetStandInBin(): string {
  const fromEnv = process.env.KIV_ORBET_STANDIN;
  return fromEnv ? path.resolve(fromEnv) : path.resolve(uiDir, '../build/sync/orbet_standin');
}

const CONTROL_PATH = '/_standin/';

export async function startOrbetStandIn(options: { keys?: string[]; timeoutMs?: number } = {}): Promise<RunningOrbetStandIn> {
  const bin = orbetStandInBin();
  try {
    accessSync(bin, constants.X_OK);
  } catch {
    throw new Error(
      `Orbet stand-in not found or not executable at ${bin}. ` +
        'Build the native side first (it lands in build/sync/orbet_standin) or point KIV_ORBET_STANDIN at it.',
    );
  }
  const args = ['--lifetime', '600', '--idle', '300', '--max-requests', '2000'];
  for (const key of options.keys ?? []) args.push('--key', key);

  const child = spawn(bin, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk: string) => {
    stderr = (stderr + chunk).slice(-8_000);
  });
  const exited = new Promise<void>((resolve) => child.once('close', () => resolve()));
  const onExit = () => child.kill('SIGKILL');
  process.once('exit', onExit);
  const stop = async () => {
    process.removeListener('exit', onExit);
    if (child.exitCode !== null || child.signalCode !== null) return;
    child.kill('SIGTERM');
    const killTimer = setTimeout(() => child.kill('SIGKILL'), 5_000);
    await exited;
    clearTimeout(killTimer);
  };

  let baseUrl: string;
  try {
    baseUrl = await new Promise<string>((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`${bin} printed no base URL`)), options.timeoutMs ?? 10_000);
      createInterface({ input: child.stdout }).once('line', (line) => {
        clearTimeout(timer);
        resolve(line.trim());
      });
      child.once('exit', (code) => {
        clearTimeout(timer);
        reject(new Error(`${bin} exited (code ${code}) before printing its base URL: ${stderr}`));
      });
    });
  } catch (error) {
    await stop();
    throw error;
  }
  const origin = new URL(baseUrl).origin;

  return {
    baseUrl,
    async script(script) {
      const response = await fetch(`${origin}${CONTROL_PATH}script`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(script),
      });
      if (!response.ok) throw new Error(`the stand-in refused the script: ${await response.text()}`);
    },
    async approve(code, apiKey) {
      const response = await fetch(`${origin}${CONTROL_PATH}approve`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ code, apiKey }),
      });
      if (!response.ok) throw new Error(`the stand-in refused to approve ${code}: ${await response.text()}`);
    },
    async requests() {
      const response = await fetch(`${origin}${CONTROL_PATH}requests`);
      const all = (await response.json()) as OrbetRequest[];
      return all.filter((request) => !request.target.startsWith(CONTROL_PATH));
    },
    output: () => stderr,
    stop,
  };
}
