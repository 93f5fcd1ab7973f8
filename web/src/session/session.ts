// One session for all windows. Each window has its own auth store, started
// from the persisted session; a sign-in or sign-out in any window (the login
// view, the settings menu, "auth://action", a 401 reply) is announced to every
// window with the session itself, and every window takes it over from the
// payload, so no window depends on when the writer's storage change becomes
// visible to it.

import { emitEvent, EVENTS, listenEvent } from '../bridge/events';
import { CLOUD_NOTICE_EVENT, SESSION_CHANGED_EVENT } from '../cloud/client';
import type { AuthSession } from '../cloud/types';
import { useAuthStore, validSession } from '../stores/authStore';

export type SignInReason = 'login' | 'register';
export type SignOutReason = 'logout' | 'switch-account' | 'expired';
export type SessionReason = SignInReason | SignOutReason;

/** Payload of "auth://session". */
export interface SessionAnnouncement {
  reason: SessionReason;
  /** The new session, null when signed out. */
  session: AuthSession | null;
  /** For "expired": the server's message. */
  message?: string;
  /** The page that sent it; a page ignores its own announcement. */
  origin: string;
}

export const SESSION_EXPIRED_MESSAGE = '登录已失效，请重新登录';

const PAGE_ID = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`;
const INSTALLED = '__moravelSessionSync__';

/** The access token of this window's session ("" when signed out). Every call that carries a token reads it here. */
export function currentAccessToken(): string {
  return useAuthStore.getState().accessToken;
}

function announce(reason: SessionReason, session: AuthSession | null, message?: string): Promise<void> {
  const payload: SessionAnnouncement = { reason, session, origin: PAGE_ID };
  if (message) payload.message = message;
  return emitEvent(EVENTS.authSession, payload);
}

function raiseSessionExpired(message: string): void {
  window.dispatchEvent(
    new CustomEvent(SESSION_CHANGED_EVENT, { detail: { reason: '401', message: message || SESSION_EXPIRED_MESSAGE } }),
  );
}

/** Signs in through the auth store and hands the session to every window. */
export async function signIn(account: string, password: string): Promise<AuthSession> {
  const session = await useAuthStore.getState().login(account, password);
  await announce('login', session);
  return session;
}

/** Registers, signs in and hands the session to every window. */
export async function registerAndSignIn(phoneNumber: string, password: string): Promise<AuthSession> {
  const session = await useAuthStore.getState().register({ phoneNumber, password });
  await announce('register', session);
  return session;
}

/**
 * Signs this window out and every other window with it. An expired session
 * also raises this window's session-changed event with the message.
 */
export function signOut(reason: SignOutReason, message = ''): Promise<void> {
  useAuthStore.getState().logout();
  if (reason === 'expired') raiseSessionExpired(message);
  return announce(reason, null, reason === 'expired' ? message || SESSION_EXPIRED_MESSAGE : undefined);
}

/** Applies another window's announcement to this window's auth store. */
export function applySessionAnnouncement(payload: unknown): void {
  if (!payload || typeof payload !== 'object') return;
  const announcement = payload as Partial<SessionAnnouncement>;
  if (announcement.origin === PAGE_ID) return;
  const store = useAuthStore.getState();
  const session = validSession(announcement.session);
  if (session) {
    store.adopt(session);
    return;
  }
  if (announcement.session !== null) return; // neither a session nor a sign-out: not ours to read
  if (!store.isAuthenticated) return;
  store.adopt(null);
  if (announcement.reason === 'expired') raiseSessionExpired(typeof announcement.message === 'string' ? announcement.message : '');
}

/** Every window listens once to the announcements of the others. */
export function installSessionSync(): void {
  const flags = window as unknown as Record<string, unknown>;
  if (flags[INSTALLED]) return;
  flags[INSTALLED] = true;
  void listenEvent(EVENTS.authSession, applySessionAnnouncement);
}

/** Calls back with the message of every session expiry of this window; returns the unsubscribe function. */
export function onSessionExpired(callback: (message: string) => void): () => void {
  const handler = (event: Event) => {
    const message = (event as CustomEvent<{ message?: unknown }>).detail?.message;
    callback(typeof message === 'string' && message ? message : SESSION_EXPIRED_MESSAGE);
  };
  window.addEventListener(SESSION_CHANGED_EVENT, handler);
  return () => window.removeEventListener(SESSION_CHANGED_EVENT, handler);
}

/** Calls back with the message of every cloud notice (403, 429) of this window; returns the unsubscribe function. */
export function onCloudNotice(callback: (message: string) => void): () => void {
  const handler = (event: Event) => {
    const message = (event as CustomEvent<{ message?: unknown }>).detail?.message;
    if (typeof message === 'string' && message) callback(message);
  };
  window.addEventListener(CLOUD_NOTICE_EVENT, handler);
  return () => window.removeEventListener(CLOUD_NOTICE_EVENT, handler);
}
