/*
 * Checks how the data and user folders are resolved from the environment, using a temporary home.
 * The fixture sets HOME and clears the two XDG variables before each test, so a test starts from
 * the defaults and adds only the overrides it needs. The last test looks at the real location of
 * the running binary instead.
 */
#include "platform/paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;
using namespace moravel;

namespace {

class PathsEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test runs in parallel processes out of each other's folder.
    root_ = fs::temp_directory_path() / ("moravel-paths-" + std::to_string(::getpid()));
    fs::create_directories(root_ / "home");
    setenv("HOME", (root_ / "home").c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(PathsEnv, XdgDefaultsAndOverrides) {
  EXPECT_EQ(*paths::roaming_data_dir(), root_ / "home/.config");
  EXPECT_EQ(*paths::local_data_dir(), root_ / "home/.local/share");
  setenv("XDG_CONFIG_HOME", (root_ / "cfg").c_str(), 1);
  // A relative value counts as unset, so the default under HOME is still returned below.
  setenv("XDG_DATA_HOME", "relative/ignored", 1);
  EXPECT_EQ(*paths::roaming_data_dir(), root_ / "cfg");
  EXPECT_EQ(*paths::local_data_dir(), root_ / "home/.local/share");
}

TEST_F(PathsEnv, UserDirsFromFileElseHomeFallback) {
  EXPECT_EQ(*paths::user_dir(paths::UserDir::Downloads), root_ / "home/Downloads");
  fs::create_directories(root_ / "home/.config");
  // Covers a comment line, $HOME expansion, an absolute path and a relative path. The relative one
  // is ignored, so Desktop falls back to home/Desktop, as does Documents, which has no entry.
  std::ofstream(root_ / "home/.config/user-dirs.dirs")
      << "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/下载\"\nXDG_PICTURES_DIR=\"/srv/pics\"\n"
         "XDG_DESKTOP_DIR=\"relative\"\n";
  EXPECT_EQ(*paths::user_dir(paths::UserDir::Downloads), root_ / "home/下载");
  EXPECT_EQ(*paths::user_dir(paths::UserDir::Pictures), fs::path("/srv/pics"));
  EXPECT_EQ(*paths::user_dir(paths::UserDir::Desktop), root_ / "home/Desktop");
  EXPECT_EQ(*paths::user_dir(paths::UserDir::Documents), root_ / "home/Documents");
}

TEST(Paths, ExecutableDirIsTheTestBinaryFolder) {
  auto dir = paths::executable_dir();
  ASSERT_TRUE(dir.has_value());
  EXPECT_TRUE(fs::exists(*dir / "test_platform"));
}

}  // namespace
