// The waveform cache on real WAV files: the peak values, the cache file and its freshness, the
// locations, the player-status reply and the background pre-generation.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

#include "../support/temp_env.hpp"
#include "../support/eventually.hpp"
#include "core/app_data.hpp"
#include "records/json.hpp"
#include "waveform_cache/waveform_cache.hpp"
#include "wav.hpp"

using namespace moravel;
namespace fs = std::filesystem;

namespace {

// The fixtures rely on this being 800: 8000 frames then split evenly into 10 per value, and 100
// frames into one per 8 values.
constexpr std::size_t kN = kWaveformSampleCount;

// 1 s of 8 kHz audio, 10 frames per value; value i holds one peak whose height is known.
struct Fixture {
  std::vector<std::int16_t> samples;
  std::vector<float> expected;
};

// Puts one non-zero frame into each group of 10 and computes the float it must decode to. The
// expected list does not depend on the channel count, so mono and stereo files are held to the
// same values.
Fixture known_peaks(std::uint16_t channels) {
  Fixture f;
  f.samples.assign(8000 * channels, 0);
  f.expected.assign(kN, 0.0f);
  for (std::size_t i = 0; i < kN; ++i) {
    std::int32_t peak = static_cast<std::int32_t>((i * 97) % 32768);
    if (i == 5) peak = -32768;  // |-32768| / 32767 is above 1: limited to 1
    if (i == 6) peak = 32767;
    // Odd values get a negative peak, so the decoder has to take magnitudes. Value 5 turns into
    // +32768 here and wraps back to -32768 in the 16-bit cast below.
    if (i % 2) peak = -peak;
    // The peak moves through its group, so that first and last frames are covered too: value 13
    // sits in frame 133, value 19 in frame 199.
    const std::size_t frame = i * 10 + i % 10;
    // The peak sits in the last channel; the others hold something smaller.
    f.samples[frame * channels + channels - 1] = static_cast<std::int16_t>(peak);
    // With one channel both indices name the same slot, and this write would replace the peak by a
    // third of it.
    if (channels > 1) f.samples[frame * channels] = static_cast<std::int16_t>(peak / 3);
    f.expected[i] = std::min(static_cast<float>(std::abs(peak)) / 32767.0f, 1.0f);
  }
  return f;
}

// Each test starts with a stereo vocal.wav in a fresh song folder and no cache beside it. The
// members initialise in the order of their declaration: the paths are built from env, so env has
// to stay first.
class Waveforms : public ::testing::Test {
 protected:
  testenv::TempEnv env;
  fs::path song = env.root() / "songs/Song A";
  fs::path vocal = song / "vocal.wav";
  Fixture fixture = known_peaks(2);

  void SetUp() override { test_wav::write_wav(vocal, 8000, 2, fixture.samples); }

  fs::path cache_file() const { return song / ".moravel/waveform-vocal.json"; }
  // An empty folder stands for the fixture's own song folder, so a load without any folder cannot
  // be asked for through this helper.
  Waveform load(std::string_view id = "cloud-7", std::string_view folder = {}) {
    const std::string folder_text = folder.empty() ? song.string() : std::string(folder);
    return load_or_build_waveform(id, folder_text, TrackName::Vocal, vocal.string(), 0, kN);
  }
  // The file must exist and hold valid JSON, because the parse result is dereferenced unchecked.
  Json read_cache(const fs::path& p) const { return *parse_json(testenv::read_all(p)); }
  void write_cache(const fs::path& p, const Json& j) const { testenv::write_all(p, to_compact_json(j)); }
};

TEST(WaveformPeaks, KnownPeaksMonoAndStereo) {
  testenv::TempEnv env;
  for (std::uint16_t channels : {1, 2}) {
    const Fixture f = known_peaks(channels);
    const fs::path wav = env.root() / "peaks.wav";
    test_wav::write_wav(wav, 8000, channels, f.samples);
    auto w = decode_waveform_peaks(wav, 0, kN);
    ASSERT_TRUE(w) << w.error();
    EXPECT_DOUBLE_EQ(w->duration, 1.0);
    // The floats are compared exactly, so the decoder has to scale by 32767 just as the fixture
    // does; a divisor of 32768 would fail here.
    EXPECT_EQ(w->samples, f.expected) << channels << " channels";
    EXPECT_EQ(w->samples[5], 1.0f);
  }
}

TEST(WaveformPeaks, FewerFramesThanValuesAndFailures) {
  testenv::TempEnv env;
  // 100 frames for 800 values: frame k lands in value 8k, the values between stay 0.
  std::vector<std::int16_t> samples(100);
  for (std::size_t k = 0; k < samples.size(); ++k) samples[k] = static_cast<std::int16_t>(100 * (k + 1));
  test_wav::write_wav(env.root() / "short.wav", 8000, 1, samples);
  auto w = decode_waveform_peaks(env.root() / "short.wav", 0, kN);
  ASSERT_TRUE(w) << w.error();
  for (std::size_t i = 0; i < kN; ++i) {
    // For example i = 16 is frame 2 with sample 300, so 300 / 32767 is expected; i = 17 has no
    // frame and stays 0.
    const float expected = i % 8 == 0 ? static_cast<float>(100 * (i / 8 + 1)) / 32767.0f : 0.0f;
    ASSERT_EQ(w->samples[i], expected) << i;
  }

  testenv::write_all(env.root() / "text.wav", "not audio at all");
  EXPECT_FALSE(decode_waveform_peaks(env.root() / "text.wav", 0, kN));
  auto missing = decode_waveform_peaks(env.root() / "missing.wav", 0, kN);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("No such file"), std::string::npos) << missing.error();
  // Asking for no values succeeds with an empty waveform, even though the file is readable.
  EXPECT_EQ(decode_waveform_peaks(env.root() / "short.wav", 0, 0), Waveform{});
}

TEST(WaveformPeaks, FrameCountIsClampedBeforeConversion) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint32_t rate;
    double seconds;
    std::uint64_t frames;
  };
  for (const Case& c : {Case{44100, 1.0, 44100}, Case{3, 0.5, 2}, Case{8000, 1e-6, 1}, Case{1, 1e30, kMax},
                        Case{48000, std::numeric_limits<double>::infinity(), kMax},
                        Case{48000, std::numeric_limits<double>::quiet_NaN(), 1}})
    EXPECT_EQ(expected_frame_count(c.rate, c.seconds), c.frames) << c.rate << " " << c.seconds;
}

TEST_F(Waveforms, WritesTheCacheFileAndAnswersTheNextCallFromIt) {
  const Waveform first = load();
  EXPECT_EQ(first.samples, fixture.expected);
  ASSERT_TRUE(fs::exists(cache_file()));
  const std::string text = testenv::read_all(cache_file());
  EXPECT_TRUE(text.starts_with(R"({"version":1,"sample_count":800,"track":"vocal","source_name":"vocal.wav","source_size":)"))
      << text.substr(0, 120);
  EXPECT_FALSE(fs::exists(song / ".moravel/waveform-vocal.json.tmp"));

  // A value changed in the file comes back: the second call reads the cache, it does not decode.
  Json cached = read_cache(cache_file());
  // The true value 0 is 0.0, so 0.25 can only come from the file; it is also exact as a float,
  // which lets the check use equality.
  cached["samples"][0] = 0.25;
  write_cache(cache_file(), cached);
  EXPECT_EQ(load().samples[0], 0.25f);

  // A new modification time makes the cache stale: decoded again and rewritten.
  fs::last_write_time(vocal, fs::last_write_time(vocal) + std::chrono::seconds(5));
  EXPECT_EQ(load().samples, fixture.expected);
  EXPECT_NE(read_cache(cache_file())["source_mtime_ms"], cached["source_mtime_ms"]);
  EXPECT_EQ(read_cache(cache_file())["samples"][0], json_f32(fixture.expected[0]));
}

// Each variant spoils one thing in a good cache file. The load must answer the decoded peaks and
// leave a file equal to the good one, which also resets the state for the next variant.
TEST_F(Waveforms, StaleOrDamagedFilesAreRebuilt) {
  ASSERT_EQ(load().samples, fixture.expected);
  const Json good = read_cache(cache_file());
  std::vector<std::pair<const char*, std::string>> variants;
  Json v2 = good;
  v2["version"] = 2;
  Json short_list = good;
  short_list["samples"].erase(short_list["samples"].size() - 1);
  Json other_track = good;
  other_track["track"] = "accompaniment";
  Json other_size = good;
  other_size["source_size"] = good["source_size"].get<std::uint64_t>() + 1;
  variants = {{"version 2", to_compact_json(v2)},
              {"799 samples", to_compact_json(short_list)},
              {"other track", to_compact_json(other_track)},
              {"other size", to_compact_json(other_size)},
              {"a key twice", R"({"version":1,"version":1})"},
              {"not JSON", "{"}};
  for (const auto& [what, text] : variants) {
    // Text that does not parse becomes an empty object. The last two variants hold no samples, so
    // they stay on disk exactly as written, since serialising them again would lose the very
    // damage under test.
    Json marked = parse_json(text).value_or(Json::object());
    testenv::write_all(cache_file(), text);
    if (marked.contains("samples")) {
      // Mark the stale file: a cache hit would answer the mark.
      marked["samples"][1] = 0.5;
      write_cache(cache_file(), marked);
    }
    EXPECT_EQ(load().samples, fixture.expected) << what;
    EXPECT_EQ(read_cache(cache_file()), good) << what;
  }
}

TEST_F(Waveforms, LocationsInOrder) {
  const fs::path app = app_data_dir() / "waveform-cache";
  struct Case {
    std::string id, folder, source;
    std::vector<fs::path> locations;
  };
  // The first case shows the folder trimmed and preferred to the source's parent, and the id
  // cleaned by character: the space and 歌 give one underscore each. With a blank id the hash of
  // the source path names the folder, and with a blank folder the source's parent is used. A bare
  // file name has no parent, which leaves only the application data.
  const std::string hashed = "path-" + path_hash(std::string_view("/music/x/vocal.flac"));
  for (const Case& c : {
           Case{"cloud-7 歌", " /music/Song ", "/elsewhere/vocal.wav",
                {"/music/Song/.moravel/waveform-vocal.json", app / "cloud-7__/waveform-vocal.json"}},
           Case{"  ", "", "/music/x/vocal.flac",
                {"/music/x/.moravel/waveform-vocal.json", app / hashed / "waveform-vocal.json"}},
           Case{"id", "", "vocal.wav", {app / "id/waveform-vocal.json"}},
       })
    EXPECT_EQ(waveform_cache_locations(c.id, c.folder, TrackName::Vocal, c.source), c.locations) << c.source;
}

TEST_F(Waveforms, UnwritableSongFolderSendsTheCacheToTheApplicationData) {
  // A regular file in the place of the folder blocks its creation even for root, whom removed
  // write permissions would not stop.
  testenv::write_all(song / ".moravel", "a file where the folder should be");
  EXPECT_EQ(load("cloud-7").samples, fixture.expected);
  const fs::path fallback = app_data_dir() / "waveform-cache/cloud-7/waveform-vocal.json";
  ASSERT_TRUE(fs::exists(fallback));
  // The fallback is read back on the next call.
  Json cached = read_cache(fallback);
  // The decoded value 3 is 291 / 32767, about 0.009, so 0.75 proves that the fallback file was
  // read.
  cached["samples"][3] = 0.75;
  write_cache(fallback, cached);
  EXPECT_EQ(load("cloud-7").samples[3], 0.75f);
}

// A blank path, a missing file and a truncated header all give an empty waveform. The check at the
// end covers the three calls together: not even the cache folder may appear.
TEST_F(Waveforms, EmptyResultsWriteNothing) {
  EXPECT_EQ(load_or_build_waveform("x", song.string(), TrackName::Vocal, " ", 0, kN), Waveform{});
  EXPECT_EQ(load_or_build_waveform("x", song.string(), TrackName::Vocal, (song / "gone.wav").string(), 0, kN),
            Waveform{});
  testenv::write_all(song / "broken.wav", "RIFF....");
  EXPECT_EQ(load_or_build_waveform("x", song.string(), TrackName::Vocal, (song / "broken.wav").string(), 0, kN),
            Waveform{});
  EXPECT_FALSE(fs::exists(song / ".moravel"));
}

TEST_F(Waveforms, PlayerStatusReply) {
  Song s;
  s.id = "cloud-7";
  s.folder_path = song.string();
  s.vocal_path = vocal.string();
  s.accompaniment_path = vocal.string();
  PlayerStatus status;
  status.duration = 1.0;
  status.tracks.set(TrackName::Vocal, TrackState{TrackName::Vocal, true, false, 0.66f, std::nullopt});
  status.tracks.set(TrackName::Original, TrackState{TrackName::Original, true, false, 0.5f, std::nullopt});
  // Each track isolates one reason for an empty reply: the accompaniment has a path but is not
  // loaded, the original is marked loaded but the song has no path for it.
  status.tracks.set(TrackName::Accompaniment, TrackState{TrackName::Accompaniment, false, false, 0.7f, std::nullopt});

  // No song loaded, a track not loaded, an original without a file: empty replies, not errors.
  EXPECT_EQ(waveform_for_player_status(status, TrackName::Vocal), TrackWaveform{});
  status.current_song = s;
  EXPECT_EQ(waveform_for_player_status(status, TrackName::Accompaniment), TrackWaveform{});
  EXPECT_EQ(waveform_for_player_status(status, TrackName::Original), TrackWaveform{});

  auto reply = waveform_for_player_status(status, TrackName::Vocal);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->samples, fixture.expected);
  EXPECT_DOUBLE_EQ(reply->duration, 1.0);
  EXPECT_EQ(reply->position, 0.0);
  EXPECT_TRUE(fs::exists(cache_file()));
}

TEST_F(Waveforms, PregenerationWritesTheVocalFileInTheBackground) {
  Song s;
  s.id = "cloud-9";
  s.folder_path = song.string();
  // The spaces around the path check that it is trimmed before the file is opened.
  s.vocal_path = " " + vocal.string() + " ";
  schedule_waveform_pregenerate(s);
  // The scheduling call does not wait for the file, so the test polls for it.
  ASSERT_TRUE(testenv::eventually([&] { return fs::exists(cache_file()); }));
  // The worker skips what it cannot use without writing anything.
  Song none = s;
  none.vocal_path = "  ";
  // This folder does not exist yet, so anything written for the skipped songs would create it and
  // show up in the last check.
  none.folder_path = (env.root() / "other").string();
  // Called directly, the worker runs on this thread and has finished on return; the absence of
  // files can then be checked without waiting.
  waveform_pregenerate_worker(none, TrackName::Vocal);
  none.vocal_path = (env.root() / "missing.wav").string();
  waveform_pregenerate_worker(none, TrackName::Vocal);
  waveform_pregenerate_worker(none, TrackName::Original);
  EXPECT_FALSE(fs::exists(env.root() / "other"));
}

}  // namespace
