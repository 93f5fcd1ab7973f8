// Which cloud tracks can be sung at once from my playlist, and which were
// already converted into it.

import type { CloudTrack } from '../cloud/types';
import type { Song } from '../types';

export interface KaraokeIndex {
  byTrackId: Map<number, Song>;
  byNameKey: Map<string, Song>;
}

// whitespace (the ideographic space included) and the separators people put in names
const NAME_NOISE = /[\s\u3000\-_·•./\\]+/gu;

const keyPart = (text: string | null | undefined) => (text ?? '').trim().toLowerCase().replace(NAME_NOISE, '');

/** The name key of a title and an artist; "|" means both are empty and is never used. */
export function nameKey(title: string | null | undefined, artist: string | null | undefined): string {
  return `${keyPart(title)}|${keyPart(artist)}`;
}

const EMPTY_KEY = '|';
const isBlank = (text: string | null | undefined) => !text || !text.trim();
const isTrackId = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

/** Keeps the newer song on a shared key; on equal times the later one in the list. */
function keepNewest<K>(map: Map<K, Song>, key: K, song: Song): void {
  const held = map.get(key);
  if (!held || (song.created_at ?? 0) >= (held.created_at ?? 0)) map.set(key, song);
}

export function buildKaraokeIndex(songs: readonly Song[]): KaraokeIndex {
  const index: KaraokeIndex = { byTrackId: new Map(), byNameKey: new Map() };
  for (const song of songs) {
    if (isBlank(song.accompaniment_path) || isBlank(song.vocal_path)) continue;
    if (isTrackId(song.cloud_track_id)) keepNewest(index.byTrackId, song.cloud_track_id, song);
    const key = nameKey(song.name, song.artist);
    if (key !== EMPTY_KEY) keepNewest(index.byNameKey, key, song);
  }
  return index;
}

/** The local song that sings this cloud track, by track id first, else by title and artist. */
export function karaokeSongFor(index: KaraokeIndex, track: Pick<CloudTrack, 'id' | 'title' | 'artist'>): Song | null {
  const byId = index.byTrackId.get(track.id);
  if (byId) return byId;
  const key = nameKey(track.title, track.artist);
  return key === EMPTY_KEY ? null : (index.byNameKey.get(key) ?? null);
}

/** Cloud track ids already converted into my playlist: they carry the "已点" badge. */
export function generatedTrackIds(songs: readonly Song[]): Set<number> {
  const ids = new Set<number>();
  for (const song of songs) {
    if (song.source === 'rvc' && isTrackId(song.cloud_track_id)) ids.add(song.cloud_track_id);
  }
  return ids;
}
