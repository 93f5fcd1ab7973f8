// Playback through the command router on the test audio server, heard on the sinks' monitors:
// what plays where, at which level, from which position, and how it ends, moves and fades.
// Each test listens to sinks of its own (the engine and bridge tests play on the suspended one).
#include <gtest/gtest.h>

#include <thread>

#include "../audio/support.hpp"
#include "player_support.hpp"

using namespace moravel;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

constexpr long kRate = 48000;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

// Seconds of sound in a recording from `onset` on, up to the first 50 ms of silence.
double sound_seconds(const std::vector<float>& recording, long onset) {
  long last = onset;
  long silent = 0;
  for (long f = onset; f * 2 + 1 < static_cast<long>(recording.size()); ++f) {
    if (recording[f * 2] != 0.0f || recording[f * 2 + 1] != 0.0f) {
      last = f;
      silent = 0;
    } else if (++silent > kRate / 20) {
      break;
    }
  }
  return static_cast<double>(last + 1 - onset) / kRate;
}

bool stopped(test::Player& player) {
  return test::wait_until([&] { return player.ok("player_status")["is_playing"] == false; }, 3s);
}

class Playback : public ::testing::Test {
 protected:
  test::PlayerEnv env;
  test::fs::path library = env.root() / "library";
};

TEST_F(Playback, PreviewOfAPlaylistSongPlaysEachTrackOnItsSinkAndFollowsTheTransport) {
  Song song = test::make_song(library / "晴天 - 周杰伦", "song-1", 3.0, /*with_original=*/false);
  test::Player player(default_app_config(), {song});
  player.ok("track_set_device", R"({"track":"accompaniment","deviceId":)" + test::device_arg("moravel_a") + "}");
  player.ok("track_set_device", R"({"track":"original","deviceId":)" + test::device_arg("moravel_b") + "}");

  json s = player.ok("song_load_for_preview", R"({"songId":"song-1","limitSeconds":2.5})");
  EXPECT_EQ(s["duration"], 2.5);
  EXPECT_EQ(s["current_song"]["original_path"], song.vocal_path);  // the song's own vocal
  EXPECT_EQ(s["current_song"]["has_original"], true);
  EXPECT_EQ(s["tracks"]["vocal"]["is_loaded"], false);

  const auto accompaniment = test::decode_file(song.accompaniment_path);
  const auto vocal = test::decode_file(song.vocal_path);
  double paused_at = 0, still = 0;
  // The two readings of the position and the clock's times around each of them.
  Clock::time_point before1, after1, before2, after2;
  double t1 = 0, t2 = 0;
  auto takes = test::record_takes({{"moravel_a"}, {"moravel_b"}}, [&] {
    player.ok("player_seek", R"({"position":0})");
    EXPECT_EQ(player.ok("player_play")["is_playing"], true);
    std::this_thread::sleep_for(500ms);
    before1 = Clock::now();
    t1 = player.ok("player_status")["current_time"].get<double>();
    after1 = Clock::now();
    std::this_thread::sleep_for(300ms);
    before2 = Clock::now();
    t2 = player.ok("player_status")["current_time"].get<double>();
    after2 = Clock::now();
    s = player.ok("player_pause");
    EXPECT_EQ(s["is_playing"], false);
    paused_at = s["current_time"].get<double>();
    std::this_thread::sleep_for(300ms);
    still = player.ok("player_status")["current_time"].get<double>();
  });
  // The position advances with the clock: by at least the time between the first reading's answer
  // and the second one's request, by at most the time between the first request and the second answer.
  EXPECT_GE(t2 - t1, seconds(after1, before2) - 1e-6);
  EXPECT_LE(t2 - t1, seconds(before1, after2) + 1e-6);
  EXPECT_EQ(still, paused_at);  // and stands still while paused

  // Each track from its first frame at its volume (defaults 0.72 and 0.58) on its own sink, with
  // the sink's volume rule bit for bit; nothing after the pause but what the device had queued
  // (its latency is 100 ms).
  const std::tuple<const std::vector<float>&, const std::vector<std::int16_t>&, float> tracks[] = {
      {takes[0], accompaniment, 0.72f}, {takes[1], vocal, 0.58f}};
  for (const auto& [recording, stem, volume] : tracks) {
    const long onset = test::first_sound(recording);
    ASSERT_GE(onset, 0);
    test::Match m = test::match(recording, onset, stem, 0, kRate / 2);
    EXPECT_GT(m.correlation, 0.999);
    EXPECT_NEAR(m.gain, volume, 0.005);
    long exact = 0;
    for (long i = 0; i < 2 * 4800; ++i) exact += recording[onset * 2 + i] == test::played_sample(stem[i], volume);
    EXPECT_EQ(exact, 2 * 4800);
    EXPECT_NEAR(sound_seconds(recording, onset), paused_at + 0.05, 0.08);
  }

  // A seek while paused plays from there on the next play.
  s = player.ok("player_seek", R"({"position":1.25})");
  EXPECT_EQ(s["current_time"], 1.25);
  EXPECT_EQ(s["is_playing"], false);
  takes = test::record_takes({{"moravel_a"}}, [&] {
    player.ok("player_seek", R"({"position":1.25})");
    player.ok("player_play");
    std::this_thread::sleep_for(300ms);
    player.ok("player_pause");
  });
  const long onset = test::first_sound(takes[0]);
  ASSERT_GE(onset, 0);
  EXPECT_GT(test::match(takes[0], onset, accompaniment, kRate * 5 / 4, kRate / 8).correlation, 0.999);

  s = player.ok("player_restart");
  EXPECT_EQ(s["is_playing"], true);
  EXPECT_LT(s["current_time"], 0.2);

  s = player.ok("player_stop");
  EXPECT_TRUE(s["current_song"].is_null());
  EXPECT_EQ(s["duration"], 0.0);
  EXPECT_EQ(s["is_playing"], false);
  for (const char* t : {"accompaniment", "vocal", "original"}) EXPECT_EQ(s["tracks"][t]["is_loaded"], false);
  EXPECT_EQ(player.error("player_play"), "未加载歌曲");
}

TEST_F(Playback, APreviewEndsAtItsLimitAndStartsOverWhileASongStaysAtItsEnd) {
  Song song = test::make_song(library / "a", "song-a", 3.0);
  Song short_song = test::make_song(library / "b", "song-b", 0.8);
  // Songs sung on devices: the configuration as kept in memory routes them to the system. Every
  // track plays on the default sink, which only this test listens to. Only the accompaniment is
  // heard: the tracks' streams are not sample-aligned on one device, so the length of a mix of
  // them is not the length of one.
  AppConfig config = test::config_with_targets(TrackOutputTarget::System);
  config.volumes.set(TrackName::Vocal, 0.0f);
  config.volumes.set(TrackName::Original, 0.0f);
  test::Player player(config, {song, short_song});

  player.ok("song_load_for_preview", R"({"songId":"song-a","limitSeconds":1})");
  auto takes = test::record_takes({{"moravel_out"}}, [&] {
    player.ok("player_play");  // a finished preview plays from its start again
    EXPECT_TRUE(stopped(player));
  });
  // The end closes the streams, dropping what the device still had queued (up to 100 ms); a busy
  // machine may wake the audio thread a little late.
  const double preview_played = sound_seconds(takes[0], test::first_sound(takes[0]));
  EXPECT_GT(preview_played, 0.85);
  EXPECT_LT(preview_played, 1.1);
  json s = player.ok("player_status");
  EXPECT_EQ(s["current_time"], 1.0);
  s = player.ok("player_play");
  EXPECT_EQ(s["is_playing"], true);
  EXPECT_LT(s["current_time"], 0.2);

  json loaded = player.ok("song_load_for_singing", R"({"songId":"song-b"})");
  EXPECT_EQ(loaded["id"], "song-b");  // the song itself, not a status
  EXPECT_FALSE(loaded.contains("is_playing"));
  takes = test::record_takes({{"moravel_out"}}, [&] {
    player.ok("player_seek", R"({"position":0})");
    player.ok("player_play");
    EXPECT_TRUE(stopped(player));
  });
  // Its sinks are paused when the clock reaches the end; the sound ends with the file. (The clock
  // runs from the moment the sinks were let play, the first samples are pulled a little later:
  // the last tens of milliseconds may not be pulled before the pause.)
  const double song_played = sound_seconds(takes[0], test::first_sound(takes[0]));
  EXPECT_GT(song_played, 0.7);
  EXPECT_LE(song_played, 0.8);
  EXPECT_EQ(player.ok("player_status")["current_time"], 0.8);
  player.ok("player_play");  // no rewind: it stays at its end
  std::this_thread::sleep_for(100ms);
  s = player.ok("player_status");
  EXPECT_EQ(s["is_playing"], false);
  EXPECT_EQ(s["current_time"], 0.8);
  EXPECT_EQ(player.ok("player_restart")["is_playing"], true);
}

TEST_F(Playback, MovingATrackToAnotherDeviceWhilePlayingMovesItsSound) {
  Song song = test::make_song(library / "a", "song-a", 3.0);
  AppConfig config = test::quiet_config(TrackOutputTarget::System);
  const std::string c_arg = test::device_arg("moravel_c");
  const std::string d_arg = test::device_arg("moravel_d");
  test::Player player(config, {song});
  player.ok("song_load_for_singing", R"({"songId":"song-a"})");
  const auto accompaniment = test::decode_file(song.accompaniment_path);

  json moved;
  auto takes = test::record_takes({{"moravel_c"}, {"moravel_d"}}, [&] {
    player.ok("player_pause");
    player.ok("track_set_device", R"({"track":"accompaniment","deviceId":)" + c_arg + "}");
    player.ok("player_seek", R"({"position":0})");
    player.ok("player_play");
    std::this_thread::sleep_for(500ms);
    moved = player.ok("track_set_device", R"({"track":"accompaniment","deviceId":)" + d_arg + "}");
    std::this_thread::sleep_for(500ms);
    player.ok("player_pause");
  });
  EXPECT_EQ(moved["is_playing"], true);
  EXPECT_EQ(moved["tracks"]["accompaniment"]["device"], std::stoi(d_arg));
  const double moved_at = moved["current_time"].get<double>();

  const auto& on_c = takes[0];
  const auto& on_d = takes[1];
  const long onset_c = test::first_sound(on_c);
  const long onset_d = test::first_sound(on_d);
  ASSERT_GE(onset_c, 0);
  ASSERT_GE(onset_d, 0);
  // C played from the start up to the move (closing its stream drops what it still had queued,
  // up to 100 ms), and nothing after; D from the move on.
  EXPECT_GT(test::match(on_c, onset_c, accompaniment, 0, kRate / 4).correlation, 0.999);
  const double played_on_c = sound_seconds(on_c, onset_c);
  EXPECT_GT(played_on_c, moved_at - 0.2);
  EXPECT_LT(played_on_c, moved_at + 0.02);
  EXPECT_EQ(test::first_sound(on_c, onset_c + static_cast<long>((played_on_c + 0.06) * kRate)), -1);
  auto placed = test::best_match(on_d, onset_d, accompaniment, static_cast<long>(moved_at * kRate), kRate / 10,
                                 kRate / 4);
  EXPECT_GT(placed.match.correlation, 0.999);
  EXPECT_NEAR(static_cast<double>(placed.frame) / kRate, moved_at, 0.02);
}

TEST_F(Playback, MutingTheVocalFadesItOutOverHalfASecond) {
  Song song = test::make_song(library / "a", "song-a", 3.0);
  AppConfig config = test::quiet_config(TrackOutputTarget::System);
  config.devices.set(TrackName::Vocal, test::output_index("moravel_44k"));
  config.volumes.set(TrackName::Vocal, 0.8f);
  test::Player player(config, {song});
  player.ok("song_load_for_singing", R"({"songId":"song-a"})");

  constexpr std::uint32_t kRate44 = 44100;
  constexpr long kWindow = kRate44 / 100;  // 10 ms
  auto takes = test::record_takes({{"moravel_44k", kRate44}}, [&] {
    player.ok("player_pause");
    player.ok("track_set_muted", R"({"track":"vocal","muted":false})");
    player.ok("player_seek", R"({"position":0})");
    player.ok("player_play");
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(player.ok("track_set_muted", R"({"track":"vocal","muted":true})")["tracks"]["vocal"]["is_muted"], true);
    std::this_thread::sleep_for(900ms);
  });
  const auto& recording = takes[0];
  const long onset = test::first_sound(recording);
  ASSERT_GE(onset, 0);
  const double full = test::rms(recording, onset + kRate44 / 10, kRate44 / 5);
  ASSERT_GT(full, 0.1);
  std::vector<double> envelope;
  for (long f = onset; f + kWindow <= static_cast<long>(recording.size() / 2); f += kWindow) {
    envelope.push_back(test::rms(recording, f, kWindow) / full);
  }
  auto first_below = [&](double level) {
    for (std::size_t i = 0; i < envelope.size(); ++i) {
      if (envelope[i] < level) return static_cast<long>(i);
    }
    return -1L;
  };
  const long at90 = first_below(0.9), at50 = first_below(0.5), at10 = first_below(0.1);
  ASSERT_GE(at90, 0);
  ASSERT_GE(at10, 0);
  // A linear ramp of 0.5 s: from 90 % to 10 % in 0.4 s, half way 0.2 s after 90 %, in small
  // steps (every 16 ms, 3.2 % of the level; a busy machine may wake the audio thread later).
  EXPECT_NEAR((at10 - at90) * 0.01, 0.4, 0.05);
  EXPECT_NEAR((at50 - at90) * 0.01, 0.2, 0.04);
  for (long i = at90; i < at10; ++i) EXPECT_LT(envelope[i] - envelope[i + 1], 0.15) << "a jump at " << i * 10 << " ms";
  // Silent after the ramp: a volume of 0 plays exact zeros.
  EXPECT_EQ(test::first_sound(recording, onset + (at10 + 10) * kWindow), -1);
}

}  // namespace
