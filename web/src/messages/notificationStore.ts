// The main window's notification state: the messages and summary last fetched,
// the update offer and status, the last rack status, the toast list, the two
// toggles and the poll. It pops up in-app toasts and desktop notifications and
// decides what acting on a toast opens; the frame wires it to the session, the
// update state and the windows.

import { create } from 'zustand';
import { invokeCommand, isDesktop } from '../bridge/bridge';
import { getMessageSummary, listMessages } from '../cloud/client';
import type { CloudMessage, MessageSummary } from '../cloud/types';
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
  type UpdateOfferLike,
  type UpdateStatus,
} from './notifications';

/** What acting on a notification opens. */
export type NotificationTarget = 'update' | 'plugin-update' | 'message';

export interface NotificationState {
  messages: CloudMessage[];
  summary: MessageSummary | null;
  update: UpdateOfferLike | null;
  updateStatus: UpdateStatus;
  rack: RackStatusLike | null;
  toasts: NotificationItem[];
  notifyEnabled: boolean;
  notifySound: boolean;
  polling: boolean;
  changeCounter: number;

  setUpdateState(update: UpdateOfferLike | null, status: UpdateStatus): void;
  setRack(rack: RackStatusLike | null): void;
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
  reset(): void;
}

/** Sends the desktop notification of an item; failures are ignored. */
export async function sendDesktopNotification(item: NotificationItem, sound: boolean): Promise<void> {
  if (!isDesktop()) return;
  try {
    await invokeCommand('system_toast_show', {
      request: {
        title: item.title,
        body: item.body,
        notificationId: item.id,
        kind: item.kind,
        action: item.action || 'open-message',
        sound,
      },
    });
  } catch {
    // the in-app toast still shows
  }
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

const initial = () => ({
  messages: [] as CloudMessage[],
  summary: null as MessageSummary | null,
  update: null as UpdateOfferLike | null,
  updateStatus: 'idle' as UpdateStatus,
  rack: null as RackStatusLike | null,
  toasts: [] as NotificationItem[],
  notifyEnabled: readMessageNotifyEnabled(),
  notifySound: readMessageNotifySound(),
  polling: false,
  changeCounter: 0,
});

export const useNotificationStore = create<NotificationState>()((set, get) => {
  const nonMessageList = () => {
    const s = get();
    return notificationList({
      messages: [],
      summary: s.summary,
      update: s.update,
      updateStatus: s.updateStatus,
      rack: s.rack,
      readIds: readReadIds(),
    });
  };

  const showPreview = (title: string, body: string, sound?: boolean) => {
    if (!get().notifyEnabled) return;
    const item = settingPreview(title, body);
    set((s) => ({ toasts: withSettingPreview(s.toasts, item) }));
    void sendDesktopNotification(item, sound ?? get().notifySound);
  };

  return {
    ...initial(),

    setUpdateState: (update, updateStatus) => set({ update, updateStatus }),
    setRack: (rack) => set({ rack }),

    popUp: (list) => {
      if (!get().notifyEnabled) return;
      const chosen = choosePopUps(list, readShownIds());
      if (chosen.length === 0) return;
      addShownIds(chosen.map((item) => item.id));
      set((s) => ({ toasts: mergeToasts(s.toasts, chosen) }));
      const sound = get().notifySound;
      for (const item of chosen) void sendDesktopNotification(item, sound);
    },

    popUpUpdateAndPlugin: () => {
      const status = get().updateStatus;
      if (status === 'idle' || status === 'checking') return;
      get().popUp(nonMessageList());
    },

    poll: async (token, forced = false) => {
      if (get().polling && !forced) return;
      set({ polling: true });
      try {
        const summary = await getMessageSummary(token);
        set({ summary });
        if (!get().notifyEnabled) return;
        let collected: NotificationItem[] = [];
        const latest = summary.latestMessageId ? `msg:${summary.latestMessageId}` : '';
        if ((summary.hasUnread && latest && !readShownIds().includes(latest)) || forced) {
          const page = await listMessages(token, 1, 10);
          const fresh = page.summary ?? summary;
          set({ messages: page.items, summary: fresh });
          collected = page.items.map((m) => messageItem(m, fresh)).filter((item) => item.unread);
        }
        const list = nonMessageList();
        if (forced && collected.length > 0) {
          const first = collected[0];
          set((s) => ({ toasts: mergeToasts(s.toasts, [first]) }));
          addShownIds([first.id]);
          void sendDesktopNotification(first, get().notifySound);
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
        set((s) => ({ summary, changeCounter: s.changeCounter + 1 }));
      } catch {
        set((s) => ({ changeCounter: s.changeCounter + 1 }));
      }
    },

    reset: () => set({ ...initial() }),
  };
});
