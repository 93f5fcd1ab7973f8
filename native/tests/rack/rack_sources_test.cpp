// The two rack sources pulled directly, as a sink's render thread pulls them, writing into real
// shared rings: block positions, the destroy-time flush, scaling and gain, stereo conversion.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "../player/player_support.hpp"
#include "player/rack_source.hpp"

using namespace moravel;

namespace {

// Samples from memory: the smallest source there is.
struct MemorySource {
  std::vector<std::int16_t> samples;
  std::uint16_t channel_count = 2;
  std::size_t position = 0;

  std::optional<std::int16_t> next() {
    if (position >= samples.size()) return std::nullopt;
    return samples[position++];
  }
  std::uint16_t channels() const { return channel_count; }
  std::uint32_t sample_rate() const { return 48000; }
  std::optional<audio::Duration> total_duration() const { return std::nullopt; }
};

std::shared_ptr<RackTrackFeed> feed_for(RingKind kind, float gain, bool enabled = true) {
  auto ring = AudioRing::create(kind, 9600);
  if (!ring) throw std::runtime_error(ring.error());
  auto feed = std::make_shared<RackTrackFeed>(std::move(*ring));
  feed->gain = gain;
  feed->enabled = enabled;
  return feed;
}

// Frame `position` of a ring as stored in its slot.
std::pair<float, float> frame_at(const AudioRing& ring, std::uint64_t position) {
  const std::byte* slot = ring.mapping().bytes() + ring_header_size + (position % ring.capacity()) * ring_frame_size;
  float lr[2];
  std::memcpy(lr, slot, sizeof lr);
  return {lr[0], lr[1]};
}

// Frame f of a test stem: left and right differ, each sample tells its frame apart.
std::int16_t stem_sample(int track, std::size_t f, int channel) {
  return static_cast<std::int16_t>((f * 37 + track * 1000 + channel * 500) % 30000 - 15000);
}
std::vector<std::int16_t> stem(int track, std::size_t frames) {
  std::vector<std::int16_t> s(frames * 2);
  for (std::size_t f = 0; f < frames; ++f) {
    for (int c = 0; c < 2; ++c) s[f * 2 + c] = stem_sample(track, f, c);
  }
  return s;
}

class RackSources : public ::testing::Test {
 protected:
  test::PlayerEnv env;  // mapping names of this test
};

TEST_F(RackSources, MultiTrackSourceWritesEveryTrackAtSharedBlockPositionsAndFlushesWhenDropped) {
  auto accompaniment = feed_for(RingKind::accompaniment, 1.0f);
  auto vocal = feed_for(RingKind::vocal, 0.5f);
  auto original = feed_for(RingKind::original, 1.0f, /*enabled=*/false);
  std::vector<std::int16_t> loud = stem(0, 1000);
  loud[0] = -32768;  // no clamping: about -1.0000305
  std::vector<RackSourceTrack> tracks;
  tracks.emplace_back(audio::make_source(MemorySource{loud}), accompaniment);
  tracks.emplace_back(audio::make_source(MemorySource{stem(1, 300)}), vocal);  // ends early: zeros follow
  tracks.emplace_back(audio::make_source(MemorySource{stem(2, 1000)}), original);
  auto source = audio::make_source(RackMultiTrackSource(std::move(tracks), 44100));
  auto* multi = source.get<RackMultiTrackSource>();
  EXPECT_EQ(source.channels(), 2);
  EXPECT_EQ(source.sample_rate(), 44100u);
  EXPECT_FALSE(source.total_duration());
  EXPECT_EQ(source.seek(audio::Duration(0)).error(), audio::seek_unsupported("RackMultiTrackSource"));

  // Pulled in pieces of every size and one sample at a time: the output is silence, and a frame
  // split between two pulls is still one frame. Frame 255 (the 256th) completes block 0.
  std::size_t pulled = 0;
  for (std::size_t piece : {3u, 101u, 1u, 0u, 150u}) {
    std::vector<std::int16_t> out(piece, 1);
    EXPECT_EQ(source.read(out), piece);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), static_cast<long>(piece));
    pulled += piece;
  }
  for (; pulled < 510; ++pulled) EXPECT_EQ(source.next(), std::int16_t{0});
  for (auto* feed : {accompaniment.get(), vocal.get(), original.get()}) EXPECT_EQ(feed->ring.write_cursor(), 0u);
  EXPECT_EQ(source.next(), std::int16_t{0});  // frame 255 begins
  for (auto* feed : {accompaniment.get(), vocal.get(), original.get()}) EXPECT_EQ(feed->ring.write_cursor(), 256u);
  EXPECT_EQ(multi->block_start, 256u);
  EXPECT_EQ(source.next(), std::int16_t{0});

  // A gain change applies from the next frame on.
  for (int i = 0; i < 2 * 10; ++i) source.next();  // frames 256..265 at 0.5
  vocal->gain = 0.25f;
  std::vector<std::int16_t> rest(2 * (1000 - 266));
  source.read(rest);  // frames 266..999
  for (auto* feed : {accompaniment.get(), vocal.get(), original.get()}) EXPECT_EQ(feed->ring.write_cursor(), 768u);
  source = audio::AudioSource{};  // dropped: frames 768..999 are flushed
  for (auto* feed : {accompaniment.get(), vocal.get(), original.get()}) EXPECT_EQ(feed->ring.write_cursor(), 1000u);

  for (std::size_t f = 0; f < 1000; ++f) {
    const float vocal_gain = f < 266 ? 0.5f : 0.25f;
    auto [al, ar] = frame_at(accompaniment->ring, f);
    ASSERT_EQ(al, loud[f * 2] / 32767.0f) << f;
    ASSERT_EQ(ar, loud[f * 2 + 1] / 32767.0f) << f;
    auto [vl, vr] = frame_at(vocal->ring, f);
    ASSERT_EQ(vl, f < 300 ? stem_sample(1, f, 0) / 32767.0f * vocal_gain : 0.0f) << f;
    ASSERT_EQ(vr, f < 300 ? stem_sample(1, f, 1) / 32767.0f * vocal_gain : 0.0f) << f;
    ASSERT_EQ(frame_at(original->ring, f), std::make_pair(0.0f, 0.0f)) << f;  // disabled: zeros, still written
  }
  EXPECT_NEAR(frame_at(accompaniment->ring, 0).first, -1.0000305f, 1e-7f);
}

TEST_F(RackSources, TapSourcePassesSamplesOnAndCopiesEachWholeFrameAsStereo) {
  struct Case {
    std::uint16_t channels;
    std::vector<std::int16_t> samples;
    bool enabled;
    std::vector<std::pair<float, float>> ring;  // frames the ring receives, before the gain of 0.5
  };
  const float s = 1.0f / 32767.0f;
  const Case cases[] = {
      // mono: every sample is a frame, on both sides
      {1, {100, -200, 300}, true, {{100 * s, 100 * s}, {-200 * s, -200 * s}, {300 * s, 300 * s}}},
      // six channels: the first two of each frame; a partial last frame never reaches the ring
      {6, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, true, {{1 * s, 2 * s}, {7 * s, 8 * s}}},
      // a disabled feed: the device plays as usual, the ring stays untouched
      {2, {5, 6, 7, 8}, false, {}},
  };
  for (const Case& c : cases) {
    auto feed = feed_for(RingKind::vocal, 0.5f, c.enabled);
    feed->ring.clear();
    auto tap = audio::make_source(TrackRackTapSource(audio::make_source(MemorySource{c.samples, c.channels}), feed));
    EXPECT_EQ(tap.channels(), c.channels);
    EXPECT_EQ(tap.sample_rate(), 48000u);
    EXPECT_EQ(tap.seek(audio::Duration(0)).error(), audio::seek_unsupported("TrackRackTapSource"));
    std::vector<std::int16_t> heard(c.samples.size());
    ASSERT_EQ(tap.next(), c.samples[0]);
    heard[0] = c.samples[0];
    EXPECT_EQ(tap.read(std::span(heard).subspan(1)), c.samples.size() - 1);
    EXPECT_EQ(heard, c.samples) << c.channels;
    EXPECT_FALSE(tap.next());

    ASSERT_EQ(feed->ring.write_cursor(), c.ring.size()) << c.channels;
    for (std::size_t f = 0; f < c.ring.size(); ++f) {
      EXPECT_EQ(frame_at(feed->ring, f), std::make_pair(c.ring[f].first * 0.5f, c.ring[f].second * 0.5f));
    }
  }
}

}  // namespace
