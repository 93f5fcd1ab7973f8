/*
 * Turns the sinks' pulls into ring writes. A "both" track's samples pass through unchanged and are
 * gathered until a frame is whole, then copied to its ring. The rack-routed tracks are read
 * together, gathered in one block per track and written at a shared position. That position moves
 * by the frames pulled, not by what the decoders deliver, so the tracks stay in step. A block
 * reaches the rings when it is full or when the source is destroyed.
 */
#include "player/rack_source.hpp"

#include <algorithm>
#include <limits>

namespace moravel {

namespace {

// A decoded sample as the rings carry it, before the gain.
inline float ring_sample(std::int16_t s) { return static_cast<float>(s) / 32767.0f; }

// The level at which a track is written: its gain while it is routed to the rack, else 0.
inline float feed_level(const RackTrackFeed& feed) {
  // A track taken off the rack is written as zeros instead of being skipped, so its ring keeps
  // advancing with the others; the tap source writes nothing in that case.
  return feed.enabled.load(std::memory_order_relaxed) ? feed.gain.load(std::memory_order_relaxed) : 0.0f;
}

}  // namespace

// ---- TrackRackTapSource -------------------------------------------------------------------

TrackRackTapSource::TrackRackTapSource(audio::AudioSource inner_source, std::shared_ptr<RackTrackFeed> track_feed)
    : inner(std::move(inner_source)),
      feed(std::move(track_feed)),
      rate(std::max(inner.sample_rate(), 1u)),
      channel_count(std::max<std::uint16_t>(inner.channels(), 1)) {
  frame.reserve(channel_count);
  stereo_pair.reserve(2);
}

void TrackRackTapSource::collect(std::int16_t s) {
  if (!feed->enabled.load(std::memory_order_relaxed)) return;
  frame.push_back(ring_sample(s));
  if (++frame_samples < channel_count) return;
  // The gain is read once, when the last channel's sample has arrived, so the whole frame is
  // converted with one value.
  to_stereo(frame, channel_count, feed->gain.load(std::memory_order_relaxed), stereo_pair);
  if (stereo_pair.size() >= 2 && stereo_pair.size() % 2 == 0) feed->ring.write(stereo_pair);
  frame.clear();
  frame_samples = 0;
}

std::optional<std::int16_t> TrackRackTapSource::next() {
  auto s = inner.next();
  if (s) collect(*s);
  return s;
}

std::size_t TrackRackTapSource::read(std::span<std::int16_t> out) {
  const std::size_t got = inner.read(out);
  for (std::size_t i = 0; i < got; ++i) collect(out[i]);
  return got;
}

// ---- RackMultiTrackSource -----------------------------------------------------------------

RackSourceTrack::RackSourceTrack(audio::AudioSource stereo_source, std::shared_ptr<RackTrackFeed> track_feed)
    : pending(kBlockFrames * 2, 0.0f), source(std::move(stereo_source)), feed(std::move(track_feed)) {}

RackMultiTrackSource::RackMultiTrackSource(std::vector<RackSourceTrack> rack_tracks, std::uint32_t output_rate)
    : tracks(std::move(rack_tracks)), rate(std::max(output_rate, 1u)) {}

// A moved-from source keeps its pending_frames count, but its tracks vector is empty, so
// destroying it writes nothing.
RackMultiTrackSource::~RackMultiTrackSource() { flush(); }

void RackMultiTrackSource::flush() {
  if (pending_frames == 0) return;
  for (RackSourceTrack& t : tracks) {
    t.feed->ring.write_at(block_start, std::span<const float>(t.pending.data(), pending_frames * 2), false);
  }
  // advance has already moved frame_position past the pending frames, so it is where the next
  // block starts: 256 after frames 0 to 255.
  block_start = frame_position;
  pending_frames = 0;
}

// Needs pending_frames + frames to be at most 256, because scratch_ and each pending buffer hold
// just one block.
void RackMultiTrackSource::advance(std::size_t frames) {
  const std::size_t samples = frames * 2;
  for (RackSourceTrack& t : tracks) {
    // An empty or ended source gives fewer samples than asked; the rest is zeroed, so a finished
    // track goes on as silence.
    const std::size_t got = t.source ? t.source.read(std::span(scratch_.data(), samples)) : 0;
    std::fill(scratch_.begin() + static_cast<std::ptrdiff_t>(got), scratch_.begin() + static_cast<std::ptrdiff_t>(samples),
              std::int16_t{0});
    float* dst = t.pending.data() + pending_frames * 2;
    const RackTrackFeed& feed = *t.feed;
    for (std::size_t f = 0; f < frames; ++f) {
      const float g = feed_level(feed);  // read once per frame: a change applies from the next frame
      dst[f * 2] = ring_sample(scratch_[f * 2]) * g;
      dst[f * 2 + 1] = ring_sample(scratch_[f * 2 + 1]) * g;
    }
  }
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  frame_position = frame_position > kMax - frames ? kMax : frame_position + frames;
  pending_frames += frames;
  if (pending_frames >= kBlockFrames) flush();
}

std::optional<std::int16_t> RackMultiTrackSource::next() {
  if (channel_index == 0) advance(1);
  channel_index = static_cast<std::uint16_t>(1 - channel_index);
  return std::int16_t{0};
}

std::size_t RackMultiTrackSource::read(std::span<std::int16_t> out) {
  std::fill(out.begin(), out.end(), std::int16_t{0});
  std::size_t remaining = out.size();
  if (remaining == 0) return 0;
  if (channel_index == 1) {  // the second sample of a frame begun by the previous call
    channel_index = 0;
    --remaining;
  }
  // Rounded up, because an odd count ends inside a frame. Five samples from a frame boundary begin
  // 3 frames and leave channel_index at 1; a next call for three samples uses one to end that
  // frame and begins 1 more.
  std::size_t frames = (remaining + 1) / 2;  // frames that begin in this call
  if (remaining % 2 == 1) channel_index = 1;
  while (frames > 0) {
    // Splits at the block's end: with 200 frames pending and 100 to go, 56 fill and flush the
    // block and 44 start the next.
    const std::size_t n = std::min<std::size_t>(frames, kBlockFrames - pending_frames);
    advance(n);
    frames -= n;
  }
  return out.size();
}

}  // namespace moravel
