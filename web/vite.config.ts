import { defineConfig } from 'vitest/config';
import { htmlPartsPlugin, themeCssPlugin } from './build/htmlPlugins';
import { defines, PREVIEW_TEST_MODE, settings } from './build/settings';

export default defineConfig(({ mode }) => ({
  publicDir: '../public',
  base: '/',
  define: defines({ testHooks: mode === PREVIEW_TEST_MODE }),
  esbuild: { jsx: 'automatic' },
  plugins: [themeCssPlugin(), htmlPartsPlugin()],
  server: {
    host: '127.0.0.1',
    port: 1420,
    strictPort: true,
    // preview sign-in reaches the stand-in cloud through this origin; the stand-in routes by host
    proxy: settings.standinPort
      ? {
          '/api': {
            target: `https://127.0.0.1:${settings.standinPort}`,
            secure: false, // the stand-in's own test CA on the loopback address
            headers: { Host: new URL(settings.cloudApiBase).host },
          },
        }
      : undefined,
  },
  build: {
    // the preview test build never replaces the dist the player embeds
    outDir: mode === PREVIEW_TEST_MODE ? 'dist-preview' : 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    target: 'es2022',
    rollupOptions: {
      input: { index: 'index.html', splashscreen: 'splashscreen.html' },
    },
  },
  test: {
    projects: [
      {
        extends: true,
        test: {
          name: 'unit',
          include: ['tests/**/*.test.{ts,tsx}'],
          environment: 'jsdom',
          setupFiles: ['tests/setup.ts'],
          // The cases move fake time or wait for a state; no case judges how long it took. The
          // runner's limits only catch a hung case: vitest's 5 s and 10 s defaults were reached by
          // sound cases on a machine loaded twenty times over.
          testTimeout: 60_000,
          hookTimeout: 60_000,
        },
      },
      {
        extends: true,
        test: {
          name: 'e2e',
          include: ['e2e/**/*.test.ts'],
          environment: 'node',
          globalSetup: ['e2e/globalSetup.ts'],
          testTimeout: 60_000,
          hookTimeout: 120_000,
        },
      },
    ],
  },
}));
