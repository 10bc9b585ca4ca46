// Starts the inference stand-in program (a loopback Replicate look-alike) for
// end-to-end tests, reads its address from its first line, scripts it and
// reads back the requests it saw, with the tokens masked.

import { spawn } from 'node:child_process';
import { accessSync, constants } from 'node:fs';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

/** One request as the stand-in logged it; the Authorization header reads "Token <accepted>" or "Token <other>". */
export interface StandInRequest {
  method: string;
  target: string;
  headers: Record<string, string>;
  bodySize: number;
  json: unknown;
  parts: { name: string; fileName: string; contentType: string; size: number; sha256: string }[];
}

export interface RunningStandIn {
  /** e.g. http://127.0.0.1:41234, the value for KIV_INFERENCE_BASE_URL. */
  readonly baseUrl: string;
  /** Changes the script for the requests still to come (the keys of the program's script file). */
  script(script: Record<string, unknown>): Promise<void>;
  /** The service requests seen so far, without the test's own control requests. */
  requests(): Promise<StandInRequest[]>;
  /** What the program wrote to its standard error, for failure messages. */
  output(): string;
  stop(): Promise<void>;
}

export interface StartStandInOptions {
  bin?: string;
  /** The only token it accepts; others get 401. */
  token?: string;
  lifetimeSeconds?: number;
  maxRequests?: number;
  timeoutMs?: number;
}

export function standInBin(): string {
  const fromEnv = process.env.KIV_INFERENCE_STANDIN;
  return fromEnv ? path.resolve(fromEnv) : path.resolve(uiDir, '../build/inference/inference_standin');
}

const CONTROL_PATH = '/_standin/';

export async function startInferenceStandIn(options: StartStandInOptions = {}): Promise<RunningStandIn> {
  const bin = options.bin ?? standInBin();
  try {
    accessSync(bin, constants.X_OK);
  } catch {
    throw new Error(
      `Inference stand-in not found or not executable at ${bin}. ` +
        'Build the native side first (it lands in build/inference/inference_standin) or point KIV_INFERENCE_STANDIN at it.',
    );
  }
  const args = ['--lifetime', String(options.lifetimeSeconds ?? 600), '--max-requests', String(options.maxRequests ?? 2000)];
  if (options.token !== undefined) args.push('--token', options.token);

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

  const timeoutMs = options.timeoutMs ?? 10_000;
  let baseUrl: string;
  try {
    baseUrl = await new Promise<string>((resolve, reject) => {
      const lines = createInterface({ input: child.stdout });
      const timer = setTimeout(() => reject(new Error(`${bin} printed no address within ${timeoutMs / 1000} s`)), timeoutMs);
      lines.once('line', (line) => {
        clearTimeout(timer);
        resolve(line.trim());
      });
      child.once('error', (error) => {
        clearTimeout(timer);
        reject(new Error(`${bin} could not be started: ${error.message}`));
      });
      child.once('exit', (code, signal) => {
        clearTimeout(timer);
        reject(new Error(`${bin} exited (${signal ?? `code ${code}`}) before printing its address: ${stderr}`));
      });
    });
  } catch (error) {
    await stop();
    throw error;
  }
  if (!/^http:\/\/127\.0\.0\.1:\d+$/.test(baseUrl)) {
    await stop();
    throw new Error(`${bin} first printed ${JSON.stringify(baseUrl)}, not its address`);
  }

  return {
    baseUrl,
    async script(script) {
      const response = await fetch(`${baseUrl}${CONTROL_PATH}script`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(script),
      });
      if (!response.ok) throw new Error(`the stand-in refused the script: HTTP ${response.status} ${await response.text()}`);
    },
    async requests() {
      const response = await fetch(`${baseUrl}${CONTROL_PATH}requests`);
      if (!response.ok) throw new Error(`the stand-in's request log: HTTP ${response.status}`);
      const log = (await response.json()) as StandInRequest[];
      return log.filter((request) => !request.target.startsWith(CONTROL_PATH));
    },
    output: () => stderr,
    stop,
  };
}
