// The drift-corrected stream reader and the ring reader's own rules, on a ring of this process.
#include "alloc_counter.hpp"
#include "ipc_test_support.hpp"
#include "moravel_vocal_ipc/reader.hpp"

#include <cmath>
#include <limits>
#include <numbers>

using namespace moravel;
using namespace moravel::testing;

namespace {

class StreamTest : public IpcTest {
 protected:
  void SetUp() override {
    IpcTest::SetUp();
    auto created = AudioRing::create(RingKind::vocal);
    ASSERT_TRUE(created.has_value()) << created.error();
    ring.emplace(std::move(*created));
    reopen();
  }
  void TearDown() override {
    reader = RingReader();
    ring.reset();
    IpcTest::TearDown();
  }
  void reopen() {
    auto opened = RingReader::open(RingKind::vocal);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    reader = std::move(*opened);
  }
  // Appends frames of one value on both sides (left v, right -v).
  void write_constant(std::size_t frames, float v) {
    std::vector<float> samples;
    for (std::size_t i = 0; i < frames; ++i) {
      samples.push_back(v);
      samples.push_back(-v);
    }
    ring->write(samples);
  }
  // One host block of n samples; the left channel.
  std::vector<float> pull(RingStreamReader& stream, std::size_t n, std::uint32_t host_rate = 48000,
                          bool follow = true, double shared = 1.0, std::uint64_t* produced = nullptr) {
    std::vector<float> left(n, 9.0f), right(n, 9.0f);
    std::uint64_t p = stream.pull(reader, host_rate, left, right, follow, shared);
    if (produced) *produced = p;
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(right[i], -left[i]) << i;
    return left;
  }

  std::optional<AudioRing> ring;
  RingReader reader;
};

TEST_F(StreamTest, SilentWhilePrimingUntilTheTargetLatencyIsQueued) {
  struct Case {
    std::uint32_t ring_rate;
    std::uint64_t target;
  };
  for (Case c : {Case{48000, 2880}, Case{44100, 2646}, Case{1000, 64}}) {
    SCOPED_TRACE(c.ring_rate);
    ring->clear();
    ring->set_format(c.ring_rate);
    reopen();
    RingStreamReader stream;
    write_constant(c.target - 1, 0.5f);
    std::uint64_t produced = 1;
    auto out = pull(stream, 16, 48000, true, 1.0, &produced);
    EXPECT_EQ(produced, 0u);
    EXPECT_EQ(out, std::vector<float>(16, 0.0f));
    EXPECT_TRUE(stream.priming);
    EXPECT_EQ(stream.pending_frames(), c.target - 1);  // what was read stays queued
    write_constant(1, 0.5f);
    out = pull(stream, 16, c.ring_rate, true, 1.0, &produced);
    EXPECT_EQ(produced, 16u);
    EXPECT_EQ(out, std::vector<float>(16, 0.5f));  // a new reader starts without a fade
    EXPECT_FALSE(stream.priming);
  }
}

TEST_F(StreamTest, EdgeBlocks) {
  RingStreamReader stream;
  std::vector<float> left(4, 9.0f), right(3, 9.0f);
  EXPECT_EQ(stream.pull(reader, 48000, std::span<float>(left).first(0), right, false, 1.0), 0u);
  EXPECT_EQ(left[0], 9.0f);  // an empty block is not touched
  EXPECT_EQ(stream.pull(reader, 0, left, right, false, 1.0), 0u);
  EXPECT_EQ(left, (std::vector<float>{0, 0, 0, 9}));  // host rate 0: the block's three samples zeroed
  EXPECT_EQ(right, (std::vector<float>{0, 0, 0}));

  // A ring whose rate is not set yet is read at the host's rate.
  poke<std::uint32_t>(ring->mapping(), 8, 0);
  write_constant(2880 + 600, 0.25f);
  std::uint64_t produced = 0;
  auto out = pull(stream, 512, 48000, true, 1.0, &produced);
  EXPECT_EQ(produced, 512u);
  EXPECT_EQ(stream.position, 1.0);  // one frame kept before the position after compaction
}

// 1 kHz at 44.1 kHz read by a 48 kHz host: the output is a 1 kHz sine at 48 kHz within the
// error of linear interpolation, A * (pi f / fs)^2 / 2 = 0.0020 for A = 0.8.
TEST_F(StreamTest, ResamplesA441kHzSineForA48kHzHost) {
  ring->set_format(44100);
  reopen();
  RingStreamReader stream;
  constexpr double amplitude = 0.8, tone = 1000.0;
  std::uint64_t written = 0;
  std::vector<double> out;
  for (int block = 0; block < 250; ++block) {
    // Keep the queue near the target (2646 frames) so that the rate stays exactly 1.
    std::uint64_t fill = stream.pending_frames() - static_cast<std::uint64_t>(stream.position) + reader.available();
    std::vector<float> samples;
    for (; fill < 2646 + 100; ++fill, ++written) {
      auto v = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * tone * written / 44100.0));
      samples.push_back(v);
      samples.push_back(-v);
    }
    ring->write(samples);
    std::uint64_t produced = 0;
    auto left = pull(stream, 512, 48000, false, 1.0, &produced);
    ASSERT_EQ(stream.rate, 1.0) << block;
    if (produced == 512) out.insert(out.end(), left.begin(), left.end());
  }
  ASSERT_GT(out.size(), 120'000u);
  // Least-squares fit of a sin + b cos at 1 kHz / 48 kHz, then the largest residual.
  const double w = 2 * std::numbers::pi * tone / 48000.0;
  double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    double s = std::sin(w * i), c = std::cos(w * i);
    ss += s * s, sc += s * c, cc += c * c, ys += out[i] * s, yc += out[i] * c;
  }
  double det = ss * cc - sc * sc;
  double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  double worst = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    worst = std::max(worst, std::abs(out[i] - (a * std::sin(w * i) + b * std::cos(w * i))));
  }
  EXPECT_NEAR(std::hypot(a, b), amplitude, 0.002);
  EXPECT_LT(worst, 0.0025);
}

// The steady run (four or eight samples a step, positions start + s * advance) against the general
// per-sample path (positions summed sample by sample), both reading the same ring: outputs
// within single-precision rounding, the same counts, the same rate. Noise frames, so that a
// frame or a fraction off shows at full scale.
TEST_F(StreamTest, SteadyRunsMatchTheGeneralPath) {
  struct Case {
    const char* what;
    std::uint32_t ring_rate, host_rate;
    std::size_t first_block, block;  // the first block sets where the later runs start
    bool follow;
    double shared_rates[3];           // follow mode: the rate of block b is shared_rates[b % 3]
    double write_ratio;               // ring frames written per block, against those read at rate 1
    int gap_from, gap_to;             // blocks in [gap_from, gap_to) write nothing
  };
  const Case cases[] = {
      {"44.1 kHz at 48 kHz, rate 1", 44100, 48000, 512, 512, true, {1.0, 1.0, 1.0}, 1.0, -1, -1},
      {"44.1 kHz at 48 kHz, odd blocks", 44100, 48000, 7, 333, true, {1.0, 1.0, 1.0}, 1.0, -1, -1},
      {"same rate: whole positions", 48000, 48000, 512, 512, true, {1.0, 1.0, 1.0}, 1.0, -1, -1},
      {"shared rate changing each block", 44100, 48000, 100, 480, true, {1.004, 0.995, 1.0013}, 1.0, -1, -1},
      {"own control loop, writer ahead", 44100, 48000, 64, 512, false, {}, 1.02, -1, -1},
      {"own control loop, writer behind", 48000, 44100, 3, 1000, false, {}, 0.98, -1, -1},
      {"96 kHz at 44.1 kHz", 96000, 44100, 512, 256, true, {1.001, 1.0, 0.999}, 1.0, -1, -1},
      {"22.05 kHz at 48 kHz", 22050, 48000, 31, 2048, true, {1.0, 1.005, 1.0}, 1.0, -1, -1},
      {"gap, hold and fade back in", 44100, 48000, 512, 512, true, {1.0, 1.0, 1.0}, 1.0, 20, 28},
      {"gap long enough to prime again", 44100, 48000, 200, 512, false, {}, 1.0, 10, 30},
  };
  for (int width : {4, 8}) {  // 8 is 4 on a processor without AVX2
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      SCOPED_TRACE(width);
      ring->clear();
      ring->set_format(c.ring_rate);
      reopen();
      auto general_reader = RingReader::open(RingKind::vocal);
      ASSERT_TRUE(general_reader.has_value()) << general_reader.error();
      RingStreamReader fast, general;
      fast.run_width = static_cast<std::uint8_t>(width);
      general.run_width = 1;

      std::uint64_t state = 12345;
      std::vector<float> samples;
      const auto write_frames = [&](std::uint64_t frames) {
        samples.clear();
        for (std::uint64_t f = 0; f < frames; ++f) {
          state = state * 6364136223846793005ull + 1442695040888963407ull;
          samples.push_back(static_cast<float>(state >> 40) / 16777216.0f - 0.5f);
          samples.push_back(static_cast<float>((state >> 16) & 0xffffff) / 16777216.0f - 0.5f);
        }
        ring->write(samples);
      };
      write_frames(std::ceil(c.ring_rate * 0.06) + 600);

      std::vector<float> fast_left, fast_right, general_left, general_right;
      std::uint64_t carried = 0, asked = 0;
      for (int b = 0; b < 120; ++b) {
        const std::size_t n = b == 0 ? c.first_block : c.block;
        if (b < c.gap_from || b >= c.gap_to) {
          write_frames(static_cast<std::uint64_t>(c.write_ratio * static_cast<double>(n) * c.ring_rate / c.host_rate));
        }
        const double shared = c.shared_rates[b % 3];
        fast_left.assign(n, 9.0f), fast_right.assign(n, 9.0f), general_left.assign(n, 9.0f), general_right.assign(n, 9.0f);
        const std::uint64_t fast_produced = fast.pull(reader, c.host_rate, fast_left, fast_right, c.follow, shared);
        const std::uint64_t general_produced =
            general.pull(*general_reader, c.host_rate, general_left, general_right, c.follow, shared);
        ASSERT_EQ(fast_produced, general_produced) << "block " << b;
        ASSERT_EQ(fast.priming, general.priming) << "block " << b;
        ASSERT_DOUBLE_EQ(fast.rate, general.rate) << "block " << b;
        ASSERT_EQ(fast.pending_frames(), general.pending_frames()) << "block " << b;
        ASSERT_NEAR(fast.position, general.position, 1e-9) << "block " << b;
        for (std::size_t i = 0; i < n; ++i) {
          ASSERT_NEAR(fast_left[i], general_left[i], 1e-6) << "block " << b << " sample " << i;
          ASSERT_NEAR(fast_right[i], general_right[i], 1e-6) << "block " << b << " sample " << i;
        }
        carried += fast_produced;
        asked += n;
      }
      EXPECT_GT(carried, asked / 2);  // the runs were taken, not only the holds
      if (c.gap_from >= 0) {
        EXPECT_LT(carried, asked - 500);  // and the gap was held over
      }
    }
  }
}

// Frames run out 502 samples into a block: the last frame is held at 1, 47/48 ... 1/48, then
// silence; when frames return the output fades in from the last output over 96 samples.
TEST_F(StreamTest, HoldThenSilenceThenFadeIn) {
  RingStreamReader stream;
  constexpr float v = 0.5f;
  write_constant(6 * 512 + 502, v);
  std::vector<float> out;
  for (int block = 0; block < 8; ++block) {
    auto left = pull(stream, 512);
    out.insert(out.end(), left.begin(), left.end());
  }
  const std::size_t gap = 6 * 512 + 502;
  for (std::size_t i = 0; i < gap; ++i) ASSERT_EQ(out[i], v) << i;
  EXPECT_EQ(out[gap], v);
  for (std::size_t k = 47; k >= 1; --k) {
    EXPECT_EQ(out[gap + 48 - k], static_cast<float>(k) / 48.0f * v) << k;
  }
  for (std::size_t i = gap + 48; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << i;

  write_constant(4000, v);
  auto left = pull(stream, 512);  // one starved block: still running, no priming
  EXPECT_EQ(left[0], 0.0f);       // equals the last output
  for (std::size_t i = 1; i < 96; ++i) {
    float w = 1.0f - static_cast<float>(96 - i) / 96.0f;
    EXPECT_EQ(left[i], w * v + (1.0f - w) * 0.0f) << i;
  }
  for (std::size_t i = 96; i < 512; ++i) ASSERT_EQ(left[i], v) << i;
}

TEST_F(StreamTest, ShortGapFadesFromTheHeldLevel) {
  RingStreamReader stream;
  constexpr float v = 0.5f;
  write_constant(6 * 512 + 502, v);
  std::vector<float> left;
  for (int block = 0; block < 7; ++block) left = pull(stream, 512);
  const float held = 39.0f / 48.0f * v;  // gains 1, 47/48, ... 39/48 over the last 10 samples
  EXPECT_EQ(left[511], held);
  write_constant(1000, 0.25f);
  left = pull(stream, 512);
  EXPECT_EQ(left[0], held);
  for (std::size_t i = 1; i < 96; ++i) {
    float w = 1.0f - static_cast<float>(96 - i) / 96.0f;
    EXPECT_EQ(left[i], w * 0.25f + (1.0f - w) * held) << i;
  }
  EXPECT_EQ(left[96], 0.25f);
}

TEST_F(StreamTest, EightStarvedBlocksInARowPrimeAgain) {
  RingStreamReader stream;
  write_constant(2880 + 512 + 8, 0.5f);
  std::uint64_t produced = 0;
  pull(stream, 512, 48000, true, 1.0, &produced);
  ASSERT_EQ(produced, 512u);
  auto& reprimes = stream_counters().midstream_reprime;
  const std::uint64_t before = reprimes.load();
  // The queued 2888 frames last for five more blocks and 328 samples of a sixth; then seven
  // starved blocks.
  for (int block = 0; block < 6 + 7; ++block) pull(stream, 512);
  EXPECT_EQ(stream.heavy_underrun_streak, 7u);
  write_constant(256, 0.5f);  // a block half full resets the count
  pull(stream, 512, 48000, true, 1.0, &produced);
  EXPECT_EQ(produced, 256u);
  EXPECT_EQ(stream.heavy_underrun_streak, 0u);
  for (int block = 0; block < 7; ++block) pull(stream, 512);
  EXPECT_FALSE(stream.priming);
  EXPECT_EQ(reprimes.load(), before);
  pull(stream, 512);  // the eighth
  EXPECT_TRUE(stream.priming);
  EXPECT_EQ(stream.heavy_underrun_streak, 0u);
  EXPECT_EQ(reprimes.load(), before + 1);
  write_constant(1000, 0.5f);  // less than the target: silent again
  pull(stream, 512, 48000, true, 1.0, &produced);
  EXPECT_EQ(produced, 0u);
}

TEST_F(StreamTest, RateControlLoopAndFollowMode) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    double start_rate;
    std::uint64_t fill;  // frames queued in the ring before the block (target 2880)
    bool follow;
    double shared;
    double rate;
    bool saturated;
  };
  const Case cases[] = {
      {"within the dead band", 1.0, 2880 + 230, false, 1.0, 1.0, false},
      {"drifts back to 1 by 5% a block", 1.004, 2880, false, 1.0, 1.004 + 0.05 * (1.0 - 1.004), false},
      {"50% above the target", 1.0, 4320, false, 1.0, 1.0 + 0.05 * 0.0025, false},
      {"50% below the target", 1.0, 1440, false, 1.0, 1.0 - 0.05 * 0.0025, false},
      {"far above, at the limit", 1.005, 20000, false, 1.0, 1.005, true},
      {"empty, at the limit", 0.995, 0, false, 1.0, 0.995, true},
      {"follow 1.002", 1.0, 2880, true, 1.002, 1.002, false},
      {"follow NaN", 1.003, 2880, true, nan, 1.0, false},
      {"follow 1.2", 1.0, 2880, true, 1.2, 1.005, true},
      {"follow 0.9", 1.0, 2880, true, 0.9, 0.995, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ring->clear();
    reopen();
    write_constant(c.fill, 0.1f);
    RingStreamReader stream;
    stream.rate = c.start_rate;
    const std::uint64_t before = stream_counters().rate_saturated.load();
    pull(stream, 64, 48000, c.follow, c.shared);
    EXPECT_DOUBLE_EQ(stream.rate, c.rate);
    EXPECT_EQ(stream_counters().rate_saturated.load() - before, c.saturated ? 1u : 0u);
  }
}

// The writer stalls (its device's render thread was late) and then catches up with its device's
// clock in one burst, as the player's rack output does. The host's clock is the test's: one block
// of 512 frames written and one of 512 samples pulled a step. Once frames are there again each
// reader is back at its 60 ms latency (within the loop's dead band, +-230 frames), not a stall's
// length behind, and the vocal reader that follows the accompaniment's rate plays the same song
// frame as the accompaniment's all along. Stalls of 12 blocks (the queue runs dry, the reader
// holds) and 30 (it primes again, and the burst overruns the ring).
TEST_F(StreamTest, ReadersAreBackAtTheirLatencyWhenTheWriterCatchesUpAfterAStall) {
  auto accompaniment_ring = AudioRing::create(RingKind::accompaniment);
  ASSERT_TRUE(accompaniment_ring) << accompaniment_ring.error();
  constexpr std::size_t kBlock = 512;
  constexpr std::uint64_t kTarget = 2880;
  for (int stall_blocks : {12, 30}) {
    SCOPED_TRACE(stall_blocks);
    ring->clear();
    accompaniment_ring->clear();
    reopen();
    auto opened = RingReader::open(RingKind::accompaniment);
    ASSERT_TRUE(opened) << opened.error();
    RingReader& vocal_reader = reader;
    RingReader accompaniment_reader = std::move(*opened);
    RingStreamReader accompaniment, vocal;
    std::vector<float> left(kBlock), right(kBlock);
    float phase = 0.0f;  // a ramp, so that a frame off shows
    const auto write = [&](std::size_t frames) {
      std::vector<float> samples;
      for (std::size_t i = 0; i < frames; ++i, phase += 1e-5f) samples.insert(samples.end(), {phase, -phase});
      ring->write(samples);
      accompaniment_ring->write(samples);
    };
    // The song frame at each reader's play head.
    const auto playhead = [](const RingReader& r, const RingStreamReader& s) {
      return static_cast<double>(r.read_position()) - (static_cast<double>(s.pending_frames()) - s.position);
    };
    const auto fill = [](const RingReader& r, const RingStreamReader& s) {
      return static_cast<double>(s.pending_frames()) - std::max(s.position, 0.0) + static_cast<double>(r.available());
    };
    // Writes, then one block of each reader; the fills are taken as the control loop takes them,
    // after the write and before the block.
    const auto step = [&](std::size_t frames) {
      write(frames);
      const double accompaniment_fill = fill(accompaniment_reader, accompaniment);
      const double vocal_fill = fill(vocal_reader, vocal);
      accompaniment.pull(accompaniment_reader, 48000, left, right, false, 1.0);
      vocal.pull(vocal_reader, 48000, left, right, true, accompaniment.rate);
      EXPECT_NEAR(playhead(vocal_reader, vocal), playhead(accompaniment_reader, accompaniment), 1.0);
      return std::pair(accompaniment_fill, vocal_fill);
    };
    step(kTarget);
    for (int block = 0; block < 200; ++block) step(kBlock);
    for (int block = 0; block < stall_blocks; ++block) step(0);
    step(static_cast<std::size_t>(stall_blocks + 1) * kBlock);  // the writer catches up
    for (int block = 0; block < 10; ++block) {
      const auto [accompaniment_fill, vocal_fill] = step(kBlock);
      EXPECT_NEAR(accompaniment_fill, static_cast<double>(kTarget), 230.0) << block;
      EXPECT_NEAR(vocal_fill, static_cast<double>(kTarget), 230.0) << block;
    }
  }
}

// The overrun rule with the writer's block margin: a reader more than capacity - 256 frames
// behind moves to write_cursor - (capacity - 1 - 256), counts one overrun and the frames
// skipped, and reads on from the oldest frame that no block in flight can be storing.
TEST_F(StreamTest, OverrunJumpsToTheNewestIntactFrames) {
  std::vector<float> samples;
  for (int f = 0; f < 20000; ++f) {
    samples.push_back(static_cast<float>(f));
    samples.push_back(-static_cast<float>(f));
  }
  ring->write(samples);
  EXPECT_EQ(reader.available(), 9343u);
  EXPECT_EQ(reader.read_position(), 0u);  // available() moves nothing

  RingStreamReader stream;
  std::uint64_t produced = 0;
  auto left = pull(stream, 512, 48000, true, 1.0, &produced);
  EXPECT_EQ(produced, 512u);
  EXPECT_EQ(stream.skipped_old, 1u);
  EXPECT_EQ(stream.skipped_frames, 20000u - 9343u);
  EXPECT_EQ(left[0], 20000.0f - 9343.0f);
  EXPECT_EQ(left[511], 20000.0f - 9343.0f + 511.0f);

  struct Case {
    std::uint64_t r, w, c, moved;
  };
  for (Case c : {Case{0, 9600, 9600, 257}, Case{0, 9601, 9600, 258}, Case{0, 9344, 9600, 0}, Case{256, 9600, 9600, 256},
                 Case{255, 9600, 9600, 257}, Case{0, 100, 1, 99}, Case{0, 8, 4, 5}, Case{0, 4, 4, 0},
                 Case{7, 3, 16, 7}, Case{0, 1000, 512, 489}}) {
    EXPECT_EQ(overrun_position(c.r, c.w, c.c), c.moved) << c.r << " " << c.w << " " << c.c;
  }
}

TEST_F(StreamTest, ClearedRingIsReadAgainFromFrameZero) {
  write_constant(100, 0.5f);
  std::vector<float> out(2 * 100);
  EXPECT_EQ(reader.read(out).frames_read, 100u);
  ring->clear();
  std::vector<float> fresh{1, 2, 3, 4, 5, 6};
  ring->write(fresh);
  ReadResult r = reader.read(out);
  EXPECT_EQ(r.frames_read, 3u);
  EXPECT_EQ(r.frames_short, 97u);
  EXPECT_FALSE(r.overrun);
  EXPECT_EQ(reader.read_position(), 3u);
  EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 6), fresh);
  EXPECT_EQ(reader.last_generation(), 1u);
}

// The audio threads' side: host blocks of every size the reader supports, priming, overruns,
// starvation, resets and follow mode, and the writer's calls, without one allocation.
TEST_F(StreamTest, PullAndRingWritesNeverAllocate) {
  ring->set_format(192000);
  reopen();
  RingStreamReader stream;
  std::vector<float> block(2 * 4096, 0.25f), tap(2, 0.5f), left(8192), right(8192), small_left(64), small_right(64);
  std::uint64_t produced = 0;
  counting_allocations = true;
  for (int i = 0; i < 300; ++i) {
    if (i < 200) {
      for (int k = 0; k < 1 + i % 4; ++k) ring->write(block);  // up to 16384 frames: overruns
      ring->write(tap);
      ring->write_at(ring->write_cursor() - 100, tap, true);
    }
    produced += stream.pull(reader, 44100, left, right, i % 2 == 0, 1.001);
    produced += stream.pull(reader, 48000, small_left, small_right, false, 1.0);
    if (i == 100) stream.soft_reset();
    if (i == 150) ring->clear();
  }
  counting_allocations = false;
  EXPECT_EQ(allocations.load(), 0u);
  EXPECT_GT(produced, 100'000u);
  EXPECT_GT(stream.skipped_old, 10u);
  EXPECT_TRUE(stream.priming);  // starved at the end
}

TEST(ToStereo, Channels) {
  struct Case {
    std::vector<float> samples;
    std::uint16_t channels;
    float gain;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {{0.5f, -0.5f}, 1, 2.0f, {1, 1, -1, -1}},
      {{0.5f, -0.5f}, 0, 2.0f, {1, 1, -1, -1}},
      {{1, 2, 3, 4, 5}, 2, 1.0f, {1, 2, 3, 4}},
      {{0, 1, 2, 3, 4, 5, 6}, 3, 1.0f, {0, 1, 3, 4}},
      {{}, 2, 1.0f, {}},
  };
  std::vector<float> out{42.0f};
  for (const Case& c : cases) {
    to_stereo(c.samples, c.channels, c.gain, out);
    EXPECT_EQ(out, c.expected);
  }
}

}  // namespace
