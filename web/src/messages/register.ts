// Messages and notifications in the main window's frame: the toast overlay,
// the notification centre (a window, or an in-page dialog in browser preview
// mode), the message poll while signed in, the update and plug-in pop-ups, the
// unread mark of "更多" and "系统通知", and the main window's listeners for the
// centre's changes, activated desktop notifications and the two switches.

import { createElement } from 'react';
import { onSystemToastActivated } from '../bridge/bridge';
import { EVENTS, listenEvent, payloadField } from '../bridge/events';
import { STORAGE_KEYS, storageGet } from '../bridge/storageKeys';
import { useFrameStore } from '../frame/frameStore';
import {
  registerMainListener,
  registerOverlay,
  registerSettingsMenuHook,
  registerSignedInEffect,
  registerWindowView,
  type WindowViewProps,
} from '../frame/registry';
import { useUpdateStore } from '../stores/updateStore';
import { currentAccessToken } from '../session/session';
import { actOnNotification } from './actions';
import { MessageDialog } from './MessageDialog';
import { MessageWindow } from './MessageWindow';
import { parseToggle, POLL_INTERVAL_MS } from './notifications';
import { hasUnreadMark, updateAndPluginItems, useNotificationStore } from './notificationStore';
import { NotificationToasts } from './NotificationToasts';

/** The window `message`; inside the main window (browser preview) the in-page dialog. */
function MessageView({ onClose }: WindowViewProps) {
  return onClose ? createElement(MessageDialog, { onClose }) : createElement(MessageWindow);
}

registerWindowView('message', MessageView);

// above the preview bar, the conversion progress and the import banner
registerOverlay('notification-toasts', NotificationToasts, 200);

// ---- while signed in ----

registerSignedInEffect('message-poll', ({ token }) => {
  const store = useNotificationStore.getState();
  if (!token) {
    store.reset();
    useUpdateStore.setState({ rackStatusLoaded: false });
    return;
  }
  void store.poll(token);
  const timer = window.setInterval(() => void useNotificationStore.getState().poll(token), POLL_INTERVAL_MS);
  return () => window.clearInterval(timer);
});

// The software update and plug-in items pop up whenever the update, its status or the rack status changes.
registerSignedInEffect('update-pop-ups', ({ signedIn }) => {
  if (!signedIn) return;
  useNotificationStore.getState().popUpUpdateAndPlugin();
  return useUpdateStore.subscribe((state, previous) => {
    if (state.update === previous.update && state.status === previous.status && state.rackStatus === previous.rackStatus) {
      return;
    }
    useNotificationStore.getState().popUpUpdateAndPlugin();
  });
});

// The unread dot: unread messages by the summary, or an unread update or plug-in item.
registerSignedInEffect('unread-mark', ({ signedIn }) => {
  const apply = () => {
    const unread = signedIn && hasUnreadMark(useNotificationStore.getState().summary, updateAndPluginItems());
    if (useFrameStore.getState().hasUnreadNotifications !== unread) useFrameStore.setState({ hasUnreadNotifications: unread });
  };
  apply();
  if (!signedIn) return;
  const stops = [
    useNotificationStore.subscribe((state, previous) => {
      if (state.summary !== previous.summary || state.changeCounter !== previous.changeCounter) apply();
    }),
    useUpdateStore.subscribe(apply),
  ];
  return () => stops.forEach((stop) => stop());
});

registerSettingsMenuHook('message-summary', () => {
  const token = currentAccessToken();
  if (token) void useNotificationStore.getState().refreshSummary(token);
});

// ---- the main window's listeners (desktop program) ----

registerMainListener('message-changed', () =>
  listenEvent(EVENTS.messageChanged, () => {
    const token = currentAccessToken();
    if (token) void useNotificationStore.getState().refreshSummary(token);
    else useNotificationStore.setState((s) => ({ changeCounter: s.changeCounter + 1 }));
  }),
);

registerMainListener('system-toast-activated', () =>
  onSystemToastActivated((activation) =>
    actOnNotification({ id: activation.notificationId, kind: activation.kind, action: activation.action }),
  ),
);

/** A switch's value from the event, or the stored one when the event carries none. */
function switchValue(payload: unknown, field: string, key: string, fallback: boolean): boolean {
  const raw = payload && typeof payload === 'object' ? (payload as Record<string, unknown>)[field] : undefined;
  return typeof raw === 'boolean' ? raw : parseToggle(storageGet(key), fallback);
}

registerMainListener('notification-switches', () =>
  listenEvent(EVENTS.settingsChanged, (payload) => {
    const reason = payloadField(payload, 'reason');
    const store = useNotificationStore.getState();
    if (reason === 'message-notification') {
      const on = switchValue(payload, 'messageNotificationEnabled', STORAGE_KEYS.notificationsMessageNotifyEnabled, true);
      store.setNotifyEnabled(on, currentAccessToken() || null);
    } else if (reason === 'message-notification-sound') {
      const on = switchValue(payload, 'messageNotificationSoundEnabled', STORAGE_KEYS.notificationsMessageNotifySound, false);
      store.setNotifySound(on);
    }
  }),
);
