// Build settings of the interface, read once by vite.config.ts. Environment
// variables override the defaults; the default build is the development
// build, whose API base is the local stand-in cloud.

import { readFileSync } from 'node:fs';

const pkg = JSON.parse(readFileSync(new URL('../package.json', import.meta.url), 'utf8')) as { version: string };

export const APP_VERSION = pkg.version;

export const settings = {
  /** The cloud API base the native proxy talks to (the page shows it and resolves asset paths against it). */
  cloudApiBase: process.env.MORAVEL_CLOUD_API_BASE ?? 'https://api.nabric.test/api',
  /**
   * In browser preview mode sign-in goes here: the development server's own origin on the loopback
   * address, which forwards /api to the stand-in cloud (STANDIN_PORT), never a real service.
   */
  previewApiBase: process.env.MORAVEL_PREVIEW_API_BASE ?? 'http://127.0.0.1:1420/api',
  /** The stand-in cloud's port, when one runs (tools/standin-cloud prints it). */
  standinPort: process.env.STANDIN_PORT ?? '',
  /** The password of the preview mock's demo account. */
  previewPassword: process.env.MORAVEL_PREVIEW_PASSWORD ?? 'moravel-preview',
};

/** The build mode of the browser-preview build with the test hooks (src/preview/testHooks.ts). */
export const PREVIEW_TEST_MODE = 'preview-test';

export function defines(options: { testHooks?: boolean } = {}): Record<string, string> {
  return {
    __PREVIEW_TEST_HOOKS__: JSON.stringify(options.testHooks === true),
    __APP_VERSION__: JSON.stringify(APP_VERSION),
    __CLOUD_API_BASE__: JSON.stringify(settings.cloudApiBase),
    __PREVIEW_API_BASE__: JSON.stringify(settings.previewApiBase),
    __PREVIEW_PASSWORD__: JSON.stringify(settings.previewPassword),
  };
}
