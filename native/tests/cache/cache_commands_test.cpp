// The cache folder commands through the real command router, on real folders.
#include <gtest/gtest.h>

#include <fstream>

#include "main/commands.hpp"
#include "core/config_store.hpp"
#include "platform/paths.hpp"
#include "records/json.hpp"
#include "standin.hpp"

using namespace moravel;
namespace fs = std::filesystem;

namespace {

// Sends commands by name with JSON arguments through call_command, then compares the reply, the
// stored configuration and the disk. SetUp points the cache setting at a folder that does not
// exist yet, so each test builds the tree it needs. The path setting and the cloud song table live
// in one AppState per test, and tests reach into them directly to prepare a case or to see what a
// command left behind. Poisoning a lock comes after the steps that still read or write through it.
class CacheCommands : public ::testing::Test {
 protected:
  void SetUp() override { set_cache_path(root.string()); }

  // Declared before root because members are initialised in order and root's initialiser calls
  // home.root(). Being first, it is also destroyed last, after the state.
  test_support::TempHome home;
  AppState state;
  fs::path root = home.root() / "cache";

  // Assigns the field directly, so none of the checks of cache_set_path run. The guard is a
  // temporary that lives to the end of the statement. The result of lock() is dereferenced
  // unchecked, so this must not be called once the configuration is poisoned.
  void set_cache_path(const std::string& path) { (*state.config.lock())->cache_path = path; }
  std::string stored_cache_path() { return (*state.config.lock())->cache_path; }
  // The result has two layers: the outer one says whether the name was dispatched, the inner one
  // is the command's own success or error. An unknown name is reported here and turned into an
  // error reply, so the caller can test a single layer.
  CommandReply call(std::string_view name, const Json& args = Json::object()) {
    auto r = call_command(state, name, to_compact_json(args));
    EXPECT_TRUE(r.has_value()) << name;
    return r.value_or(std::unexpected(std::string("not dispatched")));
  }
  // The parent folders come first because ofstream does not create them. The stream is a
  // temporary, closed at the end of the statement, so all n bytes count when a command measures
  // the folder next.
  static void write(const fs::path& p, std::size_t n) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(n, 'x');
  }
};

TEST_F(CacheCommands, InfoOfAMissingRootCreatesNothing) {
  auto info = call("cache_get_info");
  ASSERT_TRUE(info) << info.error();
  // Compared as text, which fixes the key order and the compact form too. The path is pasted in
  // without JSON escaping, so it must hold no quote or backslash.
  EXPECT_EQ(*info, R"({"path":")" + root.string() + R"(","isDefault":false,"exists":false,"sizeBytes":0,"subdirs":[]})");
  EXPECT_FALSE(fs::exists(root));

  write(root / "rvc-jobs/j/out.wav", 9);
  write(root / "note.txt", 3);
  info = call("cache_get_info");
  ASSERT_TRUE(info) << info.error();
  // 9 bytes in rvc-jobs plus 3 in note.txt give 12. The loose file adds to the size but is not
  // listed as a sub-folder.
  EXPECT_EQ(*info, R"({"path":")" + root.string() + R"(","isDefault":false,"exists":true,"sizeBytes":12,"subdirs":["rvc-jobs"]})");
}

TEST_F(CacheCommands, SetPathProbesTheFolderThenStoresTheTrimmedText) {
  const fs::path moved = home.root() / "elsewhere/cache";
  auto set = call("cache_set_path", Json{{"path", "  " + moved.string() + "\t"}});
  ASSERT_TRUE(set) << set.error();
  const Json info = *parse_json(*set);
  EXPECT_EQ(info["path"], moved.string());
  EXPECT_EQ(info["exists"], true);
  EXPECT_EQ(info["isDefault"], false);
  EXPECT_EQ(stored_cache_path(), moved.string());
  // load_config reads the setting independently of this AppState, so the new path must have been
  // saved and not just changed in memory.
  EXPECT_EQ(load_config().cache_path, moved.string());
  // The write probe leaves no file behind in the accepted folder.
  EXPECT_FALSE(fs::exists(moved / ".nabric-cache-write-test"));

  // A blank path is the default root, in the user's cache folder.
  auto reset = call("cache_set_path", Json{{"path", " "}});
  ASSERT_TRUE(reset) << reset.error();
  EXPECT_EQ((*parse_json(*reset))["isDefault"], true);
  EXPECT_EQ((*parse_json(*reset))["path"], (home.home() / ".cache/NabricMusicPlayer").string());
  // The blank is stored as empty text, not as the resolved default folder, so the setting goes on
  // meaning "default".
  EXPECT_EQ(stored_cache_path(), "");
  EXPECT_FALSE(fs::exists(*paths::executable_dir() / "cache/.nabric-cache-write-test"));
}

// The cache root's contents are the program's to write and clear: the file-system root, the home
// folder and the system's folders are refused before anything is created or stored.
TEST_F(CacheCommands, SetPathRefusesTheRootTheHomeAndSystemFolders) {
  // Creating and then removing the folder leaves its parent in place and the name free, which the
  // symlink call needs.
  fs::create_directories(home.root() / "link-to-root");
  fs::remove(home.root() / "link-to-root");
  fs::create_directory_symlink("/", home.root() / "link-to-root");
  // Two entries hide their target: the link leads to "/" and "x/.." leads back to the home
  // although x does not exist. Comparing the text alone would let both through.
  for (const fs::path& refused : {fs::path("/"), home.root() / "link-to-root", home.home(), home.home() / "x/..",
                                  fs::path("/etc"), fs::path("/etc/moravel-cache"), fs::path("/usr/local/share/m"),
                                  fs::path("/var/cache/m"), fs::path("/proc/self"), fs::path("/run/m"),
                                  fs::path("/tmp"), fs::path("/home"), fs::path("/media"), fs::path("/mnt")}) {
    auto r = call("cache_set_path", Json{{"path", refused.string()}});
    ASSERT_FALSE(r) << refused;
    // The message repeats the path as it was given, so the link is named and not the "/" it leads
    // to.
    EXPECT_EQ(r.error(), "缓存目录不能是系统目录、根目录或用户主目录：" + refused.string());
    EXPECT_EQ(stored_cache_path(), root.string());
  }
  EXPECT_FALSE(fs::exists("/etc/moravel-cache"));
  EXPECT_FALSE(fs::exists("/etc/.nabric-cache-write-test"));
  // Below them is the user's own: a folder in the home, on a mounted disk, in the temporary folder.
  for (const fs::path& allowed : {home.home() / "Music/cache", home.root() / "tmp/cache"}) {
    auto r = call("cache_set_path", Json{{"path", allowed.string()}});
    EXPECT_TRUE(r) << allowed << ": " << r.error();
  }
}

TEST_F(CacheCommands, SetPathRefusalsLeaveTheSettingAsItWas) {
  write(home.root() / "file", 1);
  // A folder with the probe's name makes the write fail whatever the user's permissions are;
  // removing the write permission would not stop a test run as root.
  fs::create_directories(home.root() / "taken/.nabric-cache-write-test");
  struct Case {
    fs::path path;
    std::string prefix;
  };
  for (const Case& c : {Case{home.root() / "file/cache", "无法创建缓存目录: "},
                        Case{home.root() / "taken", "缓存目录不可写: "}}) {
    auto r = call("cache_set_path", Json{{"path", c.path.string()}});
    ASSERT_FALSE(r) << c.path;
    // Just the prefix is compared, because the reason that follows it varies with the cause.
    EXPECT_TRUE(r.error().starts_with(c.prefix)) << r.error();
    EXPECT_EQ(stored_cache_path(), root.string());
  }
  // config.json cannot be written (a folder stands in its place): the stored value stays too,
  // so memory and file never disagree.
  fs::remove(home.home() / ".config/NabricMusicPlayer/config.json");
  fs::create_directories(home.home() / ".config/NabricMusicPlayer/config.json");
  // The new folder itself is acceptable, so the failure comes from saving the configuration.
  auto unsaved = call("cache_set_path", Json{{"path", (home.root() / "new").string()}});
  ASSERT_FALSE(unsaved);
  EXPECT_EQ(stored_cache_path(), root.string());
}

TEST_F(CacheCommands, ClearForgetsImportedCloudSongsOnlyWhenItSucceeds) {
  write(root / "cloud-music/7/Song/vocal.wav", 10);
  write(root / "remote-rvc/g/x.wav", 10);
  Song song;
  // The key matches folder 7 under cloud-music; the table entry is made by hand, without an
  // import.
  song.id = "cloud-7";
  (*state.cloud_songs.lock())->emplace(song.id, song);

  // A sub-folder linked out of the root: refused, the table stays.
  write(home.root() / "outside/keep.wav", 1);
  // rvc-jobs is last in the clearing order, so the refusal comes after the other two sub-folders
  // have been dealt with. The command still fails as a whole and the song table keeps its entry.
  fs::create_directory_symlink(home.root() / "outside", root / "rvc-jobs");
  auto refused = call("cache_clear");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "拒绝清理越权路径: " + (root / "rvc-jobs").string());
  EXPECT_EQ((*state.cloud_songs.lock())->size(), 1u);

  // Removes the link itself, not the folder it points to.
  fs::remove(root / "rvc-jobs");
  auto cleared = call("cache_clear");
  ASSERT_TRUE(cleared) << cleared.error();
  // The root survives its clearing: exists stays true with a size of 0.
  EXPECT_EQ(*cleared, R"({"path":")" + root.string() + R"(","isDefault":false,"exists":true,"sizeBytes":0,"subdirs":[]})");
  EXPECT_TRUE((*state.cloud_songs.lock())->empty());
  EXPECT_TRUE(fs::exists(home.root() / "outside/keep.wav"));

  // A poisoned song table does not fail a clearing.
  state.cloud_songs.poison();
  EXPECT_TRUE(call("cache_clear"));
}

TEST_F(CacheCommands, PoisonedConfigurationAndBlockedRoot) {
  write(home.root() / "file", 1);
  // Set directly because cache_set_path refuses a path that runs through a file.
  set_cache_path((home.root() / "file/cache").string());
  auto blocked = call("cache_open_dir");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("创建缓存目录失败: ")) << blocked.error();

  state.config.poison();
  for (const char* name : {"cache_get_info", "cache_clear", "cache_open_dir"}) {
    auto r = call(name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), kPoisonedLock) << name;
  }
  // The path would be accepted otherwise, so the poisoned lock is what this call reports.
  auto set = call("cache_set_path", Json{{"path", (home.root() / "x").string()}});
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), kPoisonedLock);
}

}  // namespace
