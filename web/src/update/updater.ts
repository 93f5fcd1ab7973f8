// The updater bridge of a page: check, install with progress, restart, and the
// error text rules. Each page keeps its own update handle (the answer of its
// last check that found an update), which the install uses.

import { isDesktop, restartApplication } from '../bridge/bridge';
import { shellHost } from '../bridge/shell';
import type { UpdateProgress } from '../stores/updateStore';

export const CHECK_TIMEOUT_MS = 15_000;

// a type (not an interface) so that it is also the frame's open update record
export type UpdateOffer = {
  version: string;
  currentVersion: string;
  date?: string | null;
  body?: string | null;
};

/** What the native updater answers: the offer plus the package's address, signature and size. */
export interface UpdateHandle extends UpdateOffer {
  url: string;
  signature: string;
  size?: number | null;
}

export type { UpdateProgress };

export type UpdaterEvent =
  | { event: 'Started'; data: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data: Record<string, never> };

let handle: UpdateHandle | null = null;

/** The page's current handle (tests and the install). */
export function updateHandle(): UpdateHandle | null {
  return handle;
}

export function resetUpdateHandle(): void {
  handle = null;
}

function offerOf(h: UpdateHandle): UpdateOffer {
  return { version: h.version, currentVersion: h.currentVersion, date: h.date ?? null, body: h.body ?? null };
}

function isHandle(value: unknown): value is UpdateHandle {
  if (!value || typeof value !== 'object') return false;
  const v = value as Record<string, unknown>;
  return typeof v.version === 'string' && typeof v.url === 'string' && typeof v.signature === 'string';
}

/** Asks the native updater for a newer version; keeps the answer as the handle. Failures pass unchanged. */
export async function checkForUpdate(): Promise<UpdateOffer | null> {
  const shell = shellHost();
  if (!isDesktop() || !shell) {
    handle = null;
    return null;
  }
  const answer = await shell.call('updater.check', { timeout: CHECK_TIMEOUT_MS });
  handle = isHandle(answer) ? answer : null;
  return handle ? offerOf(handle) : null;
}

/** Percent while downloading: at most 99, null without a size (or a size of 0). */
export function downloadPercent(downloaded: number, total: number | null): number | null {
  if (typeof total !== 'number' || total === 0 || !Number.isFinite(total)) return null;
  return Math.min(99, Math.round((downloaded / total) * 100));
}

/** Folds the updater's events into progress reports. */
export function progressReporter(report: (progress: UpdateProgress) => void): (event: UpdaterEvent) => void {
  let downloaded = 0;
  let total: number | null = null;
  const downloading = () =>
    report({ phase: 'downloading', downloadedBytes: downloaded, totalBytes: total, percent: downloadPercent(downloaded, total) });
  return (e) => {
    if (e.event === 'Started') {
      downloaded = 0;
      const length = e.data?.contentLength;
      total = typeof length === 'number' ? length : null;
      downloading();
    } else if (e.event === 'Progress') {
      downloaded += Number(e.data?.chunkLength) || 0;
      downloading();
    } else {
      report({ phase: 'installing', downloadedBytes: downloaded, totalBytes: total, percent: 100 });
    }
  };
}

/** The failure's text: a non-blank message, text, `message` or `error` field, or JSON; else the fallback. */
export function errorText(value: unknown, fallback: string): string {
  const blank = (s: unknown) => typeof s !== 'string' || s.trim() === '';
  if (value instanceof Error) return blank(value.message) ? fallback : value.message;
  if (typeof value === 'string') return blank(value) ? fallback : value;
  if (value && typeof value === 'object') {
    const o = value as Record<string, unknown>;
    if (!blank(o.message)) return o.message as string;
    if (!blank(o.error)) return o.error as string;
    try {
      const json = JSON.stringify(value);
      if (json && json !== '{}') return json;
    } catch {
      // not serialisable
    }
  }
  return fallback;
}

/** Downloads and installs the update of the handle (checking first when there is none). */
export async function installUpdate(onProgress: (progress: UpdateProgress) => void): Promise<void> {
  const shell = shellHost();
  if (!isDesktop() || !shell) throw new Error('浏览器预览不支持软件更新');
  if (!handle) await checkForUpdate();
  const current = handle;
  if (!current) throw new Error('未发现可用更新，请重新检查');
  try {
    await shell.call('updater.downloadAndInstall', { update: current, onEvent: progressReporter(onProgress) });
  } catch (failure) {
    handle = null;
    throw new Error(errorText(failure, '软件更新失败（下载或签名校验未通过）'));
  }
}

export async function restartAfterUpdate(): Promise<void> {
  if (!isDesktop()) return;
  await restartApplication();
}
