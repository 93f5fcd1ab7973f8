// The order of my playlist in "我的歌单": by time (newest first) or by name.

import type { Song } from '../types';

export type WorksSort = 'time' | 'name';

const collator = new Intl.Collator('zh-Hans-CN', { numeric: true });

const nameText = (song: Song) => `${song.name ?? ''}${song.artist ?? ''}`.trim();

/** A sorted copy; each song's sort text is computed once, so 5,000 songs sort in a few milliseconds. */
export function sortSongs(songs: readonly Song[], sort: WorksSort): Song[] {
  const keyed = songs.map((song) => ({ song, name: nameText(song), time: song.created_at ?? 0 }));
  keyed.sort((a, b) => (sort === 'time' ? b.time - a.time : 0) || collator.compare(a.name, b.name));
  return keyed.map((entry) => entry.song);
}

const orders = new WeakMap<readonly Song[], Map<WorksSort, Song[]>>();

/**
 * `sortSongs` computed once per list and order: the view asks again each time it opens, and the
 * list is sorted ahead of that (lists/register.ts) whenever my playlist changes.
 */
export function sortedSongs(songs: readonly Song[], sort: WorksSort): Song[] {
  let byOrder = orders.get(songs);
  if (!byOrder) orders.set(songs, (byOrder = new Map()));
  let sorted = byOrder.get(sort);
  if (!sorted) byOrder.set(sort, (sorted = sortSongs(songs, sort)));
  return sorted;
}
