// The cloud error listener of every window: a 401 on the window's current
// session signs every window out (at most once per 800 ms); 403 and 429
// become notices of the window whose call failed.

import { CLOUD_API_ERROR_EVENT, CLOUD_NOTICE_EVENT } from '../cloud/client';
import { currentAccessToken, SESSION_EXPIRED_MESSAGE, signOut } from '../session/session';

const LOGOUT_DEBOUNCE_MS = 800;
const INSTALLED = '__moravelCloudErrorListener__';

let lastLogoutAt = -Infinity;

/** Test hook: forget the last handled 401. */
export function resetCloudErrorListener(): void {
  lastLogoutAt = -Infinity;
}

export interface CloudErrorDetail {
  status?: number;
  message?: string;
  /** The token the failed call carried: "" for a call without one; absent when unknown. */
  token?: string;
}

/**
 * A 401 ends the session only when the call carried the window's current
 * session: a call without a token (a failed sign-in) or an answer to a session
 * that is already gone expires nothing.
 */
function expiresCurrentSession(detail: CloudErrorDetail): boolean {
  if (detail.token === undefined) return true;
  return detail.token !== '' && detail.token === currentAccessToken();
}

export function handleCloudError(detail: CloudErrorDetail, now = Date.now()): void {
  const message = (detail.message ?? '').trim();
  if (detail.status === 401) {
    if (!expiresCurrentSession(detail)) return;
    if (now - lastLogoutAt < LOGOUT_DEBOUNCE_MS) return;
    lastLogoutAt = now;
    void signOut('expired', message || SESSION_EXPIRED_MESSAGE);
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
