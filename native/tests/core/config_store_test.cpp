// config.json: where it lives, loading with defaults, saving safely, and the config commands.
#include "core/config_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <thread>

#include <fmt/format.h>

#include "../support/temp_env.hpp"
#include "core/app_data.hpp"
#include "records/records.hpp"

using namespace moravel;
namespace fs = std::filesystem;

namespace {

// SetUp makes the folder in advance, so a test can put any entry at config.json directly. A test
// about the missing folder has to remove it again first.
class ConfigStore : public ::testing::Test {
 protected:
  testenv::TempEnv env;
  fs::path file() const { return env.config_home() / "NabricMusicPlayer/config.json"; }
  void SetUp() override { fs::create_directories(file().parent_path()); }
};

TEST_F(ConfigStore, PathIsUnderXdgConfigHomeAndLoadingCreatesTheFolder) {
  EXPECT_EQ(config_path(), file());
  fs::remove_all(env.config_home() / "NabricMusicPlayer");
  EXPECT_EQ(load_config(), default_app_config());
  EXPECT_TRUE(fs::is_directory(env.config_home() / "NabricMusicPlayer"));
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(app_data_dir(), env.config_home() / "NabricMusicPlayer");
}

// The texts of the files kept aside beside config.json, by name.
std::map<std::string, std::string> kept_aside(const fs::path& folder) {
  std::map<std::string, std::string> out;
  // A file already set aside keeps its name in the map, so two damaged files with equal text still
  // count as two entries.
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    // The type check comes before the read because opening a FIFO for reading would block until a
    // writer appears. symlink_status looks at the entry itself and does not follow a link.
    if (name.starts_with("config.json.bad-")) out[name] = fs::is_fifo(e.symlink_status()) ? "<fifo>" : testenv::read_all(e.path());
  }
  return out;
}

TEST_F(ConfigStore, UnreadableFilesGiveTheDefaultsAndAreKeptAside) {
  const std::string good = to_pretty_json(to_json(default_app_config()));
  // The cases are a BOM, an empty file, text after the closing brace, a byte that is not UTF-8, an
  // array where an object is expected, a file cut in half, and an object whose closing brace is
  // replaced by one more auto_scan member. Each must yield the plain defaults, with no field taken
  // over from the damaged text.
  const std::string cases[] = {"\xEF\xBB\xBF" + good, "", good + "\n}", "{\"library_path\":\"\xFF\"}", "[1,2]",
                               good.substr(0, good.size() / 2), good.substr(0, good.size() - 1) + R"(,"auto_scan":true})"};
  std::size_t kept = 0;
  for (const auto& text : cases) {
    testenv::write_all(file(), text);
    EXPECT_EQ(load_config(), default_app_config());
    // The damaged file must be gone from its place, otherwise the next save would replace the only
    // copy of it.
    EXPECT_FALSE(fs::exists(fs::symlink_status(file()))) << text;
    const auto aside = kept_aside(file().parent_path());
    // The folder is not emptied between rounds, so the count must rise by exactly one each time: 1
    // after the BOM case, 7 after the last. A reused name would overwrite an earlier copy and stop
    // the count.
    ASSERT_EQ(aside.size(), ++kept) << text;
    // The copies are found by content because their names are not fixed here. Exactly one match
    // also proves that the bytes were moved unchanged.
    EXPECT_EQ(std::count_if(aside.begin(), aside.end(), [&](const auto& e) { return e.second == text; }), 1) << text;
  }
  // Trailing white space is the limit of what may follow the object; the extra brace among the
  // cases above is already refused.
  testenv::write_all(file(), good + " \r\n\t");
  EXPECT_EQ(load_config(), default_app_config());
  EXPECT_TRUE(fs::exists(file()));  // read: stays where it is
}

// The order matters: loading moves the damaged file aside and returns the defaults, and only then
// does the update write a new config.json. If loading left the file in place, the update would
// replace the user's settings with defaults plus one changed width.
TEST_F(ConfigStore, AChangeAfterADamagedFileNeverOverwritesTheUsersSettings) {
  AppConfig mine = default_app_config();
  mine.library_path = "/home/歌手/曲库";
  mine.theme_id = "night";
  const std::string damaged = "\xEF\xBB\xBF" + to_pretty_json(to_json(mine));  // another program saved it with a BOM
  testenv::write_all(file(), damaged);
  AppStateInit init;
  init.config = load_config();
  AppState state(std::move(init));
  ASSERT_TRUE(config_update(state, [](AppConfig& c) { c.window_width = 1200; }).has_value());
  // Loading again reads the file, so 1200 here proves that the update reached the disk and not
  // only the state in memory.
  EXPECT_EQ(load_config().window_width, 1200u);
  const auto aside = kept_aside(file().parent_path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(aside.begin()->second, damaged);
}

TEST_F(ConfigStore, AFifoOrADeviceInPlaceOfTheFileNeitherHangsLoadingNorSaving) {
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  EXPECT_EQ(load_config(), default_app_config());
  // The FIFO itself was moved aside without being read, which leaves the name free for the save
  // that follows.
  EXPECT_EQ(kept_aside(file().parent_path()).begin()->second, "<fifo>");
  ASSERT_TRUE(save_config(default_app_config()).has_value());
  EXPECT_EQ(load_config(), default_app_config());

  // A FIFO put there after loading: the save answers with the system's message at once.
  fs::remove(file());
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  // Error 6 is ENXIO, which a non-blocking open for writing gives on a FIFO that no process has
  // open for reading. A blocking open would wait here for a reader that does not come.
  auto refused = save_config(default_app_config());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "No such device or address (os error 6)");

  // A link to /dev/zero reads as what it is, not as endless zeros.
  fs::remove(file());
  fs::create_symlink("/dev/zero", file());
  EXPECT_EQ(load_config(), default_app_config());
  // symlink_status asks about the link and not about /dev/zero behind it, so the check covers the
  // link's own removal.
  EXPECT_FALSE(fs::exists(fs::symlink_status(file())));
}

TEST_F(ConfigStore, TargetsAreAlwaysRackOnLoad) {
  AppConfig stored = default_app_config();
  stored.library_path = "/音乐";
  // Both values differ from Rack in the file, so the two Rack checks below can only pass if
  // loading replaces them.
  stored.vocal_output_target = TrackOutputTarget::System;
  stored.original_output_target = TrackOutputTarget::Both;
  const std::string text = to_pretty_json(to_json(stored));
  testenv::write_all(file(), text);
  AppConfig loaded = load_config();
  EXPECT_EQ(loaded.library_path, "/音乐");
  EXPECT_EQ(loaded.vocal_output_target, TrackOutputTarget::Rack);
  EXPECT_EQ(loaded.original_output_target, TrackOutputTarget::Rack);
  // The forced targets exist in the loaded record only. Loading must not write the file back, and
  // the stored bytes stay as they were.
  EXPECT_EQ(testenv::read_all(file()), text);
}

TEST_F(ConfigStore, SaveWritesThePrettyFormAtomically) {
  AppConfig c = default_app_config();
  // 0.3f has no exact binary value, so the equality after loading also checks that the written
  // number reads back to the same float.
  c.volumes.set(TrackName::Vocal, 0.3f);
  ASSERT_TRUE(save_config(c).has_value());
  EXPECT_EQ(testenv::read_all(file()), to_pretty_json(to_json(c)));
  EXPECT_EQ(load_config(), c);
  // No temporary file is left beside it.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(file().parent_path())) ++entries;
  // The single entry is config.json itself; a leftover temporary file would make it two.
  EXPECT_EQ(entries, 1u);
  // A folder deleted while running is made again by the next save.
  fs::remove_all(file().parent_path());
  ASSERT_TRUE(save_config(c).has_value());
  EXPECT_EQ(load_config(), c);
}

TEST_F(ConfigStore, AWriterKilledMidSaveNeverLeavesABrokenFile) {
  // Two records with long texts, so that a save takes several writes.
  AppConfig a = default_app_config();
  AppConfig b = default_app_config();
  // The two lengths and letters differ, so a mixture of both saves equals neither record, and the
  // size in the failure message tells which one it came from.
  a.library_path = std::string(200000, 'a');
  b.library_path = std::string(300000, 'b');
  // A complete file must exist before the first kill. Without it, a child killed before its first
  // save ended would leave nothing to load, and the defaults equal neither a nor b.
  ASSERT_TRUE(save_config(a).has_value());
  pid_t last_child = 0;
  for (int round = 0; round < 12; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    last_child = child;
    // The child loops until SIGKILL and so never returns into the test framework, where it would
    // run the remaining tests a second time.
    if (child == 0) {
      for (int i = 0;; ++i) (void)save_config(i % 2 == 0 ? b : a);
    }
    // The waits grow from 5 ms to 5 + 11 * 7 = 82 ms, which spreads the kills over different
    // moments of a save.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + round * 7));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child has been reaped by now, so no write can still be under way while the file is read.
    const AppConfig loaded = load_config();
    EXPECT_TRUE(loaded == a || loaded == b) << "round " << round << ": " << loaded.library_path.size();
  }
  // The killed writers' temporary files go with the next save: those of a process that is gone
  // and those of this one that no save is writing; a live process's file stays.
  const fs::path folder = file().parent_path();
  // last_child was waited for, so its number belongs to a process that has ended and its file may
  // be removed.
  testenv::write_all(folder / fmt::format(".config.json.{}-7.tmp", last_child), "half");
  testenv::write_all(folder / fmt::format(".config.json.{}-999999.tmp", ::getpid()), "half");
  // This child only sleeps, so its number stays that of a living process during the save below.
  const pid_t alive = ::fork();
  ASSERT_GE(alive, 0);
  if (alive == 0) {
    ::pause();
    ::_exit(0);
  }
  const std::string live_file = fmt::format(".config.json.{}-0.tmp", alive);
  testenv::write_all(folder / live_file, "half");
  // This name has the prefix and the ending but no process number, so the cleaning must leave it
  // alone.
  testenv::write_all(folder / ".config.json.mine.tmp", "not ours");
  ASSERT_TRUE(save_config(a).has_value());
  ::kill(alive, SIGKILL);
  ::waitpid(alive, nullptr, 0);
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(folder)) left.insert(e.path().filename().string());
  // Comparing the whole set also covers whatever the twelve killed writers left behind, under
  // names the test does not know.
  EXPECT_EQ(left, (std::set<std::string>{"config.json", live_file, ".config.json.mine.tmp"}));
}

TEST_F(ConfigStore, SaveRefusesNonFiniteVolumes) {
  AppState state;
  AppConfig c = default_app_config();
  c.volumes.set(TrackName::Original, std::numeric_limits<float>::infinity());
  auto r = config_save(c, state);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "保存配置失败：original 音量不是有效数值");
  // The volumes are checked before anything is written, so a refused save does not even create the
  // file.
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(*config_get(state), default_app_config());
  c.volumes.set(TrackName::Original, std::nanf(""));
  // save_config refuses on its own, so the check does not depend on going through config_save.
  EXPECT_FALSE(save_config(c).has_value());
}

TEST_F(ConfigStore, ConfigSaveForcesRackAndAFailedWriteKeepsTheRecord) {
  AppState state;
  AppConfig c = default_app_config();
  c.accompaniment_output_target = TrackOutputTarget::Both;
  c.theme_id = "night";
  auto saved = config_save(c, state);
  ASSERT_TRUE(saved.has_value());
  // The caller gets back the record as it was stored, with the target already changed, and not the
  // one it passed in.
  EXPECT_EQ(saved->accompaniment_output_target, TrackOutputTarget::Rack);
  EXPECT_NE(testenv::read_all(file()).find(R"("accompaniment_output_target": "rack")"), std::string::npos);

  // A folder where the file must be: the system's message, and nothing changes.
  fs::remove(file());
  fs::create_directory(file());
  c.theme_id = "day";
  auto failed = config_save(c, state);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Is a directory (os error 21)");
  // The state still says night although day was asked for: the record in memory is replaced only
  // after the write has succeeded.
  EXPECT_EQ(config_get(state)->theme_id, "night");
  EXPECT_TRUE(fs::is_directory(file()));
}

// Two threads change one field each through config_update, while the third reads a whole record
// and saves it back. Its copy can be old: if it reads width 1005 and another thread sets 1006
// before the save, 1005 returns. That is why the final width and volume are not compared with
// fixed values.
TEST_F(ConfigStore, ConcurrentChangesAreNeitherLostNorSplit) {
  AppState state;
  constexpr int kRounds = 40;
  std::thread width([&] {
    for (int i = 1; i <= kRounds; ++i) {
      ASSERT_TRUE(config_update(state, [&](AppConfig& c) { c.window_width = 1000 + i; }).has_value());
    }
  });
  std::thread volume([&] {
    for (int i = 1; i <= kRounds; ++i) {
      ASSERT_TRUE(config_update(state, [&](AppConfig& c) { c.volumes.set(TrackName::Vocal, i / 100.0f); }).has_value());
    }
  });
  std::thread whole([&] {
    for (int i = 1; i <= kRounds; ++i) {
      auto current = config_get(state);
      ASSERT_TRUE(current.has_value());
      current->theme_id = "t" + std::to_string(i);
      ASSERT_TRUE(config_save(*current, state).has_value());
    }
  });
  width.join();
  volume.join();
  whole.join();
  // Whatever order the three writers took, the file holds exactly what memory holds.
  AppConfig memory = *config_get(state);
  // Only the third thread sets theme_id, and the updates work on the current record, so its last
  // value t40 must survive them.
  EXPECT_EQ(memory.theme_id, "t" + std::to_string(kRounds));
  EXPECT_EQ(load_config(), memory);
  ASSERT_TRUE(config_update(state, [](AppConfig& c) { c.window_height = 1; }).has_value());
  EXPECT_EQ(load_config().window_height, 1u);
  EXPECT_EQ(load_config().theme_id, memory.theme_id);
}

}  // namespace
