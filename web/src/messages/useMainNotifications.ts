// The main window's side of notifications: polling while signed in, the
// listeners (centre changes, activated desktop notifications, toggle changes
// from the settings window), the update and plug-in pop-ups, acting on toasts,
// and the notification centre (a window in the desktop program, an in-page
// dialog in browser preview mode).

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { invokeCommand, isDesktop, openWindow } from '../bridge/bridge';
import { EVENTS, listenEvent, payloadField } from '../bridge/events';
import { STORAGE_KEYS, storageGet } from '../bridge/storageKeys';
import { clearMessages, listMessages, markMessagesRead } from '../cloud/client';
import { messageOf } from '../stores/failure';
import {
  addReadIds,
  notificationList,
  parseToggle,
  POLL_INTERVAL_MS,
  readReadIds,
  type NotificationAction,
  type NotificationItem,
  type RackStatusLike,
} from './notifications';
import { hasUnreadMark, useNotificationStore, type NotificationTarget } from './notificationStore';

export interface MainNotificationDeps {
  /** The signed-in session's token, null when signed out. */
  token: string | null;
  openUpdate: () => void;
  openPluginUpdate: () => void;
  search: (keyword: string) => void;
  notice: (message: string) => void;
}

/** Reads the rack status; none on failure. */
export async function readRackStatus(): Promise<RackStatusLike | null> {
  try {
    return (await invokeCommand('vocal_rack_status')) as RackStatusLike;
  } catch {
    return null;
  }
}

export function useMainNotifications(deps: MainNotificationDeps) {
  const { token, openUpdate, openPluginUpdate, search, notice } = deps;
  const store = useNotificationStore();
  const [centerOpen, setCenterOpen] = useState(false);
  const [centerLoading, setCenterLoading] = useState(false);
  const [centerError, setCenterError] = useState('');

  const go = useCallback(
    (target: NotificationTarget) => {
      if (target === 'update') openUpdate();
      else if (target === 'plugin-update') openPluginUpdate();
      else void openCenterRef.current();
    },
    [openUpdate, openPluginUpdate],
  );

  // Polling while signed in; signing out stops it and clears the toasts.
  useEffect(() => {
    if (!token) {
      useNotificationStore.getState().clearToasts();
      return;
    }
    void useNotificationStore.getState().poll(token);
    const timer = window.setInterval(() => void useNotificationStore.getState().poll(token), POLL_INTERVAL_MS);
    return () => window.clearInterval(timer);
  }, [token]);

  // The update and plug-in items pop up whenever their inputs change (while signed in).
  useEffect(() => {
    if (token) useNotificationStore.getState().popUpUpdateAndPlugin();
  }, [token, store.update, store.updateStatus, store.rack]);

  useEffect(() => {
    const stops = [
      listenEvent(EVENTS.messageChanged, () => {
        if (token) void useNotificationStore.getState().refreshSummary(token);
      }),
      listenEvent(EVENTS.systemToastActivated, (payload) => {
        const item = {
          id: payloadField(payload, 'notificationId'),
          kind: payloadField(payload, 'kind'),
          action: payloadField(payload, 'action'),
        };
        go(useNotificationStore.getState().act(item));
      }),
      listenEvent(EVENTS.settingsChanged, (payload) => {
        const reason = payloadField(payload, 'reason');
        const value = (field: string, key: string, fallback: boolean) => {
          const raw = payload && typeof payload === 'object' ? (payload as Record<string, unknown>)[field] : undefined;
          return typeof raw === 'boolean' ? raw : parseToggle(storageGet(key), fallback);
        };
        const s = useNotificationStore.getState();
        if (reason === 'message-notification') {
          s.setNotifyEnabled(
            value('messageNotificationEnabled', STORAGE_KEYS.notificationsMessageNotifyEnabled, true),
            token,
          );
        } else if (reason === 'message-notification-sound') {
          s.setNotifySound(value('messageNotificationSoundEnabled', STORAGE_KEYS.notificationsMessageNotifySound, false));
        }
      }),
    ];
    return () => stops.forEach((stop) => void stop.then((unlisten) => unlisten()));
  }, [token, go]);

  const list = useMemo(
    () =>
      notificationList({
        messages: store.messages,
        summary: store.summary,
        update: store.update,
        updateStatus: store.updateStatus,
        rack: store.rack,
        readIds: readReadIds(),
      }),
    [store.messages, store.summary, store.update, store.updateStatus, store.rack, store.changeCounter],
  );
  const unread = hasUnreadMark(store.summary, list);

  // Browser preview: the in-page centre loads, marks read and reads the rack status.
  const loadCenter = useCallback(async () => {
    if (!token) return;
    setCenterLoading(true);
    setCenterError('');
    try {
      const page = await listMessages(token, 1, 20);
      let summary = page.summary ?? null;
      if (summary?.latestPublishedAt) summary = await markMessagesRead(token, summary.latestPublishedAt);
      useNotificationStore.setState({ messages: page.items, summary });
    } catch (failure) {
      setCenterError(messageOf(failure) || '消息读取失败');
    } finally {
      setCenterLoading(false);
    }
    const rack = await readRackStatus();
    const s = useNotificationStore.getState();
    s.setRack(rack);
    const unreadIds = notificationList({ ...s, messages: [], readIds: readReadIds() })
      .filter((item) => item.unread)
      .map((item) => item.id);
    addReadIds(unreadIds);
    useNotificationStore.setState((st) => ({ changeCounter: st.changeCounter + 1 }));
  }, [token]);

  const openCenter = useCallback(async () => {
    const s = useNotificationStore.getState();
    s.clearToasts();
    if (isDesktop()) {
      await openWindow('message');
      return;
    }
    setCenterOpen(true);
    await loadCenter();
  }, [loadCenter]);
  const openCenterRef = useRefValue(openCenter);

  const clearCenter = useCallback(async () => {
    if (!token) return;
    setCenterLoading(true);
    try {
      const summary = await clearMessages(token);
      useNotificationStore.setState({ messages: [], summary });
      notice('消息已清空');
    } catch (failure) {
      setCenterError(messageOf(failure) || '消息清空失败');
    } finally {
      setCenterLoading(false);
    }
  }, [token, notice]);

  const actOnToast = useCallback((item: NotificationItem) => go(useNotificationStore.getState().act(item)), [go]);

  const centerAct = useCallback(
    (action: NotificationAction, item: NotificationItem) => {
      addReadIds([item.id]);
      setCenterOpen(false);
      go(action === 'open-update' ? 'update' : action === 'open-plugin-update' ? 'plugin-update' : 'message');
    },
    [go],
  );

  const centerSearch = useCallback(
    (keyword: string) => {
      setCenterOpen(false);
      search(keyword);
    },
    [search],
  );

  return {
    toasts: store.toasts,
    unread,
    list,
    actOnToast,
    dismissToast: store.dismiss,
    openCenter,
    center: {
      open: centerOpen,
      items: list,
      loading: centerLoading,
      error: centerError,
      onClose: () => setCenterOpen(false),
      onRefresh: () => void loadCenter(),
      onClear: () => void clearCenter(),
      onAct: centerAct,
      onSearch: centerSearch,
    },
  };
}

// A ref that always holds the latest value (for callbacks defined before it).
function useRefValue<T>(value: T) {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}
