/*
 * Keeps the user's song list in step between memory, a JSON file and the song folders on disk.
 * Reading separates a missing file from an unreadable one, fills in dates and filters out cloud
 * songs; saves and replies pass through the same filter. A removal runs as one change under the
 * writer lock: it checks the song's folder against the library folder, deletes it when it
 * qualifies, drops the entries and saves. Only after that succeeds are the song's queue entries
 * dropped.
 */
#include "playlist/my_playlist.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "library/search.hpp"
#include "library/text_decode.hpp"
#include "library/unicode_text.hpp"
#include "core/file_io.hpp"
#include "core/runtime.hpp"
#include "core/app_data.hpp"
#include "playlist/names.hpp"
#include "playlist/queue.hpp"
#include "records/json.hpp"
#include "records/text.hpp"

namespace moravel {

namespace fs = std::filesystem;

namespace {

// Seconds since 1970 of a file's last modification, when it can be read and is not before 1970.
std::optional<std::uint64_t> modified_secs(const std::string& path_text) {
  std::error_code ec;
  const auto time = fs::last_write_time(fs::path(path_text), ec);
  if (ec) return std::nullopt;
  const auto since_epoch = std::chrono::file_clock::to_sys(time).time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // The sign is tested on the unrounded time because duration_cast truncates toward zero: half a
  // second before 1970 gives 0 seconds and would pass as a valid date.
  if (since_epoch.count() < 0) return std::nullopt;
  return static_cast<std::uint64_t>(seconds);
}

// An existing date is kept. An empty or missing path just gives no time and the next one is tried,
// so a song with no readable path stays without a date.
void fill_created_at(Song& song) {
  if (song.created_at) return;
  for (const std::string* path : {&song.vocal_path, &song.accompaniment_path, &song.folder_path}) {
    if (auto secs = modified_secs(*path)) {
      song.created_at = secs;
      return;
    }
  }
}

// my_playlist.json holds about a kilobyte a song.
constexpr std::size_t kPlaylistFileLimit = 64 * 1024 * 1024;

std::optional<std::vector<Song>> read_playlist_file(const fs::path& path, bool& exists) {
  auto bytes = read_file(path, kPlaylistFileLimit);
  if (!bytes) {
    // A failed read does not tell a missing file from an unreadable one, so the path itself is
    // asked. symlink_status does not follow links, so a link whose target is gone still counts as
    // existing.
    std::error_code ec;
    exists = fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
    return std::nullopt;
  }
  exists = true;
  if (!is_valid_utf8(*bytes)) return std::nullopt;
  auto songs = read_json_text<std::vector<Song>>(*bytes);
  if (!songs) return std::nullopt;
  return std::move(*songs);
}

// Component-wise: `inner` is `outer` or lies below it.
bool lies_within(const fs::path& inner, const fs::path& outer) {
  // Whole components are compared, not characters: /music does not contain /music2/a, because
  // music and music2 differ, while for /music/a the outer path is used up first. Both paths should
  // be canonical, since links and ".." are not resolved here.
  auto [outer_end, inner_at] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  (void)inner_at;
  return outer_end == outer.end();
}

}  // namespace

fs::path my_playlist_path() { return app_data_dir() / "my_playlist.json"; }

std::vector<Song> load_my_playlist() {
  const fs::path path = my_playlist_path();
  bool exists = false;
  auto songs = read_playlist_file(path, exists);
  if (!songs) {
    if (exists) keep_unreadable_file(path, "MyPlaylist");
    return {};
  }
  for (auto& song : *songs) fill_created_at(song);
  return drop_cloud_songs(std::move(*songs));
}

std::expected<void, std::string> save_my_playlist(const std::vector<Song>& songs) {
  const std::string text = to_pretty_json(json_of(drop_cloud_songs(songs)));
  return replace_file(my_playlist_path(), text);
}

std::vector<Song> drop_cloud_songs(std::vector<Song> songs) {
  std::erase_if(songs, [](const Song& song) { return song.source == SongSource::Cloud; });
  return songs;
}

std::string path_key(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  std::string text = path_text(ec ? path : canonical);
  std::replace(text.begin(), text.end(), '\\', '/');
  return to_lower_full(text);
}

// The result lies between 900000 and 3099999; a hash of 2200005 leaves the remainder 5 and gives
// 900005.
std::uint64_t path_play_count(std::string_view path_text) { return 900000 + path_hash_value(path_text) % 2200000; }

bool folder_contains_song_file(const Song& song, const fs::path& canonical_folder) {
  const std::string* paths[] = {&song.accompaniment_path, &song.vocal_path,
                                song.original_path ? &*song.original_path : nullptr,
                                song.harmony_path ? &*song.harmony_path : nullptr,
                                song.lyric_path ? &*song.lyric_path : nullptr};
  for (const std::string* path : paths) {
    if (path == nullptr) continue;
    const std::string_view trimmed = trim_unicode_whitespace(*path);
    if (trimmed.empty()) continue;
    std::error_code ec;
    const fs::path file = fs::canonical(fs::path(trimmed), ec);
    if (!ec && lies_within(file, canonical_folder)) return true;
  }
  return false;
}

std::expected<std::vector<Song>, std::string> delete_song_folder(std::vector<Song>& songs, std::string_view song_id,
                                                                 std::string_view library_folder) {
  const auto found = std::find_if(songs.begin(), songs.end(), [&](const Song& s) { return s.id == song_id; });
  if (found == songs.end()) return songs;

  const std::string folder_text(trim_unicode_whitespace(found->folder_path));
  std::error_code ec;
  const fs::file_status status = folder_text.empty() ? fs::file_status{} : fs::status(fs::path(folder_text), ec);
  const bool folder_exists = !folder_text.empty() && !ec && fs::exists(status);
  // A folder that is empty in the record, gone from disk or without a readable status skips the
  // checks below, so its entry can be removed even with no library folder set.
  if (folder_exists) {
    if (!fs::is_directory(status)) return std::unexpected(fmt::format("歌曲路径不是目录，已取消删除：{}", folder_text));
    const std::string_view library_text = trim_unicode_whitespace(library_folder);
    if (library_text.empty()) return std::unexpected(std::string("请先配置本地歌单目录，再删除本地歌曲"));
    // Both paths are resolved before they are compared, so a folder written as /lib/a/.. is seen
    // as /lib itself and refused.
    const fs::path folder = fs::canonical(fs::path(folder_text), ec);
    if (ec) return std::unexpected(fmt::format("读取歌曲目录失败：{}", os_error_text(ec.value())));
    const fs::path library = fs::canonical(fs::path(library_text), ec);
    if (ec) return std::unexpected(fmt::format("读取本地歌单目录失败：{}", os_error_text(ec.value())));
    if (folder == library) return std::unexpected(std::string("拒绝删除本地歌单根目录"));
    // With library /lib, a folder /lib/a holding one of the song's files is deleted; /other/a, or
    // /lib/a without such a file, stays on disk and only the entry goes.
    if (lies_within(folder, library) && folder_contains_song_file(*found, folder)) {
      fs::remove_all(folder, ec);
      if (ec) return std::unexpected(fmt::format("删除歌曲目录失败：{}", os_error_text(ec.value())));
    }
  }

  // The list changes only after the folder step, so each error above leaves it as it was.
  std::erase_if(songs, [&](const Song& s) { return s.id == song_id; });
  if (auto saved = save_my_playlist(songs); !saved) return std::unexpected(saved.error());
  return songs;
}

std::mutex& my_playlist_writer_lock() {
  static std::mutex lock;
  return lock;
}

std::expected<std::vector<Song>, std::string> my_playlist_list(AppState& app) {
  std::vector<Song> songs;
  {
    auto list = app.my_playlist.lock();
    if (!list) return std::unexpected(list.error());
    songs = **list;
  }
  return drop_cloud_songs(std::move(songs));
}

std::expected<std::vector<Song>, std::string> my_playlist_search(AppState& app, const std::optional<std::string>& query) {
  auto songs = my_playlist_list(app);
  if (!songs) return songs;
  const std::string needle = normalise_query(query);
  if (needle.empty()) return songs;
  std::erase_if(*songs, [&](const Song& song) {
    const std::string key = to_lower_full(song.name + song.artist + song.folder_name.value_or(""));
    return key.find(needle) == std::string::npos;
  });
  return songs;
}

std::expected<std::vector<Song>, std::string> my_playlist_remove(AppState& app, const std::string& song_id) {
  std::string library;
  {
    // The library path is copied out so that the config lock is not held during the deletion.
    auto config = app.config.lock();
    if (!config) return std::unexpected(config.error());
    library = (*config)->library_path;
  }
  auto changed = run_blocking("删除歌曲任务中断", [&] {
    return change_my_playlist(app, [&](std::vector<Song>& songs) { return delete_song_folder(songs, song_id, library); });
  });
  if (!changed) return changed;
  if (auto dropped = queue_drop_song(app, song_id); !dropped) return std::unexpected(dropped.error());
  return drop_cloud_songs(std::move(*changed));
}

}  // namespace moravel
