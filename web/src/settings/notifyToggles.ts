// The two notification switches as stored in local storage ("1" or "0"): the
// message pop-up (on unless switched off) and its sound (off unless switched
// on). One reading rule for every window: the notification rules' own.

export {
  readMessageNotifyEnabled,
  readMessageNotifySound,
  writeMessageNotifyEnabled,
  writeMessageNotifySound,
} from '../messages/notifications';

/** The notice after the sound switch changed, in every window alike. */
export const soundNotice = (on: boolean) => (on ? '提示音已开：弹窗时会响' : '提示音已关：仍会弹窗，只是静音');
