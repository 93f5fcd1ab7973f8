// Build settings of the interface, read once by vite.config.ts. Environment
// variables override the defaults; the default build is the development
// build, whose API base is the local stand-in cloud.

import { readFileSync } from 'node:fs';

const pkg = JSON.parse(readFileSync(new URL('../package.json', import.meta.url), 'utf8')) as { version: string };

export const APP_VERSION = pkg.version;

export const settings = {
  /** The cloud API base the shell's proxy talks to (the page only shows and resolves against it). */
  cloudApiBase: process.env.MORAVEL_CLOUD_API_BASE ?? 'https://api.moravel.test/api',
  /** In browser preview mode sign-in goes here: a stand-in on the loopback address, never a real service. */
  previewApiBase: process.env.MORAVEL_PREVIEW_API_BASE ?? 'https://127.0.0.1:8443/api',
  /** The password of the preview mock's demo account. */
  previewPassword: process.env.MORAVEL_PREVIEW_PASSWORD ?? 'moravel-preview',
};

export function defines(): Record<string, string> {
  return {
    __APP_VERSION__: JSON.stringify(APP_VERSION),
    __CLOUD_API_BASE__: JSON.stringify(settings.cloudApiBase),
    __PREVIEW_API_BASE__: JSON.stringify(settings.previewApiBase),
    __PREVIEW_PASSWORD__: JSON.stringify(settings.previewPassword),
  };
}
