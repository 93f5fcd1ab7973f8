// The runtime download dialog's pure rules: what its buttons say and allow,
// the progress bar, and how long it waits between status polls.

import type { RuntimeDownloadStatus } from '../types';

export const RUNTIME_POLL_MS = 1500;
/** The longest wait between polls after failed status calls. */
export const RUNTIME_POLL_MAX_MS = 12_000;

export const isActiveStatus = (status: RuntimeDownloadStatus | null) =>
  status?.status === 'running' || status?.status === 'checking';

export function runtimeBusy(status: RuntimeDownloadStatus | null, inFlight: boolean): boolean {
  return inFlight || isActiveStatus(status);
}

export interface RuntimeButtons {
  primaryLabel: string;
  primaryDisabled: boolean;
  closeLabel: string;
  refreshDisabled: boolean;
}

export function runtimeButtons(status: RuntimeDownloadStatus | null, inFlight: boolean): RuntimeButtons {
  const busy = runtimeBusy(status, inFlight);
  let primaryLabel = '开始配置';
  if (status?.status === 'running') primaryLabel = '配置中';
  else if (status?.status === 'checking') primaryLabel = '检查中';
  else if (status?.localReady) primaryLabel = '已配置';
  return {
    primaryLabel,
    // before the first status nothing is known to be ready remotely: the button waits for it
    primaryDisabled: busy || status?.localReady === true || status?.remoteReady !== true,
    closeLabel: status?.status === 'running' ? '后台继续下载' : '关闭',
    refreshDisabled: busy,
  };
}

/** The bar's width in percent: the progress, at least 8 while running. */
export function progressWidth(status: RuntimeDownloadStatus): number {
  const progress = Math.min(100, Math.max(0, Number.isFinite(status.progress) ? status.progress : 0));
  return status.status === 'running' ? Math.max(8, progress) : progress;
}

export const showsProgress = (status: RuntimeDownloadStatus | null) =>
  status?.status === 'running' || status?.status === 'checking' || status?.status === 'succeeded';

export const showsRemoteHint = (status: RuntimeDownloadStatus | null) =>
  status !== null && !status.localReady && !status.remoteReady && status.status !== 'succeeded';

/** The wait before the next poll after `failures` failed status calls in a row. */
export function pollDelay(failures: number): number {
  if (failures <= 0) return RUNTIME_POLL_MS;
  return Math.min(RUNTIME_POLL_MAX_MS, RUNTIME_POLL_MS * 2 ** failures);
}
