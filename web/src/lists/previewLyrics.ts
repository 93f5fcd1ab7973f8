// Where a cloud preview stands: its position within the limit and the lyric
// lines the bar shows.

import type { LyricLine } from '../types';

/** Lines count as started a little early, so a line shows as it is sung. */
export const LYRIC_LEAD_SECONDS = 0.18;

/** The position shown: the player's time, never past the limit. */
export function previewPosition(currentTime: number, limitSeconds: number): number {
  const time = Number.isFinite(currentTime) ? currentTime : 0;
  return Math.min(time, limitSeconds);
}

export function previewLyricLines(lyrics: readonly LyricLine[], position: number): { current: string; next: string } {
  if (!lyrics.length) return { current: '暂无歌词', next: '' };
  let index = 0;
  for (let i = 0; i < lyrics.length; i += 1) {
    if (lyrics[i]!.time > position + LYRIC_LEAD_SECONDS) break;
    index = i;
  }
  return { current: lyrics[index]!.text || '暂无歌词', next: lyrics[index + 1]?.text ?? '' };
}

/** The meter's fill: the position's share of the limit, 0..100 (0 without a limit). */
export function meterPercent(position: number, limitSeconds: number): number {
  if (!(limitSeconds > 0)) return 0;
  return Math.min(100, Math.max(0, (position / limitSeconds) * 100));
}
