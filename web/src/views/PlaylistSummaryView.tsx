// A plain view of my playlist and the play queue: names and artists only.
// The `works` view until the song table is registered in its place.

import { useAppStore } from '../stores/appStore';

export function PlaylistSummaryView() {
  const songs = useAppStore((state) => state.songs);
  const queued = useAppStore((state) => state.queued);
  const loading = useAppStore((state) => state.loading);
  const error = useAppStore((state) => state.error);

  return (
    <div className="playlist-summary">
      <section className="main-section" aria-labelledby="my-playlist-heading">
        <h2 id="my-playlist-heading">
          我的歌单 <span className="main-count">{songs.length}</span>
        </h2>
        {error ? <p className="main-error">{error}</p> : null}
        {loading && !songs.length ? <p className="main-muted">正在加载…</p> : null}
        <ul className="song-list">
          {songs.map((song) => (
            <li key={song.id} className="song-row" data-song-id={song.id}>
              <span className="song-name">{song.name}</span>
              <span className="song-artist">{song.artist}</span>
            </li>
          ))}
        </ul>
      </section>
      <aside className="main-section main-queue" aria-labelledby="queue-heading">
        <h2 id="queue-heading">
          播放队列 <span className="main-count">{queued.length}</span>
        </h2>
        {queued.length === 0 ? <p className="main-muted">队列为空</p> : null}
        <ul className="song-list">
          {queued.map((item) => (
            <li key={item.queue_id} className="song-row">
              <span className="song-name">{item.song.name}</span>
              <span className="song-artist">{item.song.artist}</span>
            </li>
          ))}
        </ul>
      </aside>
    </div>
  );
}
