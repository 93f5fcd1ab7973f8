/*
 * Feeds raw bytes to decoders for UTF-8, UTF-16 and GB18030, and to the one that chooses among
 * encodings for lyrics, and compares the UTF-8 text they return. The tables share one row type,
 * and a failing row reports its label while the loop goes on. Malformed input is expected to yield
 * U+FFFD, so a wrong number of marks fails a row just as wrong text does.
 */
#include "library/text_decode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace moravel;

namespace {

struct Case {
  const char* label;
  std::string bytes;
  std::string text;
};

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8Decoder, ReplacesMaximalSubpartsLikeTheStandard) {
  // The number of marks depends on how far the bytes could still begin a valid character. F0 9F 98
  // is a true prefix and gives one mark; ED does not allow A0 after it, so ED A0 80 gives three.
  const std::vector<Case> cases = {
      {"ascii and CJK pass", "a歌b", "a歌b"},
      {"stray continuation", "a\x80z", "a" + R + "z"},
      {"truncated 4-byte at end", "\xF0\x9F\x98", R},
      {"truncated 3-byte then ascii", "\xE6\xAD" "x", R + "x"},
      {"overlong 2-byte", "\xC0\xAF", R + R},
      {"E0 needs A0..BF", "\xE0\x80\x80", R + R + R},
      {"surrogate ED A0 80", "\xED\xA0\x80", R + R + R},
      {"past U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"FF byte", "\xFF", R},
      {"emoji intact", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.bytes), c.text) << c.label;
    // Valid input decodes to itself and a replaced byte changes the string, so the table needs no
    // separate validity flag.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.text) << c.label;
  }
}

TEST(Utf16Decoder, PairsSurrogatesAndReplacesBrokenUnits) {
  // Writes each unit low byte first, so 0x6B4C becomes 4C 6B. Units must fit in 16 bits.
  auto le = [](std::initializer_list<unsigned> units) {
    std::string bytes;
    for (unsigned u : units) {
      bytes.push_back(static_cast<char>(u & 0xFF));
      bytes.push_back(static_cast<char>(u >> 8));
    }
    return bytes;
  };
  const std::vector<Case> cases = {
      {"bmp text", le({0x6B4C, 0x8BCD, 'A'}), "歌词A"},
      {"surrogate pair", le({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80"},
      {"lone low surrogate", le({'a', 0xDC00, 'b'}), "a" + R + "b"},
      {"lead surrogate broken by a letter", le({0xD83D, 'A'}), R + "A"},
      {"two lead surrogates then low", le({0xD83D, 0xD83D, 0xDE00}), R + "\xF0\x9F\x98\x80"},
      {"lead surrogate at end", le({'x', 0xD83D}), "x" + R},
      {"odd trailing byte", le({'x'}) + "\x41", "x" + R},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf16(c.bytes, false), c.text) << c.label;
    std::string swapped = c.bytes;
    // Stops before an unpaired last byte, so the odd-length row keeps its stray byte in both byte
    // orders.
    for (std::size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    EXPECT_EQ(decode_utf16(swapped, true), c.text) << c.label << " (big-endian)";
  }
}

TEST(Gb18030Decoder, FollowsTheStandardWhereSystemDecodersDiffer) {
  // Pointer 7457 comes from 81 35 F4 37 as 5 * 1260 + 115 * 10 + 7. After a broken sequence only
  // the lead is replaced and ASCII is read again: 81 30 FF gives a mark, "0", and a mark for FF.
  // Literals are split before "a" because a hex escape would swallow it as another digit.
  const std::vector<Case> cases = {
      {"GBK text", "\xB8\xE8\xB4\xCA\xB2\xE2\xCA\xD4 \xC4\xE3\xBA\xC3", "歌词测试 你好"},
      {"0x80 is the euro sign", "\x80", "€"},
      {"A3A0 is the ideographic space", "\xA3\xA0", "\xE3\x80\x80"},
      {"GB18030-2022 two-byte mapping A6D9", "\xA6\xD9", "\xEF\xB8\x90"},  // U+FE10
      {"first two-byte pointer", "\x81\x40", "丂"},
      {"four-byte start of ranges", "\x81\x30\x81\x30", "\xC2\x80"},  // U+0080
      {"four-byte pointer 7457", "\x81\x35\xF4\x37", "\xEE\x9F\x87"},  // U+E7C7
      {"last BMP four-byte", "\x84\x31\xA4\x39", "\xEF\xBF\xBF"},      // U+FFFF
      {"gap after the BMP", "\x84\x31\xA5\x30", R},
      {"first supplementary", "\x90\x30\x81\x30", "\xF0\x90\x80\x80"},  // U+10000
      {"last supplementary", "\xE3\x32\x9A\x35", "\xF4\x8F\xBF\xBF"},   // U+10FFFF
      {"past the last pointer", "\xE3\x32\x9A\x36", R},
      {"broken pair keeps the ASCII byte", "\x81\x7F", R + "\x7F"},
      {"broken pair drops a high trail", "\x81\xFF" "a", R + "a"},
      {"four-byte broken at second", "\x81\x30\xFF" "a", R + "0" + R + "a"},
      {"four-byte broken at third: resynchronise", "\x81\x30\x81\x41", R + "0" "丄"},
      {"lead byte at end", "a\x81", "a" + R},
      {"three bytes at end", "\x81\x30\x81", R},
      {"FF alone", "\xFF", R},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_gb18030(c.bytes), c.text) << c.label;
}

TEST(LyricsBytes, ValidUtf8FirstThenByteOrderMarkElseGbk) {
  // The UTF-16 rows contain a zero byte, so they pass the length 6; a plain literal would end at
  // the zero.
  const std::vector<Case> cases = {
      {"plain UTF-8", "[00:01]歌", "[00:01]歌"},
      {"UTF-8 BOM removed", "\xEF\xBB\xBF[00:01]歌", "[00:01]歌"},
      {"UTF-8 BOM with a bad byte: lossy UTF-8", "\xEF\xBB\xBF" "a\xFF", "a" + R},
      {"UTF-16LE by mark", std::string("\xFF\xFE" "a\0\x4C\x6B", 6), "a歌"},
      {"UTF-16BE by mark", std::string("\xFE\xFF\0a\x6B\x4C", 6), "a歌"},
      {"no mark: GBK", "\xB8\xE8 \x80", "歌 €"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_lyrics_bytes(c.bytes), c.text) << c.label;
}

}  // namespace
