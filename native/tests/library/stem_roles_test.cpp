/*
 * Runs two tables of cases: one assigns the file names of a song folder to stem slots, the other
 * splits a folder name into a title and an artist. The first goes through slots(), which turns the
 * assigned indexes back into names so that a whole assignment compares as one string. The order of
 * the input names matters there, because an earlier file takes a slot before a later one. The
 * second compares both parts of the title directly.
 */
#include "library/stem_roles.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace moravel;

namespace {

// The file name in each slot, "-" for an empty one: accompaniment, vocal, original, harmony, lyrics.
std::string slots(const std::vector<std::string>& names) {
  const SongFolderFiles files = assign_song_files(names);
  std::string out;
  for (const auto& slot : {files.accompaniment, files.vocal, files.original, files.harmony, files.lyrics}) {
    if (!out.empty()) out += " | ";
    // A filled slot is an index into `names`, so it must be read back from the same list that was
    // assigned.
    out += slot ? names[*slot] : "-";
  }
  return out;
}

TEST(StemRoles, FirstMatchingEmptySlotInRoleOrder) {
  struct Case {
    const char* label;
    std::vector<std::string> names;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"chinese pair", {"伴奏.wav", "人声.wav"}, "伴奏.wav | 人声.wav | - | - | -"},
      {"case and keywords", {"Vocals.WAV", "backing vocals.mp3", "instrumental.flac", "原唱.ogg"},
       "instrumental.flac | Vocals.WAV | 原唱.ogg | backing vocals.mp3 | -"},
      {"backing vocals take harmony even with vocal empty", {"backing vocals.mp3"}, "- | - | - | backing vocals.mp3 | -"},
      {"second backing vocal falls through to the vocal slot", {"backing_vocal1.wav", "backing_vocal2.wav"},
       "- | backing_vocal2.wav | - | backing_vocal1.wav | -"},
      {"second accompaniment matches nothing else", {"伴奏.wav", "伴奏2.wav", "人声.wav"},
       "伴奏.wav | 人声.wav | - | - | -"},
      {"原唱人声 listed first is the vocal", {"原唱人声.wav", "人声.wav"}, "- | 原唱人声.wav | - | - | -"},
      {"原唱人声 after a vocal is the original", {"人声.wav", "原唱人声.wav"}, "- | 人声.wav | 原唱人声.wav | - | -"},
      {"first lyrics wins, any ASCII case", {"LYRICS.LRC", "b.lrc", "vocal.lrc"}, "- | - | - | - | LYRICS.LRC"},
      {"no extension, wrong extension, folder-like names", {".wav", "song.mp4", "vocal", "inst.wav.bak"},
       "- | - | - | - | -"},
      {"name that is not UTF-8 takes no role", {"\xFF伴奏.wav", "bgm.ogg"}, "bgm.ogg | - | - | - | -"},
  };
  for (const auto& c : cases) EXPECT_EQ(slots(c.names), c.expected) << c.label;
}

TEST(StemRoles, NameAndArtistFromFolderName) {
  struct Case {
    const char* folder;
    const char* name;
    const char* artist;
  };
  // The rows fix which tails are dropped. Hex runs of six (a1b2c3) and eight digits go, five
  // (12a45) and thirteen (1234567890abc) stay. "Decade" is six hex letters, so it goes as well and
  // leaves no artist. Brackets go when such a run followed them, while "Live (2019)" keeps its
  // own. The first " - " then divides the rest: "A - B - C" gives "A" and "B - C".
  const std::vector<Case> cases = {
      {"Song - Singer", "Song", "Singer"},
      {"A - B - C", "A", "B - C"},
      {"Song - Singer（Voice）-1a2b3c4d", "Song", "Singer"},
      {"Song - Singer (Voice) - 1a2b3c4d", "Song", "Singer"},
      {"Song - Singer-1a2b3c4d", "Song", "Singer"},
      {"Track-a1b2c3", "Track", ""},
      {"Concert-20240101", "Concert", ""},
      {"Song-12a45", "Song-12a45", ""},
      {"abcdef", "abcdef", ""},
      {"-abcdef", "-abcdef", ""},
      {"Live (2019)", "Live (2019)", ""},
      {"Song - Decade", "Song", ""},
      {"Song-1234567890abc", "Song-1234567890abc", ""},
      {"  歌名 - 歌手  ", "歌名", "歌手"},
      {"歌名 - 歌手（女声）-0badf00d", "歌名", "歌手"},
      {"（Voice）-1a2b3c4d", "", ""},
  };
  for (const auto& c : cases) {
    const SongTitle title = title_from_folder_name(c.folder);
    EXPECT_EQ(title.name, c.name) << c.folder;
    EXPECT_EQ(title.artist, c.artist) << c.folder;
  }
}

}  // namespace
