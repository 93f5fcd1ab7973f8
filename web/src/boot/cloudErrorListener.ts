// The cloud error listener of every window: a 401 signs this window out (at
// most once per 800 ms), 403 and 429 become notices. The events stay inside
// the window whose call failed.

import { CLOUD_API_ERROR_EVENT, CLOUD_NOTICE_EVENT, SESSION_CHANGED_EVENT } from '../cloud/client';
import { useAuthStore } from '../stores/authStore';

const LOGOUT_DEBOUNCE_MS = 800;
const INSTALLED = '__moravelCloudErrorListener__';

let lastLogoutAt = -Infinity;

export function handleCloudError(detail: { status?: number; message?: string }, now = Date.now()): void {
  const message = (detail.message ?? '').trim();
  if (detail.status === 401) {
    if (now - lastLogoutAt < LOGOUT_DEBOUNCE_MS) return;
    lastLogoutAt = now;
    useAuthStore.getState().logout();
    window.dispatchEvent(
      new CustomEvent(SESSION_CHANGED_EVENT, { detail: { reason: '401', message: message || '登录已失效，请重新登录' } }),
    );
  } else if (detail.status === 403) {
    window.dispatchEvent(new CustomEvent(CLOUD_NOTICE_EVENT, { detail: { message: message || '当前账号无权执行此操作' } }));
  } else if (detail.status === 429) {
    window.dispatchEvent(new CustomEvent(CLOUD_NOTICE_EVENT, { detail: { message: message || '操作过于频繁，请稍后再试' } }));
  }
}

export function installCloudErrorListener(): void {
  const flags = window as unknown as Record<string, unknown>;
  if (flags[INSTALLED]) return;
  flags[INSTALLED] = true;
  window.addEventListener(CLOUD_API_ERROR_EVENT, (event) => {
    handleCloudError((event as CustomEvent).detail ?? {});
  });
}
