// "settings://changed": what a settings or audio window changed, for the main window.

import { EVENTS, emitEvent } from '../bridge/events';

export type SettingsChangeReason =
  | 'audio'
  | 'library'
  | 'cache'
  | 'cache-clear'
  | 'runtime-uninstall'
  | 'message-notification'
  | 'message-notification-sound';

export const emitSettingsChanged = (reason: SettingsChangeReason, extra: Record<string, unknown> = {}) =>
  emitEvent(EVENTS.settingsChanged, { reason, ...extra });
