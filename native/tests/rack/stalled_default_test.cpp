// Devices that never pull: the rings of the tracks they pace do not fill, and the start is refused
// naming those tracks. This suite has a test audio server of its own, whose default sink it
// suspends.
#include <gtest/gtest.h>

#include "../audio/support.hpp"
#include "../player/player_support.hpp"
#include "platform/process.hpp"
#include "rack_support.hpp"

using namespace moravel;
using namespace std::chrono_literals;

namespace {

TEST(RackStalled, PrerollTimeOutNamesTheTracksWhoseRingsDidNotFill) {
  test::PlayerEnv env;
  test::RackReader reader;
  reader.ok("ack 3");
  const Song song = test::make_song(env.root() / "library" / "s", "rack-song", 3.0);

  // The vocal on "both" on a device that never pulls; the others on the running default device.
  AppConfig config = test::config_with_targets(TrackOutputTarget::Rack);
  config.vocal_output_target = TrackOutputTarget::Both;
  config.devices.set(TrackName::Vocal, test::output_index("moravel_stalled"));
  test::Player player(config, {song});
  player.ok("song_load_for_singing", R"({"songId":"rack-song"})");
  EXPECT_EQ(player.error("player_play"), "机架音轨预滚超时，已阻止不同步起播：vocal");
  EXPECT_EQ(player.ok("player_status")["is_playing"], false);
  EXPECT_FALSE(test::ring_seen(reader, RingKind::accompaniment).live);

  // The default device suspended: every rack-routed ring stands still, in the order
  // accompaniment, vocal, original (the original takes part although it is muted).
  auto suspended = run_to_end({.program = "pactl", .args = {"suspend-sink", "moravel_out", "1"}}, 10s);
  ASSERT_TRUE(suspended && suspended->status.success());
  {
    auto configured = player.state().config.lock();
    ASSERT_TRUE(configured);
    (*configured)->vocal_output_target = TrackOutputTarget::Rack;
  }
  player.ok("song_load_for_singing", R"({"songId":"rack-song"})");
  EXPECT_EQ(player.error("player_play"), "机架音轨预滚超时，已阻止不同步起播：accompaniment、vocal、original");
  EXPECT_EQ(player.ok("player_status")["is_playing"], false);
  const auto lines = env.log_lines();
  EXPECT_GE(test::logged_number(lines, "[PlayerPlay] 机架预滚超时 pending=accompaniment、vocal、original", "elapsed"),
            2000);
  EXPECT_EQ(test::logged_number(lines, "插件报到", "elapsed"), -1);  // no plug-in was asked
  EXPECT_FALSE(test::timeline_seen(reader).playing);
}

}  // namespace
