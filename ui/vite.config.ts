import { fileURLToPath } from 'node:url';
import tailwindcss from '@tailwindcss/vite';
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

const uiDir = fileURLToPath(new URL('.', import.meta.url));

export default defineConfig({
  root: uiDir,
  // Relative asset URLs: the same build is served from kiv://app/ in the
  // window and from http://127.0.0.1:PORT/ by the browser bridge.
  base: './',
  plugins: [react(), tailwindcss()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
  },
  test: {
    environment: 'jsdom',
    include: ['**/*.test.{ts,tsx}'],
    exclude: ['node_modules/**', 'dist/**', 'e2e/**'],
    setupFiles: ['./test-setup.ts'],
    restoreMocks: true,
    // A guard against hangs, not a speed check: the first render of a page
    // file loads the whole module graph, which takes seconds on a busy
    // two-core machine.
    testTimeout: 30_000,
  },
});
