// Song folders of my playlist: a conversion result becomes a new folder in the library folder
// with fixed Chinese file names (伴奏, 人声, 原唱人声, 和声, 歌词) and a new song in my playlist.
//
// The conversion commands call write_song_to_my_playlist inside change_my_playlist
// (playlist/my_playlist.hpp), so the folder, the copies, the save and the store happen under the
// playlist writer lock.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/requests.hpp"
#include "records/song.hpp"

namespace moravel {

// Copies `source` into `folder` as "{label}.{extension}" (the source's extension, else
// `default_extension`), overwriting a file of that name. Returns the copy's path.
// Errors: "{label}文件不存在: {source}", "复制{label}失败: {system error}".
std::expected<std::filesystem::path, std::string> copy_stem_file(const std::filesystem::path& source,
                                                                 const std::filesystem::path& folder,
                                                                 std::string_view label,
                                                                 std::string_view default_extension);

// Creates a new folder "{name}-{short hash}" directly inside `library` for a conversion result,
// or "{name}-{short hash}-{i}" for the first i from 2 to 999 that is free, else
// "{name}-{short hash}-{seconds}". A name is taken by creating its folder, never by testing for
// it, so two writers never share one. Returns the folder's name.
std::expected<std::string, std::string> create_song_folder(const std::filesystem::path& library,
                                                           std::string_view first_name);

// Writes a conversion result into the library folder and into `songs` (replacing an entry with the
// same id, else appended), then saves my playlist. Returns the new song. On failure the folder it
// created is removed again.
std::expected<Song, std::string> write_song_to_my_playlist(std::vector<Song>& songs, const Song& source,
                                                           std::string_view voice_model_id,
                                                           std::string_view voice_model_name,
                                                           std::string_view converted_vocal,
                                                           const std::optional<std::string>& converted_harmony,
                                                           std::string_view library_folder);

// The lyrics step of a cloud song import: downloads the track's lyrics file into `folder` (under
// its own name made safe, else "lyrics.lrc"), falling back to the track's lyrics text when there is
// no address or the download fails. Returns the file's path as text, none when the track has no
// lyrics. Errors: "歌词下载失败: {}" (no text to fall back on), or the system's text of a failed
// write.
std::expected<std::optional<std::string>, std::string> download_lyrics(const CloudTrackImport& track,
                                                                       const std::filesystem::path& folder);

}  // namespace moravel
