// The HTTP layer on its own: trust, streaming with resume, and the text helpers.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "cloud/proxy.hpp"
#include "platform/http/http.hpp"
#include "standin.hpp"

using namespace moravel;

namespace {

http::Request get(std::string url) {
  http::Request r;
  r.url = std::move(url);
  return r;
}

TEST(HttpTrust, OnlyEmbeddedRootsWithoutTheDevCa) {
  // This process never loads the stand-in's CA: its certificate must be refused, even though the
  // host map leads the connection to it.
  auto env = test_support::use_standin_cloud();
  unsetenv("MORAVEL_DEV_CA_FILE");
  auto client = http::make_client({});
  ASSERT_TRUE(client);
  auto r = http::perform(*client, get("https://api.nabric.test/api/open/v1/__standin/echo"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().stage, http::Stage::Send);
  EXPECT_NE(r.error().description.find("certificate"), std::string::npos) << r.error().description;
}

TEST(HttpStream, RangeResumeStopAndPlainHttpRefused) {
  test_support::use_standin_cloud();
  auto client = http::make_client({});
  ASSERT_TRUE(client);
  const auto manifest = http::perform(
      *client, get("https://nabric-assets.oss.test/music-player-rvc/pretrained_models/manifest.json"));
  ASSERT_TRUE(manifest) << manifest.error().description;
  ASSERT_EQ(manifest->status, 200);
  // a pretrained model: one of the manifest's larger files
  const auto listed = nlohmann::json::parse(manifest->body);
  nlohmann::json item;
  for (const auto& i : listed["items"])
    if (i["targetPath"].get<std::string>().starts_with("pretrained_models/")) item = i;
  ASSERT_TRUE(item.is_object()) << manifest->body;
  const std::string url = fmt::format("https://nabric-assets.oss.test/music-player-rvc/pretrained_models/{}",
                                      item["fileName"].get<std::string>());
  const std::uint64_t size = item["sizeBytes"].get<std::uint64_t>();
  ASSERT_GT(size, 1000u);

  auto whole = http::perform(*client, get(url));
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->body.size(), size);

  // Resume from byte 1000: 206 with the rest.
  std::string rest;
  http::StreamOptions from;
  from.resume_from = 1000;
  auto resumed = http::stream(*client, get(url), from, {}, [&](std::string_view b) {
    rest.append(b);
    return true;
  });
  ASSERT_TRUE(resumed) << resumed.error().description;
  EXPECT_EQ(resumed->head.status, 206);
  EXPECT_EQ(resumed->head.content_length, size - 1000);
  EXPECT_EQ(rest, whole->body.substr(1000));

  // A head handler that refuses reads no body; a cancel flag stops the transfer.
  bool body_seen = false;
  auto refused = http::stream(
      *client, get(url), {}, [](const http::StreamHead& h) { return h.status == 404; },
      [&](std::string_view) { return body_seen = true; });
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->stopped);
  EXPECT_FALSE(body_seen);
  std::atomic<bool> cancel{true};
  http::StreamOptions cancelled;
  cancelled.cancel = &cancel;
  auto stopped = http::stream(*client, get(url), cancelled, {}, {});
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().cancelled);

  // The body stalls after the head: the idle limit ends it as a read failure with the status.
  http::StreamOptions idle;
  idle.idle_timeout = std::chrono::milliseconds(300);
  auto stalled = http::stream(*client, get("https://api.nabric.test/api/open/v1/__standin/raw/200?kind=stall&stall=3"),
                              idle, {}, {});
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().stage, http::Stage::Read);
  EXPECT_EQ(stalled.error().status, 200);

  auto plain = http::perform(*client, get("http://api.nabric.test/api/open/v1/__standin/echo"));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().stage, http::Stage::Send);
}

TEST(HttpText, Utf8ReplacementAndStatusTexts) {
  struct Case {
    std::string in, out;
  };
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {"plain 歌", "plain 歌"},
      {"\xff", r},
      {"a\xC3", "a" + r},                      // truncated at the end
      {"\xE6\x97", r},                         // a truncated sequence is one replacement
      {"\xE6\x97x", r + "x"},
      {"\xC0\xAF", r + r},                     // overlong
      {"\xED\xA0\x80", r + r + r},             // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},     // above U+10FFFF
      {"\xF0\x9F\x8E\xA4", "\xF0\x9F\x8E\xA4"},  // 🎤
  };
  for (const Case& c : cases) EXPECT_EQ(http::decode_utf8_lossy(c.in), c.out);
  EXPECT_EQ(http::status_text(403), "403 Forbidden");
  EXPECT_EQ(http::status_text(404), "404 Not Found");
  EXPECT_EQ(http::status_text(500), "500 Internal Server Error");
  EXPECT_EQ(http::status_text(599), "599 <unknown status code>");
  EXPECT_EQ(http::parse_host_map(" api.nabric.test=4443, bad, x=, evil:host=1,y=99999999"),
            std::vector<std::string>{"api.nabric.test::127.0.0.1:4443"});
  EXPECT_TRUE(http::check_header({"Authorization", "Bearer a\nb"}));
  EXPECT_TRUE(http::check_header({"Bad Name", "v"}));
  EXPECT_FALSE(http::check_header({"X-Ok", "any value"}));
}

}  // namespace
