// What the files of a song folder are, judged by their names alone, and the song's name and artist
// from the folder's name. Pure functions: the scan hands them the names in listing order.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace moravel {

// Index (into the names given) of the file that fills each slot of a song folder.
struct SongFolderFiles {
  std::optional<std::size_t> accompaniment;
  std::optional<std::size_t> vocal;
  std::optional<std::size_t> original;
  std::optional<std::size_t> harmony;
  std::optional<std::size_t> lyrics;
};

// The extension of a file name: the text after the last dot, none when the only dot is the first
// character (".wav") or there is no dot.
std::optional<std::string_view> file_name_extension(std::string_view name);

// Assigns the entries of one song folder, in listing order, to their slots. The first ".lrc"
// (any ASCII case) fills the lyrics; each audio file (flac, wav, mp3, ogg) goes to the first of
// accompaniment, harmony, vocal, original whose slot is still empty and whose keywords its
// lower-cased name contains. A slot keeps the first file that fills it. Names that are not UTF-8
// take no role.
SongFolderFiles assign_song_files(std::span<const std::string> names);

struct SongTitle {
  std::string name;
  std::string artist;
};

// "歌名 - 歌手" into name and artist, after removing the endings that conversion results and
// hashed folders carry ("（音色）-1a2b3c4d", "-1a2b3c"). Takes UTF-8 text.
SongTitle title_from_folder_name(std::string_view folder_name);

}  // namespace moravel
