// Named shared mappings and the player's handles on the rings and the rack timeline.
//
// A name in the "Local\" namespace, e.g. "Local\MoravelVocalRing", is the POSIX object
// "/moravel-<uid>-MoravelVocalRing" (mode 0600). The environment variable MORAVEL_SHM_PREFIX, when
// set, replaces the "moravel-<uid>-" part, so that tests and test hosts run on names of their own.
//
// Lifetime follows the named-mapping rule "it lives while either side holds it": every holder
// keeps a shared lock on the object (an open-file-description lock, fcntl F_OFD_*). A creator
// that can lock the object exclusively is alone on it and starts it zeroed; an opener treats an
// object nobody holds (left behind by processes that were killed) as absent. Objects are never
// unlinked by the product: the next creator reuses the name.
#pragma once

#include "moravel_vocal_ipc/lib.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace moravel {

// An open mapping: the object's descriptor and the mapped view of all of it.
// A released mapping has a null view and the descriptor -1. Move-only; dropping it closes it.
struct SharedMapping {
  int fd = -1;
  void* view = nullptr;
  std::size_t size = 0;  // bytes mapped (the object's size when it was opened)

  SharedMapping() = default;
  SharedMapping(const SharedMapping&) = delete;
  SharedMapping& operator=(const SharedMapping&) = delete;
  SharedMapping(SharedMapping&& other) noexcept;
  SharedMapping& operator=(SharedMapping&& other) noexcept;
  ~SharedMapping();

  explicit operator bool() const { return view != nullptr; }
  std::byte* bytes() const { return static_cast<std::byte*>(view); }
};

// The POSIX object name for a mapping name ("/moravel-1000-MoravelVocalRing"), or an error for a
// name that is not a plain word in the "Local\" namespace.
std::expected<std::string, std::string> shared_mapping_path(std::string_view name);

// With create: obtains the named mapping, making it with size bytes when nobody holds it (a
// mapping somebody holds is taken as it is, never resized). Without create: opens an existing,
// held mapping (size plays no part). Either way the whole object is mapped read/write.
std::expected<SharedMapping, std::string> open_shared_mapping(std::string_view name, bool create,
                                                              std::uint64_t size);

// Unmaps and closes; failures are ignored and a second call does nothing.
void close_shared_mapping(SharedMapping& mapping);

// The player's handle on one audio ring. Move-only; dropping it releases the owner mark (owner
// handles only) and closes the mapping.
class AudioRing {
 public:
  // Creates or obtains the ring (capacity 0 means 9600), initialises a header that is not a valid
  // ring header, and marks the player alive. owner() is true.
  static std::expected<AudioRing, std::string> create(RingKind kind, std::uint32_t capacity = 0);
  // Opens an existing ring without checking or writing its header. owner() is false.
  static std::expected<AudioRing, std::string> open(RingKind kind);

  AudioRing(AudioRing&&) noexcept = default;
  AudioRing& operator=(AudioRing&& other) noexcept;
  ~AudioRing();

  RingKind kind() const { return kind_; }
  bool owner() const { return owner_; }
  std::uint32_t capacity() const { return capacity_; }
  const SharedMapping& mapping() const { return mapping_; }

  void set_format(std::uint32_t sample_rate);
  std::uint32_t sample_rate() const;  // at least 1
  std::uint64_t write_cursor() const;
  RingStatus status() const;

  // Appends samples.size() / 2 frames at the cursor and raises the cursor.
  void write(std::span<const float> samples);
  // Writes samples.size() / 2 frames from frame position on, replacing or adding to the slots,
  // then raises the cursor to at least position + frames.
  void write_at(std::uint64_t position, std::span<const float> samples, bool mix);
  // Zeroes every slot, sets the cursor to 0 and steps the generation (the underrun bits stay).
  void clear();

  void set_alive(bool alive);
  void set_flags(bool active, bool silenced);
  std::uint32_t generation() const;
  std::uint32_t underrun_frames() const;

  // Owner handles only: host_pid = 0, then active and host_alive cleared.
  void release_owner();

 private:
  AudioRing(SharedMapping mapping, RingKind kind, std::uint32_t capacity, bool owner);
  RingHeader& header() const { return *static_cast<RingHeader*>(mapping_.view); }
  std::uint64_t* slots() const;
  std::uint32_t slot_count() const;
  std::uint64_t store_frames(std::uint64_t position, std::span<const float> samples, bool mix);
  void raise_cursor(std::uint64_t target, std::uint64_t seen);
  void release();

  SharedMapping mapping_;
  std::uint32_t capacity_ = 0;
  RingKind kind_ = RingKind::vocal;
  bool owner_ = false;
};

// The player's handle on the rack timeline (there is no player-side open). Move-only.
class RackTimeline {
 public:
  static std::expected<RackTimeline, std::string> create();

  RackTimeline(RackTimeline&&) noexcept = default;
  RackTimeline& operator=(RackTimeline&& other) noexcept;
  ~RackTimeline();

  bool owner() const { return owner_; }
  const SharedMapping& mapping() const { return mapping_; }

  // Starts a synchronised start: playing cleared, the mask, no acknowledgements, rate 1.0, and
  // only then the generation incremented. Returns the new generation.
  std::uint32_t begin_generation(std::uint32_t required_tracks);
  void set_position(double seconds);
  void set_playing(bool playing);
  void set_sample_rate(std::uint32_t sample_rate);
  std::uint32_t ready_plugins() const;
  void set_alive(bool alive);
  void release_owner();

 private:
  explicit RackTimeline(SharedMapping mapping);
  TimelineHeader& header() const { return *static_cast<TimelineHeader*>(mapping_.view); }
  void release();

  SharedMapping mapping_;
  bool owner_ = false;
};

}  // namespace moravel
