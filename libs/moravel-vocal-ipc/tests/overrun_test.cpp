// The overrun jump against a writer that stores 256-frame blocks before it raises the cursor.
#include "ipc_test_support.hpp"
#include "moravel_vocal_ipc/reader.hpp"

#include <bit>
#include <chrono>
#include <random>

using namespace moravel;
using namespace moravel::testing;

namespace {

using OverrunTest = IpcTest;

// The writer's state in the middle of a block: the block's frames are in their slots, the cursor
// is not raised yet. Those slots held the oldest frames below the cursor; a reader that jumps onto
// them would deliver frames of the future as old ones.
TEST_F(OverrunTest, JumpStaysClearOfTheBlockInFlight) {
  auto ring = AudioRing::create(RingKind::vocal);
  ASSERT_TRUE(ring.has_value()) << ring.error();
  auto reader = RingReader::open(RingKind::vocal);
  ASSERT_TRUE(reader.has_value()) << reader.error();
  auto frame = [](std::uint64_t f) { return static_cast<float>(f); };
  std::vector<float> samples;
  for (std::uint64_t f = 0; f < 20000; ++f) samples.insert(samples.end(), {frame(f), -frame(f)});
  ring->write(samples);
  const SharedMapping& m = ring->mapping();
  for (std::uint64_t f = 20000; f < 20000 + 256; ++f) {  // stored, cursor still at 20000
    poke(m, ring_header_size + (f % 9600) * 8, frame(f));
    poke(m, ring_header_size + (f % 9600) * 8 + 4, -frame(f));
  }
  std::vector<float> out(2 * 9600);
  ReadResult r = reader->read(out);
  ASSERT_TRUE(r.overrun);
  EXPECT_EQ(r.frames_read, 9600u - 1 - 256);
  std::uint64_t first = reader->read_position() - r.frames_read;
  for (std::uint64_t j = 0; j < r.frames_read; ++j) ASSERT_EQ(out[2 * j], frame(first + j)) << j;
}

// A reader that falls behind a writer streaming a block every 20 us: every frame it delivers is
// the frame of its position, also right after an overrun jump. A read that took longer than half
// the writer's block period may have been outrun while copying (the reader was not scheduled);
// such reads say nothing about where the jump lands and are left out.
TEST_F(OverrunTest, FramesReadAfterOverrunsAreNeverOnesTheWriterIsStoring) {
  Helper player;
  player.ok("ring-create 0 0");
  auto reader = RingReader::open(RingKind::vocal);
  ASSERT_TRUE(reader.has_value()) << reader.error();
  ASSERT_TRUE(player.post("stream 0 6000000 20"));

  using clock = std::chrono::steady_clock;
  std::mt19937 random(7);
  std::vector<float> chunk(2 * 2048);
  std::uint64_t reads = 0, stalled = 0, frames = 0, wrong = 0, overruns = 0;
  std::string reply;
  while (reply.empty()) {
    auto start = clock::now();
    ReadResult r = reader->read(chunk);
    bool outrun = clock::now() - start > std::chrono::microseconds(10);
    ++reads;
    if (outrun) {
      ++stalled;
    } else {
      overruns += r.overrun;
      std::uint64_t first = reader->read_position() - r.frames_read;
      for (std::uint64_t j = 0; j < r.frames_read; ++j) {
        auto bits = static_cast<std::uint32_t>(first + j);
        if (std::bit_cast<std::uint32_t>(chunk[2 * j]) != bits ||
            std::bit_cast<std::uint32_t>(chunk[2 * j + 1]) != ~bits) {
          ++wrong;
        }
      }
      frames += r.frames_read;
    }
    // Fall behind by up to 2 ms (the ring holds about 0.8 ms of this writer), so that jumps land
    // at every phase of the writer's block.
    auto until = clock::now() + std::chrono::microseconds(random() % 2000);
    while (clock::now() < until) {
    }
    reply = player.reply(0);
  }
  EXPECT_TRUE(reply.starts_with("ok")) << reply;
  EXPECT_GT(overruns, 100u);
  EXPECT_LT(stalled * 10, reads);
  EXPECT_EQ(wrong, 0u) << "of " << frames << " frames read in " << overruns << " overruns";
}

}  // namespace
