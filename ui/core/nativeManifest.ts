// The native contract as the build writes it (`command-manifest.json` in the
// CMake build folder): every command with its kind and arguments, and the
// events the page may hear. Read by the page tests only, which check the
// command wrappers and the event list against it.

import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';

export type ManifestArgType = 'string' | 'integer' | 'int32' | 'uint32' | 'number' | 'string[]' | 'number[]' | 'record' | 'record[]';

export interface ManifestArg {
  key: string;
  type: ManifestArgType;
  required: boolean;
}

export interface ManifestCommand {
  name: string;
  kind: 'sync' | 'async';
  args: ManifestArg[];
}

export interface NativeManifest {
  commands: ManifestCommand[];
  events: string[];
}

export const MANIFEST_FILE = 'command-manifest.json';
export const MANIFEST_ENV = 'KIV_COMMAND_MANIFEST';

const repoRoot = path.resolve(import.meta.dirname, '../..');

// `make test` names the build's manifest; run by hand, the tests take the
// newest one among the build folders at the top of the tree.
function manifestPath(): string {
  const named = process.env[MANIFEST_ENV];
  if (named) return named;
  const built = readdirSync(repoRoot)
    .filter((entry) => entry.startsWith('build'))
    .map((entry) => path.join(repoRoot, entry, MANIFEST_FILE))
    .filter((file) => {
      try {
        return statSync(file).isFile();
      } catch {
        return false;
      }
    })
    .sort((a, b) => statSync(b).mtimeMs - statSync(a).mtimeMs);
  if (built.length === 0) {
    throw new Error(
      `No ${MANIFEST_FILE}: build the native side first (cmake --build BUILD writes BUILD/${MANIFEST_FILE}), ` +
        `or set ${MANIFEST_ENV} to its path`,
    );
  }
  return built[0];
}

export function readNativeManifest(): NativeManifest {
  return JSON.parse(readFileSync(manifestPath(), 'utf8')) as NativeManifest;
}

const isPlainObject = (value: unknown) => typeof value === 'object' && value !== null && !Array.isArray(value);

/** Whether a value, as the page sends it, has the argument's type and range. */
export function fitsArgType(type: ManifestArgType, value: unknown): boolean {
  const integerIn = (low: number, high: number) => Number.isSafeInteger(value) && (value as number) >= low && (value as number) <= high;
  switch (type) {
    case 'string':
      return typeof value === 'string';
    case 'integer':
      return Number.isSafeInteger(value);
    case 'int32':
      return integerIn(-2147483648, 2147483647);
    case 'uint32':
      return integerIn(0, 4294967295);
    case 'number':
      return typeof value === 'number' && Number.isFinite(value);
    case 'string[]':
      return Array.isArray(value) && value.every((v) => typeof v === 'string');
    case 'number[]':
      return Array.isArray(value) && value.every((v) => typeof v === 'number' && Number.isFinite(v));
    case 'record':
      return isPlainObject(value);
    case 'record[]':
      return Array.isArray(value) && value.every(isPlainObject);
  }
}

/**
 * What is wrong with one call's argument object against the command's entry:
 * keys the command does not declare, required keys missing, values of the
 * wrong type. Empty when the call fits. A key whose value is undefined is
 * not sent at all.
 */
export function argumentFaults(command: ManifestCommand, args: Record<string, unknown>): string[] {
  const faults: string[] = [];
  const declared = new Map(command.args.map((arg) => [arg.key, arg]));
  for (const [key, value] of Object.entries(args)) {
    if (value === undefined) continue;
    const arg = declared.get(key);
    if (!arg) faults.push(`sends ${key}, which ${command.name} does not declare`);
    else if (value === null ? arg.required : !fitsArgType(arg.type, value)) faults.push(`sends ${key} as ${JSON.stringify(value)}, not ${arg.type}`);
  }
  for (const arg of command.args) {
    if (arg.required && args[arg.key] === undefined) faults.push(`leaves out the required ${arg.key}`);
  }
  return faults;
}
