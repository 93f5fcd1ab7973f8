// A read-ahead thread that stalls in the middle of a sung song for longer than its buffer lasts
// (a slow disk, a starved CPU): every rack ring still holds the song time of its position at every
// frame afterwards, read by another process.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <thread>

#include "../audio/support.hpp"
#include "../player/player_support.hpp"
#include "platform/audio/decoder.hpp"
#include "player/devices.hpp"
#include "rack_support.hpp"

using namespace moravel;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = 48000;  // the default sink's: the rack writes the decoded samples unchanged
constexpr double kSeconds = 7.0;
constexpr auto kStall = 3s;                      // longer than the 2 s the read-ahead holds
constexpr std::size_t kStallAt = 2 * kRate * 2;  // samples of the file decoded when it stalls

// Frame f of stem k holds its own time code: left (f + 7k) mod 32000 + 1, right the negative.
std::int16_t time_code(std::size_t frame, int stem) {
  return static_cast<std::int16_t>((frame + 7 * static_cast<std::size_t>(stem)) % 32000 + 1);
}

void write_time_coded_stem(const test::fs::path& path, int stem) {
  std::vector<std::int16_t> samples;
  for (std::size_t f = 0; f < static_cast<std::size_t>(kSeconds * kRate); ++f) {
    samples.push_back(time_code(f, stem));
    samples.push_back(static_cast<std::int16_t>(-time_code(f, stem)));
  }
  test::write_audio_file(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, kRate, samples);
}

// A decoder that, once, stops for `kStall` when it reaches `kStallAt` samples.
struct StallingDecoder {
  audio::AudioSource inner;
  std::size_t position = 0;
  bool stalled = false;

  std::optional<std::int16_t> next() {
    std::int16_t s;
    return read(std::span(&s, 1)) == 1 ? std::optional(s) : std::nullopt;
  }
  std::size_t read(std::span<std::int16_t> out) {
    if (!stalled && position + out.size() > kStallAt) {
      stalled = true;
      std::this_thread::sleep_for(kStall);
    }
    const std::size_t n = inner.read(out);
    position += n;
    return n;
  }
  std::uint16_t channels() const { return inner.channels(); }
  std::uint32_t sample_rate() const { return inner.sample_rate(); }
  std::optional<audio::Duration> total_duration() const { return inner.total_duration(); }
};

class ReadAheadStall : public ::testing::Test {
 protected:
  void TearDown() override { set_track_source_opener(std::nullopt); }
  test::PlayerEnv env;
  test::RackReader reader;  // started after env: it inherits the mapping names
};

TEST_F(ReadAheadStall, EveryRingKeepsSongTimeAfterOneTrackStalledLongerThanItsBuffer) {
  const test::fs::path folder = env.root() / "library" / "s";
  test::fs::create_directories(folder);
  Song song;
  song.id = "stall-song";
  song.name = "卡顿测试";
  song.folder_path = folder.string();
  song.accompaniment_path = (folder / "伴奏.wav").string();
  song.vocal_path = (folder / "人声.wav").string();
  song.original_path = (folder / "原唱人声.wav").string();
  song.has_original = true;
  song.duration = kSeconds;
  const std::string paths[] = {song.accompaniment_path, song.vocal_path, *song.original_path};
  for (int k = 0; k < 3; ++k) write_time_coded_stem(paths[k], k);

  set_track_source_opener([vocal = song.vocal_path](const std::filesystem::path& p)
                              -> std::expected<audio::AudioSource, std::string> {
    auto d = audio::open_audio_decoder(p);
    if (!d) return std::unexpected(d.error());
    if (p.string() != vocal) return audio::make_source(std::move(*d));
    return audio::make_source(StallingDecoder{audio::make_source(std::move(*d))});
  });

  AppConfig config = test::config_with_targets(TrackOutputTarget::Rack);
  config.volumes = TrackMap<float>::all(1.0f, 1.0f, 1.0f);  // the rings carry s / 32767 exactly
  reader.ok("ack 3");
  test::Player player(config, {song});
  player.ok("song_load_for_singing", R"({"songId":"stall-song"})");
  player.ok("track_set_muted", R"({"track":"original","muted":false})");
  ASSERT_EQ(player.ok("player_play")["is_playing"], true);
  std::this_thread::sleep_for(6s);  // the stall from about 2 s to 3 s of song time, then 3 s more
  player.ok("player_pause");
  std::this_thread::sleep_for(50ms);  // the reader's last look

  const RingKind kinds[] = {RingKind::accompaniment, RingKind::vocal, RingKind::original};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(paths[k]);
    const test::Recorded ring = test::recorded(reader, kinds[k], env.root() / "ring.f32");
    const std::size_t frames = ring.frames.size() / 2;
    ASSERT_GE(frames, static_cast<std::size_t>(5.5 * kRate));
    std::size_t silent = 0, last_silent = 0, unseen = 0;
    for (std::size_t f = 0; f < frames; ++f) {
      const float left = ring.frames[2 * f], right = ring.frames[2 * f + 1];
      if (std::isnan(left)) {  // the reader process was late (a loaded machine): not seen
        ++unseen;
        continue;
      }
      const float expected = static_cast<float>(time_code(f, k)) / 32767.0f;
      if (left == expected && right == -expected) continue;
      // Only the stalled track may miss frames, and a missed frame is silence: never another
      // moment of the song.
      ASSERT_EQ(kinds[k], RingKind::vocal) << "frame " << f << " holds " << left * 32767.0f;
      ASSERT_TRUE(left == 0.0f && right == 0.0f) << "frame " << f << " holds " << left * 32767.0f << " for "
                                                 << expected * 32767.0f;
      ++silent;
      last_silent = f;
    }
    EXPECT_LT(unseen, frames / 10);  // nearly every frame was looked at
    if (kinds[k] == RingKind::vocal) {
      // The stall outlasted the read-ahead by about a second; the song went on in time after it.
      EXPECT_GE(silent, static_cast<std::size_t>(0.5 * kRate));
      EXPECT_GE(frames - last_silent, static_cast<std::size_t>(1.5 * kRate));
    }
  }
  const auto lines = env.log_lines();
  EXPECT_TRUE(test::logged(lines, "[PlayerPlay] 预读落后，迟到的样本已丢弃 file=人声.wav"));
  EXPECT_GE(test::logged_number(lines, "预读落后", "silenced_total"), static_cast<long long>(0.5 * kRate * 2));
}

}  // namespace
