// What the list buttons do in the main window, with their failures shown as
// notices: "K歌", "试听" and the page requests.

import { useAppStore } from '../stores/appStore';
import { useAuthStore } from '../stores/authStore';
import { messageOf } from '../stores/failure';
import type { CloudTrack } from '../cloud/types';
import type { Song } from '../types';

export type Notify = (text: string) => void;

/** The text of a failed "K歌": the player's own reason after the action. */
export function singFailureText(error: unknown): string {
  const reason = messageOf(error).trim();
  return reason ? `K歌失败：${reason}` : 'K歌失败';
}

/** "K歌": queue the song and open the stage; a failure (files gone, audio stopped) becomes a notice. */
export async function singWithNotice(song: Song, notify: Notify): Promise<void> {
  try {
    await useAppStore.getState().addAndSing(song);
  } catch (error) {
    notify(singFailureText(error));
  }
}

/** "试听": toggles the preview; a refusal (the stage sings) becomes a notice, other failures show in the bar. */
export async function togglePreviewWithNotice(track: CloudTrack, notify: Notify): Promise<void> {
  try {
    await useAppStore.getState().toggleCloudPreview(useAuthStore.getState().accessToken, track);
  } catch (error) {
    notify(messageOf(error) || '试听失败');
  }
}

/** A page request of a table as a whole page number of at least 1. */
export const wholePage = (page: number) => Math.max(1, Math.floor(Number(page) || 1));
