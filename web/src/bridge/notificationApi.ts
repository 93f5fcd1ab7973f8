// The shell's notification API, loaded only when a notification is first needed.

import type { ShellHost } from './shell';

export async function isPermissionGranted(shell: ShellHost): Promise<boolean> {
  return (await shell.call('notification.isPermissionGranted', {})) === true;
}

export async function requestPermission(shell: ShellHost): Promise<string> {
  const answer = await shell.call('notification.requestPermission', {});
  return typeof answer === 'string' ? answer : '';
}

export async function sendNotification(shell: ShellHost, notification: { title: string; body: string }): Promise<void> {
  await shell.call('notification.send', notification);
}
