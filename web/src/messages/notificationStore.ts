// The main window's notification state: the messages and summary last fetched,
// the toast list, the two toggles and the poll. The update offer, its status
// and the rack status are the main window's update state (frame/update.ts);
// this store reads them from there when it builds the notification list. It
// pops up in-app toasts and desktop notifications and decides what acting on a
// toast opens; messages/register.ts wires it into the main window.

import { create } from 'zustand';
import { sendSystemNotification } from '../bridge/bridge';
import { getMessageSummary, listMessages } from '../cloud/client';
import type { CloudMessage, MessageSummary } from '../cloud/types';
import { useUpdateStore } from '../stores/updateStore';
import { currentAccessToken } from '../session/session';
import {
  addReadIds,
  addShownIds,
  choosePopUps,
  mergeToasts,
  messageItem,
  notificationList,
  readMessageNotifyEnabled,
  readMessageNotifySound,
  readReadIds,
  readShownIds,
  settingPreview,
  withSettingPreview,
  writeMessageNotifyEnabled,
  writeMessageNotifySound,
  type NotificationItem,
  type RackStatusLike,
} from './notifications';

/** What acting on a notification opens. */
export type NotificationTarget = 'update' | 'plugin-update' | 'message';

export interface NotificationState {
  messages: CloudMessage[];
  summary: MessageSummary | null;
  toasts: NotificationItem[];
  notifyEnabled: boolean;
  notifySound: boolean;
  polling: boolean;
  /** Bumped whenever read marks change, so that lists built from them are rebuilt. */
  changeCounter: number;

  /** Fetches the summary (and the newest page when needed) and pops up what is new. */
  poll(token: string, forced?: boolean): Promise<void>;
  /** Pops up the first unread, not yet shown item of each kind. */
  popUp(list: readonly NotificationItem[]): void;
  /** The update and plug-in items, popped up after a change of their inputs. */
  popUpUpdateAndPlugin(): void;
  /** Acting on a toast or an activated desktop notification. */
  act(item: { id: string; action?: string; kind?: string }): NotificationTarget;
  dismiss(id: string): void;
  clearToasts(): void;
  setNotifyEnabled(on: boolean, token: string | null): void;
  setNotifySound(on: boolean): void;
  /** After the notification centre changed something: fetch the summary again. */
  refreshSummary(token: string): Promise<void>;
  /** Signed out: messages, summary and toasts go; the toggles are read from storage again. */
  reset(): void;
}

/** Sends the desktop notification of an item; failures are ignored (the in-app toast still shows). */
export function sendDesktopNotification(item: NotificationItem, sound: boolean): void {
  void sendSystemNotification({
    title: item.title,
    body: item.body,
    notificationId: item.id,
    kind: item.kind,
    action: item.action || 'open-message',
    sound,
  }).catch(() => false);
}

/** The unread mark: the summary says so, or a non-message item is unread. */
export function hasUnreadMark(summary: MessageSummary | null, list: readonly NotificationItem[]): boolean {
  return Boolean(summary?.hasUnread) || list.some((item) => item.kind !== 'message' && item.unread);
}

/** Where acting on an item leads (a native activation carries the kind, a toast the action). */
export function targetOf(item: { action?: string; kind?: string }): NotificationTarget {
  if (item.action === 'open-update' || item.kind === 'software-update') return 'update';
  if (item.action === 'open-plugin-update' || item.kind === 'plugin-update') return 'plugin-update';
  return 'message';
}

/** The software update and plug-in items of the main window's update state (no messages). */
export function updateAndPluginItems(): NotificationItem[] {
  const { update, status, rackStatus } = useUpdateStore.getState();
  return notificationList({
    messages: [],
    summary: null,
    update,
    updateStatus: status,
    rack: rackStatus as RackStatusLike | null,
    readIds: readReadIds(),
  });
}

const initial = () => ({
  messages: [] as CloudMessage[],
  summary: null as MessageSummary | null,
  toasts: [] as NotificationItem[],
  notifyEnabled: readMessageNotifyEnabled(),
  notifySound: readMessageNotifySound(),
  polling: false,
  changeCounter: 0,
});

export const useNotificationStore = create<NotificationState>()((set, get) => {
  const showPreview = (title: string, body: string, sound?: boolean) => {
    if (!get().notifyEnabled) return;
    const item = settingPreview(title, body);
    set((s) => ({ toasts: withSettingPreview(s.toasts, item) }));
    sendDesktopNotification(item, sound ?? get().notifySound);
  };

  return {
    ...initial(),

    popUp: (list) => {
      if (!get().notifyEnabled) return;
      const chosen = choosePopUps(list, readShownIds());
      if (chosen.length === 0) return;
      addShownIds(chosen.map((item) => item.id));
      set((s) => ({ toasts: mergeToasts(s.toasts, chosen) }));
      const sound = get().notifySound;
      for (const item of chosen) sendDesktopNotification(item, sound);
    },

    popUpUpdateAndPlugin: () => {
      const status = useUpdateStore.getState().status;
      if (status === 'idle' || status === 'checking') return;
      get().popUp(updateAndPluginItems());
    },

    poll: async (token, forced = false) => {
      if (get().polling && !forced) return;
      set({ polling: true });
      // an answer for a session that has ended meanwhile is dropped
      const current = () => currentAccessToken() === token;
      try {
        const summary = await getMessageSummary(token);
        if (!current()) return;
        set({ summary });
        if (!get().notifyEnabled) return;
        let collected: NotificationItem[] = [];
        const latest = summary.latestMessageId ? `msg:${summary.latestMessageId}` : '';
        if ((summary.hasUnread && latest && !readShownIds().includes(latest)) || forced) {
          const page = await listMessages(token, 1, 10);
          if (!current()) return;
          const fresh = page.summary ?? summary;
          set({ messages: page.items, summary: fresh });
          collected = page.items.map((m) => messageItem(m, fresh)).filter((item) => item.unread);
        }
        const list = updateAndPluginItems();
        if (forced && collected.length > 0) {
          const first = collected[0];
          set((s) => ({ toasts: mergeToasts(s.toasts, [first]) }));
          addShownIds([first.id]);
          sendDesktopNotification(first, get().notifySound);
          get().popUp(list);
          return;
        }
        get().popUp([...list, ...collected]);
      } catch {
        // a failed poll ends silently; the next one tries again
      } finally {
        set({ polling: false });
      }
    },

    act: (item) => {
      set((s) => ({ toasts: s.toasts.filter((t) => t.id !== item.id), changeCounter: s.changeCounter + 1 }));
      addReadIds([item.id]);
      return targetOf(item);
    },

    dismiss: (id) => set((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) })),
    clearToasts: () => set({ toasts: [] }),

    setNotifyEnabled: (on, token) => {
      writeMessageNotifyEnabled(on);
      set({ notifyEnabled: on });
      if (!on) {
        set({ toasts: [] });
        return;
      }
      showPreview('消息弹窗已开启', '有新消息时会弹出右下角提示与系统通知');
      if (token) void get().poll(token, true);
    },

    setNotifySound: (on) => {
      writeMessageNotifySound(on);
      set({ notifySound: on });
      if (on) showPreview('提示音已开启', '之后新消息弹窗时会播放系统提示音', on);
      else showPreview('提示音已关闭', '之后新消息仍会弹窗，但不会播放系统提示音', on);
    },

    refreshSummary: async (token) => {
      try {
        const summary = await getMessageSummary(token);
        if (currentAccessToken() !== token) return;
        set((s) => ({ summary, changeCounter: s.changeCounter + 1 }));
      } catch {
        set((s) => ({ changeCounter: s.changeCounter + 1 }));
      }
    },

    reset: () => set(initial()),
  };
});
