// The format adaptor: exact channel mapping without a rate change, and resampling that keeps
// length, pitch and level, including the tail that the resampler holds back.
#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>

#include "platform/audio/adaptor.hpp"
#include "support.hpp"

using namespace moravel;
using namespace moravel::audio;

namespace {

AudioSource vector_source(std::vector<std::int16_t> samples, std::uint16_t channels, std::uint32_t rate) {
  return make_source(test::VectorSource{std::move(samples), channels, rate});
}

TEST(FormatAdaptor, ChannelMappingWithoutRateChangeIsExact) {
  struct Case {
    std::uint16_t in_ch, out_ch;
    std::vector<std::int16_t> in, out;
  };
  const Case cases[] = {
      {1, 2, {1, -2, 32767}, {1, 1, -2, -2, 32767, 32767}},                       // mono duplicated
      {6, 2, {1, 2, 3, 4, 5, 6, -1, -2, -3, -4, -5, -6}, {1, 2, -1, -2}},         // first two kept
      {2, 1, {100, 300, -32768, -32768, 32767, -32768}, {200, -32768, 0}},        // averaged
      {2, 6, {7, 8}, {7, 8, 0, 0, 0, 0}},                                          // others silent
      {1, 6, {9}, {9, 9, 0, 0, 0, 0}},
      {2, 2, {5, 6, 7}, {5, 6, 7}},                                                // unchanged source
      {3, 2, {1, 2, 3, 4, 5}, {1, 2}},                                             // partial frame dropped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} -> {} channels", c.in_ch, c.out_ch));
    auto adapted = adapt_format(vector_source(c.in, c.in_ch, 48000), c.out_ch, 48000);
    ASSERT_TRUE(adapted);
    EXPECT_EQ(adapted->channels(), c.out_ch);
    EXPECT_EQ(test::drain(*adapted), c.out);
  }
}

TEST(FormatAdaptor, ResamplingKeepsLengthPitchAndLevelToTheLastFrame) {
  struct Case {
    std::uint32_t from, to;
    std::uint16_t in_ch;
  };
  for (const Case& c : {Case{44100, 48000, 2}, Case{48000, 44100, 1}, Case{22050, 48000, 6}, Case{96000, 48000, 2}}) {
    SCOPED_TRACE(fmt::format("{} -> {} Hz, {} ch", c.from, c.to, c.in_ch));
    constexpr double kFreq = 1000.0;
    const std::size_t in_frames = c.from / 2;  // half a second
    std::vector<std::int16_t> in(in_frames * c.in_ch);
    for (std::size_t f = 0; f < in_frames; ++f)
      for (std::uint16_t ch = 0; ch < c.in_ch; ++ch)
        in[f * c.in_ch + ch] = static_cast<std::int16_t>(std::lround(16000 * std::sin(2 * M_PI * kFreq * f / c.from)));
    auto adapted = adapt_format(vector_source(in, c.in_ch, c.from), 2, c.to);
    ASSERT_TRUE(adapted);
    EXPECT_EQ(adapted->sample_rate(), c.to);
    auto out = test::drain(*adapted);
    ASSERT_EQ(out.size() % 2, 0u);
    std::size_t out_frames = out.size() / 2;
    // Flushed at the end: every input frame has its output (without the flush about 11 ms of it
    // would stay inside the resampler).
    EXPECT_NEAR(static_cast<double>(out_frames), static_cast<double>(in_frames) * c.to / c.from, 2.0);
    // No delay at the start: the tone (0 at frame 0, rising) is under way within a few frames.
    std::size_t onset = 0;
    while (onset < out.size() / 2 && std::abs(out[onset * 2]) < 3000) ++onset;
    EXPECT_LE(onset, 3u + c.to / 1000 / 4);
    // The last 5 ms still carry the tone at full level.
    std::vector<float> tail;
    for (std::size_t f = out_frames - c.to / 200; f < out_frames; ++f) tail.push_back(out[f * 2] / 32768.0f);
    float peak = 0;
    for (float v : tail) peak = std::max(peak, std::abs(v));
    EXPECT_NEAR(peak, 16000 / 32768.0, 0.02);
    // Pitch: 1 kHz dominates over the whole output, on both channels alike.
    std::vector<float> left(out_frames), right(out_frames);
    for (std::size_t f = 0; f < out_frames; ++f) {
      left[f] = out[f * 2] / 32768.0f;
      right[f] = out[f * 2 + 1] / 32768.0f;
    }
    double at = test::goertzel(left.data(), out_frames, 1, c.to, kFreq);
    double off = test::goertzel(left.data(), out_frames, 1, c.to, kFreq * 1.1);
    EXPECT_GT(at, 1000 * off);
    EXPECT_EQ(left, right);
  }
}

}  // namespace
