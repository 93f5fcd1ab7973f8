// song_lyrics_get through the command router, on lyrics files written at test time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "main/commands.hpp"
#include "test_home.hpp"

using namespace moravel;
using namespace moravel::testing;

namespace {

// Each call builds its own state holding one song, so nothing carries over from one lyrics file to
// the next.
class SongLyricsGet : public TempHomeTest {
 protected:
  // Registers a song whose lyrics file is `file` (none: no lyrics) and asks for its lyrics.
  CommandReply lyrics_of(std::optional<fs::path> file) {
    Song song;
    song.id = "song-1";
    song.name = "晴天";
    if (file) song.lyric_path = file->string();
    AppStateInit init;
    init.my_playlist = {song};
    AppState state(std::move(init));
    // The star unwraps the outer result of call_command. What is returned is the command's own
    // reply, either JSON text or an error.
    return *call_command(state, "song_lyrics_get", R"({"songId":"song-1"})");
  }
};

// The same lyrics with a title tag, a CRLF break, an offset, a credit line, an inline word time
// and the euro sign.
constexpr std::string_view kUtf8 =
    "[ti:晴天]\r\n[offset:500]\n[00:00.50]作词：周杰伦\n[00:01.00]你好 [00:01.50]世界€\n[00:04.00]晴天\n";
// A hex escape takes in all hex digits that follow it, so each one here is followed by a
// backslash, a bracket, a space or the end of the literal.
constexpr std::string_view kGbk =
    "[ti:\xC7\xE7\xCC\xEC]\x0D\x0A[offset:500]\x0A[00:00.50]\xD7\xF7\xB4\xCA\xA3\xBA\xD6\xDC\xBD\xDC\xC2\xD7\x0A"
    "[00:01.00]\xC4\xE3\xBA\xC3 [00:01.50]\xCA\xC0\xBD\xE7\x80\x0A[00:04.00]\xC7\xE7\xCC\xEC\x0A";

// Turns UTF-8 into UTF-16 bytes with a byte order mark. The input must be well formed, because
// neither its lead bytes nor its length is checked.
std::string utf16(std::string_view utf8, bool big_endian) {
  std::u16string units;
  for (std::size_t i = 0; i < utf8.size();) {
    // char may be signed, and then bytes from 0x80 up would be negative and fall into the one-byte
    // branch.
    const auto c = static_cast<unsigned char>(utf8[i]);
    char32_t cp;
    int length;
    if (c < 0x80) { cp = c; length = 1; }
    else if (c < 0xE0) { cp = c & 0x1F; length = 2; }
    else if (c < 0xF0) { cp = c & 0x0F; length = 3; }
    else { cp = c & 0x07; length = 4; }
    // Each further byte adds six bits. For the euro sign, E2 82 AC, the start value 2 becomes 0x82
    // and then 0x20AC.
    for (int k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += static_cast<std::size_t>(length);
    // Code points above 0xFFFF need two units: U+1F600 leaves 0xF600, which gives D83D and DE00.
    if (cp >= 0x10000) {
      units.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(cp));
    }
  }
  std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t u : units) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    // Building the pair from a list of characters keeps zero bytes, which every ASCII character
    // has as its high half.
    bytes += big_endian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return bytes;
}

TEST_F(SongLyricsGet, SameLinesFromEveryEncoding) {
  // The offset of 500 ms moves 1.00 to 1.5 and the inline time 1.50 to 2.0. The last word after an
  // inline time lasts 0.5 s, so the line ends at 2.5; the line without one lasts 3 s, from 4.5 to
  // 7.5. The credit line at 0.50 is missing from the list.
  const std::string expected =
      R"([{"time":1.5,"end_time":2.5,"text":"你好 世界€","words":[{"text":"你好 ","start_time":1.5,"end_time":2.0},)"
      R"({"text":"世界€","start_time":2.0,"end_time":2.5}]},)"
      R"({"time":4.5,"end_time":7.5,"text":"晴天","words":[{"text":"晴天","start_time":4.5,"end_time":7.5}]}])";
  const std::vector<std::pair<const char*, std::string>> files = {
      {"utf8-bom.lrc", "\xEF\xBB\xBF" + std::string(kUtf8)},
      {"utf16le.lrc", utf16(kUtf8, false)},
      {"utf16be.lrc", utf16(kUtf8, true)},
      {"gbk.lrc", std::string(kGbk)},
  };
  for (const auto& [name, bytes] : files) {
    write_text(root_ / name, bytes);
    const CommandReply reply = lyrics_of(root_ / name);
    ASSERT_TRUE(reply.has_value()) << name << ": " << reply.error();
    EXPECT_EQ(*reply, expected) << name;
  }
}

TEST_F(SongLyricsGet, MissingLyricsAndErrors) {
  // A song without a lyrics path is no error and gives an empty list, whereas a path to a missing
  // file gives the system's message.
  EXPECT_EQ(lyrics_of(std::nullopt), CommandReply("[]"));
  EXPECT_EQ(lyrics_of(root_ / "gone.lrc"), CommandReply(std::unexpected(std::string("No such file or directory (os error 2)"))));

  AppState state;
  EXPECT_EQ(*call_command(state, "song_lyrics_get", R"({"songId":"nope"})"),
            CommandReply(std::unexpected(std::string("歌曲不存在"))));
}

}  // namespace
