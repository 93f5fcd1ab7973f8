// The fixture pages of e2e/fixtures (NAME.html with its NAME.tsx), built with the interface's
// settings into one folder once per run (globalSetup.ts), so a file's hooks only serve them.

import { readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { themeCssPlugin } from '../build/htmlPlugins';
import { defines } from '../build/settings';

export const FIXTURES_DIST = fileURLToPath(new URL('../dist-fixtures', import.meta.url));

export async function buildFixtures(): Promise<void> {
  const here = (relative: string) => fileURLToPath(new URL(relative, import.meta.url));
  const pages = readdirSync(here('./fixtures')).filter((file) => file.endsWith('.html'));
  await build({
    configFile: false,
    root: here('./fixtures'),
    base: '/',
    publicDir: here('../../public'),
    logLevel: 'error',
    define: defines(),
    esbuild: { jsx: 'automatic' },
    plugins: [themeCssPlugin()],
    build: {
      outDir: FIXTURES_DIST,
      emptyOutDir: true,
      target: 'es2022',
      rollupOptions: { input: Object.fromEntries(pages.map((page) => [page.slice(0, -'.html'.length), here(`./fixtures/${page}`)])) },
    },
  });
}
