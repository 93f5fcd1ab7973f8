/*
 * Checks how LRC text becomes timed lines and words. Most tests feed a small text to
 * parse_lyrics_text, turn the result into one compact string with render and compare it with a
 * table entry, so a single comparison covers line times, text and word times together. The tables
 * build on each other: times and words within a line come first, then the offset tag, the dropped
 * credit lines, and the sorting and cutting between lines. The number reader and the shifting of
 * words are also called directly, for inputs where the rendered text would hide the cause.
 */
#include "library/lyrics.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace moravel;

namespace {

// "time-end text {word start-end|word start-end}" per line, lines joined by " / ".
std::string render(const std::vector<LyricLine>& lines) {
  std::string out;
  for (const auto& line : lines) {
    if (!out.empty()) out += " / ";
    // Two decimals are enough to show the 0.08 s margin and hide the rounding of binary fractions.
    // Doubled braces print as one.
    out += fmt::format("{:.2f}-{:.2f} {} {{", line.time, line.end_time, line.text);
    for (std::size_t i = 0; i < line.words.size(); ++i) {
      const auto& w = line.words[i];
      out += fmt::format("{}{} {:.2f}-{:.2f}", i ? "|" : "", w.text, w.start_time, w.end_time);
    }
    out += "}";
  }
  return out;
}

// expected uses render's form, and an empty string means that no line came out.
struct Case {
  const char* label;
  const char* lrc;
  const char* expected;
};

TEST(LyricsParse, LinesWordsAndTimes) {
  // The expected ends follow three rules. A line without inline times is one word of 3 s. A word
  // before an inline time ends at that time, and the last word gets 0.5 s, so World runs from 1.50
  // to 2.00. A word whose end is not after its start gets 0.08 s: in [00:02]a[00:01]b the word a
  // runs from 2.00 to 2.08, and the line still ends with its last word at 1.50, before its own
  // start.
  const std::vector<Case> cases = {
      {"tags that are no lines", "[ti:Title]\n[ar:Artist]\n[]\nplain text\n[00:05.00]\n[00:06]   \n", ""},
      {"line without inline tags lasts 3 s", "[00:01.00]Hello", "1.00-4.00 Hello {Hello 1.00-4.00}"},
      {"two leading tags give two lines", "[00:01][00:30]Hello",
       "1.00-4.00 Hello {Hello 1.00-4.00} / 30.00-33.00 Hello {Hello 30.00-33.00}"},
      {"inline tag splits words, spaces kept", "[00:01]Hello [00:01.5]World",
       "1.00-2.00 Hello World {Hello  1.00-1.50|World 1.50-2.00}"},
      {"inline tag at the end closes the last word", "[00:01]Hi[00:02]", "1.00-2.00 Hi {Hi 1.00-2.00}"},
      {"bracket without colon kept, colon non-time removed", "[00:01]a [b] [x:y] c",
       "1.00-4.00 a [b]  c {a [b]  c 1.00-4.00}"},
      {"word not ending after its start lasts 0.08 s", "[00:02]a[00:01]b",
       "2.00-1.50 ab {a 2.00-2.08|b 1.00-1.50}"},
      {"fractional minutes", "[1.5:00]x", "90.00-93.00 x {x 90.00-93.00}"},
      {"one-digit minutes and seconds", "[1:2.5]x", "62.50-65.50 x {x 62.50-65.50}"},
      {"two colons is no time: line dropped", "[00:01:50]x", ""},
      {"unclosed bracket stays text", "[00:01]text [open", "1.00-4.00 text [open {text [open 1.00-4.00}"},
      {"unclosed leading bracket has no time", "[00:01", ""},
      {"endless leading time drops the line", "[inf:00]a\n[00:inf]b\n[1e308:00]c\n[00:02][inf:00]d", ""},
      {"endless inline time is no time", "[00:01]a[inf:00]b[00:02]c", "1.00-2.50 abc {ab 1.00-2.00|c 2.00-2.50}"},
      {"-inf is raised to 0", "[-inf:00]a", "0.00-3.00 a {a 0.00-3.00}"},
      {"NaN is raised to 0", "[nan:00]b", "0.00-3.00 b {b 0.00-3.00}"},
      {"CRLF and blank lines", "\r\n[00:01]a\r\n\r\n[00:05]b\r\n", "1.00-4.00 a {a 1.00-4.00} / 5.00-8.00 b {b 5.00-8.00}"},
  };
  for (const auto& c : cases) EXPECT_EQ(render(parse_lyrics_text(c.lrc)), c.expected) << c.label;
}

TEST(LyricsParse, OffsetTagShiftsLaterLinesOnly) {
  // The offset is in milliseconds and is added: 5.00 becomes 5.50, while the line above the tag
  // keeps 1.00. With -2000, a start of 1.00 would be -1.00 and is raised to 0, and 4.00 becomes
  // 2.00. A refused offset leaves the earlier one in force, so the last case still shifts by 500.
  const std::vector<Case> cases = {
      {"offset 500 ms", "[00:01]a\n[offset:500]\n[00:05]b",
       "1.00-4.00 a {a 1.00-4.00} / 5.50-8.50 b {b 5.50-8.50}"},
      {"negative offset never goes below 0", "[offset: -2000 ]\n[00:01]a[00:04]b",
       "0.00-2.50 ab {a 0.00-2.00|b 2.00-2.50}"},
      {"unreadable offset is dropped and changes nothing", "[offset:abc]\n[00:01]a", "1.00-4.00 a {a 1.00-4.00}"},
      {"endless offsets are no offsets", "[offset:500]\n[offset:inf]\n[offset:-Infinity]\n[offset:NaN]\n[offset:1e999]\n[00:01]a",
       "1.50-4.50 a {a 1.50-4.50}"},
  };
  for (const auto& c : cases) EXPECT_EQ(render(parse_lyrics_text(c.lrc)), c.expected) << c.label;
}

TEST(LyricsParse, CreditLinesAreDropped) {
  // The list mixes full-width and ASCII colons, inner spaces, letter case and phrases without a
  // colon.
  for (const char* line : {"作词：某人", "作 词 : 某人", "Composer: Someone", "OP: label", "贝斯：阿明",
                           "Executive PRODUCER someone", "由某某制作"}) {
    EXPECT_EQ(render(parse_lyrics_text(fmt::format("[00:01]{}", line))), "") << line;
    EXPECT_TRUE(is_credit_line(line)) << line;
  }
  // These begin like a credit label or are plain lyrics, and must not be dropped.
  for (const char* line : {"Hello", "曲终人散", "作者不详", "bassist"}) {
    EXPECT_FALSE(is_credit_line(line)) << line;
  }
}

TEST(LyricsParse, SortsStablyAndCutsOverlaps) {
  // After sorting, a line ends at the start of the next one at the latest. In the third case b
  // would run from 11.00 to 11.50; it is cut at 11.05, and its start moves back to 11.05 - 0.08 =
  // 10.97. In the last case 10.02 - 0.08 lies before the line, so the word starts at 10.00 and
  // ends at 10.08, past the line's own end.
  const std::vector<Case> cases = {
      {"next line cuts the previous and its word", "[00:10]a\n[00:12]b",
       "10.00-12.00 a {a 10.00-12.00} / 12.00-15.00 b {b 12.00-15.00}"},
      {"reverse order sorted, equal times keep file order", "[00:20]c\n[00:05]a\n[00:05]b",
       "5.00-5.00 a {a 5.00-5.08} / 5.00-8.00 b {b 5.00-8.00} / 20.00-23.00 c {c 20.00-23.00}"},
      {"last word pulled back by the margin", "[00:10]a[00:11]b\n[00:11.05]c",
       "10.00-11.05 ab {a 10.00-11.00|b 10.97-11.05} / 11.05-14.05 c {c 11.05-14.05}"},
      {"last word never starts before its line", "[00:10]a\n[00:10.02]b",
       "10.00-10.02 a {a 10.00-10.08} / 10.02-13.02 b {b 10.02-13.02}"},
  };
  for (const auto& c : cases) EXPECT_EQ(render(parse_lyrics_text(c.lrc)), c.expected) << c.label;
}

TEST(LyricsParse, NumbersAreReadWhole) {
  for (const auto& [text, value] : std::vector<std::pair<const char*, double>>{
           {"1", 1}, {"+1.5", 1.5}, {"-.5", -0.5}, {"5.", 5}, {"1e3", 1000}, {"1E+3", 1000}, {"007", 7}}) {
    const auto got = read_lrc_number(text);
    ASSERT_TRUE(got.has_value()) << text;
    EXPECT_DOUBLE_EQ(*got, value) << text;
  }
  // isinf is true for both signs. The reader accepts these values; it is the parser that refuses
  // endless times.
  EXPECT_TRUE(std::isinf(*read_lrc_number("-Infinity")));
  EXPECT_TRUE(std::isinf(*read_lrc_number("1e999")));
  // NaN is unequal to everything, itself included, so only isnan can check it.
  EXPECT_TRUE(std::isnan(*read_lrc_number("NaN")));
  // Nothing may be left over: a space on either side, a missing exponent or a full-width digit
  // makes the whole text no number.
  for (const char* text : {"", ".", "+", " 1", "1 ", "e3", "1e", "0x10", "1_0", "1.2.3", "１", "in"}) {
    EXPECT_FALSE(read_lrc_number(text).has_value()) << text;
  }
}

TEST(LyricsParse, ShiftNeverGoesBelowZero) {
  // Start and end are limited separately. The word a, 1.0 to 2.0, falls to 0 at both ends but
  // stays in the list, and b, 2.0 to 3.0, becomes 0 to 0.5.
  const auto shifted = shift_lyric_words({{"a", 1.0, 2.0}, {"b", 2.0, 3.0}}, -2.5);
  ASSERT_EQ(shifted.size(), 2u);
  EXPECT_EQ(shifted[0].start_time, 0.0);
  EXPECT_EQ(shifted[0].end_time, 0.0);
  EXPECT_EQ(shifted[1].start_time, 0.0);
  EXPECT_DOUBLE_EQ(shifted[1].end_time, 0.5);
}

}  // namespace
