// client.log: its stamps, its rotation past 8 MiB, whole lines from many threads, and the
// runtime folder that holds it.
#include "core/client_log.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <regex>
#include <sstream>
#include <thread>

#include "../support/temp_env.hpp"
#include "core/runtime_dir.hpp"

using namespace moravel;
namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

class ClientLog : public ::testing::Test {
 protected:
  testenv::TempEnv env;
  fs::path dir = env.root() / "rvc-runtime/logs";
  std::int64_t now_secs = 1797276106;  // 2026-12-14 19:21:46 UTC

  void SetUp() override {
    set_client_log_override(ClientLogOverride{dir, [this] { return Clock::time_point(std::chrono::seconds(now_secs)); }});
  }
  void TearDown() override { set_client_log_override(std::nullopt); }
  fs::path log() const { return dir / "client.log"; }
};

TEST(ClientLogStamp, DaysAndTimeInUtcPlus8) {
  EXPECT_EQ(client_log_stamp(1797276106), "d20802 03:21:46+08");
  EXPECT_EQ(client_log_stamp(1797263999), "d20801 23:59:59+08");  // 15:59:59 UTC
  EXPECT_EQ(client_log_stamp(1797264000), "d20802 00:00:00+08");  // 16:00:00 UTC
  EXPECT_EQ(client_log_stamp(0), "d0 08:00:00+08");
  EXPECT_EQ(client_log_stamp(-86400 * 365), "d0 08:00:00+08");  // a clock before 1970
  EXPECT_EQ(client_log_stamp(std::numeric_limits<std::int64_t>::max()), "d106751991167300 23:30:07+08");
}

TEST_F(ClientLog, LinesCarryTheInjectedClockAndCreateTheFolder) {
  append_client_log("[RVC] 第一行");
  now_secs += 1;
  append_client_log("two\nlines");
  EXPECT_EQ(client_log_path(), log());
  EXPECT_EQ(testenv::read_all(log()), "[d20802 03:21:46+08] [RVC] 第一行\n[d20802 03:21:47+08] two\nlines\n");
}

TEST_F(ClientLog, AFolderThatCannotBeMadeLosesTheLineQuietly) {
  fs::create_directories(dir.parent_path());
  testenv::write_all(dir, "a file where the folder must be");
  append_client_log("lost");
  EXPECT_EQ(testenv::read_all(dir), "a file where the folder must be");
}

TEST_F(ClientLog, RotationPastEightMebibytes) {
  fs::create_directories(dir);
  // Exactly 8 MiB of 64-byte lines: not cut.
  const std::string line = std::string(63, 'x') + "\n";
  std::string body;
  body.reserve(kClientLogMaxBytes);
  for (std::size_t i = 0; i < kClientLogMaxBytes / line.size(); ++i) body += line;
  body.replace(body.size() - kClientLogKeepBytes - 10, 5, "MARK1");  // inside the last 4 MiB's first line
  ASSERT_EQ(body.size(), kClientLogMaxBytes);
  testenv::write_all(log(), body);
  append_client_log("first");
  const auto grown = fs::file_size(log());
  EXPECT_EQ(grown, kClientLogMaxBytes + std::string("[d20802 03:21:46+08] first\n").size());
  // Larger than 8 MiB now: the next call cuts to the last 4 MiB from its first line break on.
  append_client_log("second");
  const std::string after = testenv::read_all(log());
  EXPECT_LT(after.size(), kClientLogKeepBytes + 64);
  EXPECT_TRUE(after.starts_with(line)) << after.substr(0, 80);
  EXPECT_EQ(after.find("MARK1"), std::string::npos);
  EXPECT_TRUE(after.ends_with("[d20802 03:21:46+08] first\n[d20802 03:21:46+08] second\n"));
  EXPECT_FALSE(fs::exists(dir / "client.log.rotating"));
}

TEST_F(ClientLog, RotationWithoutALineBreakKeepsTheWholeTail) {
  fs::create_directories(dir);
  std::string body(kClientLogMaxBytes + 1, 'y');
  body[0] = '\n';
  body.replace(body.size() - kClientLogKeepBytes, 4, "TAIL");
  testenv::write_all(log(), body);
  append_client_log("z");
  const std::string after = testenv::read_all(log());
  EXPECT_EQ(after.size(), kClientLogKeepBytes + std::string("[d20802 03:21:46+08] z\n").size());
  EXPECT_TRUE(after.starts_with("TAIL")) << after.substr(0, 10);
}

TEST_F(ClientLog, LinesOfManyThreadsStayWhole) {
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        append_client_log(fmt::format("thread {} line {} {}", t, i, std::string(3000, static_cast<char>('a' + t))));
      }
    });
  }
  for (auto& th : threads) th.join();
  std::istringstream in(testenv::read_all(log()));
  const std::regex pattern(R"(\[d20802 03:21:46\+08\] thread (\d) line (\d+) ([a-h])\3{2999})");
  std::vector<int> next(kThreads, 0);
  std::string l;
  int count = 0;
  while (std::getline(in, l)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, pattern)) << l.substr(0, 60);
    const int t = std::stoi(m[1]);
    EXPECT_EQ(std::stoi(m[2]), next[t]++);  // each thread's lines in its own order
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

TEST(ClientLogAddresses, QueriesAndFragmentsAreDropped) {
  const std::pair<const char*, const char*> cases[] = {
      {"for url (https://oss.test/k/v.pth?expires=1&signature=abc%2F): 404", "for url (https://oss.test/k/v.pth): 404"},
      {"HTTPS://Host/a?x=1#frag and http://h/b#top end", "HTTPS://Host/a and http://h/b end"},
      {"下载失败 https://h/a?sig=1，请重试", "下载失败 https://h/a，请重试"},
      {"\"https://h/a?s=1\" 'http://h/b?s=2' <https://h/c?s=3>", "\"https://h/a\" 'http://h/b' <https://h/c>"},
      {"no address?here=1 httpx://h/a?b=1 https:/h?x", "no address?here=1 httpx://h/a?b=1 https:/h?x"},
      {"https://h/a;b=c,d?X-Amz-SignedHeaders=host;x&X-Amz-Signature=ff https://", "https://h/a;b=c,d https://"},
  };
  for (const auto& [given, logged] : cases) EXPECT_EQ(strip_url_queries(given), logged) << given;
}

TEST(RuntimeDir, InTheUsersLocalDataFolder) {
  testenv::TempEnv env;
  set_rvc_runtime_dir_override(std::nullopt);
  EXPECT_EQ(rvc_runtime_dir(), env.data_home() / "NabricMusicPlayer/rvc-runtime");
  EXPECT_EQ(client_log_path(), env.data_home() / "NabricMusicPlayer/rvc-runtime/logs/client.log");
  // No home folder at all: the current folder.
  EXPECT_EQ(rvc_runtime_dir_in(std::nullopt), fs::current_path() / "rvc-runtime");
}

}  // namespace
