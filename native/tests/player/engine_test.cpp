// The engine's handlers on a real audio server, called directly (the test thread stands in for
// the audio thread): loading rules, transport, the ends of a preview and of a song, per-track
// settings and ramps, and what the rings and the timeline show.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <thread>

#include "../audio/support.hpp"
#include "moravel_vocal_ipc/reader.hpp"
#include "player/engine.hpp"
#include "player_support.hpp"

using namespace moravel;
using namespace std::chrono_literals;

namespace {

RingHeader& header_of(const RingReader& reader) { return *static_cast<RingHeader*>(reader.mapping().view); }

std::uint32_t ring_flags(RingKind kind) {
  auto reader = RingReader::open(kind);
  if (!reader) throw std::runtime_error(reader.error());
  return shared::load(header_of(*reader).flags);
}

class Engine : public ::testing::Test {
 protected:
  test::PlayerEnv env;
  Song song = test::make_song(env.root() / "songs" / "a", "song-a", 3.0);
  // Every track plays on the suspended sink: other tests listen to the others meanwhile.
  AppConfig config = test::quiet_config(TrackOutputTarget::System);
  const std::uint32_t stalled = **config.devices.get(TrackName::Vocal);
  // A track that also feeds the rack ("both") needs a device that plays: its ring fills only as
  // fast as the device pulls, and the start waits for that (and for the plug-ins).
  const std::uint32_t unheard = test::output_index("moravel_unheard");
  std::unique_ptr<PlayerEngine> engine = create_player_engine(config);

  PlayerStatus ok(const PlayerReply& reply) {
    EXPECT_TRUE(reply.has_value()) << (reply ? "" : reply.error());
    return reply.value_or(PlayerStatus{});
  }
  const TrackState& track(TrackName t) { return *engine->track_states.get(t); }
  // The output stream's mixer, watched: it is released exactly when the output is rebuilt (an
  // address could be reused by the new one).
  std::weak_ptr<audio::MixerState> mixer_of(TrackName t) { return engine->outputs.get(t)->stream->mixer(); }
};

TEST_F(Engine, TransportWithoutASong) {
  EXPECT_EQ(play(*engine).error(), "未加载歌曲");
  EXPECT_EQ(restart(*engine).error(), "未加载歌曲");
  EXPECT_EQ(seek(*engine, 1.0, 1).error(), "未加载歌曲");
  EXPECT_FALSE(ok(moravel::pause(*engine)).current_song.has_value());
  EXPECT_FALSE(ok(stop(*engine)).current_song.has_value());

  // Stop unloads the song but keeps each track's settings.
  ok(load_song(*engine, song, config));
  ok(set_volume(*engine, TrackName::Vocal, 0.25f));
  ok(set_device(*engine, TrackName::Vocal, stalled));
  ok(play(*engine));
  PlayerStatus s = ok(stop(*engine));
  EXPECT_FALSE(s.current_song.has_value());
  EXPECT_EQ(s.duration, 0.0);
  EXPECT_FALSE(s.is_playing);
  for (TrackName t : kAllTracks) EXPECT_FALSE(s.tracks.get(t)->is_loaded);
  EXPECT_EQ(s.tracks.get(TrackName::Vocal)->volume, 0.25f);
  EXPECT_EQ(s.tracks.get(TrackName::Vocal)->device, stalled);
  EXPECT_TRUE(s.tracks.get(TrackName::Original)->is_muted);
  EXPECT_TRUE(engine->outputs.empty());
  EXPECT_EQ(play(*engine).error(), "未加载歌曲");
}

TEST_F(Engine, LoadingRules) {
  config.muted = TrackMap<bool>::all(true, true, false);
  config.volumes = {};

  // A song: the original starts muted whatever the configuration says; a missing file is only
  // a track that is not loaded.
  Song no_original = song;
  no_original.original_path.reset();
  PlayerStatus s = ok(load_song(*engine, no_original, config));
  EXPECT_TRUE(s.tracks.get(TrackName::Accompaniment)->is_loaded);
  EXPECT_TRUE(s.tracks.get(TrackName::Accompaniment)->is_muted);
  EXPECT_FALSE(s.tracks.get(TrackName::Original)->is_loaded);
  EXPECT_TRUE(s.tracks.get(TrackName::Original)->is_muted);
  EXPECT_EQ(s.tracks.get(TrackName::Vocal)->volume, 0.7f);  // no configured volume
  EXPECT_FALSE(engine->preview_limit.has_value());

  // A preview: the vocal is neither loaded nor audible, the others are never muted.
  s = ok(load_preview(*engine, song, config, 10));
  EXPECT_FALSE(s.tracks.get(TrackName::Vocal)->is_loaded);
  EXPECT_TRUE(s.tracks.get(TrackName::Vocal)->is_muted);
  EXPECT_FALSE(s.tracks.get(TrackName::Accompaniment)->is_muted);
  EXPECT_FALSE(s.tracks.get(TrackName::Original)->is_muted);
  EXPECT_TRUE(s.current_song->has_original);
  for (TrackName t : kAllTracks) EXPECT_EQ(target_of(*engine, t), TrackOutputTarget::System);

  struct Limit {
    std::optional<double> song_seconds;
    double limit;
    double duration;
  };
  for (auto [seconds, limit, duration] : {Limit{60, 0.2, 1}, Limit{60, 100, 45}, Limit{30, 45, 30},
                                          Limit{std::nullopt, 12, 12}, Limit{60, -3, 1}}) {
    Song s2 = song;
    s2.duration = seconds;
    EXPECT_EQ(ok(load_preview(*engine, s2, config, limit)).duration, duration) << limit;
  }
}

TEST_F(Engine, SeekClampsAndKeepsPausedOutputs) {
  ok(load_song(*engine, song, config));
  EXPECT_EQ(ok(seek(*engine, -5, 1)).current_time, 0.0);
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (double bad : {std::nan(""), kInf, -kInf}) EXPECT_EQ(seek(*engine, bad, 2).error(), "播放位置无效");

  ok(play(*engine));
  ASSERT_EQ(engine->outputs.size(), 3u);
  ok(moravel::pause(*engine));
  auto before = mixer_of(TrackName::Accompaniment);
  PlayerStatus s = ok(seek(*engine, 1.5, 3));
  EXPECT_FALSE(s.is_playing);
  EXPECT_EQ(s.current_time, 1.5);
  ASSERT_EQ(engine->outputs.size(), 3u);
  EXPECT_FALSE(before.expired());  // kept, not reopened
  for (TrackName t : kAllTracks) EXPECT_TRUE(engine->outputs.get(t)->sink.is_paused());

  s = ok(play(*engine));  // reopens at the new position
  EXPECT_TRUE(s.is_playing);
  EXPECT_GE(s.current_time, 1.5);
  EXPECT_TRUE(before.expired());

  // A resuming seek rebuilds at the target and goes on playing.
  s = ok(seek(*engine, 0.5, 4));
  EXPECT_TRUE(s.is_playing);
  EXPECT_GE(s.current_time, 0.5);
  EXPECT_LT(s.current_time, 1.0);

  // Past the end while not resuming: there and without outputs.
  ok(moravel::pause(*engine));
  s = ok(seek(*engine, 1e9, 5));
  EXPECT_EQ(s.current_time, 3.0);
  EXPECT_TRUE(engine->outputs.empty());
}

TEST_F(Engine, APreviewEndsClosedAndPlaysAgainAndASongEndsPausedAtItsEnd) {
  ok(load_preview(*engine, song, config, 1));  // 1 s of a 3 s song
  ok(play(*engine));
  std::this_thread::sleep_for(1100ms);
  player_tick(*engine);
  PlayerStatus s = status(*engine);
  EXPECT_FALSE(s.is_playing);
  EXPECT_EQ(s.current_time, 1.0);
  EXPECT_TRUE(engine->outputs.empty());
  s = ok(play(*engine));
  EXPECT_TRUE(s.is_playing);
  EXPECT_LT(s.current_time, 0.5);  // from the start again

  Song short_song = song;
  short_song.duration = 0.6;
  ok(load_song(*engine, short_song, config));
  ok(play(*engine));
  std::this_thread::sleep_for(700ms);
  player_tick(*engine);
  s = status(*engine);
  EXPECT_FALSE(s.is_playing);
  EXPECT_EQ(s.current_time, 0.6);
  ASSERT_EQ(engine->outputs.size(), 3u);  // kept open, paused
  for (TrackName t : kAllTracks) EXPECT_TRUE(engine->outputs.get(t)->sink.is_paused());
  ok(play(*engine));  // does not rewind: it ends again at once
  player_tick(*engine);
  s = status(*engine);
  EXPECT_FALSE(s.is_playing);
  EXPECT_EQ(s.current_time, 0.6);
  s = ok(restart(*engine));
  EXPECT_TRUE(s.is_playing);
  EXPECT_LT(s.current_time, 0.3);
}

TEST_F(Engine, VocalMuteRampsWhileTheRackLevelDropsAtOnce) {
  test::PluginStandIn plugins;
  config.vocal_output_target = TrackOutputTarget::Both;
  config.devices.set(TrackName::Vocal, unheard);
  config.volumes = TrackMap<float>::all(0.5f, 0.8f, 0.5f);
  engine = create_player_engine(config);
  ok(load_song(*engine, song, config));
  ok(play(*engine));
  RackTrackFeed& vocal_feed = **engine->rack_tracks.get(TrackName::Vocal);
  EXPECT_FLOAT_EQ(vocal_feed.gain.load(), 0.8f);
  EXPECT_TRUE(vocal_feed.enabled.load());
  EXPECT_EQ(ring_flags(RingKind::vocal) & (ring_flag_active | ring_flag_silenced), ring_flag_active);

  PlayerStatus s = ok(set_muted(*engine, TrackName::Vocal, true));
  EXPECT_TRUE(s.tracks.get(TrackName::Vocal)->is_muted);
  ASSERT_TRUE(engine->fades.contains(TrackName::Vocal));
  EXPECT_FLOAT_EQ(engine->fades.get(TrackName::Vocal)->from_volume, 0.8f);
  EXPECT_EQ(vocal_feed.gain.load(), 0.0f);
  EXPECT_TRUE(ring_flags(RingKind::vocal) & ring_flag_silenced);

  std::this_thread::sleep_for(250ms);
  player_tick(*engine);
  TrackOutput& vocal_out = *engine->outputs.get(TrackName::Vocal);
  const float mid = vocal_out.applied_volume;
  EXPECT_GT(mid, 0.2f);
  EXPECT_LT(mid, 0.6f);
  EXPECT_EQ(vocal_out.sink.volume(), mid);  // "both": the device follows the ramp

  // Unmuting mid-ramp starts where the ramp stands.
  ok(set_muted(*engine, TrackName::Vocal, false));
  EXPECT_NEAR(engine->fades.get(TrackName::Vocal)->from_volume, mid, 0.05f);
  EXPECT_EQ(engine->fades.get(TrackName::Vocal)->to_volume, 0.8f);
  std::this_thread::sleep_for(550ms);
  player_tick(*engine);
  EXPECT_FALSE(engine->fades.contains(TrackName::Vocal));
  EXPECT_FLOAT_EQ(vocal_out.applied_volume, 0.8f);
  EXPECT_FLOAT_EQ(vocal_feed.gain.load(), 0.8f);

  // Already at the level asked for: applied at once, no ramp.
  ok(set_muted(*engine, TrackName::Vocal, false));
  EXPECT_FALSE(engine->fades.contains(TrackName::Vocal));

  // Other tracks change at once.
  ok(set_muted(*engine, TrackName::Accompaniment, true));
  EXPECT_TRUE(engine->fades.empty());
  EXPECT_EQ(engine->outputs.get(TrackName::Accompaniment)->sink.volume(), 0.0f);

  // A preview's original track cannot be muted.
  ok(load_preview(*engine, song, config, 5));
  s = ok(set_muted(*engine, TrackName::Original, true));
  EXPECT_FALSE(s.tracks.get(TrackName::Original)->is_muted);
}

TEST_F(Engine, VolumeDeviceAndTargetChanges) {
  test::PluginStandIn plugins;
  ok(load_song(*engine, song, config));
  for (auto [given, stored] : {std::pair{1.7f, 1.0f}, {-0.3f, 0.0f}, {0.4f, 0.4f}}) {
    EXPECT_EQ(ok(set_volume(*engine, TrackName::Accompaniment, given)).tracks.get(TrackName::Accompaniment)->volume,
              stored);
  }

  ok(play(*engine));
  ok(moravel::pause(*engine));
  auto paused_mixer = mixer_of(TrackName::Vocal);
  ok(set_device(*engine, TrackName::Vocal, 2));  // paused: only stored
  EXPECT_EQ(track(TrackName::Vocal).device, 2u);
  EXPECT_FALSE(paused_mixer.expired());
  ok(set_device(*engine, TrackName::Vocal, unheard));

  ok(play(*engine));
  auto playing_mixer = mixer_of(TrackName::Vocal);
  ok(set_output_target(*engine, TrackName::Vocal, TrackOutputTarget::System));  // the same: nothing rebuilt
  EXPECT_FALSE(playing_mixer.expired());

  PlayerStatus s = ok(set_output_target(*engine, TrackName::Vocal, TrackOutputTarget::Both));
  EXPECT_TRUE(s.is_playing);
  EXPECT_TRUE(playing_mixer.expired());
  auto both_mixer = mixer_of(TrackName::Vocal);
  s = ok(set_device(*engine, TrackName::Vocal, unheard));  // playing: rebuilt, still playing
  EXPECT_TRUE(s.is_playing);
  EXPECT_TRUE(both_mixer.expired());
}

TEST_F(Engine, RingsAndTimelineFollowTheEngine) {
  // At construction: each ring alive with this process's id, at 48 kHz, neither active nor silenced.
  for (RingKind kind : {RingKind::vocal, RingKind::accompaniment, RingKind::original}) {
    auto reader = RingReader::open(kind);
    ASSERT_TRUE(reader) << reader.error();
    auto& header = header_of(*reader);
    EXPECT_EQ(shared::load(header.host_pid), static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(shared::load(header.sample_rate), 48000u);
    EXPECT_EQ(shared::load(header.capacity), 9600u);
    EXPECT_EQ(shared::load(header.flags), ring_flag_host_alive);
  }
  auto timeline = TimelineReader::open();
  ASSERT_TRUE(timeline) << timeline.error();
  EXPECT_TRUE(timeline->read().host_alive);
  const std::uint32_t generation = timeline->read().generation;

  test::PluginStandIn plugins;
  config.vocal_output_target = TrackOutputTarget::Both;
  config.devices.set(TrackName::Vocal, unheard);
  ok(load_song(*engine, song, config));
  ok(play(*engine));
  TimelineSnapshot t = timeline->read();
  EXPECT_TRUE(t.playing);
  EXPECT_EQ(t.generation, generation + 1);
  EXPECT_EQ(t.required_tracks, ring_bit(RingKind::vocal));
  EXPECT_EQ(ring_flags(RingKind::vocal), ring_flag_active | ring_flag_host_alive);
  EXPECT_EQ(ring_flags(RingKind::accompaniment), ring_flag_host_alive);  // "system": not routed

  ok(moravel::pause(*engine));
  EXPECT_FALSE(timeline->read().playing);
  EXPECT_EQ(ring_flags(RingKind::vocal), ring_flag_silenced | ring_flag_host_alive);

  auto vocal = RingReader::open(RingKind::vocal);  // holds the ring past the engine's end
  ASSERT_TRUE(vocal);
  engine.reset();  // the audio thread's end releases the rings and the timeline
  EXPECT_FALSE(timeline->read().host_alive);
  EXPECT_EQ(shared::load(header_of(*vocal).flags) & (ring_flag_host_alive | ring_flag_active), 0u);
  EXPECT_EQ(shared::load(header_of(*vocal).host_pid), 0u);
}

TEST_F(Engine, RequiredRackTracks) {
  ok(load_song(*engine, song, config));
  struct Case {
    TrackOutputTarget accompaniment, vocal, original;
    bool original_loaded;
    std::uint32_t mask;
  };
  using enum TrackOutputTarget;
  const Case cases[] = {
      {Rack, Rack, Rack, false, 0x3}, {System, System, Rack, true, 0x4}, {Both, System, System, true, 0x2},
      {System, System, System, true, 0x0}, {Rack, Both, Rack, true, 0x7},
  };
  for (const auto& c : cases) {
    engine->output_targets = TrackMap<TrackOutputTarget>::all(c.accompaniment, c.vocal, c.original);
    engine->track_states.get(TrackName::Original)->is_loaded = c.original_loaded;
    EXPECT_EQ(required_rack_tracks(*engine), c.mask);
  }
}

}  // namespace
