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
