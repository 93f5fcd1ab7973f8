// What the main window does on every sign-out (the menu, "auth://action", a
// 401 in any window, an account switch): close its menus and dialogs, close
// every sub-window that holds a token, and run the registered resets.

import { closeWindow } from '../bridge/bridge';
import type { SubWindowLabel } from '../bridge/windows';
import { useAuthStore } from '../stores/authStore';
import { useFrameStore } from './frameStore';
import { runSignedOutResets, type Stop } from './registry';

/** Sub-windows that call the cloud with the session's token. */
export const TOKEN_WINDOWS: readonly SubWindowLabel[] = [
  'account',
  'credit',
  'message',
  'convert',
  'playlist-history',
  'playlist-preview',
];

export function handleSignedOut(): void {
  useFrameStore.getState().closeMenusAndDialogs();
  for (const label of TOKEN_WINDOWS) void closeWindow(label);
  runSignedOutResets();
}

/** Runs `handleSignedOut` whenever this window's session ends or is replaced by another one. */
export function watchSession(onSignedOut: () => void = handleSignedOut): Stop {
  let previous = useAuthStore.getState().accessToken;
  return useAuthStore.subscribe((state) => {
    const token = state.accessToken;
    if (token === previous) return;
    const ended = previous !== '';
    previous = token;
    if (ended) onSignedOut();
  });
}
