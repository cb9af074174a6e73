/// <reference types="vitest/config" />
import { defineConfig } from 'vite';

// The page is served from memory under the program's own scheme, so every asset path is
// relative and the output is plain files with no server behind them.
export default defineConfig({
  base: './',
  build: {
    outDir: 'dist',
    target: 'es2022',
    assetsInlineLimit: 0,
    sourcemap: false,
    modulePreload: { polyfill: false },
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts'],
    setupFiles: ['src/testSetup.ts'],
  },
});
