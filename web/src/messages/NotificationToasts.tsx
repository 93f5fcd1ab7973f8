// The main window's notification toasts, an overlay of the signed-in frame:
// the toast stack of the notification store, lifted above the cloud preview
// bar and the floating conversion progress while they show.

import { useEffect, useState } from 'react';
import { useAppStore } from '../stores/appStore';
import { actOnNotification } from './actions';
import { useNotificationStore } from './notificationStore';
import { ToastStack } from './ToastStack';

/** The floating conversion progress card is one of the frame's overlays (a direct child of the frame). */
function useFloatingProgressShown(): boolean {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    const frame = document.querySelector('.app-frame');
    if (!frame) return;
    const check = () => setShown(frame.querySelector(':scope > .cloud-rvc-floating-progress') !== null);
    check();
    const observer = new MutationObserver(check);
    observer.observe(frame, { childList: true });
    return () => observer.disconnect();
  }, []);
  return shown;
}

export function NotificationToasts() {
  const toasts = useNotificationStore((s) => s.toasts);
  const dismiss = useNotificationStore((s) => s.dismiss);
  const withPreview = useAppStore((s) => Boolean(s.cloudPreview.track));
  const withProgress = useFloatingProgressShown();
  return (
    <ToastStack
      toasts={toasts}
      withPreview={withPreview}
      withProgress={withProgress}
      onAct={actOnNotification}
      onDismiss={dismiss}
    />
  );
}
