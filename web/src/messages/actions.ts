// What the main window does when the user acts on a notification (an in-app
// toast or an activated desktop notification): the software update action,
// the plug-in update window, or the notification centre.

import { openMessageWindow, openPluginUpdateWindow } from '../frame/openings';
import { softwareUpdateAction } from '../frame/update';
import { useNotificationStore } from './notificationStore';

export function actOnNotification(item: { id: string; action?: string; kind?: string }): void {
  const target = useNotificationStore.getState().act(item);
  if (target === 'update') void softwareUpdateAction();
  else if (target === 'plugin-update') void openPluginUpdateWindow();
  else void openMessageWindow();
}
