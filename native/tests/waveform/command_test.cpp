// track_full_waveform_get through the command router, with the audio thread of start-up playing
// into the test audio server: the waveform of the loaded song's track.
#include <gtest/gtest.h>

#include "../player/player_support.hpp"
#include "main/commands.hpp"
#include "waveform_cache/waveform_cache.hpp"

using namespace moravel;
namespace fs = std::filesystem;

namespace {

TEST(WaveformCommand, TracksOfTheLoadedSong) {
  test::PlayerEnv env;
  const Song song = test::make_song(env.root() / "library/a", "song-a", 2.0, false);
  test::Player player(test::quiet_config(TrackOutputTarget::Rack), {song});

  // Nothing loaded yet: an empty waveform, not an error.
  EXPECT_EQ(player.ok("track_full_waveform_get", R"({"track":"vocal"})"),
            nlohmann::json::parse(R"({"samples":[],"duration":0.0,"position":0.0})"));

  player.ok("song_load_for_singing", R"({"songId":"song-a"})");
  const auto vocal = player.ok("track_full_waveform_get", R"({"track":"vocal"})");
  ASSERT_EQ(vocal["samples"].size(), kWaveformSampleCount);
  EXPECT_NEAR(vocal["duration"].get<double>(), 2.0, 1e-9);
  EXPECT_EQ(vocal["position"], 0.0);
  for (const auto& v : vocal["samples"]) {
    EXPECT_GT(v.get<double>(), 0.0);
    EXPECT_LE(v.get<double>(), 1.0);
  }
  EXPECT_TRUE(fs::exists(fs::path(song.folder_path) / ".moravel/waveform-vocal.json"));
  // The song has no original vocal: an empty waveform for that track.
  EXPECT_TRUE(player.ok("track_full_waveform_get", R"({"track":"original"})")["samples"].empty());
  EXPECT_EQ(player.error("track_full_waveform_get", R"({"track":"harmony"})"),
            "invalid args `track` for command `track_full_waveform_get`: unknown variant `harmony`, expected one of "
            "`accompaniment`, `vocal`, `original`");
}

TEST(WaveformCommand, WithoutAnAudioThreadThePlayersErrorIsAnswered) {
  testenv::TempEnv env;
  AppState state;
  auto reply = call_command(state, "track_full_waveform_get", R"({"track":"vocal"})");
  ASSERT_TRUE(reply.has_value());
  ASSERT_FALSE(*reply);
  EXPECT_EQ(reply->error(), "音频线程已停止");
}

}  // namespace
