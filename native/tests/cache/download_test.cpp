// download_to_file against the stand-in's object storage over HTTPS.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <vector>

#include "objects.hpp"
#include "playlist/download.hpp"
#include "standin.hpp"

using namespace moravel;
namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// 131 is odd, so the low byte takes all 256 values before it repeats, and zero and high bytes are
// covered too. With seed 1 the bytes start 1, 132, 7, the third being 263 - 256. The seed gives
// each test a different body.
std::string pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed) & 0xFF);
  return s;
}

class Download : public ::testing::Test {
 protected:
  void SetUp() override { test_support::use_standin_cloud(); }
  test_support::TempHome home;
  fs::path dir = home.root() / "cache/cloud-music/7/Song";
};

TEST(DownloadPartPath, KeepsTheExtensionOrAddsPart) {
  struct Case {
    fs::path target, part;
  };
  // A leading dot does not start an extension, so ".hidden" simply gains ".part", and of
  // "a.b.flac" only the last part counts as one. In the final case the extension is not valid
  // UTF-8 and is dropped, which gives "v.part".
  for (const Case& c : {Case{"/c/accompaniment.wav", "/c/accompaniment.wav.part"}, Case{"/c/lyrics", "/c/lyrics.part"},
                        Case{"/c/.hidden", "/c/.hidden.part"}, Case{"/c/a.b.flac", "/c/a.b.flac.part"},
                        Case{"/c/v.\xff", "/c/v.part"}})
    EXPECT_EQ(download_part_path(c.target), c.part) << c.target;
}

TEST_F(Download, StreamsTheBodyToTheTargetAndSkipsACompleteCopy) {
  // 307217 bytes: large enough to arrive in several reads, and the odd 17 keep the last one from
  // being a full block.
  const std::string body = pattern(300 * 1024 + 17, 1);
  const std::string url = test_support::put_object("vocal.wav", body);
  const fs::path target = dir / "vocal.wav";
  // These 22 bytes differ from the announced size, so the copy does not count as complete and is
  // fetched again.
  write_file(target, "an older, shorter copy");

  auto r = download_to_file("  " + url + "\n", target, body.size());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(target), body);
  EXPECT_FALSE(fs::exists(dir / "vocal.wav.part"));

  // Complete copy: no request, so an address the storage now refuses still succeeds...
  const std::string expired = test_support::signed_url("GET", "tests/cache/nothing", -60);
  EXPECT_TRUE(download_to_file(expired, target, body.size()));
  // ...but the guard still runs first.
  auto plain = download_to_file("http://music-files.cn-east.oss.test/x", target, body.size());
  ASSERT_FALSE(plain);
  // The target is complete here, yet the call fails: a local copy does not excuse a bad address.
  EXPECT_EQ(plain.error(), "仅允许 HTTPS 下载地址");

  // No size announced: any non-empty copy is kept, an empty one is fetched again.
  EXPECT_TRUE(download_to_file(expired, target, 0));
  // Emptied on purpose: with an announced size of 0, being non-empty is all that makes a copy
  // count.
  write_file(target, "");
  ASSERT_TRUE(download_to_file(url, target, 0));
  EXPECT_EQ(read_file(target), body);
}

TEST_F(Download, RefusedStatusesWriteNothing) {
  struct Case {
    std::string url;
    std::string message;
  };
  // 401 and 403 share the SIGNED_URL_EXPIRED marker, while other statuses give the code and its
  // reason phrase. 599 has no registered phrase, hence the placeholder text. The loopback address
  // is refused by the guard, not by a server's answer.
  const std::vector<Case> cases{
      {test_support::signed_url("GET", "tests/cache/expired", -60),
       "SIGNED_URL_EXPIRED:下载失败 HTTP 403，签名链接可能已过期"},
      {std::string(test_support::kApi) + "/__standin/raw/401?kind=json",
       "SIGNED_URL_EXPIRED:下载失败 HTTP 401，签名链接可能已过期"},
      {test_support::signed_url("GET", "tests/cache/no-such-object"), "下载失败: 404 Not Found"},
      {std::string(test_support::kApi) + "/__standin/raw/500?kind=html", "下载失败: 500 Internal Server Error"},
      {std::string(test_support::kApi) + "/__standin/raw/599?kind=html", "下载失败: 599 <unknown status code>"},
      {"https://127.0.0.1/x", "不允许访问本机或内网下载地址"},
  };
  for (const Case& c : cases) {
    const fs::path target = dir / "accompaniment.wav";
    // The announced size is 0, so a size mismatch cannot be the cause of the failure.
    auto r = download_to_file(c.url, target, 0);
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error(), c.message);
    // The error bodies (XML, HTML, JSON) never reach the disk.
    EXPECT_FALSE(fs::exists(target)) << c.message;
    EXPECT_FALSE(fs::exists(dir / "accompaniment.wav.part")) << c.message;
  }
}

TEST_F(Download, SizeMismatchKeepsTheOldTargetAndLeavesNoPart) {
  const std::string body = pattern(5000, 2);
  const std::string url = test_support::put_object("harmony.wav", body);
  const fs::path target = dir / "harmony.wav";
  write_file(target, "old");
  // One byte more and one byte less than the 5000 sent: the check is for equality, so a body
  // longer than announced is refused as well.
  for (std::uint64_t announced : {5001u, 4999u}) {
    auto r = download_to_file(url, target, announced);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), fmt::format("文件大小校验失败，应为 {} 字节，实际 5000 字节", announced));
    // The old target is not touched until the new body has passed the check.
    EXPECT_EQ(read_file(target), "old");
    EXPECT_FALSE(fs::exists(dir / "harmony.wav.part"));
  }
}

TEST_F(Download, ConcurrentDownloadsOfOneTargetDoNotShareThePartFile) {
  // 3 MiB, to give the four downloads time to overlap.
  const std::string body = pattern(3 * 1024 * 1024, 3);
  const std::string url = test_support::put_object("accompaniment.wav", body);
  const fs::path target = dir / "accompaniment.wav";
  fs::create_directories(dir);
  // Sized before the threads start and never resized, so each thread keeps a valid reference to
  // its own slot and no lock is needed.
  std::vector<std::expected<void, std::string>> results(4);
  std::vector<std::thread> threads;
  for (auto& slot : results) threads.emplace_back([&] { slot = download_to_file(url, target, body.size()); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_TRUE(r) << r.error();
  // Whichever download finishes last, the target must hold one whole body, not a mix of several
  // writers.
  EXPECT_EQ(read_file(target), body);
  EXPECT_FALSE(fs::exists(dir / "accompaniment.wav.part"));
}

TEST_F(Download, TargetFolderMissingOrOccupied) {
  const std::string url = test_support::put_object("lyrics", "[00:01.00]hi\n");
  // The temporary file cannot be created where a file stands in for the folder.
  write_file(home.root() / "blocked", "x");
  auto r = download_to_file(url, home.root() / "blocked/lyrics", 0);
  ASSERT_FALSE(r);
  // The system's own text for ENOTDIR, without the prefix that a failed rename gets below.
  EXPECT_EQ(r.error(), "Not a directory (os error 20)");
  // A folder where the target must be: the rename fails and the temporary file goes.
  fs::create_directories(dir / "lyrics");
  // With size 0 a non-empty copy would be kept, but a folder does not pass for one: the body is
  // fetched and the failure comes at the rename.
  auto onto_folder = download_to_file(url, dir / "lyrics", 0);
  ASSERT_FALSE(onto_folder);
  EXPECT_TRUE(onto_folder.error().starts_with("保存下载文件失败: ")) << onto_folder.error();
  EXPECT_FALSE(fs::exists(dir / "lyrics.part"));
}

}  // namespace
