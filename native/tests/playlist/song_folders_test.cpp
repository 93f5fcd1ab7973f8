// Conversion results written into the library folder and my playlist.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../library/test_home.hpp"
#include "core/app_state.hpp"
#include "core/app_data.hpp"
#include "playlist/my_playlist.hpp"
#include "playlist/names.hpp"
#include "playlist/song_folders.hpp"

using namespace moravel;
using namespace moravel::testing;

namespace {

// SetUp gives each test a source song whose stems and lyrics lie in src_, and a converted vocal
// under out/. The base SetUp must run first because these paths are built from root_. lib_ is only
// named here, not created.
class SongFolders : public TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    lib_ = root_ / "library";
    src_ = root_ / "source";
    write_stem(src_ / "伴奏.flac", AudioFormat::Flac, 48000, 72000);  // 1.5 s
    // This stem lasts 4800 / 48000 = 0.1 s, so a probed duration of 1.5 s can only come from the
    // accompaniment.
    write_stem(src_ / "人声.wav", AudioFormat::Wav, 48000, 4800);
    write_text(src_ / "歌词.lrc", "[00:01]歌\n");
    write_stem(root_ / "out/converted.wav", AudioFormat::Wav, 48000, 4800);
    source_.id = "src";
    // Slash and colon become underscores in the folder name, A_B_C, while the song's own name
    // keeps them.
    source_.name = "A/B:C";
    source_.artist = "歌手";
    source_.folder_path = src_.string();
    source_.accompaniment_path = (src_ / "伴奏.flac").string();
    source_.vocal_path = (src_ / "人声.wav").string();
    source_.lyric_path = (src_ / "歌词.lrc").string();
    source_.play_count = 1234;
    source_.cloud_track_id = 7;
  }

  // An empty library stands for lib_, so an empty library path cannot be tested through this
  // helper. On success the new song is both returned and appended to songs.
  std::expected<Song, std::string> write(std::vector<Song>& songs, const Song& source,
                                         std::optional<std::string> harmony = std::nullopt,
                                         std::string library = "") {
    return write_song_to_my_playlist(songs, source, "model-1", "V", (root_ / "out/converted.wav").string(), harmony,
                                      library.empty() ? lib_.string() : library);
  }

  fs::path lib_, src_;
  Song source_;
};

TEST_F(SongFolders, ConversionResultBecomesASongFolderAndASong) {
  Song other;
  other.id = "other";
  std::vector<Song> songs = {other};
  const auto song = write(songs, source_);
  ASSERT_TRUE(song.has_value()) << song.error();

  // The suffix is the first 8 characters of the hash of the converted file's path, so converting
  // to the same path again asks for the same folder name.
  const std::string hash = path_hash(root_ / "out/converted.wav").substr(0, 8);
  const std::string folder_name = fmt::format("A_B_C（V）-{}", hash);
  const fs::path folder = lib_ / folder_name;
  EXPECT_EQ(entry_names(lib_), std::vector<std::string>{folder_name});
  EXPECT_EQ(entry_names(folder), (std::vector<std::string>{"人声.wav", "伴奏.flac", "原唱人声.wav", "歌词.lrc"}));
  EXPECT_EQ(read_text(folder / "原唱人声.wav"), read_text(src_ / "人声.wav"));  // no original: the vocal
  EXPECT_EQ(read_text(folder / "人声.wav"), read_text(root_ / "out/converted.wav"));

  // The id hashes the path of the copied vocal, not that of the conversion output, so a repeat in
  // another folder gets an id of its own.
  EXPECT_EQ(song->id, "rvc-src-" + path_hash(folder / "人声.wav"));
  EXPECT_EQ(song->name, "A/B:C（V）");
  EXPECT_EQ(song->artist, "歌手");
  EXPECT_EQ(song->folder_path, folder.string());
  EXPECT_EQ(song->accompaniment_path, (folder / "伴奏.flac").string());
  EXPECT_EQ(song->original_path, (folder / "原唱人声.wav").string());
  EXPECT_EQ(song->harmony_path, std::nullopt);
  EXPECT_EQ(song->lyric_path, (folder / "歌词.lrc").string());
  EXPECT_TRUE(song->has_original);
  ASSERT_TRUE(song->duration.has_value());  // probed from the copy: the source has none
  EXPECT_NEAR(*song->duration, 1.5, 1e-9);
  EXPECT_EQ(song->play_count, 1234u);
  // A missing time counts as 0 and fails the comparison instead of being read from an empty
  // optional. The 5 seconds allow for a slow run.
  EXPECT_NEAR(static_cast<double>(song->created_at.value_or(0)), static_cast<double>(unix_now_secs()), 5.0);
  EXPECT_EQ(song->source, SongSource::Rvc);
  EXPECT_EQ(song->cloud_track_id, 7u);
  EXPECT_EQ(song->parent_song_id, "src");
  EXPECT_EQ(song->voice_model_id, "model-1");
  EXPECT_EQ(song->folder_name, folder_name);
  ASSERT_EQ(songs.size(), 2u);
  EXPECT_EQ(songs[1], *song);
  EXPECT_EQ(load_my_playlist().back().id, song->id);

  // The same conversion again: a second folder "-2" and a second song.
  const auto again = write(songs, source_);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again->folder_name, folder_name + "-2");
  EXPECT_NE(again->id, song->id);
  EXPECT_EQ(songs.size(), 3u);
}

TEST_F(SongFolders, ExtensionsHarmonyAndLyricsRules) {
  // The path has no extension although the content is WAV; the copy must be named 伴奏.wav.
  write_stem(src_ / "accompaniment", AudioFormat::Wav, 48000, 4800);
  write_stem(root_ / "out/harmony.ogg", AudioFormat::Ogg, 48000, 4800);
  Song source = source_;
  source.accompaniment_path = (src_ / "accompaniment").string();
  // Missing lyrics are dropped without an error, whereas a missing accompaniment or harmony stops
  // the write.
  source.lyric_path = (src_ / "missing.lrc").string();
  // A duration the source already has is kept: probing this 0.1 s accompaniment would not give
  // 9.5.
  source.duration = 9.5;
  std::vector<Song> songs;
  // Blanks around the harmony path must be trimmed before the file is looked up.
  const auto song = write(songs, source, "  " + (root_ / "out/harmony.ogg").string() + " ");
  ASSERT_TRUE(song.has_value()) << song.error();
  const fs::path folder = song->folder_path;
  EXPECT_EQ(entry_names(folder), (std::vector<std::string>{"人声.wav", "伴奏.wav", "原唱人声.wav", "和声.ogg"}));
  EXPECT_EQ(song->lyric_path, std::nullopt);
  EXPECT_EQ(song->duration, 9.5);
}

TEST_F(SongFolders, FailuresLeaveNoFolderBehind) {
  struct Case {
    const char* label;
    std::function<void(Song&, std::optional<std::string>&, std::string&)> setup;
    std::string error;
  };
  const std::string missing = (root_ / "missing.wav").string();
  // One case uses this plain file as the library itself; another asks for a folder below it, where
  // creation fails with error 20, ENOTDIR.
  write_text(root_ / "a-file", "x");
  const std::vector<Case> cases = {
      {"converted vocal missing", [&](Song&, auto&, std::string&) { fs::remove(root_ / "out/converted.wav"); },
       "转换结果文件不存在"},
      {"converted harmony missing", [&](Song&, auto& h, std::string&) { h = missing; }, "和声转换结果文件不存在"},
      {"no library folder", [&](Song&, auto&, std::string& l) { l = "   "; }, "请先设置本地歌单目录"},
      {"library is a file", [&](Song&, auto&, std::string& l) { l = (root_ / "a-file").string(); },
       "本地歌单路径不是文件夹"},
      {"library below a file", [&](Song&, auto&, std::string& l) { l = (root_ / "a-file/lib").string(); },
       "创建本地歌单目录失败: Not a directory (os error 20)"},
      {"source harmony missing", [&](Song& s, auto&, std::string&) { s.harmony_path = missing; },
       "和声文件不存在: " + missing},
      {"source accompaniment missing", [&](Song& s, auto&, std::string&) { s.accompaniment_path = missing; },
       "伴奏文件不存在: " + missing},
  };
  for (const auto& c : cases) {
    // Starting without a library, any entry found afterwards was left by this case.
    fs::remove_all(lib_);
    // The first case deletes this file, so it is written anew for the later ones.
    write_stem(root_ / "out/converted.wav", AudioFormat::Wav, 48000, 4800);
    Song source = source_;
    std::optional<std::string> harmony;
    std::string library = lib_.string();
    c.setup(source, harmony, library);
    std::vector<Song> songs;
    const auto song = write_song_to_my_playlist(songs, source, "m", "V", (root_ / "out/converted.wav").string(),
                                                harmony, library);
    ASSERT_FALSE(song.has_value()) << c.label;
    EXPECT_EQ(song.error(), c.error) << c.label;
    EXPECT_TRUE(songs.empty()) << c.label;
    // The library may not exist after a failure, for instance when the case gave another path. If
    // it does, it must be empty.
    if (fs::is_directory(lib_)) {
      EXPECT_TRUE(entry_names(lib_).empty()) << c.label;
    }
  }
}

TEST_F(SongFolders, ConcurrentWritersNeverShareAFolderName) {
  fs::create_directories(lib_);
  // Each thread fills its own list, so no lock is needed; the lists are read only after both
  // joins.
  std::vector<std::string> names[2];
  std::thread writers[2];
  for (int t = 0; t < 2; ++t) {
    writers[t] = std::thread([&, t] {
      for (int i = 0; i < 60; ++i) {
        auto name = create_song_folder(lib_, "歌（V）-1a2b3c4d");
        // A failed call adds nothing and shows up below as a total under 120.
        if (name) names[t].push_back(*name);
      }
    });
  }
  for (auto& w : writers) w.join();
  std::set<std::string> distinct(names[0].begin(), names[0].end());
  distinct.insert(names[1].begin(), names[1].end());
  // A total of 2 x 60 shows that no call failed, 120 distinct names that no two calls got the same
  // one, and 120 entries that the library holds as many folders.
  EXPECT_EQ(names[0].size() + names[1].size(), 120u);
  EXPECT_EQ(distinct.size(), 120u);
  EXPECT_EQ(entry_names(lib_).size(), 120u);
}

TEST_F(SongFolders, WritesThroughTheWriterLockReachAppState) {
  AppState state;
  const auto song = change_my_playlist(state, [&](std::vector<Song>& songs) { return write(songs, source_); });
  ASSERT_TRUE(song.has_value()) << song.error();
  EXPECT_EQ((*state.my_playlist.lock())->size(), 1u);

  // The second write fails in the callback, so both the shared state and the saved playlist must
  // stay at one song.
  source_.accompaniment_path = (root_ / "missing.wav").string();
  const auto failed = change_my_playlist(state, [&](std::vector<Song>& songs) { return write(songs, source_); });
  EXPECT_FALSE(failed.has_value());
  EXPECT_EQ((*state.my_playlist.lock())->size(), 1u);
  EXPECT_EQ(load_my_playlist().size(), 1u);
}

}  // namespace
