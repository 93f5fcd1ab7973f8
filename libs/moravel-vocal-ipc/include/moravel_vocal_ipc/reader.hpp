// The plug-in's side of the shared mappings: a consumer view of a ring, a view of the rack
// timeline, and the drift-corrected stream reader that turns ring frames into host blocks.
//
// Everything here except open and close runs on the host's audio thread: no allocation, no lock,
// no system call. Readers are used by one thread at a time (the plug-in's process mutex).
#pragma once

#include "moravel_vocal_ipc/shared_memory.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace moravel {

// What one ring read did.
struct ReadResult {
  std::uint64_t frames_read = 0;
  std::uint64_t frames_short = 0;    // asked for and not delivered
  std::uint64_t frames_skipped = 0;  // jumped over by the overrun rule
  bool overrun = false;
};

// Frames a reader keeps clear of the slots that the writer's block in flight may be storing:
// one ring write of the player is 256 frames. Rings of up to two such blocks keep no margin.
inline constexpr std::uint64_t overrun_margin_frames = 256;

// The overrun rule on read position r, with capacity c (at least 1) and write cursor w. With the
// margin M (see above): a reader more than c - M frames behind the cursor moves to
// w - (c - 1 - M), or w - 1 when that is less than 1. Returns the new position (r when nothing
// moves). With c = 9600 the newest 9343 frames stay readable.
std::uint64_t overrun_position(std::uint64_t r, std::uint64_t w, std::uint64_t c);

// A closed reader reads nothing (every frame asked for is short), is not live and has rate 0.
class RingReader {
 public:
  // A closed reader slot (kind() == ring_kind_closed).
  RingReader() = default;
  // Opens (never creates) the ring; accepts the ring magic or 0 (created, not yet initialised).
  static std::expected<RingReader, std::string> open(RingKind kind);

  RingReader(RingReader&& other) noexcept;
  RingReader& operator=(RingReader&& other) noexcept;
  ~RingReader();

  bool is_open() const { return kind_ != ring_kind_closed; }
  std::uint8_t kind() const { return kind_; }
  std::uint64_t read_position() const { return read_position_; }
  std::uint64_t underrun_total() const { return underrun_total_; }
  std::uint32_t consumer_token() const { return consumer_token_; }
  std::uint8_t last_generation() const { return last_generation_; }
  const SharedMapping& mapping() const { return mapping_; }

  std::uint32_t sample_rate() const;  // as stored, 0 while unset
  std::uint64_t available() const;
  // Reads destination.size() / 2 frames (as many as there are) into destination.
  ReadResult read(std::span<float> destination);
  // Asks for the cache lines of the frames written and not yet read (the first 2048 of them), so
  // that a read a little later finds them in this core's cache. Changes nothing that is read.
  void prefetch() const;
  bool is_live() const;  // active and host_alive

  std::expected<void, std::string> set_consumer_token(std::uint32_t token);
  void release_consumer_token();
  void close();

 private:
  RingHeader& header() const { return *static_cast<RingHeader*>(mapping_.view); }
  std::uint32_t capacity_now() const;  // header capacity, at least 1, at most the mapped slots

  SharedMapping mapping_;
  std::uint64_t read_position_ = 0;
  std::uint64_t underrun_total_ = 0;
  std::uint32_t consumer_token_ = 0;
  std::uint8_t last_generation_ = 0;
  std::uint8_t kind_ = ring_kind_closed;
  std::uint32_t slots_ = 0;  // frame slots the mapping holds
};

struct TimelineSnapshot {
  std::uint32_t version = 0;
  std::uint32_t generation = 0;
  std::uint32_t required_tracks = 0;
  std::uint32_t ready_plugins = 0;
  float shared_rate_correction = 1.0f;  // normalised
  bool playing = false;
  bool host_alive = false;
};

// A closed timeline reader reads an empty snapshot (version 0) and writes nothing.
class TimelineReader {
 public:
  TimelineReader() = default;
  // Opens (never creates) the timeline; its magic must be the timeline magic.
  static std::expected<TimelineReader, std::string> open();

  TimelineReader(TimelineReader&&) noexcept = default;
  TimelineReader& operator=(TimelineReader&&) noexcept = default;

  bool is_open() const { return static_cast<bool>(mapping_); }
  const SharedMapping& mapping() const { return mapping_; }

  TimelineSnapshot read() const;
  // Version 2 or later: ORs the build's bit (accompaniment 2, vocal 1) into ready_plugins.
  void acknowledge(bool accompaniment);
  // Version 2 or later: stores the normalised rate (accompaniment build only).
  void publish_shared_rate(float rate);
  void close();

 private:
  TimelineHeader& header() const { return *static_cast<TimelineHeader*>(mapping_.view); }
  SharedMapping mapping_;
};

// Counters kept once per process (per plug-in build), printed in the heartbeat line.
struct StreamCounters {
  std::atomic<std::uint64_t> rate_saturated{0};
  std::atomic<std::uint64_t> underrun_host_frames{0};
  std::atomic<std::uint64_t> midstream_reprime{0};
};
StreamCounters& stream_counters();

// Drift-corrected reader: keeps about 60 ms of ring frames queued, resamples by linear
// interpolation at a rate factor within [0.995, 1.005], holds and fades over gaps, and primes
// again after 8 starved blocks. Its buffers are reserved at construction; pull never allocates.
//
// The queued frames are a window [pending_head, pending_tail) of fixed storage: ring reads land
// at its tail, and dropping played frames moves its head, so nothing is moved per block (the
// window goes back to the front of the storage only when its tail reaches the end).
struct RingStreamReader {
  // Frames pending can hold: room for 60 ms at 192 kHz, a host block of 8192 frames read from a
  // ring at 4.35 times the host rate, and one refill. A read never grows it past this.
  static constexpr std::size_t pending_capacity_frames = 65536;
  // The most frames one ring read asks for.
  static constexpr std::size_t scratch_frames = 8192;

  std::vector<float> pending;  // storage of pending_capacity_frames interleaved stereo frames
  std::size_t pending_head = 0;
  std::size_t pending_tail = 0;
  double position = 0.0;  // fractional read position in frames, counted from pending_head
  std::uint64_t hold_counter = 0;
  std::uint64_t fade_counter = 0;
  std::uint64_t skipped_old = 0;
  std::uint64_t skipped_frames = 0;
  double rate = 1.0;
  float last_frame[2] = {0.0f, 0.0f};
  float fade_from[2] = {0.0f, 0.0f};
  float last_output[2] = {0.0f, 0.0f};
  std::uint32_t heavy_underrun_streak = 0;
  // Ring frames of song time that went by while the stream, after playing, had nothing to play
  // (held, silent, priming again): when the writer catches up after a stall of its own, the
  // frames queued beyond the target are skipped, up to this many, so that the stream is back at
  // its latency at once instead of draining the surplus at the loop's 0.5 %. Forgotten after
  // resync_blocks blocks that carried audio (a writer that did not catch up).
  double missed = 0.0;
  std::uint32_t resync_blocks_left = 0;
  bool has_last_frame = false;
  bool hold_done = false;
  bool fade_pending = false;
  bool priming = true;
  // Samples of a steady run (no fade, frames queued on both sides) worked out side by side: 8
  // where the processor has AVX2 (else 4), 4, or 1: every sample the general per-sample way, the
  // reference that the tests hold the others to.
  std::uint8_t run_width = 8;

  RingStreamReader();
  // A copy would not keep the reserved storage; move it instead.
  RingStreamReader(const RingStreamReader&) = delete;
  RingStreamReader& operator=(const RingStreamReader&) = delete;
  RingStreamReader(RingStreamReader&&) noexcept = default;
  RingStreamReader& operator=(RingStreamReader&&) noexcept = default;

  // Back to priming with a 96-sample fade-in from silence; skipped counters stay.
  void soft_reset();

  // Frames queued (read from the ring and not yet dropped).
  std::uint64_t pending_frames() const { return pending_tail - pending_head; }
  // Queued frame k (from the head): left and right.
  const float* pending_frame(std::uint64_t k) const { return pending.data() + 2 * (pending_head + k); }

  // Fills the first min(left, right) samples from the ring at the host rate. With follow the
  // shared rate is used as it is (clamped), else the reader's own control loop sets the rate.
  // Returns the output samples that carried ring audio.
  std::uint64_t pull(RingReader& ring, std::uint32_t host_rate, std::span<float> left,
                     std::span<float> right, bool follow, double shared_rate);

 private:
  std::uint64_t backlog() const;
  // Skips the frames queued beyond the target after a gap, up to missed (see there).
  void resync(RingReader& ring, std::uint64_t target);
  // A host sample (or a block of them) that carried no ring audio after the stream had played.
  void miss(double frames);
  // One ring read of up to frames frames appended to pending; returns the frames read.
  std::uint64_t read_into_pending(RingReader& ring, std::uint64_t frames);
  void compact();
  // One output sample the general way: refill, interpolation with fade, or the underrun hold.
  // Returns whether it carried ring audio.
  bool pull_sample(RingReader& ring, double advance, std::size_t i, float& left, float& right);
};

}  // namespace moravel
