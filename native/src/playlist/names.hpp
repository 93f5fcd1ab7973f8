// Name rules shared by all code that makes or names song folders and their files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace moravel {

// Each of " * / : < > ? \ | becomes "_"; every other character stays.
std::string sanitize_file_name(std::string_view text);

// ASCII letters, digits and "-" stay; every other character (each code point) becomes one "_".
std::string sanitize_cache_key(std::string_view text);

// A folder or file name made from outside text (a song title, a cloud folder name, a generation
// id): sanitize_file_name, NUL characters replaced by "_", and "未命名歌曲" when the result is
// empty, only white space, "." or ".." — so no name ever addresses the folder itself or its
// parent. White space at the ends stays.
std::string song_folder_name(std::string_view text);

// song_folder_name of `name` when that has an extension (a dot after its first character),
// otherwise `default_name` unchanged.
std::string safe_file_name_or(std::string_view name, std::string_view default_name);

// Whole seconds since 1970-01-01 UTC by the system clock; 0 before 1970.
std::uint64_t unix_now_secs();

}  // namespace moravel
