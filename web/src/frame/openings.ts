// The sub-windows the main window opens. Inside the shell a window opens by
// label; data for it goes into its hand-off record before the call and into
// its open event after the call returns (a page that is already open receives
// only the event). In browser preview mode the main window shows the same view
// as an in-page dialog instead.

import { isDesktop, openWindow } from '../bridge/bridge';
import { emitEvent, EVENTS } from '../bridge/events';
import { writeHandoff } from '../bridge/handoff';
import type { SubWindowLabel } from '../bridge/windows';
import { useNotificationStore } from '../messages/notificationStore';
import { useAuthStore } from '../stores/authStore';
import { useCreditStore } from '../stores/creditStore';
import { updateStatePayload } from '../stores/updateStore';
import type { Song } from '../types';
import { useFrameStore, type CreditTab } from './frameStore';

export interface OpenOptions {
  /** Written to the window's hand-off record before it opens. */
  handoff?: unknown;
  /** Emitted after the open call returns. */
  event?: { name: string; payload: unknown };
}

export async function openSubWindow(label: SubWindowLabel, options: OpenOptions = {}): Promise<void> {
  if (!isDesktop()) {
    useFrameStore.getState().openPageDialog(label);
    return;
  }
  if (options.handoff !== undefined) writeHandoff(label, options.handoff);
  await openWindow(label);
  if (options.event) await emitEvent(options.event.name, options.event.payload);
}

/** Every menu action closes the settings menu first. */
function closeMenu(): void {
  useFrameStore.getState().setSettingsMenuOpen(false);
}

export async function openCredit(tab: CreditTab): Promise<void> {
  closeMenu();
  useFrameStore.setState({ creditTab: tab });
  const token = useAuthStore.getState().accessToken;
  if (token) void useCreditStore.getState().refresh(token);
  await openSubWindow('credit', { handoff: { tab }, event: { name: EVENTS.creditOpen, payload: { tab } } });
}

export async function openDeleteConfirm(song: Song): Promise<void> {
  await openSubWindow('delete-confirm', {
    handoff: { song },
    event: { name: EVENTS.deleteConfirmOpen, payload: { song } },
  });
}

const plain = (label: SubWindowLabel) => async () => {
  closeMenu();
  await openSubWindow(label);
};

export const openSettingsWindow = plain('settings');
export const openAudioWindow = plain('audio');
export const openAboutWindow = plain('about');
export const openRuntimeLogsWindow = plain('runtime-logs');
export const openAccountWindow = plain('account');
export const openThemeWindow = plain('theme');
export const openPluginUpdateWindow = plain('plugin-update');
/**
 * The notification centre; the toast stack is emptied first. The window gets
 * main's update state with it (hand-off and event), so that a known update is
 * listed there and read, not only one that changes while it is open.
 */
export async function openMessageWindow(): Promise<void> {
  useNotificationStore.getState().clearToasts();
  closeMenu();
  const state = updateStatePayload();
  await openSubWindow('message', { handoff: state, event: { name: EVENTS.updateState, payload: state } });
}
