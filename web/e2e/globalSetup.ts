// Builds the browser-preview test build (with the test hooks) once per run, so
// the end-to-end cases always test the current sources.

import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { PREVIEW_TEST_MODE } from '../build/settings';

export default async function setup(): Promise<void> {
  const root = fileURLToPath(new URL('..', import.meta.url));
  // while working on a test alone: MORAVEL_E2E_REUSE_BUILD=1 keeps the last build
  if (process.env.MORAVEL_E2E_REUSE_BUILD === '1' && existsSync(`${root}/dist-preview/index.html`)) return;
  await build({ root, mode: PREVIEW_TEST_MODE, logLevel: 'error', configFile: `${root}/vite.config.ts` });
}
