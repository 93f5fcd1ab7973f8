// The rack's clock is the default output device's: with a 44.1 kHz default sink every rack ring
// carries 44100 in its header and is written at that rate. This suite has a test audio server of
// its own, whose default sink it changes.
#include <gtest/gtest.h>

#include "../player/player_support.hpp"
#include "platform/process.hpp"
#include "rack_support.hpp"

using namespace moravel;
using namespace std::chrono_literals;

namespace {

TEST(RackDefaultRate, RackRingsRunAtTheDefaultDevicesRate) {
  auto changed = run_to_end({.program = "pactl", .args = {"set-default-sink", "moravel_44k"}}, 10s);
  ASSERT_TRUE(changed && changed->status.success());
  test::PlayerEnv env;
  test::RackReader reader;
  reader.ok("ack 3");
  const Song song = test::make_song(env.root() / "library" / "s", "rack-song", 3.0);
  test::Player player(test::config_with_targets(TrackOutputTarget::Rack), {song});
  player.ok("song_load_for_singing", R"({"songId":"rack-song"})");
  ASSERT_EQ(player.ok("player_play")["is_playing"], true);
  for (RingKind kind : {RingKind::accompaniment, RingKind::vocal, RingKind::original}) {
    EXPECT_EQ(test::ring_seen(reader, kind).rate, 44100u) << static_cast<int>(kind);
  }
  // The pre-roll asked for 60 ms at that rate: 2646 frames.
  EXPECT_TRUE(test::logged(env.log_lines(), "[PlayerPlay] 打开机架共享输出完成 sample_rate=44100"));
  EXPECT_TRUE(test::wait_until([&] { return test::ring_seen(reader, RingKind::vocal).cursor >= 2646; }, 10s));
}

}  // namespace
