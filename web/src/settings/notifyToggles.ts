// The two notification switches as stored in local storage ("1" or "0"): the
// message pop-up (on unless switched off) and its sound (off unless switched on).

import { STORAGE_KEYS, storageGet, storageSet } from '../bridge/storageKeys';

export function readMessageNotifyEnabled(): boolean {
  return storageGet(STORAGE_KEYS.notificationsMessageNotifyEnabled) !== '0';
}

export function readMessageNotifySound(): boolean {
  return storageGet(STORAGE_KEYS.notificationsMessageNotifySound) === '1';
}

export function writeMessageNotifyEnabled(on: boolean): void {
  storageSet(STORAGE_KEYS.notificationsMessageNotifyEnabled, on ? '1' : '0');
}

export function writeMessageNotifySound(on: boolean): void {
  storageSet(STORAGE_KEYS.notificationsMessageNotifySound, on ? '1' : '0');
}
