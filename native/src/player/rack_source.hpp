// The two audio sources that write the player's rack tracks into their shared rings.
//
// Both are pulled by a playback sink on the render thread of an output stream and write their
// ring as a side effect of being pulled, so the device's clock paces the writes:
//   - TrackRackTapSource wraps the decoder of a track routed to "both": it hands the samples on
//     unchanged (they play on the track's device) and copies every frame, scaled by the feed's
//     gain and made stereo, into the track's ring at the decoded file's rate;
//   - RackMultiTrackSource drives every track routed to "rack": it yields silence on the rack's
//     shared output and, for each output frame, advances all rack tracks by one frame in step,
//     writing each track into its own ring at one shared frame position in blocks of 256 frames.
//
// A decoded sample s is written as s / 32767 times the gain, without clamping (-32768 gives
// about -1.0000305). Neither source can seek: the engine rebuilds the outputs at a new start.
//
// Render-thread rules: pulling never locks, allocates or calls the system. Every buffer is made
// at construction with the room it will ever need; the feed's gain and enabled flag are read as
// single atomics, the rings are written through their lock-free producer operations.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/audio/source.hpp"
#include "player/engine.hpp"

namespace moravel {

struct TrackRackTapSource {
  static constexpr std::string_view kSourceName = "TrackRackTapSource";

  // The decoder's rate and channel count are taken now, each at least 1.
  TrackRackTapSource(audio::AudioSource inner, std::shared_ptr<RackTrackFeed> feed);

  audio::AudioSource inner;
  std::vector<float> frame;        // scaled samples of the frame being collected (room: channels)
  std::vector<float> stereo_pair;  // the frame made stereo (room: 2)
  std::shared_ptr<RackTrackFeed> feed;
  std::size_t frame_samples = 0;
  std::uint32_t rate = 1;
  std::uint16_t channel_count = 1;

  std::optional<std::int16_t> next();
  std::size_t read(std::span<std::int16_t> out);
  audio::SizeHint size_hint() const { return {}; }
  std::optional<std::size_t> current_frame_len() const { return inner.current_frame_len(); }
  std::uint16_t channels() const { return channel_count; }
  std::uint32_t sample_rate() const { return rate; }
  std::optional<audio::Duration> total_duration() const { return inner.total_duration(); }

 private:
  void collect(std::int16_t s);
};

// One rack track inside RackMultiTrackSource.
struct RackSourceTrack {
  static constexpr std::size_t kBlockFrames = 256;

  RackSourceTrack(audio::AudioSource stereo_source, std::shared_ptr<RackTrackFeed> feed);

  std::vector<float> pending;  // interleaved stereo of the current block (room: 256 frames)
  audio::AudioSource source;   // the decoder as 2 channels at the rack's rate
  std::shared_ptr<RackTrackFeed> feed;
};

struct RackMultiTrackSource {
  static constexpr std::string_view kSourceName = "RackMultiTrackSource";
  static constexpr std::size_t kBlockFrames = RackSourceTrack::kBlockFrames;

  // `tracks` in the order accompaniment, vocal, original; `rate` is the rack's output rate.
  RackMultiTrackSource(std::vector<RackSourceTrack> tracks, std::uint32_t rate);
  RackMultiTrackSource(RackMultiTrackSource&&) noexcept = default;
  RackMultiTrackSource& operator=(RackMultiTrackSource&&) = delete;
  RackMultiTrackSource(const RackMultiTrackSource&) = delete;
  // Writes the frames of a partial last block into the rings.
  ~RackMultiTrackSource();

  std::vector<RackSourceTrack> tracks;
  std::uint64_t frame_position = 0;  // output frames produced, saturating
  std::uint64_t block_start = 0;     // ring position of the first pending frame
  std::uint64_t pending_frames = 0;  // 0..255 between calls
  std::uint32_t rate = 1;
  std::uint16_t channel_index = 0;  // which sample of the current output frame comes next

  // Always 0; a new output frame (every second call) advances every track by one frame.
  std::optional<std::int16_t> next();
  // The same for a whole buffer at once: out is filled with zeros.
  std::size_t read(std::span<std::int16_t> out);
  audio::SizeHint size_hint() const { return {}; }
  std::uint16_t channels() const { return 2; }
  std::uint32_t sample_rate() const { return rate; }
  std::optional<audio::Duration> total_duration() const { return std::nullopt; }

 private:
  // Advances every track by `frames` output frames (never past the end of the current block).
  void advance(std::size_t frames);
  void flush();
  std::array<std::int16_t, kBlockFrames * 2> scratch_{};
};

}  // namespace moravel
