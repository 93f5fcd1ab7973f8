// My playlist: the user's own songs (scanned song folders and conversion results), kept in
// memory in AppState::my_playlist and on disk in my_playlist.json in the application data folder.
//
// Songs whose source is cloud (imported cloud tracks living in the cache) never belong here:
// they are dropped when the file is read, before it is written and from every reply.
//
// Writers. Every change of my playlist (the library scan, the removal of a song, the conversion
// writers) goes through change_my_playlist, which holds one writer lock from the copy of the list
// through the change and the save to the store of the result, so two writers never lose each
// other's songs:
//
//   auto song = change_my_playlist(app, [&](std::vector<Song>& songs) {
//     return write_song_to_my_playlist(songs, source, model_id, model_name, vocal, harmony, library);
//   });
//
// The change saves the list itself (each writer saves at its own point); change_my_playlist
// stores the list in AppState only when the change succeeded. Run it on the blocking pool.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/app_state.hpp"
#include "records/song.hpp"

namespace moravel {

// app_data_dir() / "my_playlist.json".
std::filesystem::path my_playlist_path();

// Reads my_playlist.json. A missing file gives the empty list. A file that cannot be read or is not
// a JSON array of songs also gives the empty list, and is first moved aside as
// "my_playlist.json.bad-<unix seconds>" so that the next save cannot destroy what it held.
// Songs without created_at get the modification time of their vocal file, else accompaniment
// file, else folder.
std::vector<Song> load_my_playlist();

// Writes the list without cloud songs as indented JSON. The file is replaced atomically (temporary
// file, flush, rename): a crash mid-write leaves the previous content. Errors: the system's text.
std::expected<void, std::string> save_my_playlist(const std::vector<Song>& songs);

std::vector<Song> drop_cloud_songs(std::vector<Song> songs);

// The key under which two spellings of one path compare equal: the canonical path when it exists
// (else the path as given), as text, backslashes as slashes, lower-cased.
std::string path_key(const std::filesystem::path& path);

// 900000 + (path hash mod 2200000): the play count of a song that has never been counted.
std::uint64_t path_play_count(std::string_view path_text);

// Whether one of the song's files (accompaniment, vocal, original, harmony, lyrics) lies inside
// the canonical folder. Missing files do not count.
bool folder_contains_song_file(const Song& song, const std::filesystem::path& canonical_folder);

// Removes the song (every entry with that id) from the list and, when its folder lies inside the
// library folder (not the library folder itself) and holds one of its files, deletes the folder.
// Saves the list. Returns a copy of the changed list; an id that is not in the list changes
// nothing and saves nothing.
std::expected<std::vector<Song>, std::string> delete_song_folder(std::vector<Song>& songs, std::string_view song_id,
                                                                 std::string_view library_folder);

// The writer lock of my playlist (see the top of this file).
std::mutex& my_playlist_writer_lock();

template <class Change>
auto change_my_playlist(AppState& app, Change&& change) -> std::invoke_result_t<Change, std::vector<Song>&> {
  using Result = std::invoke_result_t<Change, std::vector<Song>&>;
  std::lock_guard writer(my_playlist_writer_lock());
  std::vector<Song> songs;
  {
    auto list = app.my_playlist.lock();
    if (!list) return Result(std::unexpect, std::move(list.error()));
    songs = **list;
  }
  Result result = std::forward<Change>(change)(songs);
  if (!result) return result;
  auto list = app.my_playlist.lock();
  if (!list) return Result(std::unexpect, std::move(list.error()));
  **list = std::move(songs);
  return result;
}

// Commands.
std::expected<std::vector<Song>, std::string> my_playlist_list(AppState& app);
std::expected<std::vector<Song>, std::string> my_playlist_search(AppState& app, const std::optional<std::string>& query);
// Runs the removal on the blocking pool under the writer lock, then drops the song's queue entries.
std::expected<std::vector<Song>, std::string> my_playlist_remove(AppState& app, const std::string& song_id);

}  // namespace moravel
