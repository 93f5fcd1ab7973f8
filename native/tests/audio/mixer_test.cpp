// Sinks on real streams, checked on the monitor of a spare sink of the test server. Each test
// plays on a spare sink of its own (cases run in parallel).
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "platform/audio/host.hpp"
#include "support.hpp"

using namespace moravel;
using namespace moravel::audio;
using namespace std::chrono_literals;

namespace {

// Index of the first sample whose magnitude exceeds `threshold`, or npos.
std::size_t first_above(const std::vector<float>& v, float threshold, std::size_t from = 0) {
  for (std::size_t i = from; i < v.size(); ++i)
    if (std::abs(v[i]) > threshold) return i;
  return std::string::npos;
}

// The sink's volume rule, bit for bit on the device: trunc(clamp(s × v)) / 32768.
TEST(Mixer, VolumeRuleIsBitExactOnTheDevice) {
  std::vector<std::int16_t> pattern;
  pattern.push_back(32767);  // marks the start
  pattern.push_back(32767);
  for (int s : {-32768, -32767, 32767, 1, -1, 2, -2, 3, 12345, -12345, 30000, -30000, 100, -100}) pattern.push_back(static_cast<std::int16_t>(s));
  std::uint32_t noise = 99;
  while (pattern.size() < 4800) {
    noise = noise * 1664525u + 1013904223u;
    pattern.push_back(static_cast<std::int16_t>(noise >> 16));
  }
  auto stream = open_output_device("moravel_a");
  ASSERT_TRUE(stream) << stream.error();
  for (float volume : {1.0f, 0.5f, 0.3f, 0.72f, 1.7f}) {
    SCOPED_TRACE(fmt::format("volume {}", volume));
    auto got = test::record_clean(*stream, "moravel_a", 48000, [&] {
      auto sink = create_sink(*stream);
      ASSERT_TRUE(sink);
      sink->set_volume(volume);
      ASSERT_TRUE(sink->append(make_source(test::VectorSource{pattern, 2, 48000})));
      std::this_thread::sleep_for(350ms);
    });
    std::size_t start = first_above(got, 0.0f);
    ASSERT_NE(start, std::string::npos) << "nothing reached the device";
    ASSERT_GE(got.size() - start, pattern.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      float x = std::clamp(static_cast<float>(pattern[i]) * volume, -32768.0f, 32767.0f);
      float want = static_cast<float>(static_cast<std::int16_t>(x)) / 32768.0f;
      ASSERT_EQ(got[start + i], want) << "sample " << i << " of " << pattern[i];
    }
    // Nothing follows the source: the sink is silent once its queue is empty.
    EXPECT_EQ(first_above(got, 0.0f, start + pattern.size()), std::string::npos);
  }
}

// A paused sink yields silence and does not pull; play resumes where it stopped.
TEST(Mixer, PausedSinkIsSilentAndNotPulled) {
  auto stream = open_output_device("moravel_b");
  ASSERT_TRUE(stream) << stream.error();
  auto sink = create_sink(*stream);
  ASSERT_TRUE(sink);
  test::VectorSource src{std::vector<std::int16_t>(48000 * 2 * 2, 8192), 2, 48000};
  auto pulls = src.pulls;
  sink->pause();
  ASSERT_TRUE(sink->append(make_source(std::move(src))));
  {
    // 300 ms of the device's time and twenty render passes go by while paused.
    test::MonitorRecorder rec("moravel_b", 48000);
    ASSERT_TRUE(rec.wait_for([](const std::vector<float>& s) { return s.size() >= 48000u * 2 * 3 / 10; }));
    ASSERT_TRUE(test::wait_render_passes(*stream, 20));
    auto got = rec.stop();
    EXPECT_GT(got.size(), 48000u / 10);
    EXPECT_EQ(first_above(got, 0.0f), std::string::npos);
    EXPECT_EQ(pulls->load(), 0u);
  }
  sink->play();
  test::MonitorRecorder rec("moravel_b", 48000);
  // Plays until more than 100 ms were pulled and the tone is heard on the device.
  ASSERT_TRUE(test::eventually([&] { return pulls->load() > 48000u / 5; }));
  ASSERT_TRUE(rec.wait_for([](const std::vector<float>& s) { return first_above(s, 0.2f) != std::string::npos; }));
  sink->pause();
  // A pass that began before the pause may still pull; the count holds from the next one on.
  ASSERT_TRUE(test::wait_render_passes(*stream, 1));
  auto pulled = pulls->load();
  ASSERT_TRUE(test::wait_render_passes(*stream, 10));
  auto got = rec.stop();
  EXPECT_GT(pulled, 48000u / 5);
  EXPECT_EQ(pulls->load(), pulled) << "pulled while paused";
  EXPECT_NE(first_above(got, 0.2f), std::string::npos);
  EXPECT_EQ(sink->queued(), 1u);
}

// Sinks of one stream add up, queued sources follow each other without a gap, and a mono source
// plays on both channels.
TEST(Mixer, SinksAddUpAndQueuedSourcesFollowWithoutAGap) {
  auto stream = open_output_device("moravel_c");
  ASSERT_TRUE(stream) << stream.error();
  std::size_t left_a = 1, left_b = 1;
  auto got = test::record_clean(*stream, "moravel_c", 48000, [&] {
    auto a = create_sink(*stream);
    auto b = create_sink(*stream);
    ASSERT_TRUE(a && b);
    a->pause();
    b->pause();
    ASSERT_TRUE(a->append(make_source(test::VectorSource{std::vector<std::int16_t>(4800 * 2, 1000), 2, 48000})));
    ASSERT_TRUE(a->append(make_source(test::VectorSource{std::vector<std::int16_t>(4800 * 2, 3000), 2, 48000})));
    ASSERT_TRUE(b->append(make_source(test::VectorSource{std::vector<std::int16_t>(14400, 500), 1, 48000})));
    std::this_thread::sleep_for(50ms);
    a->play();
    b->play();
    std::this_thread::sleep_for(700ms);
    left_a = a->queued();
    left_b = b->queued();
  });
  std::size_t start = first_above(got, 0.0f);
  ASSERT_NE(start, std::string::npos);
  ASSERT_GE(got.size(), start + 2 * 14400 + 2 * 4800);
  for (std::size_t f = 0; f < 14400 + 4800; ++f) {
    int want = f < 4800 ? 1500 : f < 9600 ? 3500 : f < 14400 ? 500 : 0;
    ASSERT_EQ(got[start + 2 * f], want / 32768.0f) << "frame " << f;
    ASSERT_EQ(got[start + 2 * f + 1], want / 32768.0f) << "frame " << f;
  }
  EXPECT_EQ(left_a, 0u);
  EXPECT_EQ(left_b, 0u);
}

// Dropping a stream returns after its render thread stopped: nothing is pulled afterwards, and
// the sink that outlives it stays usable.
TEST(Mixer, ClosedStreamPullsNoMore) {
  std::optional<Sink> sink;
  std::shared_ptr<std::atomic<std::uint64_t>> pulls;
  {
    auto stream = open_output_device("moravel_out");
    ASSERT_TRUE(stream) << stream.error();
    auto s = create_sink(*stream);
    ASSERT_TRUE(s);
    sink.emplace(std::move(*s));
    test::VectorSource src{std::vector<std::int16_t>(48000 * 2 * 5, 1), 2, 48000};
    pulls = src.pulls;
    ASSERT_TRUE(sink->append(make_source(std::move(src))));
    ASSERT_TRUE(test::eventually([&] { return pulls->load() > 0; }));
  }
  auto after_close = pulls->load();
  EXPECT_GT(after_close, 0u);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(pulls->load(), after_close);
  sink->set_volume(0.5f);
  EXPECT_TRUE(sink->append(make_source(test::VectorSource{{1, 2}, 2, 48000})));
}

}  // namespace
