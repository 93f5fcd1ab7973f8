#include "library/scan.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <system_error>

#include "library/stem_roles.hpp"
#include "library/text_decode.hpp"
#include "library/unicode_text.hpp"
#include "core/config_store.hpp"
#include "core/file_io.hpp"
#include "core/runtime.hpp"
#include "core/app_data.hpp"
#include "playlist/my_playlist.hpp"
#include "playlist/probe.hpp"

namespace moravel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUnnamedSong = "未命名歌曲";

std::optional<std::uint64_t> folder_modified_secs(const fs::path& folder) {
  std::error_code ec;
  const auto time = fs::last_write_time(folder, ec);
  if (ec) return std::nullopt;
  const auto since_epoch = std::chrono::file_clock::to_sys(time).time_since_epoch();
  if (since_epoch.count() < 0) return std::nullopt;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

// Name order of a folder listing: ASCII letters compared without case, then byte for byte (the
// order in which the file systems the library format comes from list a folder). Linux lists in
// an order of its own (hash order on ext4); without this, a conversion result's 原唱人声 could
// take the vocal slot before its 人声 depending on the disk.
bool listing_order_less(const std::string& a, const std::string& b) {
  auto upper = [](char c) {
    return static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  };
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (upper(a[i]) != upper(b[i])) return upper(a[i]) < upper(b[i]);
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// The names of a folder's entries in name order, or the system's error text.
std::expected<std::vector<std::string>, std::string> list_names(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(os_error_text(ec.value()));
    names.push_back(it->path().filename().native());
  }
  if (ec) return std::unexpected(os_error_text(ec.value()));
  std::sort(names.begin(), names.end(), listing_order_less);
  return names;
}

std::optional<std::string> file_in(const std::string& folder, const std::vector<std::string>& names,
                                   std::optional<std::size_t> slot) {
  if (!slot) return std::nullopt;
  return path_text(fs::path(folder) / names[*slot]);
}

}  // namespace

std::expected<std::vector<Song>, std::string> scan_library_folder(std::string_view folder) {
  const fs::path library{std::string(folder)};
  std::error_code ec;
  const fs::file_status status = fs::status(library, ec);
  if (ec || !fs::exists(status)) return std::unexpected(std::string("曲库路径不存在"));
  if (!fs::is_directory(status)) return std::unexpected(std::string("曲库路径不是文件夹"));

  auto entries = list_names(library);
  if (!entries) return std::unexpected(entries.error());

  std::vector<Song> songs;
  for (const std::string& entry : *entries) {
    // The folder's path as the caller spelled it, so the same spelling gives the same ids.
    std::string folder_bytes(folder);
    if (!folder_bytes.ends_with('/')) folder_bytes += '/';
    folder_bytes += entry;
    const fs::path song_folder{folder_bytes};
    if (!fs::is_directory(song_folder, ec)) continue;  // files and broken links are not songs

    auto names = list_names(song_folder);
    if (!names) return std::unexpected(names.error());
    const SongFolderFiles files = assign_song_files(*names);
    if (!files.accompaniment || !files.vocal) continue;

    const std::string folder_text = path_text(song_folder);
    const std::string folder_name = is_valid_utf8(entry) ? entry : std::string(kUnnamedSong);
    const SongTitle title = title_from_folder_name(folder_name);

    Song song;
    song.id = path_hash(std::string_view(folder_text));
    song.name = title.name;
    song.artist = title.artist;
    song.folder_path = folder_text;
    song.accompaniment_path = *file_in(folder_bytes, *names, files.accompaniment);
    song.vocal_path = *file_in(folder_bytes, *names, files.vocal);
    song.original_path = file_in(folder_bytes, *names, files.original);
    song.harmony_path = file_in(folder_bytes, *names, files.harmony);
    song.lyric_path = file_in(folder_bytes, *names, files.lyrics);
    song.has_original = files.original.has_value();
    song.duration = probe_audio_duration(song_folder / (*names)[*files.accompaniment]);
    song.play_count = path_play_count(folder_text);
    song.created_at = folder_modified_secs(song_folder);
    song.source = SongSource::Local;
    song.folder_name = folder_name;
    songs.push_back(std::move(song));
  }
  return songs;
}

std::vector<Song> merge_scanned_songs(std::vector<Song> scanned, const std::vector<Song>& known) {
  std::map<std::string, const Song*> by_folder;
  for (const Song& song : known) {
    if (song.source == SongSource::Cloud) continue;
    auto [it, inserted] = by_folder.try_emplace(path_key(fs::path(song.folder_path)), &song);
    if (!inserted && it->second->source != SongSource::Rvc) it->second = &song;
  }
  for (Song& song : scanned) {
    const auto it = by_folder.find(path_key(fs::path(song.folder_path)));
    if (it == by_folder.end() || it->second->source != SongSource::Rvc) continue;
    Song kept = *it->second;
    kept.folder_path = std::move(song.folder_path);
    kept.accompaniment_path = std::move(song.accompaniment_path);
    kept.vocal_path = std::move(song.vocal_path);
    kept.original_path = std::move(song.original_path);
    kept.harmony_path = std::move(song.harmony_path);
    kept.lyric_path = std::move(song.lyric_path);
    kept.has_original = song.has_original;
    kept.duration = song.duration;
    kept.folder_name = std::move(song.folder_name);
    song = std::move(kept);
  }
  return scanned;
}

std::expected<std::vector<Song>, std::string> library_scan(AppState& app, const std::string& path) {
  // The walk runs under the writer lock too: a conversion result written meanwhile is either
  // already in the list and on disk when the walk starts, or added to the scanned list after it.
  auto merged = run_blocking("曲库扫描任务中断", [&] {
    return change_my_playlist(app, [&](std::vector<Song>& songs) -> std::expected<std::vector<Song>, std::string> {
      auto scanned = scan_library_folder(path);
      if (!scanned) return std::unexpected(scanned.error());
      songs = merge_scanned_songs(std::move(*scanned), songs);
      if (auto saved = save_my_playlist(songs); !saved) return std::unexpected(saved.error());
      return songs;
    });
  });
  if (!merged) return merged;

  {
    auto library = app.library_songs.lock();
    if (!library) return std::unexpected(library.error());
    **library = *merged;
  }
  {
    auto config = app.config.lock();
    if (!config) return std::unexpected(config.error());
    (*config)->library_path = path;
    if (auto saved = save_config(**config); !saved) return std::unexpected(saved.error());
  }
  return drop_cloud_songs(std::move(*merged));
}

}  // namespace moravel
