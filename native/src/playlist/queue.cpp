#include "playlist/queue.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "playlist/names.hpp"

namespace moravel {

std::expected<Song, std::string> find_song(AppState& app, std::string_view song_id) {
  {
    auto list = app.my_playlist.lock();
    if (!list) return std::unexpected(list.error());
    for (const Song& song : **list) {
      if (song.id == song_id) return song;
    }
  }
  {
    auto cloud = app.cloud_songs.lock();
    if (!cloud) return std::unexpected(cloud.error());
    if (!(*cloud)->empty()) {
      if (const auto it = (*cloud)->find(std::string(song_id)); it != (*cloud)->end()) return it->second;
    }
  }
  {
    auto library = app.library_songs.lock();
    if (!library) return std::unexpected(library.error());
    for (const Song& song : **library) {
      if (song.id == song_id) return song;
    }
  }
  auto queue = app.queue.lock();
  if (!queue) return std::unexpected(queue.error());
  for (const QueueItem& item : **queue) {
    if (item.song.id == song_id) return item.song;
  }
  return std::unexpected(std::string("歌曲不存在"));
}

std::expected<QueueItem, std::string> queue_add(AppState& app, const std::string& song_id) {
  auto song = find_song(app, song_id);
  if (!song) return std::unexpected(song.error());
  auto queue = app.queue.lock();
  if (!queue) return std::unexpected(queue.error());
  for (const QueueItem& item : **queue) {
    if (item.song.id == song->id) return item;
  }
  QueueItem item;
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
