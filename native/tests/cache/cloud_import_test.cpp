// cloud_track_import through the real command router, downloading a demo track of the stand-in
// cloud over HTTPS into the cache.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/client_log.hpp"
#include "main/commands.hpp"
#include "core/file_io.hpp"
#include "objects.hpp"
#include "playlist/my_playlist.hpp"
#include "playlist/names.hpp"
#include "playlist/queue.hpp"
#include "records/json.hpp"
#include "standin.hpp"
#include "../support/eventually.hpp"

using namespace moravel;
namespace fs = std::filesystem;

namespace {

class CloudImport : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::use_standin_cloud();
    set_client_log_override(ClientLogOverride{home.root() / "logs", {}});
    downloads = test_support::api_call("GET", "cloud-music/tracks/101/downloads", test_support::demo_token());
    ASSERT_TRUE(downloads.contains("tracks"));
  }
  void TearDown() override { set_client_log_override(std::nullopt); }

  test_support::TempHome home;
  AppState state;
  nlohmann::json downloads;

  // The argument as the interface builds it from the track list and the signed addresses.
  Json track(std::string folder_name, std::uint64_t id = 101) {
    Json t = *parse_json(downloads.dump());
    return Json{{"id", id},
                {"title", t["title"]},
                {"artist", t["artist"]},
                {"folderName", std::move(folder_name)},
                {"tracks", t["tracks"]},
                {"lyricsText", t["lyricsText"]}};
  }
  // The same file's address, already expired: the storage refuses it with 403.
  std::string expired(const Json& file) {
    return test_support::signed_url("GET", fmt::format("cloud-music/101/{}", file["fileName"].get<std::string>()), -60);
  }
  CommandReply import(const Json& t) {
    auto r = call_command(state, "cloud_track_import", to_compact_json(Json{{"track", t}}));
    EXPECT_TRUE(r.has_value());
    return r.value_or(std::unexpected(std::string("not dispatched")));
  }
  fs::path folder(std::string_view name, std::uint64_t id = 101) {
    return home.root() / "cache/cloud-music" / std::to_string(id) / name;
  }
  std::string client_log() { return read_file(home.root() / "logs/client.log", 1 << 24).value_or(""); }
};

TEST_F(CloudImport, ImportsIntoTheCacheAndASecondImportMakesNoRequest) {
  const Json t = track("Demo/Song");
  auto reply = import(t);
  ASSERT_TRUE(reply) << reply.error();
  const Json song = *parse_json(*reply);
  const fs::path dir = folder("Demo_Song");
  EXPECT_EQ(song["id"], "cloud-101");
  EXPECT_EQ(song["name"], t["title"]);
  EXPECT_EQ(song["artist"], t["artist"]);
  EXPECT_EQ(song["folder_path"], dir.string());
  EXPECT_EQ(song["accompaniment_path"], (dir / "伴奏.wav").string());
  EXPECT_EQ(song["vocal_path"], (dir / "人声.wav").string());
  EXPECT_EQ(song["original_path"], nullptr);
  EXPECT_EQ(song["harmony_path"], (dir / "和声.wav").string());
  EXPECT_EQ(song["lyric_path"], (dir / "歌词.lrc").string());
  EXPECT_EQ(song["has_original"], true);
  EXPECT_GT(song["duration"].get<double>(), 1.0);
  EXPECT_EQ(song["play_count"], path_play_count(dir.string()));
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  EXPECT_LE(now - song["created_at"].get<std::uint64_t>(), 60u);
  EXPECT_EQ(song["source"], "cloud");
  EXPECT_EQ(song["cloud_track_id"], 101);
  EXPECT_EQ(song["parent_song_id"], nullptr);
  EXPECT_EQ(song["voice_model_id"], nullptr);
  EXPECT_EQ(song["folder_name"], "Demo/Song");
  for (const char* role : {"accompaniment", "vocal", "harmony", "lyrics"}) {
    const Json& file = t["tracks"][role];
    EXPECT_EQ(fs::file_size(dir / file["fileName"].get<std::string>()), file["sizeBytes"].get<std::uint64_t>()) << role;
  }

  // Recorded for find_song, kept out of my playlist.
  auto found = find_song(state, "cloud-101");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->folder_path, dir.string());
  EXPECT_TRUE((*my_playlist_list(state)).empty());
  const std::string log = client_log();
  EXPECT_NE(log.find("[Cloud] 开始导入云端歌曲 track_id=101 title="), std::string::npos) << log;
  EXPECT_NE(log.find("[Cloud] 云端歌曲已缓存 song_id=cloud-101 name="), std::string::npos) << log;

  // The vocal waveform is computed in the background.
  const fs::path waveform = dir / ".moravel/waveform-vocal.json";
  EXPECT_TRUE(testenv::eventually([&] { return fs::exists(waveform); }));

  // Again, with addresses the storage now refuses: every file is there with its size, so no
  // request goes out and the import succeeds with the same song.
  Json again = t;
  for (const char* role : {"accompaniment", "vocal", "harmony", "lyrics"})
    again["tracks"][role]["url"] = expired(t["tracks"][role]);
  auto second = import(again);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*parse_json(*second))["folder_path"], song["folder_path"]);
  EXPECT_EQ((*parse_json(*second))["id"], "cloud-101");
}

// The demo song's lyrics come out with a time for every word, as the karaoke stage lights them.
TEST_F(CloudImport, DemoLyricsAreSungWordByWord) {
  ASSERT_TRUE(import(track("Lyrics Demo")));
  auto reply = call_command(state, "song_lyrics_get", R"({"songId":"cloud-101"})");
  ASSERT_TRUE(reply && reply->has_value()) << (reply ? reply->error() : "not dispatched");
  const Json lines = *parse_json(**reply);
  ASSERT_GE(lines.size(), 2u) << **reply;
  const Json& first = lines[0];
  EXPECT_EQ(first["text"], "跟着伴奏一起轻声唱");
  EXPECT_EQ(first["time"], 0.0);
  EXPECT_DOUBLE_EQ(first["end_time"].get<double>(), 1.8);
  ASSERT_EQ(first["words"].size(), 9u) << first;
  EXPECT_EQ(first["words"][0], Json::parse(R"({"text":"跟","start_time":0.0,"end_time":0.2})"));
  EXPECT_EQ(first["words"][8]["text"], "唱");
  EXPECT_DOUBLE_EQ(first["words"][8]["start_time"].get<double>(), 1.6);
  EXPECT_DOUBLE_EQ(lines[1]["time"].get<double>(), 2.0);
}

TEST_F(CloudImport, RefusedAndShortDownloads) {
  // 403 on a first import: the SIGNED_URL_EXPIRED text, logged, nothing recorded.
  Json refused = track("Refused");
  refused["tracks"]["accompaniment"]["url"] = expired(refused["tracks"]["accompaniment"]);
  auto r = import(refused);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "SIGNED_URL_EXPIRED:下载失败 HTTP 403，签名链接可能已过期");
  EXPECT_NE(client_log().find("[Cloud] 导入云端歌曲失败: SIGNED_URL_EXPIRED:"), std::string::npos);
  EXPECT_TRUE((*state.cloud_songs.lock())->empty());
  EXPECT_FALSE(fs::exists(folder("Refused") / "伴奏.wav"));

  // A vocal announced longer than the body: the size message, the cached vocal stays.
  const Json t = track("Short");
  ASSERT_TRUE(import(t));
  const fs::path vocal = folder("Short") / "人声.wav";
  const std::string before = *read_file(vocal, 1 << 26);
  Json longer = t;
  const std::uint64_t size = t["tracks"]["vocal"]["sizeBytes"];
  longer["tracks"]["vocal"]["sizeBytes"] = size + 10;
  auto short_body = import(longer);
  ASSERT_FALSE(short_body);
  EXPECT_EQ(short_body.error(), fmt::format("文件大小校验失败，应为 {} 字节，实际 {} 字节", size + 10, size));
  EXPECT_EQ(*read_file(vocal, 1 << 26), before);
  EXPECT_FALSE(fs::exists(folder("Short") / "人声.wav.part"));
}

TEST_F(CloudImport, LyricsFallBackToTheTextAndMissingAddresses) {
  Json t = track("Lyrics");
  t["tracks"]["lyrics"]["url"] = expired(t["tracks"]["lyrics"]);
  t["lyricsText"] = "[00:01.00]备用歌词";
  t["tracks"].erase("harmony");
  t["tracks"]["vocal"]["fileName"] = "vocal_final";  // no extension: the default name
  auto reply = import(t);
  ASSERT_TRUE(reply) << reply.error();
  const Json song = *parse_json(*reply);
  EXPECT_EQ(song["lyric_path"], (folder("Lyrics") / "歌词.lrc").string());
  EXPECT_EQ(*read_file(folder("Lyrics") / "歌词.lrc", 1 << 20), "[00:01.00]备用歌词");
  EXPECT_EQ(song["harmony_path"], nullptr);
  EXPECT_EQ(song["vocal_path"], (folder("Lyrics") / "vocal.wav").string());

  // A missing stem address fails after the harmony was fetched; the harmony stays.
  Json no_accompaniment = track("NoAccompaniment");
  no_accompaniment["tracks"]["accompaniment"].erase("url");
  auto failed = import(no_accompaniment);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "伴奏下载地址为空");
  EXPECT_TRUE(fs::exists(folder("NoAccompaniment") / "和声.wav"));
  Json no_vocal = track("NoVocal");
  no_vocal["tracks"]["vocal"]["url"] = nullptr;
  ASSERT_FALSE(import(no_vocal));
  EXPECT_EQ(import(no_vocal).error(), "人声下载地址为空");
  // A blank address goes on to the download, whose guard refuses it.
  Json blank = track("Blank");
  blank["tracks"]["vocal"]["url"] = " ";
  EXPECT_EQ(import(blank).error(), "下载地址无效");
}

TEST_F(CloudImport, ClearingTheCacheForgetsTheSong) {
  ASSERT_TRUE(import(track("", 101)));
  EXPECT_TRUE(fs::exists(folder("未命名歌曲") / "人声.wav"));
  (*state.config.lock())->cache_path = (home.root() / "cache").string();
  auto cleared = call_command(state, "cache_clear", "{}");
  ASSERT_TRUE(cleared && *cleared) << (cleared && !*cleared ? cleared->error() : "");
  EXPECT_FALSE(find_song(state, "cloud-101"));
  EXPECT_FALSE(fs::exists(home.root() / "cache/cloud-music"));
}

}  // namespace
