// Inter-window events: every event goes to every window through the shell;
// only the windows that care listen. In browser preview mode nothing is sent
// or received.

import { shellHost, type Unlisten } from './shell';

export const EVENTS = {
  startupProgress: 'startup-progress',
  themeChanged: 'theme://changed',
  skinChanged: 'skin://changed',
  settingsChanged: 'settings://changed',
  creditOpen: 'credit://open',
  creditChanged: 'credit://changed',
  creditRedeeming: 'credit://redeeming',
  messageChanged: 'message://changed',
  updateState: 'update://state',
  runtimeStatus: 'runtime://status',
  playlistChanged: 'playlist://changed',
  deleteConfirmOpen: 'delete-confirm://open',
  resingConfirmResult: 'resing-confirm://result',
  convertOpen: 'convert://open',
  convertState: 'convert://state',
  convertRequest: 'convert://request',
  authAction: 'auth://action',
  authSession: 'auth://session',
  authProfileUpdated: 'auth://profile-updated',
  searchRequest: 'app://search-request',
  appNotice: 'app://notice',
  playlistPreviewOpen: 'playlist-preview://open',
  playlistHistoryOpen: 'playlist-history://open',
  playlistHistorySync: 'playlist-history://sync',
  playlistHistorySelect: 'playlist-history://select',
  karaokeClosed: 'karaoke://closed',
  karaokeSongChanged: 'karaoke://song-changed',
  systemToastActivated: 'system-toast://activated',
} as const;

export type EventName = (typeof EVENTS)[keyof typeof EVENTS];

const noop: Unlisten = () => {};

/** Sends an event to every window; failures are logged, never thrown. */
export async function emitEvent(event: string, payload: unknown): Promise<void> {
  const shell = shellHost();
  if (!shell) return;
  try {
    await shell.emit(event, payload);
  } catch (error) {
    console.error(`发送事件 ${event} 失败`, error);
  }
}

/** Calls the handler with every payload of the event; resolves with a stop function. */
export async function listenEvent(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
  const shell = shellHost();
  if (!shell) return noop;
  try {
    return await shell.listen(event, handler);
  } catch (error) {
    console.error(`监听事件 ${event} 失败`, error);
    return noop;
  }
}

/** The named field of a payload, as text ("" when absent). */
export function payloadField(payload: unknown, field: string): string {
  if (payload && typeof payload === 'object') {
    const value = (payload as Record<string, unknown>)[field];
    if (value === undefined || value === null) return '';
    return typeof value === 'string' ? value : String(value);
  }
  return '';
}

/** A listener that hands the handler one field of the payload. */
export function listenField(event: string, field: string, handler: (value: string) => void): Promise<Unlisten> {
  return listenEvent(event, (payload) => handler(payloadField(payload, field)));
}

export const emitThemeChanged = (themeId: string) => emitEvent(EVENTS.themeChanged, { themeId });
export const onThemeChanged = (handler: (themeId: string) => void) => listenField(EVENTS.themeChanged, 'themeId', handler);
export const emitSkinChanged = (skinId: string) => emitEvent(EVENTS.skinChanged, { skinId });
export const onSkinChanged = (handler: (skinId: string) => void) => listenField(EVENTS.skinChanged, 'skinId', handler);
export const emitKaraokeSongChanged = (songId: string) => emitEvent(EVENTS.karaokeSongChanged, { songId });
export const onKaraokeSongChanged = (handler: (songId: string) => void) =>
  listenField(EVENTS.karaokeSongChanged, 'songId', handler);
export const emitKaraokeClosed = () => emitEvent(EVENTS.karaokeClosed, {});

export interface StartupProgress {
  progress: number;
  message: string;
}

export function clampProgress(progress: number): number {
  if (!Number.isFinite(progress)) return 0;
  return Math.min(100, Math.max(0, progress));
}

/** Emits "startup-progress"; only inside the shell, a failure is a warning. */
export async function reportStartupProgress(progress: number, message: string): Promise<void> {
  const shell = shellHost();
  if (!shell) return;
  try {
    await shell.emit(EVENTS.startupProgress, { progress: clampProgress(progress), message });
  } catch (error) {
    console.warn('上报启动进度失败', error);
  }
}

