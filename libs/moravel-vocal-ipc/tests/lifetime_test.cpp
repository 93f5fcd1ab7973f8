// Lifetime of the named mappings across processes: a mapping lives while anybody holds it, an
// object whose holders were all killed counts as absent and is started afresh by the next creator.
#include "ipc_test_support.hpp"
#include "moravel_vocal_ipc/reader.hpp"

#include <bit>
#include <chrono>
#include <thread>

using namespace moravel;
using namespace moravel::testing;

namespace {

using LifetimeTest = IpcTest;

TEST_F(LifetimeTest, ReaderKeepsTheRingAcrossTheWritersExitAndANewWriterReattaches) {
  auto first = std::make_unique<Helper>();
  first->ok("ring-create 0 0");
  first->ok("write 0 1 2 3 4");
  first->ok("set-flags 0 1 0");
  auto reader = RingReader::open(RingKind::vocal);
  ASSERT_TRUE(reader.has_value()) << reader.error();
  ASSERT_TRUE(reader->set_consumer_token(5));
  EXPECT_TRUE(reader->is_live());
  first->exit();
  EXPECT_FALSE(reader->is_live());  // the writer's exit released its owner mark

  // Still there while the reader holds it: another reader opens it, a new writer takes it over.
  auto second_reader = RingReader::open(RingKind::vocal);
  ASSERT_TRUE(second_reader.has_value()) << second_reader.error();
  Helper second;
  second.ok("ring-create 0 0");
  const SharedMapping& m = reader->mapping();
  EXPECT_EQ(raw<std::uint64_t>(m, 24), 2u);  // cursor kept
  EXPECT_EQ(raw<float>(m, 48), 1.0f);        // frames kept
  EXPECT_EQ(raw<float>(m, 60), 4.0f);
  EXPECT_EQ(raw<std::uint32_t>(m, 36), 5u);  // the consumer's token kept
  EXPECT_EQ(raw<std::uint32_t>(m, 40), static_cast<std::uint32_t>(second.pid()));
  EXPECT_EQ(raw<std::uint32_t>(m, 32), 4u);  // alive, not active
}

TEST_F(LifetimeTest, AfterEveryHolderIsKilledTheObjectIsAbsentAndStartsAfresh) {
  {
    Helper player, plugin;
    player.ok("ring-create 1 0");
    player.ok("timeline-create");
    player.ok("write-at 1 500 0 0.5 0.5");
    player.ok("set-flags 1 1 0");
    player.ok("clear 1 4");
    player.ok("write 1 0.25 0.25");
    player.ok("begin 3");
    player.ok("playing 1");
    EXPECT_EQ(plugin.send("reader-open 1"), "ok");
    player.kill();
    plugin.kill();
  }
  // The objects are still in /dev/shm with live-looking headers, but nobody holds them.
  ASSERT_TRUE(object_exists(accompaniment_ring_name));
  ASSERT_TRUE(object_exists(timeline_name));
  auto ring = RingReader::open(RingKind::accompaniment);
  ASSERT_FALSE(ring.has_value());
  EXPECT_EQ(ring.error(), "打开共享内存失败（Moravel是否已启动？）Local\\MoravelAccompRing: No such file or directory");
  EXPECT_FALSE(AudioRing::open(RingKind::accompaniment).has_value());
  EXPECT_FALSE(TimelineReader::open().has_value());

  Helper next;
  EXPECT_EQ(next.ok_number("ring-create 1 0"), 9600u);
  next.ok("timeline-create");
  auto reader = RingReader::open(RingKind::accompaniment);
  auto timeline = TimelineReader::open();
  ASSERT_TRUE(reader && timeline);
  const SharedMapping& m = reader->mapping();
  EXPECT_EQ(raw<std::uint64_t>(m, 24), 0u);
  EXPECT_EQ(raw<std::uint32_t>(m, 32), 4u);
  EXPECT_EQ(raw<std::uint32_t>(m, 44), 0u);  // generation and underruns afresh
  EXPECT_EQ(raw<float>(m, 48), 0.0f);        // zeroed frames
  EXPECT_EQ(raw<float>(m, 48 + 500 * 8), 0.0f);
  TimelineSnapshot s = timeline->read();
  EXPECT_EQ(s.generation, 0u);
  EXPECT_EQ(s.required_tracks, 0u);
  EXPECT_FALSE(s.playing);
  EXPECT_TRUE(s.host_alive);
}

// A plug-in polls for the rings while the player is away. Its probes of a stale object must not
// keep a starting player from seeing that it is alone on it.
TEST_F(LifetimeTest, ProbingReaderDoesNotStopACreatorFromStartingAfresh) {
  Helper prober;
  for (int round = 0; round < 30; ++round) {
    {
      Helper player;
      player.ok("ring-create 2 0");
      player.ok("write-at 2 1000 0 1 1");
      player.kill();
    }
    ASSERT_TRUE(prober.post("probe 2 30"));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto ring = AudioRing::create(RingKind::original);
    ASSERT_TRUE(ring.has_value()) << ring.error();
    EXPECT_EQ(ring->write_cursor(), 0u) << "round " << round;
    EXPECT_TRUE(prober.reply().starts_with("ok")) << "round " << round;
  }
}

// A header may claim more slots than its mapping has: every side uses only the slots mapped.
TEST_F(LifetimeTest, ShortMappingClampsTheCapacity) {
  auto holder = open_shared_mapping(vocal_ring_name, true, ring_mapping_size(16));
  ASSERT_TRUE(holder.has_value()) << holder.error();
  std::memcpy(holder->bytes(), "MVVR", 4);
  poke<std::uint32_t>(*holder, 4, 1);
  poke<std::uint32_t>(*holder, 16, 9600);

  auto reader = RingReader::open(RingKind::vocal);
  ASSERT_TRUE(reader.has_value()) << reader.error();
  Helper player;
  EXPECT_EQ(player.ok_number("ring-create 0 0"), 16u);
  EXPECT_EQ(player.ok_number("write-blocks 0 0 1 1"), 256u);  // wraps 16 times, stays inside
  auto viewer = AudioRing::open(RingKind::vocal);
  ASSERT_TRUE(viewer.has_value()) << viewer.error();
  EXPECT_EQ(viewer->capacity(), 16u);

  std::vector<float> out(2 * 32);
  ReadResult r = reader->read(out);
  EXPECT_TRUE(r.overrun);
  EXPECT_EQ(r.frames_read, 15u);  // the 15 newest of a 16-slot ring
  for (std::uint64_t j = 0; j < r.frames_read; ++j) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(out[2 * j]), 241 + j);
  }

  // Shorter than a header: refused.
  auto tiny = open_shared_mapping(accompaniment_ring_name, true, 40);
  auto tiny_timeline = open_shared_mapping(timeline_name, true, 32);
  ASSERT_TRUE(tiny && tiny_timeline);
  std::memcpy(tiny_timeline->bytes(), "MVTL", 4);
  auto short_ring = RingReader::open(RingKind::accompaniment);
  ASSERT_FALSE(short_ring.has_value());
  EXPECT_EQ(short_ring.error(), "共享内存大小不足 (Local\\MoravelAccompRing): 40 字节");
  EXPECT_FALSE(TimelineReader::open().has_value());
  EXPECT_FALSE(AudioRing::create(RingKind::accompaniment).has_value());
}

TEST_F(LifetimeTest, CreateOverAWrongVersionInitialisesTheHeaderAndKeepsTheFrames) {
  auto first = AudioRing::create(RingKind::vocal);
  auto timeline = RackTimeline::create();
  ASSERT_TRUE(first && timeline);
  std::vector<float> frame{0.5f, -0.5f};
  first->write_at(3, frame, false);
  first->set_flags(true, true);
  const SharedMapping& m = first->mapping();
  poke<std::uint32_t>(m, 4, 7);
  timeline->begin_generation(5);
  poke<std::uint32_t>(timeline->mapping(), 4, 1);

  auto second = AudioRing::create(RingKind::vocal);
  auto second_timeline = RackTimeline::create();
  ASSERT_TRUE(second && second_timeline);
  EXPECT_EQ(raw<std::uint32_t>(m, 4), 1u);
  EXPECT_EQ(raw<std::uint64_t>(m, 24), 0u);
  EXPECT_EQ(raw<std::uint32_t>(m, 32), 4u);
  EXPECT_EQ(raw<float>(m, 48 + 3 * 8), 0.5f);  // the frame area is not touched
  EXPECT_EQ(raw<std::uint32_t>(timeline->mapping(), 4), 2u);
  EXPECT_EQ(raw<std::uint32_t>(timeline->mapping(), 40), 0u);
  EXPECT_EQ(raw<std::uint32_t>(timeline->mapping(), 44), 0u);
}

}  // namespace
