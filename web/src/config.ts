// Build settings of the interface. The build fills the constants (vite.config.ts).

import { hasShell } from './bridge/shell';

declare const __APP_VERSION__: string;
declare const __CLOUD_API_BASE__: string;
declare const __PREVIEW_API_BASE__: string;
declare const __PREVIEW_PASSWORD__: string;

export const APP_VERSION: string = __APP_VERSION__;

/** The password of the preview mock's demo account (a build setting, never a real account's). */
export const PREVIEW_PASSWORD: string = __PREVIEW_PASSWORD__;

export function trimTrailingSlashes(url: string): string {
  return url.replace(/\/+$/, '');
}

let overrideBase: string | null = null;

/**
 * The API base URL: inside the shell the cloud API's (the native proxy holds
 * the same base); in browser preview mode a stand-in on the loopback address,
 * never a real service.
 */
export function cloudApiBase(): string {
  if (overrideBase !== null) return overrideBase;
  return trimTrailingSlashes(hasShell() ? __CLOUD_API_BASE__ : __PREVIEW_API_BASE__);
}

/** Points the client at another base (tests start their own server). */
export function setCloudApiBase(url: string | null): void {
  overrideBase = url === null ? null : trimTrailingSlashes(url);
}
