#include "platform/single_instance.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

namespace fs = std::filesystem;
using namespace moravel;

namespace {

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("moravel-si-" + std::to_string(::getpid()));
    fs::create_directories(root_ / "run");
    fs::create_directories(root_ / "home");
    setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    setenv("HOME", (root_ / "home").c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

// flock locks belong to an open file description, so a second claim in this same process is a
// true second start: it finds the lock taken and hands over through the socket.
TEST_F(SingleInstanceTest, SecondClaimHandsItsArgumentsToTheFirst) {
  // A socket file left by a crashed instance must not stop the first start.
  std::ofstream(root_ / "run/test.app.sock") << "stale";
  auto first = claim_single_instance("test.app", {"--first"}, "/");
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->has_value());
  EXPECT_TRUE(fs::is_socket(root_ / "run/test.app.sock"));

  std::mutex m;
  std::condition_variable cv;
  std::vector<SecondStart> heard;
  listen_for_second_starts(**first, [&](SecondStart s) {
    std::lock_guard lock(m);
    heard.push_back(std::move(s));
    cv.notify_all();
  });
  auto second = claim_single_instance("test.app", {"--open", "歌 名.mp3"}, "/home/u");
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second->has_value());  // handed over: the caller exits
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return !heard.empty(); }));
  EXPECT_EQ(heard[0].args, (std::vector<std::string>{"--open", "歌 名.mp3"}));
  EXPECT_EQ(heard[0].working_dir, "/home/u");
}

TEST_F(SingleInstanceTest, WithoutRuntimeFolderTheAppDataFolderHoldsTheLock) {
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(single_instance_dir(), root_ / "home/.config/NabricMusicPlayer");
  auto first = claim_single_instance("test.app", {}, "/");
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->has_value());
  EXPECT_TRUE(fs::exists(root_ / "home/.config/NabricMusicPlayer/test.app.lock"));
}

TEST_F(SingleInstanceTest, AFileWhereTheFolderMustBeIsAnError) {
  unsetenv("XDG_RUNTIME_DIR");
  std::ofstream(root_ / "home/.config") << "not a folder";
  auto claim = claim_single_instance("test.app", {}, "/");
  ASSERT_FALSE(claim);
  EXPECT_NE(claim.error().find(".config"), std::string::npos) << claim.error();
}

}  // namespace
