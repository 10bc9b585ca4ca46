import path from 'node:path';
import { fileURLToPath } from 'node:url';
import tailwindcss from '@tailwindcss/vite';
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vite';

const harnessDir = path.dirname(fileURLToPath(import.meta.url));
const uiDir = path.resolve(harnessDir, '../..');

// The test-only page of page pieces, built apart from the application's page
// and served by `kivaro --bridge --test-pages DIR` under /test-pages/.
export default defineConfig({
  root: harnessDir,
  // Relative asset URLs: the build is served from a folder, not the origin's root.
  base: './',
  publicDir: path.join(uiDir, 'public'),
  plugins: [react(), tailwindcss()],
  build: {
    // Where the browser tests look for it: KIVARO_TEST_PAGES, else beside the native build.
    outDir: path.resolve(process.env.KIVARO_TEST_PAGES ?? path.join(uiDir, '../build/harness')),
    emptyOutDir: true,
  },
});
