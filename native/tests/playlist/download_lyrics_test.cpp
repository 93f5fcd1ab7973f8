// The lyrics step of a cloud song import, against the stand-in cloud's object storage.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../cache/objects.hpp"
#include "../library/test_home.hpp"
#include "playlist/song_folders.hpp"
#include "standin.hpp"

using namespace moravel;
using namespace moravel::testing;

namespace {

class DownloadLyrics : public TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    test_support::use_standin_cloud();
    folder_ = root_ / "cloud-music/7/歌";
    fs::create_directories(folder_);
  }

  // Either source of lyrics may be absent: the text given with the song, or the file to download.
  CloudTrackImport track(std::optional<std::string> text, std::optional<CloudTrackFile> lyrics) {
    CloudTrackImport t;
    t.id = 7;
    t.lyrics_text = std::move(text);
    t.tracks.lyrics = std::move(lyrics);
    return t;
  }
  static CloudTrackFile file(std::string name, std::optional<std::string> url, std::uint64_t size = 0) {
    CloudTrackFile f;
    f.file_name = std::move(name);
    f.url = std::move(url);
    f.size_bytes = size;
    return f;
  }

  fs::path folder_;
};

TEST_F(DownloadLyrics, DownloadsOrFallsBackToTheText) {
  const std::string lrc = "[00:01.00]云端歌词\n";
  const std::string text = "  [00:02.00]备用歌词\n";  // written as given, untrimmed
  const std::string good = test_support::put_object("lyrics.lrc", lrc);
  // The lifetime of -60 makes the address expired from the start, so the storage answers 403, as
  // the last check of this test shows.
  const std::string expired = test_support::signed_url("GET", test_support::unique_key("old.lrc"), -60);

  struct Case {
    const char* label;
    CloudTrackImport track;
    std::optional<std::string> file;  // expected file name, none: no lyrics
    std::string content;
  };
  // A successful download wins over the text. When the file has no usable address or is refused,
  // the text is written under the file's own name, or under lyrics.lrc if that name has no
  // extension. The colon in the third name becomes an underscore.
  const std::vector<Case> cases = {
      {"no file, blank text", track("  \n", std::nullopt), std::nullopt, ""},
      {"no file, text", track(text, std::nullopt), "lyrics.lrc", text},
      {"downloaded under its own name", track(text, file("歌词:1.lrc", good, lrc.size())), "歌词_1.lrc", lrc},
      {"download refused, text", track(text, file("a.lrc", expired)), "a.lrc", text},
      {"no address, name without extension", track(text, file("lyrics_final", "  ")), "lyrics.lrc", text},
      {"no address, no text", track(std::nullopt, file("a.lrc", std::nullopt)), std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // A fresh folder for each case, so that the listing below shows only what this call wrote.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    // Two layers: the outer one tells failure from success, the inner one is empty when the song
    // simply has no lyrics.
    const auto path = download_lyrics(c.track, folder_);
    ASSERT_TRUE(path.has_value()) << c.label << ": " << path.error();
    if (!c.file) {
      EXPECT_EQ(*path, std::nullopt) << c.label;
      EXPECT_TRUE(entry_names(folder_).empty()) << c.label;
      continue;
    }
    EXPECT_EQ(*path, (folder_ / *c.file).string()) << c.label;
    // Exactly one entry, so a refused download leaves no partial file beside the fallback.
    EXPECT_EQ(entry_names(folder_), std::vector<std::string>{*c.file}) << c.label;
    EXPECT_EQ(read_text(folder_ / *c.file), c.content) << c.label;
  }

  // With no text to fall back on, a refused download is an error, unlike a missing address, which
  // above counts as having no lyrics.
  const auto failed = download_lyrics(track(std::nullopt, file("a.lrc", expired)), folder_);
  EXPECT_EQ(failed, (std::expected<std::optional<std::string>, std::string>(std::unexpected(
                        std::string("歌词下载失败: SIGNED_URL_EXPIRED:下载失败 HTTP 403，签名链接可能已过期")))));
}

}  // namespace
