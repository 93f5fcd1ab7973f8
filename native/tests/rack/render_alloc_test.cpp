// Pulling the rack sources never allocates: three rack tracks (read-ahead decoders resampled to
// the rack's rate) and a "both" track's tap, mixed as a render thread mixes them, writing real
// shared rings. Every malloc of this thread is counted.
#include <sndfile.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "../audio/malloc_counter.hpp"
#include "../audio/support.hpp"
#include "../player/player_support.hpp"
#include "platform/audio/adaptor.hpp"
#include "platform/audio/mixer.hpp"
#include "player/devices.hpp"
#include "player/rack_source.hpp"

namespace {

using namespace moravel;

std::shared_ptr<RackTrackFeed> feed_for(RingKind kind) {
  auto ring = AudioRing::create(kind, 9600);
  if (!ring) throw std::runtime_error(ring.error());
  auto feed = std::make_shared<RackTrackFeed>(std::move(*ring));
  feed->enabled = true;
  feed->gain = 0.7f;
  return feed;
}

TEST(RackRenderPath, PullingTheRackSourcesNeverAllocates) {
  test::PlayerEnv env;
  const auto path = env.root() / "stem.wav";
  test::write_audio_file(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, test::test_signal(2, 44100, 44100 * 4));
  auto vocal = feed_for(RingKind::vocal);
  auto accompaniment = feed_for(RingKind::accompaniment);
  auto original = feed_for(RingKind::original);

  std::vector<RackSourceTrack> tracks;
  for (const auto& feed : {accompaniment, vocal, original}) {
    auto decoder = open_track_decoder(path, 0.25, "PlayerPlay");
    ASSERT_TRUE(decoder) << decoder.error();
    auto stereo = audio::adapt_format(std::move(*decoder), 2, 48000);
    ASSERT_TRUE(stereo);
    tracks.emplace_back(std::move(*stereo), feed);
  }
  auto mixer = std::make_shared<audio::MixerState>();
  mixer->format = {2, 48000};
  auto rack_sink = audio::attach_sink(mixer);
  ASSERT_TRUE(rack_sink);
  ASSERT_TRUE(rack_sink->append(audio::make_source(RackMultiTrackSource(std::move(tracks), 48000))));

  // A "both" track: the tap on a decoder, writing the vocal ring as well (it appends at the cursor,
  // so the ring gets ahead of the rack source's block positions).
  auto both_mixer = std::make_shared<audio::MixerState>();
  both_mixer->format = {2, 48000};
  auto both_sink = audio::attach_sink(both_mixer);
  ASSERT_TRUE(both_sink);
  auto decoder = open_track_decoder(path, 0, "PlayerPlay");
  ASSERT_TRUE(decoder);
  ASSERT_TRUE(both_sink->append(audio::make_source(TrackRackTapSource(std::move(*decoder), vocal))));

  std::vector<float> block(256 * 2);
  for (int pass = 0; pass < 400; ++pass) {  // 2.1 s of blocks
    test::counting_mallocs = true;
    audio::render_mix(*mixer, block.data(), 256);
    audio::render_mix(*both_mixer, block.data(), 256);
    test::counting_mallocs = false;
    std::this_thread::sleep_for(std::chrono::microseconds(500));  // let the read-ahead keep up
  }
  EXPECT_EQ(test::mallocs, 0u);
  EXPECT_EQ(accompaniment->ring.write_cursor(), 400u * 256);
  EXPECT_EQ(original->ring.write_cursor(), 400u * 256);
  EXPECT_GT(vocal->ring.write_cursor(), 400u * 256);
}

}  // namespace
