/*
 * Finds songs across the in-memory tables and keeps the play queue, whose entries hold their own
 * copies of the songs. The operations lock a table, work on it and answer with copies, so no
 * caller keeps a reference into a table. Adding looks the song up first and then holds the queue
 * lock over both the duplicate test and the append.
 */
#include "playlist/queue.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "playlist/names.hpp"

namespace moravel {

namespace {

// A copy of the first song with this id in one song list, none when it holds none.
std::expected<std::optional<Song>, std::string> first_with_id(Guarded<std::vector<Song>>& songs,
                                                              std::string_view song_id) {
  auto list = songs.lock();
  if (!list) return std::unexpected(list.error());
  for (const Song& song : **list) {
    if (song.id == song_id) return song;
  }
  return std::nullopt;
}

}  // namespace

// Each table's lock is released before the next is taken, so the tables are not read as one
// snapshot. The queue comes last: a song that has left the other tables can still be found through
// its entry there.
std::expected<Song, std::string> find_song(AppState& app, std::string_view song_id) {
  auto mine = first_with_id(app.my_playlist, song_id);
  if (!mine) return std::unexpected(mine.error());
  if (*mine) return std::move(**mine);
  {
    auto cloud = app.cloud_songs.lock();
    if (!cloud) return std::unexpected(cloud.error());
    if (!(*cloud)->empty()) {
      if (const auto it = (*cloud)->find(std::string(song_id)); it != (*cloud)->end()) return it->second;
    }
  }
  auto library = first_with_id(app.library_songs, song_id);
  if (!library) return std::unexpected(library.error());
  if (*library) return std::move(**library);
  auto queue = app.queue.lock();
  if (!queue) return std::unexpected(queue.error());
  for (const QueueItem& item : **queue) {
    if (item.song.id == song_id) return item.song;
  }
  return std::unexpected(std::string("歌曲不存在"));
}

std::expected<QueueItem, std::string> queue_add(AppState& app, const std::string& song_id) {
  // The lookup may lock the queue itself, so it has to finish before the lock below is taken.
  auto song = find_song(app, song_id);
  if (!song) return std::unexpected(song.error());
  auto queue = app.queue.lock();
  if (!queue) return std::unexpected(queue.error());
  for (const QueueItem& item : **queue) {
    if (item.song.id == song->id) return item;
  }
  QueueItem item;
  // The id is built before the song is moved into the entry. Song 7 added at second 100 gets
  // queue-7-100.
  item.queue_id = fmt::format("queue-{}-{}", song->id, unix_now_secs());
  item.song = std::move(*song);
  item.created_at = unix_now_secs();
  (*queue)->push_back(item);
  return item;
}

std::expected<std::vector<QueueItem>, std::string> queue_list(AppState& app) {
  auto queue = app.queue.lock();
  if (!queue) return std::unexpected(queue.error());
  return **queue;
}

std::expected<std::vector<QueueItem>, std::string> queue_remove(AppState& app, const std::string& queue_id) {
  auto queue = app.queue.lock();
  if (!queue) return std::unexpected(queue.error());
  std::erase_if(**queue, [&](const QueueItem& item) { return item.queue_id == queue_id; });
  return **queue;
}

std::expected<void, std::string> queue_drop_song(AppState& app, std::string_view song_id) {
  auto queue = app.queue.lock();
  if (!queue) return std::unexpected(queue.error());
  std::erase_if(**queue, [&](const QueueItem& item) { return item.song.id == song_id; });
  return {};
}

}  // namespace moravel
