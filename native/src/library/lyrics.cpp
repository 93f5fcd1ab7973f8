#include "library/lyrics.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

#include "library/text_decode.hpp"
#include "library/unicode_text.hpp"
#include "core/file_io.hpp"
#include "playlist/queue.hpp"
#include "records/text.hpp"

namespace moravel {

namespace {

constexpr double kSecondsPerMinute = 60.0;
constexpr double kOffsetUnit = 1.0 / 1000.0;
constexpr double kShortestWord = 0.08;
constexpr double kLastInlineWord = 0.5;
constexpr double kUntimedLine = 3.0;
constexpr double kOverlapMargin = 0.08;
// A lyrics file is a few kilobytes of text; anything near this is not one.
constexpr std::size_t kLyricsFileLimit = 8 * 1024 * 1024;

// Credit labels, tested against the line without spaces in lower case.
constexpr std::array<std::string_view, 48> kCreditPrefixes = {
    "词:",   "词：",   "曲:",     "曲：",     "歌词:",    "歌词：",    "作词:",   "作词：",
    "作曲:", "作曲：", "编曲:",   "编曲：",   "编:",      "编：",      "制作人:", "制作人：",
    "制作:", "制作：", "监制:",   "监制：",   "混音:",    "混音：",    "母带:",   "母带：",
    "录音:", "录音：", "和声:",   "和声：",   "吉他:",    "吉他：",    "贝斯:",   "贝斯：",
    "键盘:", "键盘：", "鼓:",     "鼓：",     "op:",      "sp:",       "composer:", "lyricist:",
    "arranger:", "producer:", "mixing:", "mastering:", "guitar:", "bass:", "keyboard:", "drum:"};

// Credit words, found anywhere in the normalised line.
constexpr std::array<std::string_view, 11> kCreditWords = {
    "composer", "lyricist", "arranger", "producer", "作词", "作曲", "编曲", "制作", "监制", "混音", "母带"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool equals_ascii_nocase(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_word[i]) return false;
  }
  return true;
}

locale_t c_locale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

// The time of a tag's inner text "minutes:seconds" plus the offset, never below 0; none when the
// text has no colon, either side is not a number, or the time is endless ([inf:00], or minutes
// so large that the seconds overflow): such a time has no place on the song's timeline and would
// be written as null.
std::optional<double> tag_time(std::string_view inner, double offset) {
  const auto colon = inner.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto minutes = read_lrc_number(inner.substr(0, colon));
  if (!minutes) return std::nullopt;
  const auto seconds = read_lrc_number(inner.substr(colon + 1));
  if (!seconds) return std::nullopt;
  const double time = *minutes * kSecondsPerMinute + *seconds + offset;
  if (std::isinf(time) && time > 0) return std::nullopt;
  return time >= 0 ? time : 0.0;  // negative values, -inf and NaN become 0
}

double at_least_zero(double value) { return value >= 0 ? value : 0.0; }

// One LRC line into timed lines (one per leading tag), appended to `out`. `offset` is updated by
// an offset tag.
void parse_line(std::string_view line, double& offset, std::vector<LyricLine>& out) {
  line = trim_unicode_whitespace(line);
  if (line.empty()) return;

  if (line.size() > 8 && line.starts_with("[offset:") && line.ends_with("]")) {
    // An offset that is no finite number ([offset:inf], [offset:nan]) is no offset: the line
    // goes on as a tag line and is dropped there.
    if (const auto value = read_lrc_number(trim_unicode_whitespace(line.substr(8, line.size() - 9)));
        value && std::isfinite(*value * kOffsetUnit)) {
      offset = *value * kOffsetUnit;
      return;
    }
  }

  // Leading time tags.
  std::vector<double> times;
  std::string_view rest = line;
  while (rest.starts_with('[')) {
    const auto close = rest.find(']', 1);
    if (close == std::string_view::npos) break;
    const auto time = tag_time(rest.substr(1, close - 1), offset);
    if (!time) return;  // metadata tags and malformed times drop the line
    times.push_back(*time);
    rest.remove_prefix(close + 1);
  }
  if (times.empty()) return;

  // Words between inline time tags.
  const double first_time = times.front();
  std::string buffer;
  std::string text;
  std::vector<LyricWord> words;
  double word_start = first_time;
  bool inline_tag = false;
  auto close_word = [&](double end) {
    if (trim_unicode_whitespace(buffer).empty()) return;
    text += buffer;
    words.push_back(LyricWord{buffer, word_start, end > word_start ? end : word_start + kShortestWord});
  };
  while (true) {
    const auto open = rest.find('[');
    if (open == std::string_view::npos) {
      buffer += rest;
      break;
    }
    buffer += rest.substr(0, open);
    const auto close = rest.find(']', open + 1);
    if (close == std::string_view::npos) {
      buffer += rest.substr(open);
      break;
    }
    const auto inner = rest.substr(open + 1, close - open - 1);
    if (inner.find(':') == std::string_view::npos) {
      buffer += '[';
      buffer += inner;
      buffer += ']';
    } else if (const auto time = tag_time(inner, offset)) {
      close_word(*time);
      buffer.clear();
      word_start = *time;
      inline_tag = true;
    }
    // A bracketed part with a colon that is no time disappears.
    rest.remove_prefix(close + 1);
  }
  close_word(inline_tag ? word_start + kLastInlineWord : first_time + kUntimedLine);

  const std::string_view line_text = trim_unicode_whitespace(text);
  if (line_text.empty() || is_credit_line(line_text)) return;

  for (const double time : times) {
    LyricLine timed;
    timed.time = time;
    timed.text = std::string(line_text);
    timed.words = shift_lyric_words(words, time - first_time);
    timed.end_time = timed.words.back().end_time;
    out.push_back(std::move(timed));
  }
}

// Each line ends where the next one starts; its last word is pulled back to fit.
void cut_overlaps(std::vector<LyricLine>& lines) {
  for (std::size_t i = 1; i < lines.size(); ++i) {
    LyricLine& previous = lines[i - 1];
    const double start = lines[i].time;
    if (!(start < previous.end_time)) continue;
    previous.end_time = start;
    if (previous.words.empty()) continue;
    LyricWord& last = previous.words.back();
    last.start_time = std::min(last.start_time, std::max(start - kOverlapMargin, previous.time));
    last.end_time = std::max(start, last.start_time + kOverlapMargin);
  }
}

}  // namespace

std::optional<double> read_lrc_number(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (equals_ascii_nocase(body, "inf") || equals_ascii_nocase(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (equals_ascii_nocase(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;

  // The grammar is checked; strtod (in the C locale, whatever the process locale is) does the
  // rounding, overflow to infinity and underflow to zero.
  const std::string copy(text);
  return strtod_l(copy.c_str(), nullptr, c_locale());
}

bool is_credit_line(std::string_view line_text) {
  std::string without_spaces;
  without_spaces.reserve(line_text.size());
  for (const char c : line_text) {
    if (c != ' ') without_spaces.push_back(c);
  }
  const std::string normalised = to_lower_full(without_spaces);
  for (const auto prefix : kCreditPrefixes) {
    if (normalised.starts_with(prefix)) return true;
  }
  for (const auto word : kCreditWords) {
    if (normalised.find(word) != std::string::npos) return true;
  }
  return false;
}

std::vector<LyricWord> shift_lyric_words(const std::vector<LyricWord>& words, double shift) {
  std::vector<LyricWord> shifted = words;
  for (auto& word : shifted) {
    word.start_time = at_least_zero(word.start_time + shift);
    word.end_time = at_least_zero(word.end_time + shift);
  }
  return shifted;
}

std::vector<LyricLine> parse_lyrics_text(std::string_view text) {
  std::vector<LyricLine> lines;
  double offset = 0;
  std::size_t position = 0;
  while (position < text.size()) {
    const auto end = text.find('\n', position);
    const auto line = text.substr(position, end == std::string_view::npos ? std::string_view::npos : end - position);
    parse_line(line, offset, lines);  // a carriage return before the break is trimmed as white space
    if (end == std::string_view::npos) break;
    position = end + 1;
  }
  std::stable_sort(lines.begin(), lines.end(), [](const LyricLine& a, const LyricLine& b) { return a.time < b.time; });
  cut_overlaps(lines);
  return lines;
}

std::expected<std::vector<LyricLine>, std::string> load_lyrics_file(const std::filesystem::path& path) {
  auto bytes = read_file(path, kLyricsFileLimit);
  if (!bytes) return std::unexpected(bytes.error());
  return parse_lyrics_text(decode_lyrics_bytes(*bytes));
}

std::expected<std::vector<LyricLine>, std::string> song_lyrics_get(AppState& app, const std::string& song_id) {
  auto song = find_song(app, song_id);
  if (!song) return std::unexpected(song.error());
  if (!song->lyric_path) return std::vector<LyricLine>{};
  return load_lyrics_file(*song->lyric_path);
}

}  // namespace moravel
