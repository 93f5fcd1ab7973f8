// The two notification switches as stored in local storage ("1" or "0"): the
// message pop-up (on unless switched off) and its sound (off unless switched
// on). One reading rule for every window: the notification rules' own.

export {
  readMessageNotifyEnabled,
  readMessageNotifySound,
  writeMessageNotifyEnabled,
  writeMessageNotifySound,
} from '../messages/notifications';
