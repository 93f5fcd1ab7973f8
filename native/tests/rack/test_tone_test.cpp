// The rack test tones through the command router, read by another process: how many frames, how
// many of them before the ring is marked active, which ring and frequency, the timeline's mask.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "../player/player_support.hpp"
#include "rack/test_tone.hpp"
#include "rack_support.hpp"

using namespace moravel;

namespace {

class RackTestTone : public ::testing::Test {
 protected:
  test::PlayerEnv env;
  test::RackReader reader;
};

TEST_F(RackTestTone, ToneReachesTheChosenRingWithItsLeadFrequencyAndMask) {
  struct Case {
    const char* command;
    const char* args;
    RingKind ring;
    double hz;
  };
  const Case cases[] = {
      {"vocal_rack_test_tone", "{}", RingKind::vocal, 880},
      {"vocal_rack_test_tone", R"({"frequencyHz":50})", RingKind::vocal, 200},
      {"vocal_rack_test_tone_track", R"({"track":"accompaniment"})", RingKind::accompaniment, 523},
      {"vocal_rack_test_tone_track", R"({"track":"accomp","frequencyHz":-1})", RingKind::accompaniment, 523},
      {"vocal_rack_test_tone_track", R"({"track":"Accompaniment","frequencyHz":5000})", RingKind::vocal, 2000},
      {"vocal_rack_test_tone_track", R"({"track":"original","frequencyHz":440})", RingKind::original, 440},
      {"vocal_rack_test_tone_track", R"({"frequencyHz":0})", RingKind::vocal, 880},
  };
  // The player's audio thread holds the rings and the timeline, as it always does.
  test::Player player(test::config_with_targets(TrackOutputTarget::Rack));
  ASSERT_TRUE(test::wait_until([&] { return test::timeline_seen(reader).host_alive; }, std::chrono::seconds(10)));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    const std::uint32_t generation = test::timeline_seen(reader).generation;
    player.ok(c.command, c.args);

    // 0.6 s at 48 kHz: 28,800 frames, of which 2,880 went ahead before the ring was marked active
    // (the block written right after that mark may already be there when the reader looks).
    const test::RingSeen seen = test::ring_seen(reader, c.ring);
    EXPECT_EQ(seen.cursor, 28800u);
    EXPECT_EQ(seen.rate, 48000u);
    EXPECT_LE(seen.max_inactive_cursor, 2880);
    EXPECT_GE(seen.first_active_cursor, 2880);
    EXPECT_LE(seen.first_active_cursor, 2880 + 256);
    const test::TimelineSeen t = test::timeline_seen(reader);
    EXPECT_EQ(t.generation, generation + 1);
    EXPECT_EQ(t.required_tracks, ring_bit(c.ring));

    // The sine itself, from phase 0 and continuous across blocks, equal on both sides.
    const test::Recorded tone = test::recorded(reader, c.ring, env.root() / "tone.f32");
    EXPECT_EQ(tone.overruns, 0u);
    ASSERT_EQ(tone.frames.size(), 28800u * 2);
    double worst = 0;
    for (std::size_t f = 0; f < 28800; ++f) {
      const double want = 0.22 * std::sin(2 * std::numbers::pi * c.hz * static_cast<double>(f) / 48000);
      worst = std::max({worst, std::abs(tone.frames[f * 2] - want), std::abs(tone.frames[f * 2 + 1] - want)});
    }
    EXPECT_LT(worst, 1e-4);
  }
}

TEST(RackToneRules, DurationsGiveWholeFramesWithinTheirRange) {
  struct Case {
    float seconds;
    std::uint64_t frames;
  };
  for (const Case& c : {Case{0.6f, 28800}, Case{0.1f, 24000}, Case{9.0f, 144000}, Case{1.00001f, 48000},
                        Case{std::nanf(""), 0}}) {
    EXPECT_EQ(tone_frames(c.seconds), c.frames) << c.seconds;
  }
}

}  // namespace
