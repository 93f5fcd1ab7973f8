// The player's writer side of the rings and the rack timeline.
//
// Frames are stored before the cursor is raised (the raise is a release), the pid before the
// flags, and a header's magic last when it is initialised, so that a reader which sees a valid
// magic sees a whole header and one which sees a cursor sees the frames below it.
#include "moravel_vocal_ipc/shared_memory.hpp"

#include "detail.hpp"

#include <unistd.h>

#include <algorithm>
#include <utility>

namespace moravel {

using shared::load;
using shared::store;
using detail::frame_left;
using detail::frame_right;
using detail::pack_frame;
using detail::saturating_u64;
using detail::size_failure;

namespace {

std::uint32_t own_pid() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace

// ---- AudioRing ----------------------------------------------------------------------------

AudioRing::AudioRing(SharedMapping mapping, RingKind kind, std::uint32_t capacity, bool owner)
    : mapping_(std::move(mapping)), capacity_(capacity), kind_(kind), owner_(owner) {}

// Whatever this handle held is released before the new mapping moves in; the self check keeps x =
// std::move(x) from releasing its own ring. Clearing the source's owner_ means its destructor
// cannot mark the transferred ring as dead.
AudioRing& AudioRing::operator=(AudioRing&& other) noexcept {
  if (this != &other) {
    release();
    mapping_ = std::move(other.mapping_);
    capacity_ = other.capacity_;
    kind_ = other.kind_;
    owner_ = std::exchange(other.owner_, false);
  }
  return *this;
}

AudioRing::~AudioRing() { release(); }

// The order matters: release_owner still writes to the header, so it has to run before the mapping
// is closed.
void AudioRing::release() {
  if (!mapping_) return;
  release_owner();
  close_shared_mapping(mapping_);
}

std::expected<AudioRing, std::string> AudioRing::create(RingKind kind, std::uint32_t capacity) {
  std::string_view name = ring_mapping_name(kind);
  if (capacity == 0) capacity = default_ring_capacity;
  if (capacity > max_ring_capacity) {
    return std::unexpected("共享内存容量无效 (" + std::string(name) + "): " + std::to_string(capacity));
  }
  auto mapping = open_shared_mapping(name, true, ring_mapping_size(capacity));
  if (!mapping) return std::unexpected(mapping.error());
  // A mapping somebody else made shorter keeps its size: only the slots it has are used.
  std::uint32_t slots = ring_slots_in(mapping->size);
  if (slots == 0) return std::unexpected(size_failure(name, mapping->size));

  auto& h = *static_cast<RingHeader*>(mapping->view);
  // A header that does not match is rebuilt whole. The slots are not zeroed: with the cursor back
  // at 0, no frame counts as written.
  if (load(h.magic) != ring_magic || load(h.version) != ring_version) {
    // RingReader::open accepts a zero magic as well as ring_magic, so a reader that opens during
    // the rewrite is not turned away.
    store(h.magic, 0u);
    store(h.version, ring_version);
    store(h.sample_rate, default_sample_rate);
    store(h.channels, ring_channels);
    store(h.capacity, std::min(capacity, slots));
    store(h.reserved, 0u);
    store(h.write_cursor, std::uint64_t{0});
    store(h.flags, 0u);
    store(h.consumer_token, 0u);
    store(h.host_pid, 0u);
    store(h.status, 0u);
    store(h.magic, ring_magic);
  } else {
    // The rest of the header is kept: the cursor, generation and consumer token carry on, so a
    // reader that is already attached keeps its place.
    store(h.channels, ring_channels);
  }
  std::uint32_t header_capacity = load(h.capacity);
  // The header's capacity wins over the requested one, because readers wrap at the header's value
  // and both sides must map a position to the same slot. With 96000 in the header, 48000 requested
  // and 96000 slots mapped, the handle uses 96000.
  std::uint32_t handle_capacity = std::min(header_capacity != 0 ? header_capacity : capacity, slots);

  AudioRing ring(std::move(*mapping), kind, handle_capacity, true);
  ring.set_alive(true);
  return ring;
}

std::expected<AudioRing, std::string> AudioRing::open(RingKind kind) {
  std::string_view name = ring_mapping_name(kind);
  auto mapping = open_shared_mapping(name, false, ring_mapping_size(default_ring_capacity));
  if (!mapping) return std::unexpected(mapping.error());
  std::uint32_t slots = ring_slots_in(mapping->size);
  if (slots == 0) return std::unexpected(size_failure(name, mapping->size));
  std::uint32_t header_capacity = load(static_cast<RingHeader*>(mapping->view)->capacity);
  std::uint32_t capacity = std::min(header_capacity != 0 ? header_capacity : default_ring_capacity, slots);
  // Not an owner: releasing this handle leaves the pid and the flags as they are.
  return AudioRing(std::move(*mapping), kind, capacity, false);
}

std::uint64_t* AudioRing::slots() const {
  return reinterpret_cast<std::uint64_t*>(mapping_.bytes() + ring_header_size);
}

// Read afresh for each write, since the header's capacity can change under an open handle. The
// result stays within capacity_, which was capped to the mapped slots, and is at least 1 because
// store_frames divides by it. With capacity_ 48000, a header value of 24000 gives 24000 and a
// header value of 0 gives 1.
std::uint32_t AudioRing::slot_count() const {
  std::uint32_t header_capacity = std::max(load(header().capacity), 1u);
  return std::max(std::min(header_capacity, capacity_), 1u);
}

// A rate of 0 keeps the stored one. The capacity written is the handle's own, already capped to
// the mapped slots.
void AudioRing::set_format(std::uint32_t sample_rate) {
  if (sample_rate != 0) store(header().sample_rate, sample_rate);
  store(header().channels, ring_channels);
  store(header().capacity, capacity_);
}

std::uint32_t AudioRing::sample_rate() const { return std::max(load(header().sample_rate), 1u); }

std::uint64_t AudioRing::write_cursor() const { return load(header().write_cursor); }

// The fields are loaded one after another, so they need not all belong to the same instant. A
// consumer counts as connected while its token is nonzero; RingReader stores the token and takes
// it back on close.
RingStatus AudioRing::status() const {
  auto& h = header();
  std::uint32_t flags = load(h.flags);
  return RingStatus{
      .sample_rate = load(h.sample_rate),
      .channels = load(h.channels),
      .connected = load(h.consumer_token) != 0,
      .producer_alive = (flags & ring_flag_host_alive) != 0,
      .playing = (flags & ring_flag_active) != 0,
  };
}

void AudioRing::raise_cursor(std::uint64_t target, std::uint64_t seen) {
  // seen: the cursor as the caller last loaded it, the likely value for the first swap.
  std::atomic_ref<std::uint64_t> cursor(header().write_cursor);
  // A failed swap reloads seen, so the loop ends once the cursor has reached target by any hand
  // and never lowers it. With target 1000 and seen 900, if the cursor is found at 1200 the swap
  // fails, seen becomes 1200 and the cursor stays there.
  while (seen < target && !cursor.compare_exchange_weak(seen, target, std::memory_order_seq_cst,
                                                        std::memory_order_acquire)) {
  }
}

void AudioRing::write(std::span<const float> samples) {
  std::uint64_t start = load(header().write_cursor);
  if (std::uint64_t frames = store_frames(start, samples, false)) raise_cursor(start + frames, start);
}

// The position may lie below the cursor. With the cursor at 1000, 200 frames at 700 change slots
// in place and leave it alone, while 200 frames at 900 raise it to 1100.
void AudioRing::write_at(std::uint64_t position, std::span<const float> samples, bool mix) {
  if (std::uint64_t frames = store_frames(position, samples, mix)) {
    raise_cursor(position + frames, load(header().write_cursor));
  }
}

// Stores frames without publishing them; the callers raise the cursor by the count returned. An
// odd last sample is dropped, so 5 samples make 2 frames, and an empty span returns 0, which
// leaves the cursor untouched.
std::uint64_t AudioRing::store_frames(std::uint64_t position, std::span<const float> samples, bool mix) {
  std::uint64_t frames = samples.size() / 2;
  if (frames == 0) return 0;
  std::uint32_t count = slot_count();
  std::uint64_t* base = slots();
  // Position 100010 in a ring of 48000 lands in slot 4010. From there the slot steps and wraps by
  // comparison, which spares a division per frame.
  std::uint64_t slot = position % count;
  const float* in = samples.data();
  for (std::uint64_t k = 0; k < frames; ++k, in += 2) {
    // Both channels travel in one 64-bit atomic, so a reader cannot get the left sample of one
    // frame with the right sample of another.
    std::atomic_ref<std::uint64_t> cell(base[slot]);
    if (mix) {
      std::uint64_t old = cell.load(std::memory_order_relaxed);
      cell.store(pack_frame(frame_left(old) + in[0], frame_right(old) + in[1]), std::memory_order_relaxed);
    } else {
      cell.store(pack_frame(in[0], in[1]), std::memory_order_relaxed);
    }
    if (++slot == count) slot = 0;
  }
  return frames;
}

void AudioRing::clear() {
  auto& h = header();
  std::uint64_t* base = slots();
  // Runs over capacity_ rather than slot_count(), so slots beyond a smaller header capacity are
  // zeroed too.
  std::uint32_t count = std::max(capacity_, 1u);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::atomic_ref<std::uint64_t>(base[i]).store(0, std::memory_order_relaxed);
  }
  // The cursor is reset before the generation steps. RingReader::read loads them in the opposite
  // order and goes back to position 0 on a new generation, so it must not meet the old cursor
  // there.
  store(h.write_cursor, std::uint64_t{0});
  std::atomic_ref<std::uint32_t> status(h.status);
  std::uint32_t current = status.load(std::memory_order_acquire);
  // RingReader::read swaps its underrun count into this same word. A plain store could wipe out a
  // count that arrived after the load; the retry adds the step to the latest value.
  while (!status.compare_exchange_weak(current, current + status_generation_step,
                                       std::memory_order_seq_cst, std::memory_order_acquire)) {
  }
}

void AudioRing::set_alive(bool alive) {
  auto& h = header();
  if (alive) {
    store(h.host_pid, own_pid());
    store(h.flags, load(h.flags) | ring_flag_host_alive);
  } else {
    // Going down also clears the active flag, so a closed player does not look as if it were still
    // playing. Other flags, such as silenced, stay.
    store(h.host_pid, 0u);
    store(h.flags, load(h.flags) & ~(ring_flag_active | ring_flag_host_alive));
  }
}

// Raises the host-alive flag whatever the arguments, so a set_alive(false) that is meant to last
// has to come after the last call. Bits other than these three are kept.
void AudioRing::set_flags(bool active, bool silenced) {
  auto& h = header();
  std::uint32_t keep = load(h.flags) & ~(ring_flag_active | ring_flag_silenced | ring_flag_host_alive);
  store(h.flags, keep | (active ? ring_flag_active : 0u) | (silenced ? ring_flag_silenced : 0u) |
                     ring_flag_host_alive);
}

std::uint32_t AudioRing::generation() const { return load(header().status) >> status_generation_shift; }

// The reader caps the count at the mask before storing it, so a long run of underruns stays at the
// maximum instead of wrapping into the generation bits.
std::uint32_t AudioRing::underrun_frames() const { return load(header().status) & status_underrun_mask; }

void AudioRing::release_owner() {
  if (owner_ && mapping_) set_alive(false);
}

// ---- RackTimeline -------------------------------------------------------------------------

RackTimeline::RackTimeline(SharedMapping mapping) : mapping_(std::move(mapping)), owner_(true) {}

RackTimeline& RackTimeline::operator=(RackTimeline&& other) noexcept {
  if (this != &other) {
    release();
    mapping_ = std::move(other.mapping_);
    owner_ = std::exchange(other.owner_, false);
  }
  return *this;
}

RackTimeline::~RackTimeline() { release(); }

void RackTimeline::release() {
  if (!mapping_) return;
  release_owner();
  close_shared_mapping(mapping_);
}

std::expected<RackTimeline, std::string> RackTimeline::create() {
  auto mapping = open_shared_mapping(timeline_name, true, timeline_size);
  if (!mapping) return std::unexpected(mapping.error());
  if (mapping->size < timeline_size) return std::unexpected(size_failure(timeline_name, mapping->size));
  auto& h = *static_cast<TimelineHeader*>(mapping->view);
  // A matching header is kept with its generation, so begin_generation goes on counting from the
  // earlier number.
  if (load(h.magic) != timeline_magic || load(h.version) != timeline_version) {
    // Unlike the ring's reader, TimelineReader::open rejects a zero magic, so it fails until the
    // rewrite is complete.
    store(h.magic, 0u);
    store(h.flags, 0u);
    store(h.sample_rate, default_sample_rate);
    store(h.position_us, std::uint64_t{0});
    store(h.position_frames, std::uint64_t{0});
    store(h.host_pid, 0u);
    store(h.reserved, 0u);
    store(h.generation, 0u);
    store(h.required_tracks, 0u);
    store(h.shared_rate_correction, 1.0f);
    store(h.ready_plugins, 0u);
    store(h.reserved2, std::uint64_t{0});
    store(h.version, timeline_version);
    store(h.magic, timeline_magic);
  }
  RackTimeline timeline(std::move(*mapping));
  timeline.set_alive(true);
  return timeline;
}

// The increment comes last because it publishes the fields above it. Were it first, a reader could
// pair the new generation with old tracks or rate, and an acknowledgement of the new generation
// could be erased by the reset of ready_plugins. fetch_add yields the old number, hence the + 1:
// from 4 it returns 5.
std::uint32_t RackTimeline::begin_generation(std::uint32_t required_tracks) {
  auto& h = header();
  store(h.flags, (load(h.flags) & ~timeline_flag_playing) | timeline_flag_host_alive);
  store(h.required_tracks, required_tracks);
  store(h.ready_plugins, 0u);
  store(h.shared_rate_correction, 1.0f);
  return std::atomic_ref<std::uint32_t>(h.generation).fetch_add(1, std::memory_order_seq_cst) + 1;
}

void RackTimeline::set_position(double seconds) {
  auto& h = header();
  // Negative seconds and NaN both fail the comparison and become 0. At 48000 Hz, 1.5 seconds is
  // stored as 1500000 microseconds and 72000 frames.
  double x = seconds > 0.0 ? seconds : 0.0;
  store(h.position_us, saturating_u64(x * 1'000'000.0));
  store(h.position_frames, saturating_u64(x * static_cast<double>(std::max(load(h.sample_rate), 1u))));
}

void RackTimeline::set_playing(bool playing) {
  auto& h = header();
  std::uint32_t flags = load(h.flags) & ~timeline_flag_playing;
  store(h.flags, flags | (playing ? timeline_flag_playing : 0u) | timeline_flag_host_alive);
}

// The stored frame position is not converted; it follows the new rate from the next set_position
// on.
void RackTimeline::set_sample_rate(std::uint32_t sample_rate) {
  if (sample_rate != 0) store(header().sample_rate, sample_rate);
}

// Bits gathered since the last begin_generation: each plug-in ORs in its own through
// TimelineReader::acknowledge.
std::uint32_t RackTimeline::ready_plugins() const { return load(header().ready_plugins); }

void RackTimeline::set_alive(bool alive) {
  auto& h = header();
  if (alive) {
    store(h.host_pid, own_pid());
    store(h.flags, load(h.flags) | timeline_flag_host_alive);
  } else {
    store(h.host_pid, 0u);
    store(h.flags, load(h.flags) & ~(timeline_flag_playing | timeline_flag_host_alive));
  }
}

// A timeline that was moved from has owner_ false, so its destructor leaves the flags of the live
// one alone.
void RackTimeline::release_owner() {
  if (owner_ && mapping_) set_alive(false);
}

}  // namespace moravel
