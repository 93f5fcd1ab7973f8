// The player's writer in a second process, the plug-in's readers here: header layouts checked by
// raw byte offsets, and every shared read-modify-write of the protocol.
#include "ipc_test_support.hpp"
#include "moravel_vocal_ipc/reader.hpp"

#include <cmath>
#include <limits>

using namespace moravel;
using namespace moravel::testing;

namespace {

using ProtocolTest = IpcTest;

SharedMapping map_existing(std::string_view name) {
  auto m = open_shared_mapping(name, false, 0);
  EXPECT_TRUE(m.has_value()) << (m ? "" : m.error());
  return m ? std::move(*m) : SharedMapping{};
}

TEST_F(ProtocolTest, RingHeaderLayoutAndWrites) {
  Helper player;
  EXPECT_EQ(player.ok_number("ring-create 1 0"), 9600u);  // capacity 0 means 9600
  SharedMapping m = map_existing(accompaniment_ring_name);
  ASSERT_TRUE(m);
  EXPECT_EQ(m.size, 76'848u);
  EXPECT_EQ(std::memcmp(m.bytes(), "MVVR", 4), 0);
  EXPECT_EQ(raw<std::uint32_t>(m, 4), 1u);       // version
  EXPECT_EQ(raw<std::uint32_t>(m, 8), 48000u);   // sample_rate
  EXPECT_EQ(raw<std::uint32_t>(m, 12), 2u);      // channels
  EXPECT_EQ(raw<std::uint32_t>(m, 16), 9600u);   // capacity
  EXPECT_EQ(raw<std::uint32_t>(m, 20), 0u);      // reserved
  EXPECT_EQ(raw<std::uint64_t>(m, 24), 0u);      // write_cursor
  EXPECT_EQ(raw<std::uint32_t>(m, 32), 4u);      // flags: host_alive
  EXPECT_EQ(raw<std::uint32_t>(m, 36), 0u);      // consumer_token
  EXPECT_EQ(raw<std::uint32_t>(m, 40), static_cast<std::uint32_t>(player.pid()));
  EXPECT_EQ(raw<std::uint32_t>(m, 44), 0u);      // status

  player.ok("set-format 1 44100");
  EXPECT_EQ(raw<std::uint32_t>(m, 8), 44100u);
  player.ok("set-format 1 0");  // 0 leaves the rate
  EXPECT_EQ(raw<std::uint32_t>(m, 8), 44100u);
  player.ok("set-flags 1 1 1");
  EXPECT_EQ(raw<std::uint32_t>(m, 32), 7u);
  player.ok("set-alive 1 0");
  EXPECT_EQ(raw<std::uint32_t>(m, 32), 2u);  // only silenced stays
  EXPECT_EQ(raw<std::uint32_t>(m, 40), 0u);
  player.ok("set-alive 1 1");
  EXPECT_EQ(raw<std::uint32_t>(m, 40), static_cast<std::uint32_t>(player.pid()));

  // Appends: no whole frame changes nothing, an odd last sample is ignored.
  EXPECT_EQ(player.ok_number("write 1"), 0u);
  EXPECT_EQ(player.ok_number("write 1 0.5"), 0u);
  EXPECT_EQ(player.ok_number("write 1 0.25 -0.5 0.75 -1 2 3 9"), 3u);
  EXPECT_EQ(raw<std::uint64_t>(m, 24), 3u);
  EXPECT_EQ(raw<float>(m, 48), 0.25f);  // slot 0 left
  EXPECT_EQ(raw<float>(m, 52), -0.5f);  // slot 0 right
  EXPECT_EQ(raw<float>(m, 64), 2.0f);   // slot 2 left

  // Positioned writes raise the cursor to a maximum only; mix adds to the slot.
  EXPECT_EQ(player.ok_number("write-at 1 1000 0 1 2 3 4"), 1002u);
  EXPECT_EQ(player.ok_number("write-at 1 10 0 5 6"), 1002u);
  EXPECT_EQ(player.ok_number("write-at 1 1000 1 0.5 0.5"), 1002u);
  EXPECT_EQ(raw<float>(m, 48 + 1000 * 8), 1.5f);
  EXPECT_EQ(raw<float>(m, 48 + 1000 * 8 + 4), 2.5f);
  EXPECT_EQ(raw<float>(m, 48 + 10 * 8), 5.0f);
  // Frame 9600 + 5 lands in slot 5.
  EXPECT_EQ(player.ok_number("write-at 1 9605 0 7 8"), 9606u);
  EXPECT_EQ(raw<float>(m, 48 + 5 * 8), 7.0f);

  auto reader = RingReader::open(RingKind::accompaniment);
  ASSERT_TRUE(reader.has_value()) << reader.error();
  EXPECT_EQ(reader->sample_rate(), 44100u);
  EXPECT_EQ(reader->read_position(), 9606u);  // starts at the live edge
  EXPECT_TRUE(reader->is_live() == false);    // host_alive but not active
  player.ok("set-flags 1 1 0");
  EXPECT_TRUE(reader->is_live());

  // A non-owner handle writes nothing, not even when released.
  Helper viewer;
  EXPECT_EQ(viewer.ok_number("ring-open 1"), 9600u);
  auto status = viewer.ok("status 1");
  EXPECT_EQ(status, (std::vector<std::string>{"44100", "2", "0", "1", "1", "0", "0", "9606", "44100"}));
  viewer.ok("ring-drop 1");
  EXPECT_EQ(raw<std::uint32_t>(m, 32), 5u);
  EXPECT_EQ(raw<std::uint32_t>(m, 40), static_cast<std::uint32_t>(player.pid()));
  // The owner's exit clears its alive mark; silenced stays.
  player.ok("set-flags 1 1 1");
  player.exit();
  EXPECT_EQ(raw<std::uint32_t>(m, 32), 2u);
  EXPECT_EQ(raw<std::uint32_t>(m, 40), 0u);
}

TEST_F(ProtocolTest, TimelineLayoutPositionsAndFlags) {
  Helper player;
  player.ok("timeline-create");
  SharedMapping m = map_existing(timeline_name);
  ASSERT_TRUE(m);
  EXPECT_EQ(m.size, 64u);
  EXPECT_EQ(std::memcmp(m.bytes(), "MVTL", 4), 0);
  EXPECT_EQ(raw<std::uint32_t>(m, 4), 2u);
  EXPECT_EQ(raw<std::uint32_t>(m, 8), 48000u);
  EXPECT_EQ(raw<std::uint32_t>(m, 12), 4u);  // host_alive
  EXPECT_EQ(raw<std::uint64_t>(m, 16), 0u);
  EXPECT_EQ(raw<std::uint64_t>(m, 24), 0u);
  EXPECT_EQ(raw<std::uint32_t>(m, 32), static_cast<std::uint32_t>(player.pid()));
  EXPECT_EQ(raw<std::uint32_t>(m, 36), 0u);
  EXPECT_EQ(raw<std::uint32_t>(m, 40), 0u);
  EXPECT_EQ(raw<std::uint32_t>(m, 44), 0u);
  EXPECT_EQ(raw<float>(m, 48), 1.0f);
  EXPECT_EQ(raw<std::uint32_t>(m, 52), 0u);
  EXPECT_EQ(raw<std::uint64_t>(m, 56), 0u);

  struct Case {
    const char* seconds;
    std::uint64_t us, frames;
  };
  for (Case c : {Case{"1.5", 1'500'000, 72'000}, Case{"-1", 0, 0}, Case{"nan", 0, 0},
                 Case{"1e300", std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max()}}) {
    player.ok(std::string("position ") + c.seconds);
    EXPECT_EQ(raw<std::uint64_t>(m, 16), c.us) << c.seconds;
    EXPECT_EQ(raw<std::uint64_t>(m, 24), c.frames) << c.seconds;
  }
  player.ok("timeline-rate 44100");
  player.ok("timeline-rate 0");  // leaves the rate
  player.ok("position 1.5");
  EXPECT_EQ(raw<std::uint32_t>(m, 8), 44100u);
  EXPECT_EQ(raw<std::uint64_t>(m, 24), 66'150u);

  auto reader = TimelineReader::open();
  ASSERT_TRUE(reader.has_value()) << reader.error();
  player.ok("playing 1");
  EXPECT_EQ(raw<std::uint32_t>(m, 12), 5u);
  reader->publish_shared_rate(1.004f);
  reader->acknowledge(true);
  EXPECT_EQ(player.ok_number("begin 6"), 1u);
  EXPECT_EQ(raw<std::uint32_t>(m, 12), 4u);   // playing cleared, host_alive set
  EXPECT_EQ(raw<std::uint32_t>(m, 40), 1u);   // generation
  EXPECT_EQ(raw<std::uint32_t>(m, 44), 6u);   // required_tracks
  EXPECT_EQ(raw<float>(m, 48), 1.0f);         // rate reset
  EXPECT_EQ(raw<std::uint32_t>(m, 52), 0u);   // acknowledgements reset
  TimelineSnapshot s = reader->read();
  EXPECT_EQ(s.version, 2u);
  EXPECT_EQ(s.generation, 1u);
  EXPECT_EQ(s.required_tracks, 6u);
  EXPECT_FALSE(s.playing);
  EXPECT_TRUE(s.host_alive);

  player.ok("timeline-alive 0");
  EXPECT_EQ(raw<std::uint32_t>(m, 12), 0u);
  EXPECT_EQ(raw<std::uint32_t>(m, 32), 0u);
  player.ok("playing 0");  // any later flag write of the owner marks it alive again
  EXPECT_EQ(raw<std::uint32_t>(m, 12), 4u);
}

TEST_F(ProtocolTest, ConcurrentWritersLeaveTheCursorAtTheLargestTarget) {
  Helper even, odd;
  even.ok("ring-create 2 0");
  odd.ok("ring-create 2 0");
  SharedMapping m = map_existing(original_ring_name);
  ASSERT_TRUE(m);
  // Two writers store interleaved 256-frame blocks at once; a cursor written with a plain store
  // instead of a raise to the maximum ends below the last block whenever the lower target lands last.
  for (int round = 0; round < 20; ++round) {
    even.ok("clear 2 1");
    ASSERT_TRUE(even.post("write-blocks 2 0 2 500"));
    ASSERT_TRUE(odd.post("write-blocks 2 1 2 500"));
    EXPECT_TRUE(even.reply().starts_with("ok"));
    EXPECT_TRUE(odd.reply().starts_with("ok"));
    ASSERT_EQ(raw<std::uint64_t>(m, 24), 1000u * 256) << "round " << round;
  }
}

TEST_F(ProtocolTest, GenerationWrapsAndUnderrunsSaturateInTheStatusWord) {
  Helper player;
  player.ok("ring-create 0 0");
  SharedMapping m = map_existing(vocal_ring_name);
  auto reader = RingReader::open(RingKind::vocal);
  ASSERT_TRUE(reader.has_value()) << reader.error();

  std::vector<float> ten(20);
  EXPECT_EQ(reader->read(ten).frames_short, 10u);
  EXPECT_EQ(raw<std::uint32_t>(m, 44), 10u);
  EXPECT_EQ(player.ok_number("clear 0 255"), 255u);
  EXPECT_EQ(raw<std::uint32_t>(m, 44), 0xFF00'000Au);
  EXPECT_EQ(player.ok_number("clear 0 1"), 0u);  // wraps, the plug-in's bits stay
  EXPECT_EQ(raw<std::uint32_t>(m, 44), 0x0000'000Au);
  EXPECT_EQ(player.ok_number("clear 0 3"), 3u);

  // 17 reads of 2^20 missing frames pass 0xFFFFFF; the mirror stops there, the total goes on.
  std::vector<float> big(2u << 20);
  for (int i = 0; i < 17; ++i) reader->read(big);
  EXPECT_EQ(reader->underrun_total(), 10u + (17u << 20));
  EXPECT_EQ(raw<std::uint32_t>(m, 44), 0x03FF'FFFFu);
  auto status = player.ok("status 0");
  ASSERT_EQ(status.size(), 9u);
  EXPECT_EQ(status[5], "3");
  EXPECT_EQ(status[6], "16777215");
}

TEST_F(ProtocolTest, ConsumerTokenClaimAndRelease) {
  Helper player;
  player.ok("ring-create 0 0");
  SharedMapping m = map_existing(vocal_ring_name);
  auto first = RingReader::open(RingKind::vocal);
  auto second = RingReader::open(RingKind::vocal);
  ASSERT_TRUE(first && second);

  auto refused = first->set_consumer_token(0);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "consumer token 不能为 0");
  ASSERT_TRUE(first->set_consumer_token(7));
  EXPECT_EQ(raw<std::uint32_t>(m, 36), 7u);
  EXPECT_EQ(player.ok("status 0").at(2), "1");  // connected
  ASSERT_TRUE(second->set_consumer_token(9));   // the last writer wins
  first->release_consumer_token();              // leaves the other instance's token alone
  EXPECT_EQ(raw<std::uint32_t>(m, 36), 9u);
  second->release_consumer_token();
  EXPECT_EQ(raw<std::uint32_t>(m, 36), 0u);
  EXPECT_EQ(player.ok("status 0").at(2), "0");

  ASSERT_TRUE(first->set_consumer_token(11));
  second->release_consumer_token();  // released before: nothing
  EXPECT_EQ(raw<std::uint32_t>(m, 36), 11u);
  first->close();  // closing releases
  EXPECT_EQ(raw<std::uint32_t>(m, 36), 0u);
  EXPECT_EQ(first->kind(), ring_kind_closed);

  // A closed slot is inert.
  std::vector<float> out(8);
  EXPECT_EQ(first->read(out).frames_short, 4u);
  EXPECT_EQ(first->available(), 0u);
  EXPECT_EQ(first->sample_rate(), 0u);
  EXPECT_FALSE(first->is_live());
  EXPECT_FALSE(first->set_consumer_token(3).has_value());
  EXPECT_EQ(TimelineReader().read().version, 0u);
}

// The start's fields are stored before the generation step: a reader that sees a new generation
// sees its mask, no acknowledgement, the reset rate and playing cleared.
TEST_F(ProtocolTest, ReaderSeesEachGenerationWithItsOwnFields) {
  Helper player;
  player.ok("timeline-create");
  auto timeline = TimelineReader::open();
  ASSERT_TRUE(timeline.has_value()) << timeline.error();
  constexpr std::uint32_t count = 3000;
  ASSERT_TRUE(player.post("generations " + std::to_string(count)));

  std::uint32_t last = 0, wrong = 0, skipped = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (last < count && std::chrono::steady_clock::now() < deadline) {
    TimelineSnapshot s = timeline->read();
    if (s.generation == last) continue;
    if (s.generation != last + 1) ++skipped;
    std::uint32_t mask = (s.generation - 1) % 7 + 1;
    if (s.required_tracks != mask || s.ready_plugins != 0 || s.shared_rate_correction != 1.0f || s.playing ||
        !s.host_alive) {
      ++wrong;
    }
    last = s.generation;
    timeline->publish_shared_rate(1.003f);
    timeline->acknowledge(false);
  }
  EXPECT_EQ(last, count);
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(skipped, 0u);
  EXPECT_EQ(player.reply(), "ok");
}

TEST_F(ProtocolTest, AcknowledgementsAndRateClamp) {
  Helper player;
  player.ok("timeline-create");
  player.ok("begin 7");
  SharedMapping m = map_existing(timeline_name);
  auto vocal = TimelineReader::open();
  auto accompaniment = TimelineReader::open();
  ASSERT_TRUE(vocal && accompaniment);
  vocal->acknowledge(false);
  EXPECT_EQ(player.ok_number("ready"), 1u);
  accompaniment->acknowledge(true);
  EXPECT_EQ(player.ok_number("ready"), 3u);
  vocal->acknowledge(false);
  EXPECT_EQ(player.ok_number("ready"), 3u);

  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float value, normalised;
  };
  for (Case c : {Case{nan, 1.0f}, Case{1.2f, 1.005f}, Case{0.9f, 0.995f}, Case{-inf, 1.0f}, Case{1.002f, 1.002f}}) {
    accompaniment->publish_shared_rate(c.value);
    EXPECT_EQ(raw<float>(m, 48), c.normalised) << c.value;
    poke(m, 48, c.value);  // whatever is stored, a reader normalises it
    EXPECT_EQ(vocal->read().shared_rate_correction, c.normalised) << c.value;
  }

  // An older timeline: nothing of the start protocol is read or written.
  poke<std::uint32_t>(m, 4, 1);
  poke<float>(m, 48, 1.004f);
  TimelineSnapshot old = vocal->read();
  EXPECT_EQ(old.version, 1u);
  EXPECT_EQ(old.generation, 0u);
  EXPECT_EQ(old.required_tracks, 0u);
  EXPECT_EQ(old.ready_plugins, 0u);
  EXPECT_EQ(old.shared_rate_correction, 1.0f);
  poke<std::uint32_t>(m, 52, 0);
  vocal->acknowledge(false);
  accompaniment->publish_shared_rate(0.996f);
  EXPECT_EQ(raw<std::uint32_t>(m, 52), 0u);
  EXPECT_EQ(raw<float>(m, 48), 1.004f);
}

TEST_F(ProtocolTest, OpenRefusesMissingAndForeignMappings) {
  auto missing = RingReader::open(RingKind::vocal);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "打开共享内存失败（Moravel是否已启动？）Local\\MoravelVocalRing: No such file or directory");
  auto no_timeline = TimelineReader::open();
  ASSERT_FALSE(no_timeline.has_value());
  EXPECT_EQ(no_timeline.error(),
            "打开共享内存失败（Moravel是否已启动？）Local\\MoravelRackTimeline: No such file or directory");

  // Mappings held by this process with hand-written headers.
  auto ring = open_shared_mapping(vocal_ring_name, true, ring_mapping_size(16));
  auto timeline = open_shared_mapping(timeline_name, true, timeline_size);
  ASSERT_TRUE(ring && timeline);
  EXPECT_TRUE(RingReader::open(RingKind::vocal).has_value());  // magic 0: created, not initialised yet
  auto timeline_zero = TimelineReader::open();
  ASSERT_FALSE(timeline_zero.has_value());
  EXPECT_EQ(timeline_zero.error(), "时间线共享内存 magic 不匹配: 0x0");
  poke<std::uint32_t>(*ring, 0, 0x12345678);
  auto foreign = RingReader::open(RingKind::vocal);
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error(), "共享内存 magic 不匹配 (Local\\MoravelVocalRing): 0x12345678");
  poke<std::uint32_t>(*timeline, 0, 0x5256564D);  // a ring magic is no timeline
  EXPECT_EQ(TimelineReader::open().error(), "时间线共享内存 magic 不匹配: 0x5256564d");

  EXPECT_FALSE(open_shared_mapping("Local\\../x", false, 0).has_value());
  EXPECT_FALSE(open_shared_mapping("Global\\MoravelVocalRing", false, 0).has_value());
}

}  // namespace
