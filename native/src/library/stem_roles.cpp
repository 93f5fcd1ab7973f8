/*
 * Works on names alone, along two separate paths. For files, the extension decides between lyrics
 * and audio, and an audio name is then tested against the ordered keyword table until a free slot
 * accepts it. For folders, the text is trimmed, loses its generated endings and is split at the
 * first spaced hyphen. Both suffix rules rest on hyphen_before_hash and return views into the
 * caller's text, so strings are built only for the final title.
 */
#include "library/stem_roles.hpp"

#include <array>
#include <vector>

#include "library/text_decode.hpp"
#include "library/unicode_text.hpp"
#include "records/text.hpp"

namespace moravel {

namespace {

struct RoleKeywords {
  // A pointer to member lets one loop in assign_song_files test and fill whichever slot the row
  // names.
  std::optional<std::size_t> SongFolderFiles::*slot;
  std::vector<std::string_view> keywords;  // lower case already
};

// Tried in this order; harmony comes before vocal so "backing vocals" is a harmony.
const std::array<RoleKeywords, 4>& roles() {
  static const std::array<RoleKeywords, 4> table = {{
      {&SongFolderFiles::accompaniment, {"accompaniment", "伴奏", "inst", "instrumental", "bgm", "karaoke"}},
      {&SongFolderFiles::harmony,
       {"harmony", "和声", "backing vocal", "backing_vocal", "backing-vocal", "backing vocals"}},
      {&SongFolderFiles::vocal, {"vocal", "人声", "voice", "vocals"}},
      {&SongFolderFiles::original, {"original", "原唱", "原版", "full", "complete"}},
  }};
  return table;
}

bool is_audio_extension(std::string_view extension) {
  if (!is_valid_utf8(extension)) return false;
  const std::string lower = to_lower_full(extension);
  return lower == "flac" || lower == "wav" || lower == "mp3" || lower == "ogg";
}

bool is_lyrics_extension(std::string_view extension) {
  // Compares raw bytes, so a name that is not valid UTF-8 can still fill the lyrics slot. The size
  // test also guards the three index reads.
  if (extension.size() != 3) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(extension[0]) == 'l' && lower(extension[1]) == 'r' && lower(extension[2]) == 'c';
}

// Tab, line feed, form feed, carriage return and space: the characters skipped inside the
// suffix rules.
bool is_ascii_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Position of a trailing run of 6 to 12 hex digits that is not the whole text, then (skipping
// spaces) a hyphen before it: returns the hyphen's position.
std::optional<std::size_t> hyphen_before_hash(std::string_view text) {
  std::size_t run = 0;
  while (run < text.size() && is_hex_digit(text[text.size() - 1 - run])) ++run;
  // A run of 13 or more digits is rejected, not cut to 12. Plain decimal digits count as hex, so
  // "Song-20240101" has a run of 8 and passes.
  if (run < 6 || run > 12 || run == text.size()) return std::nullopt;
  std::size_t at = text.size() - run;
  while (at > 0 && is_ascii_space(text[at - 1])) --at;
  if (at == 0 || text[at - 1] != '-') return std::nullopt;
  return at - 1;
}

// "名 - 歌手（音色）-1a2b3c4d" -> "名 - 歌手": the ending of a conversion result's folder.
std::string_view strip_conversion_suffix(std::string_view text) {
  const auto hyphen = hyphen_before_hash(text);
  if (!hyphen) return text;
  std::size_t at = *hyphen;
  while (at > 0 && is_ascii_space(text[at - 1])) --at;
  const std::string_view before = text.substr(0, at);
  std::string_view head;
  if (before.ends_with(")")) {
    head = before.substr(0, before.size() - 1);
  } else if (before.ends_with("）")) {
    head = before.substr(0, before.size() - std::string_view("）").size());
  } else {
    return text;
  }
  // The opening bracket may be of either width, whichever kind closed the text.
  const auto ascii_open = head.rfind('(');
  const auto wide_open = head.rfind("（");
  std::size_t open;
  if (ascii_open == std::string_view::npos && wide_open == std::string_view::npos) return text;
  if (ascii_open == std::string_view::npos) {
    open = wide_open;
  } else if (wide_open == std::string_view::npos) {
    open = ascii_open;
  } else {
    // The later bracket wins, so only the innermost last group goes: "A (B (C))-1a2b3c" becomes "A
    // (B".
    open = std::max(ascii_open, wide_open);
  }
  return trim_unicode_whitespace_end(text.substr(0, open));
}

// "Track-a1b2c3" -> "Track": a hashed or dated ending after a hyphen.
std::string_view strip_hash_suffix(std::string_view text) {
  const auto hyphen = hyphen_before_hash(text);
  if (!hyphen) return text;
  const std::string_view shortened = trim_unicode_whitespace_end(text.substr(0, *hyphen));
  // A text such as "-a1b2c3" has nothing before its hyphen and is kept whole, so this step never
  // empties a title.
  return shortened.empty() ? text : shortened;
}

}  // namespace

std::optional<std::string_view> file_name_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  // The dot found in ".." is at position 1, so the test above misses it. A name like "a." still
  // passes and yields an empty extension, not none.
  if (name == "..") return std::nullopt;
  return name.substr(dot + 1);
}

SongFolderFiles assign_song_files(std::span<const std::string> names) {
  SongFolderFiles files;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto extension = file_name_extension(names[i]);
    if (!extension) continue;
    if (is_lyrics_extension(*extension)) {
      if (!files.lyrics) files.lyrics = i;
      continue;
    }
    if (!is_audio_extension(*extension)) continue;
    // A name that is not UTF-8 becomes an empty string, which contains none of the keywords, so it
    // fills no slot.
    const std::string lower = is_valid_utf8(names[i]) ? to_lower_full(names[i]) : std::string();
    for (const auto& role : roles()) {
      // A taken slot does not end the search: with the accompaniment already filled, "Song inst
      // vocal.mp3" goes on to become the vocal.
      if (files.*role.slot) continue;
      bool matches = false;
      for (const auto keyword : role.keywords) {
        if (lower.find(keyword) != std::string::npos) {
          matches = true;
          break;
        }
      }
      if (matches) {
        files.*role.slot = i;
        break;
      }
    }
  }
  return files;
}

SongTitle title_from_folder_name(std::string_view folder_name) {
  std::string_view text = trim_unicode_whitespace(folder_name);
  // This must run before the hash rule, because it recognises the bracket group only by the hash
  // behind it. "Song-a1b2c3（音色）-1a2b3c4d" first becomes "Song-a1b2c3", then "Song".
  text = strip_conversion_suffix(text);
  text = strip_hash_suffix(text);
  // Only the first separator splits, so "A - B - C" gives name "A" and artist "B - C". Without
  // one, the artist stays empty.
  const auto separator = text.find(" - ");
  if (separator == std::string_view::npos) return SongTitle{std::string(text), std::string()};
  return SongTitle{std::string(trim_unicode_whitespace(text.substr(0, separator))),
                   std::string(trim_unicode_whitespace(text.substr(separator + 3)))};
}

}  // namespace moravel
