/*
 * Turns outside text into names for folders, files and cache entries, and reads the clock for
 * names and dates. Folder names build on the file-name replacement, and file names build on folder
 * names, so a change to one rule reaches those above it. Cache keys follow their own narrower
 * rule.
 */
#include "playlist/names.hpp"

#include <chrono>

#include "library/stem_roles.hpp"
#include "library/unicode_text.hpp"
#include "records/text.hpp"

namespace moravel {

namespace {

constexpr std::string_view kUnnamedSong = "未命名歌曲";

bool is_forbidden_in_file_name(char c) {
  switch (c) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string sanitize_file_name(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (is_forbidden_in_file_name(c)) c = '_';
  }
  return out;
}

std::string sanitize_cache_key(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // Unsigned, because with a signed char the bytes from 0xC0 up would be negative and the
    // lead-byte test below would fail. The two bytes C3 A9 of é give one underscore; a stray
    // continuation byte gets one of its own.
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    out.push_back('_');
    // One underscore per code point: skip the continuation bytes of a multi-byte character.
    ++i;
    if (c >= 0xC0) {
      while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
  }
  return out;
}

std::string song_folder_name(std::string_view text) {
  std::string name = sanitize_file_name(text);
  for (char& c : name) {
    if (c == '\0') c = '_';
  }
  // Tested after the replacements: "?" has already become "_" and is kept as a name.
  if (trim_unicode_whitespace(name).empty() || name == "." || name == "..") return std::string(kUnnamedSong);
  return name;
}

std::string safe_file_name_or(std::string_view name, std::string_view default_name) {
  std::string safe = song_folder_name(name);
  if (file_name_extension(safe)) return safe;
  return std::string(default_name);
}

std::uint64_t unix_now_secs() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

}  // namespace moravel
