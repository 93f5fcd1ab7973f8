// A sung song through the command router into the shared rings, read by another process: what
// each ring holds, which plug-ins a start waits for, the rate in each ring header, and the rack
// after a test tone during playback.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <thread>

#include "../audio/support.hpp"
#include "../player/player_support.hpp"
#include "platform/audio/adaptor.hpp"
#include "moravel_vocal_ipc/shared_memory.hpp"
#include "platform/audio/decoder.hpp"
#include "rack_support.hpp"

using namespace moravel;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// A stereo stem file at `rate`: the player's test signal (its frequencies scaled by the rate).
void write_stem(const test::fs::path& path, double hz, int rate, double seconds) {
  test::write_audio_file(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, rate, test::stem_signal(hz, 0.4, seconds));
}

// A song of three stems, each written at its own rate.
Song song_at_rates(const test::fs::path& folder, int accompaniment_rate, int vocal_rate, int original_rate) {
  test::fs::create_directories(folder);
  Song song;
  song.id = "rack-song";
  song.name = "机架测试";
  song.artist = "测试歌手";
  song.folder_path = folder.string();
  song.accompaniment_path = (folder / "伴奏.wav").string();
  song.vocal_path = (folder / "人声.wav").string();
  song.original_path = (folder / "原唱人声.wav").string();
  write_stem(song.accompaniment_path, 330, accompaniment_rate, 3.0);
  write_stem(song.vocal_path, 550, vocal_rate, 3.0);
  write_stem(*song.original_path, 770, original_rate, 3.0);
  song.has_original = true;
  song.duration = 3.0;
  return song;
}

// The stem as the rack carries it: decoded, made stereo at `rate`, scaled by 1/32767 and the gain.
std::vector<float> expected_ring(const std::string& path, std::uint32_t rate, float gain) {
  auto decoder = audio::open_audio_decoder(path);
  if (!decoder) throw std::runtime_error(decoder.error());
  auto stereo = audio::adapt_format(audio::make_source(std::move(*decoder)), 2, rate);
  if (!stereo) throw std::runtime_error(stereo.error());
  std::vector<float> out;
  for (std::int16_t s : test::drain(*stereo)) out.push_back(static_cast<float>(s) / 32767.0f * gain);
  return out;
}

// Correlation and least-squares gain of `ring` against `expected` shifted by `lag` frames.
struct Fit {
  double correlation = 0;
  double gain = 0;
};
Fit fit_at(const std::vector<float>& ring, const std::vector<float>& expected, long lag, long frames) {
  double rr = 0, ee = 0, re = 0;
  for (long f = 0; f < frames; ++f) {
    const long e = f + lag;
    if (e < 0 || (e + 1) * 2 > static_cast<long>(expected.size()) || (f + 1) * 2 > static_cast<long>(ring.size())) {
      continue;
    }
    for (int c = 0; c < 2; ++c) {
      const double x = ring[f * 2 + c];
      const double y = expected[e * 2 + c];
      rr += x * x;
      ee += y * y;
      re += x * y;
    }
  }
  if (rr == 0 || ee == 0) return {};
  return {re / std::sqrt(rr * ee), re / ee};
}

// The lag (frames) at which the ring matches the expected signal best.
long best_lag(const std::vector<float>& ring, const std::vector<float>& expected, long radius, long frames) {
  long best = 0;
  double best_correlation = -2;
  for (long lag = -radius; lag <= radius; ++lag) {
    const double c = fit_at(ring, expected, lag, frames).correlation;
    if (c > best_correlation) {
      best_correlation = c;
      best = lag;
    }
  }
  return best;
}

class RackPlayback : public ::testing::Test {
 protected:
  test::PlayerEnv env;
  test::RackReader reader;  // started after env: it inherits the mapping names
  test::fs::path library = env.root() / "library";
};

TEST_F(RackPlayback, SungSongPlaysIntoTheThreeRingsInStepAtTheRackRate) {
  const Song song = song_at_rates(library / "s", 44100, 44100, 44100);  // every stem resampled
  reader.ok("ack 3");
  test::Player player(test::config_with_targets(TrackOutputTarget::Rack), {song});
  EXPECT_EQ(player.ok("song_load_for_singing", R"({"songId":"rack-song"})")["id"], "rack-song");
  player.ok("track_set_muted", R"({"track":"original","muted":false})");  // loaded muted
  EXPECT_EQ(player.ok("player_play")["is_playing"], true);
  std::this_thread::sleep_for(1200ms);
  player.ok("player_pause");
  std::this_thread::sleep_for(50ms);  // the reader's last look

  // One block position for all: the three cursors stand together, at the default sink's rate.
  const RingKind kinds[] = {RingKind::accompaniment, RingKind::vocal, RingKind::original};
  const std::string paths[] = {song.accompaniment_path, song.vocal_path, *song.original_path};
  const float gains[] = {0.72f, 0.66f, 0.58f};  // the default volumes
  std::uint64_t cursor = 0;
  for (int i = 0; i < 3; ++i) {
    const test::RingSeen seen = test::ring_seen(reader, kinds[i]);
    EXPECT_EQ(seen.rate, 48000u);
    EXPECT_FALSE(seen.live);  // paused
    if (i == 0) cursor = seen.cursor;
    EXPECT_EQ(seen.cursor, cursor) << i;
  }
  EXPECT_GE(cursor, 48000u);  // at least a second of frames

  constexpr long kFrames = 30000;
  for (int i = 0; i < 3; ++i) {
    const test::Recorded ring = test::recorded(reader, kinds[i], env.root() / "ring.f32");
    EXPECT_EQ(ring.overruns, 0u);
    ASSERT_GE(ring.frames.size(), static_cast<std::size_t>(kFrames * 2)) << i;
    const std::vector<float> expected = expected_ring(paths[i], 48000, gains[i]);
    EXPECT_EQ(best_lag(ring.frames, expected, 48, kFrames), 0) << i;
    const Fit fit = fit_at(ring.frames, expected, 0, kFrames);
    EXPECT_GT(fit.correlation, 0.9999) << i;
    EXPECT_NEAR(fit.gain, 1.0, 0.001) << i;
  }
  const auto lines = env.log_lines();
  EXPECT_TRUE(test::logged(lines, "[PlayerPlay] 同步起播开始 sinks=3 required_tracks=0x7"));
  EXPECT_TRUE(test::logged(lines, "[PlayerPlay] 打开机架共享输出完成 sample_rate=48000"));
  EXPECT_TRUE(test::logged(lines, "[PlayerPlay] 等待插件报到 required=0x3"));
  EXPECT_TRUE(test::logged(lines, "[PlayerPlay] 插件报到完成 ready=0x3"));
}

TEST_F(RackPlayback, WithoutPluginsTheStartFailsWithTheDawHintAfterOneSecond) {
  test::fs::create_directories(library);
  const Song song = test::make_song(library / "s", "rack-song", 3.0, /*with_original=*/false);
  test::Player player(test::config_with_targets(TrackOutputTarget::Rack), {song});
  player.ok("song_load_for_singing", R"({"songId":"rack-song"})");
  EXPECT_EQ(player.error("player_play"), "请先连接 DAW，并在宿主中加载「Moravel人声」与「Moravel伴奏」插件");
  const json s = player.ok("player_status");
  EXPECT_EQ(s["is_playing"], false);
  EXPECT_EQ(s["current_time"], 0.0);

  const auto lines = env.log_lines();
  EXPECT_TRUE(test::logged(lines, "[PlayerPlay] 机架预滚完成"));  // the rings fill without any reader
  EXPECT_TRUE(test::logged(lines, "[PlayerPlay] 插件报到超时 required=0x3 ready=0x0"));
  EXPECT_GE(test::logged_number(lines, "插件报到超时", "elapsed"), 1000);
  // Paused, not active: a plug-in coming later plays nothing of this start.
  EXPECT_FALSE(test::ring_seen(reader, RingKind::vocal).live);
  EXPECT_FALSE(test::timeline_seen(reader).playing);
}

TEST_F(RackPlayback, EachRingHeaderCarriesItsWritersRateAndOnlyTheNeededPluginsAreAwaited) {
  // The vocal on "both" on a 48 kHz device from a 44.1 kHz file: its ring is at the file's rate;
  // the accompaniment on the rack at the default device's; the original on a device only.
  const Song song = song_at_rates(library / "s", 44100, 44100, 48000);
  AppConfig config = test::quiet_config(TrackOutputTarget::System);
  config.accompaniment_output_target = TrackOutputTarget::Rack;
  config.vocal_output_target = TrackOutputTarget::Both;
  config.devices.set(TrackName::Vocal, test::output_index("moravel_a"));
  reader.ok("ack 3");
  test::Player player(config, {song});
  player.ok("song_load_for_singing", R"({"songId":"rack-song"})");
  EXPECT_EQ(player.ok("player_play")["is_playing"], true);
  EXPECT_EQ(test::ring_seen(reader, RingKind::vocal).rate, 44100u);
  EXPECT_EQ(test::ring_seen(reader, RingKind::accompaniment).rate, 48000u);
  EXPECT_TRUE(test::wait_until([&] { return test::ring_seen(reader, RingKind::vocal).live; }, 10s));
  EXPECT_FALSE(test::ring_seen(reader, RingKind::original).live);
  EXPECT_TRUE(test::logged(env.log_lines(), "[PlayerPlay] 同步起播开始 sinks=3 required_tracks=0x3"));

  // Only the original on the rack: its ring bit 4, and only the accompaniment plug-in (2), which
  // plays the original ring too, is awaited.
  reader.ok("ack 2");
  player.ok("player_stop");
  config.accompaniment_output_target = TrackOutputTarget::System;
  config.vocal_output_target = TrackOutputTarget::System;
  config.original_output_target = TrackOutputTarget::Rack;
  *(*player.state().config.lock()) = config;
  player.ok("song_load_for_singing", R"({"songId":"rack-song"})");
  EXPECT_EQ(player.ok("player_play")["is_playing"], true);
  const auto lines = env.log_lines();
  EXPECT_TRUE(test::logged(lines, "[PlayerPlay] 同步起播开始 sinks=3 required_tracks=0x4"));
  EXPECT_TRUE(test::logged(lines, "[PlayerPlay] 等待插件报到 required=0x2"));
  EXPECT_EQ(test::timeline_seen(reader).required_tracks, 4u);
}

TEST_F(RackPlayback, AMappingThePlayerCouldNotCreateChangesWhatAStartWaitsFor) {
  // A folder where the mapping must be (in place of one an earlier player made): the player starts
  // without it.
  auto block = [](std::string_view name) {
    auto path = shared_mapping_path(name);
    ASSERT_TRUE(path) << path.error();
    test::fs::remove_all("/dev/shm" + *path);
    test::fs::create_directory("/dev/shm" + *path);
  };
  const Song song = test::make_song(library / "s", "rack-song", 3.0);

  {
    // No timeline: the rings fill and the start waits for no plug-in.
    block(timeline_name);
    test::Player player(test::config_with_targets(TrackOutputTarget::Rack), {song});
    player.ok("song_load_for_singing", R"({"songId":"rack-song"})");
    EXPECT_EQ(player.ok("player_play")["is_playing"], true);
    const auto lines = env.log_lines();
    EXPECT_TRUE(test::logged(lines, "[PlayerPlay] 机架预滚完成"));
    EXPECT_FALSE(test::logged(lines, "等待插件报到"));
    player.ok("player_stop");
    test::fs::remove("/dev/shm" + *shared_mapping_path(timeline_name));
  }
  {
    // No vocal ring, the vocal on "both": it plays on its device without a pre-roll entry, yet the
    // vocal plug-in's answer is still awaited.
    block(vocal_ring_name);
    AppConfig config = test::config_with_targets(TrackOutputTarget::Rack);
    config.vocal_output_target = TrackOutputTarget::Both;
    config.devices.set(TrackName::Vocal, test::output_index("moravel_a"));
    reader.ok("ack 2");
    test::Player player(config, {song});
    player.ok("song_load_for_singing", R"({"songId":"rack-song"})");
    EXPECT_EQ(player.error("player_play"), "请先连接 DAW，并在宿主中加载「Moravel人声」与「Moravel伴奏」插件");
    const auto lines = env.log_lines();
    EXPECT_TRUE(test::logged(lines, "[PlayerPlay] Sink 已全部 play，开始机架预滚 tracks=2 "));
    EXPECT_TRUE(test::logged(lines, "[PlayerPlay] 插件报到超时 required=0x3 ready=0x2"));
  }
}

TEST_F(RackPlayback, AfterATestToneDuringPlaybackTheRackIsAudibleAgain) {
  // The vocal on "both" from a 44.1 kHz file: its ring runs at that rate, the tone's at 48 kHz.
  const Song song = song_at_rates(library / "s", 48000, 44100, 48000);
  AppConfig config = test::config_with_targets(TrackOutputTarget::Rack);
  config.vocal_output_target = TrackOutputTarget::Both;
  config.devices.set(TrackName::Vocal, test::output_index("moravel_a"));
  reader.ok("ack 3");
  test::Player player(config, {song});
  player.ok("song_load_for_singing", R"({"songId":"rack-song"})");
  ASSERT_EQ(player.ok("player_play")["is_playing"], true);
  ASSERT_TRUE(test::wait_until([&] { return test::ring_seen(reader, RingKind::vocal).live; }, 10s));

  player.ok("vocal_rack_test_tone", R"({"frequencyHz":660})");
  // The tone's handles are gone and cleared the alive marks; the audio thread writes them again,
  // and the ring's own rate.
  EXPECT_TRUE(test::wait_until(
      [&] {
        const test::TimelineSeen t = test::timeline_seen(reader);
        return test::ring_seen(reader, RingKind::vocal).live && t.playing && t.host_alive;
      },
      10s));
  EXPECT_EQ(test::ring_seen(reader, RingKind::vocal).rate, 44100u);
  EXPECT_TRUE(test::ring_seen(reader, RingKind::accompaniment).live);
  EXPECT_EQ(player.ok("player_status")["is_playing"], true);
  // And the song's frames go on reaching the ring.
  const std::uint64_t before = test::ring_seen(reader, RingKind::vocal).cursor;
  EXPECT_TRUE(test::wait_until([&] { return test::ring_seen(reader, RingKind::vocal).cursor > before + 4800; }, 10s));
}

}  // namespace
