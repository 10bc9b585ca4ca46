import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

// The browser tests in WebKitGTK: MiniBrowser driven through WebKitWebDriver
// on the same harness and bridge as the Chromium ones, under Xvfb.
export default defineConfig({
  root: fileURLToPath(new URL('../..', import.meta.url)),
  test: {
    environment: 'node',
    include: ['e2e/webkit/**/*.webkit.test.ts'],
    testTimeout: 90_000,
    hookTimeout: 120_000,
    fileParallelism: false,
  },
});
