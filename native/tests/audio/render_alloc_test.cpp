// The render path never allocates once it runs: a read-ahead decoder, the resampling adaptor and
// the sink's mix, pulled as a render thread pulls them. Every malloc of this thread is counted.
#include <sndfile.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "malloc_counter.hpp"
#include "platform/audio/mixer.hpp"
#include "player/devices.hpp"
#include "support.hpp"

namespace {

using namespace moravel;
using namespace moravel::audio;

TEST(RenderPath, PullingNeverAllocates) {
  auto path = test::temp_root() / "render.ogg";
  test::write_audio_file(path, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 44100, test::test_signal(2, 44100, 44100 * 4));
  auto mixer = std::make_shared<MixerState>();
  mixer->format = {2, 48000};
  auto sink = attach_sink(mixer);
  ASSERT_TRUE(sink);
  auto track = open_track_decoder(path, 0.5, "PlayerPlay");  // read-ahead decoder
  ASSERT_TRUE(track) << track.error();
  ASSERT_TRUE(sink->append(std::move(*track)));  // through the resampler to 48 kHz
  ASSERT_TRUE(sink->append(make_source(sine_wave(440, 48000, 0.2f, std::chrono::seconds(1)))));
  sink->set_volume(0.7f);
  std::vector<float> block(256 * 2);
  float peak = 0;
  for (int pass = 0; pass < 600; ++pass) {  // 3.2 s of blocks
    test::counting_mallocs = true;
    render_mix(*mixer, block.data(), 256);
    test::counting_mallocs = false;
    for (float v : block) peak = std::max(peak, std::abs(v));
    std::this_thread::sleep_for(std::chrono::microseconds(500));  // let the read-ahead keep up
  }
  EXPECT_EQ(test::mallocs, 0u);
  EXPECT_GT(peak, 0.2f);
}

}  // namespace
