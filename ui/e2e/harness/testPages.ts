// For browser tests of page pieces: where the harness build lies, and the
// address that mounts one piece on a bridge started with `--test-pages`.

import path from 'node:path';
import { fileURLToPath } from 'node:url';
import type { RunningBridge } from '../nativeBridge';

const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

/** The built harness (`npm run build:harness`); KIVARO_TEST_PAGES names another folder. */
export function testPagesDir(): string {
  const fromEnv = process.env.KIVARO_TEST_PAGES;
  return fromEnv ? path.resolve(fromEnv) : path.resolve(uiDir, '../build/harness');
}

/** The bridge's arguments that serve the harness under /test-pages/. */
export const testPagesArgs = () => ['--bridge', '--port', '0', '--test-pages', testPagesDir()];

/** The harness page mounting `piece` with `props`, with the bridge's start-up facts. */
export function pieceUrl(bridge: RunningBridge, piece: string, props: object): string {
  const query = new URLSearchParams({ token: bridge.token, fileKey: bridge.fileKey, piece, props: JSON.stringify(props) });
  return `${bridge.origin}/test-pages/index.html?${query}`;
}
