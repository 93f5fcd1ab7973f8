/*
 * Checks how free text becomes folder names, file names and cache keys, and that the clock counts
 * in seconds. The rules replace unsuitable characters one for one and fall back to a default when
 * nothing usable is left.
 */
#include "playlist/names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace moravel;

namespace {

TEST(NameRules, FolderAndFileNames) {
  struct Case {
    std::string text;
    std::string folder_name;
  };
  // Blank text, including the ideographic space, and the special entries "." and ".." get the
  // default name, while "..." is an ordinary name. The explicit length 3 keeps the NUL inside the
  // string.
  const std::vector<Case> cases = {
      {"A/B:C", "A_B_C"},
      {R"("*/:<>?\|)", "_________"},
      {"  ", "未命名歌曲"},
      {"", "未命名歌曲"},
      {" */ ", " __ "},
      {" leading", " leading"},
      {"\u3000", "未命名歌曲"},
      {".", "未命名歌曲"},
      {"..", "未命名歌曲"},
      {"...", "..."},
      {std::string("a\0b", 3), "a_b"},
      {"tab\there", "tab\there"},
  };
  for (const auto& c : cases) EXPECT_EQ(song_folder_name(c.text), c.folder_name) << c.text;

  EXPECT_EQ(sanitize_file_name("a:b\x01"), "a_b\x01");
  // One underscore per character, not per byte: the space, two ideographs and "!" give four.
  EXPECT_EQ(sanitize_cache_key("cloud-7 歌名!"), "cloud-7____");
}

TEST(NameRules, SafeFileNameNeedsAnExtension) {
  struct Case {
    const char* name;
    const char* safe;
  };
  const std::vector<Case> cases = {
      {"vocal.wav", "vocal.wav"},   {"vo:cal.flac", "vo_cal.flac"}, {"vocal_final", "vocal.wav"},
      {".wav", "vocal.wav"},        {"", "vocal.wav"},              {"a.", "a."},
      {"..", "vocal.wav"},          {"../x.wav", ".._x.wav"},       {"   .wav", "   .wav"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_file_name_or(c.name, "vocal.wav"), c.safe) << c.name;
}

TEST(NameRules, ClockIsSecondsSince1970) {
  const auto now = unix_now_secs();
  EXPECT_GT(now, 1'700'000'000u);
  EXPECT_LT(now, 4'000'000'000u);
}

}  // namespace
