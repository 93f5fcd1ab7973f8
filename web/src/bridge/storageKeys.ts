// Local-storage keys of the interface. All windows share one origin and so
// one storage.

export const FOCUS_KEY_PREFIX = 'moravel-window-focus:';
export const HANDOFF_KEY_PREFIX = 'moravel-window-handoff:';

export const STORAGE_KEYS = {
  playlistPreview: 'moravel-playlist-preview',
  auth: 'nabric-karaoke-auth',
  vocalWaveformVisible: 'nabric-karaoke-vocal-waveform-visible',
  defaultVoiceModelFingerprint: 'moravel-default-voice-model-fingerprint',
  pendingRvcImport: 'moravel-pending-rvc-import',
  onboardingSeenVersion: 'moravel-onboarding-seen-version',
  notificationsShownIds: 'moravel.systemNotifications.shownIds',
  notificationsReadIds: 'moravel.systemNotifications.readIds',
  notificationsMessageNotifyEnabled: 'moravel.systemNotifications.messageNotifyEnabled',
  notificationsMessageNotifySound: 'moravel.systemNotifications.messageNotifySound',
} as const;

export const focusKey = (label: string) => FOCUS_KEY_PREFIX + label;
export const handoffKey = (label: string) => HANDOFF_KEY_PREFIX + label;

/** localStorage that never throws: failures count as "nothing stored". */
export function storageGet(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function storageSet(key: string, value: string): boolean {
  try {
    window.localStorage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function storageRemove(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // a failing removal counts as no record
  }
}
