// Builds the browser-preview test build (with the test hooks) and the fixture pages once per run,
// so the end-to-end cases always test the current sources and no file's hooks build anything.

import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { PREVIEW_TEST_MODE } from '../build/settings';
import { buildFixtures, FIXTURES_DIST } from './fixtureBuild';

export default async function setup(): Promise<void> {
  const root = fileURLToPath(new URL('..', import.meta.url));
  // while working on a test alone: MORAVEL_E2E_REUSE_BUILD=1 keeps the last builds
  const reuse = process.env.MORAVEL_E2E_REUSE_BUILD === '1';
  if (!(reuse && existsSync(`${root}/dist-preview/index.html`))) {
    await build({ root, mode: PREVIEW_TEST_MODE, logLevel: 'error', configFile: `${root}/vite.config.ts` });
  }
  if (!(reuse && existsSync(FIXTURES_DIST))) await buildFixtures();
}
