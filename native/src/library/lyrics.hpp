// Lyrics files (LRC) into timed lines with timed words.
//
// A line carries one or more leading time tags ([mm:ss.xx]); inline tags inside the text split it
// into words with their own start times; "[offset:ms]" shifts every later tag. Credit lines
// (lyricist, composer …) and lines without a time are dropped; overlapping lines are cut short.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/replies.hpp"
#include "core/app_state.hpp"

namespace moravel {

// A number as LRC tags spell it: optional sign, digits with an optional point (digits on at least
// one side) and exponent, or inf / infinity / nan in any case. Nothing else, no white space.
std::optional<double> read_lrc_number(std::string_view text);

// True for a credit line: its text without spaces, lower-cased, starts with a credit label such as
// "作词：" or "composer:" or contains a credit word such as "制作" or "producer".
bool is_credit_line(std::string_view line_text);

// Each word moved by `shift` seconds; times that fall below 0 are raised to 0.
std::vector<LyricWord> shift_lyric_words(const std::vector<LyricWord>& words, double shift);

// Parses decoded LRC text into lines sorted by time (stable), overlaps cut.
std::vector<LyricLine> parse_lyrics_text(std::string_view text);

// Reads and decodes a lyrics file (UTF-8, UTF-16 with its byte-order mark, else GBK) and parses it.
// The only error is the system's text when the file cannot be read.
std::expected<std::vector<LyricLine>, std::string> load_lyrics_file(const std::filesystem::path& path);

// Command: the lyrics of a song found by id (find_song); a song without lyrics gives no lines.
std::expected<std::vector<LyricLine>, std::string> song_lyrics_get(AppState& app, const std::string& song_id);

}  // namespace moravel
