// The plug-in's consumer views of a ring and of the rack timeline.
#include "moravel_vocal_ipc/reader.hpp"

#include "detail.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <cstdio>
#include <utility>

namespace moravel {

using shared::load;
using shared::store;

namespace {

// Frames whose lines one read asks for ahead of the copy (a longer read streams on by itself).
constexpr std::uint64_t prefetch_frames = 2048;

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

// Asks for the cache lines of count slots from slot on (at most two runs: up to the end of the
// ring, then from its start) before they are loaded. Frames are read just after the writer
// stored them from another core: loads alone would have only a few of those lines in flight.
void prefetch_slots(const std::uint64_t* base, std::uint64_t slot, std::uint64_t count, std::uint64_t c) {
  for (std::uint64_t left = count; left > 0;) {
    const std::uint64_t run = std::min<std::uint64_t>(left, c - slot);
    const char* line = reinterpret_cast<const char*>(base + slot);
    const char* end = reinterpret_cast<const char*>(base + slot + run);
    for (; line < end; line += 64) __builtin_prefetch(line);
    __builtin_prefetch(end - 1);
    left -= run;
    slot = 0;
  }
}

// One slot into the frame's two samples: the slot's bytes as they are on a little-endian
// machine (left in the low half, at the lower address).
void store_frame(float* out, std::uint64_t frame) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &frame, sizeof frame);
  } else {
    out[0] = detail::frame_left(frame);
    out[1] = detail::frame_right(frame);
  }
}

}  // namespace

std::uint64_t overrun_position(std::uint64_t r, std::uint64_t w, std::uint64_t c) {
  c = std::max<std::uint64_t>(c, 1);
  // The writer stores a whole block before it raises the cursor, so the slots of the oldest
  // frames below the cursor may already hold frames of the block in flight: keep clear of them.
  std::uint64_t margin = c > 2 * overrun_margin_frames ? overrun_margin_frames : 0;
  std::uint64_t span = c - margin;  // frames behind the cursor that are still intact
  if (r >= w || w - r <= span) return r;
  std::uint64_t keep = std::max<std::uint64_t>(span - 1, 1);
  return w - keep;
}

// ---- RingReader ---------------------------------------------------------------------------

std::expected<RingReader, std::string> RingReader::open(RingKind kind) {
  std::string_view name = ring_mapping_name(kind);
  auto mapping = open_shared_mapping(name, false, ring_mapping_size(default_ring_capacity));
  if (!mapping) return std::unexpected(mapping.error());
  std::uint32_t slots = ring_slots_in(mapping->size);
  if (slots == 0) return std::unexpected(detail::size_failure(name, mapping->size));
  auto& h = *static_cast<RingHeader*>(mapping->view);
  std::uint32_t magic = load(h.magic);
  if (magic != 0 && magic != ring_magic) {
    return std::unexpected("共享内存 magic 不匹配 (" + std::string(name) + "): " + hex(magic));
  }
  RingReader reader;
  reader.last_generation_ = static_cast<std::uint8_t>(load(h.status) >> status_generation_shift);
  reader.read_position_ = load(h.write_cursor);
  reader.mapping_ = std::move(*mapping);
  reader.slots_ = slots;
  reader.kind_ = static_cast<std::uint8_t>(kind);
  return reader;
}

RingReader::RingReader(RingReader&& other) noexcept
    : mapping_(std::move(other.mapping_)),
      read_position_(other.read_position_),
      underrun_total_(other.underrun_total_),
      consumer_token_(std::exchange(other.consumer_token_, 0)),
      last_generation_(other.last_generation_),
      kind_(std::exchange(other.kind_, ring_kind_closed)),
      slots_(std::exchange(other.slots_, 0)) {}

RingReader& RingReader::operator=(RingReader&& other) noexcept {
  if (this != &other) {
    close();
    mapping_ = std::move(other.mapping_);
    read_position_ = other.read_position_;
    underrun_total_ = other.underrun_total_;
    consumer_token_ = std::exchange(other.consumer_token_, 0);
    last_generation_ = other.last_generation_;
    kind_ = std::exchange(other.kind_, ring_kind_closed);
    slots_ = std::exchange(other.slots_, 0);
  }
  return *this;
}

RingReader::~RingReader() { close(); }

std::uint32_t RingReader::capacity_now() const {
  return std::min(std::max(load(header().capacity), 1u), slots_);
}

std::uint32_t RingReader::sample_rate() const { return mapping_ ? load(header().sample_rate) : 0; }

std::uint64_t RingReader::available() const {
  if (!mapping_) return 0;
  std::uint64_t w = load(header().write_cursor);
  std::uint64_t r = overrun_position(read_position_, w, capacity_now());
  return w > r ? w - r : 0;
}

ReadResult RingReader::read(std::span<float> destination) {
  ReadResult result;
  std::uint64_t frames = destination.size() / 2;
  if (frames == 0) return result;
  if (!mapping_) {
    result.frames_short = frames;
    return result;
  }
  auto& h = header();
  // The generation first: after a clear the cursor is reset before the generation steps, so a
  // new generation is never paired with the cursor of the old one.
  std::uint32_t status = load(h.status);
  std::uint64_t w = load(h.write_cursor);
  std::uint32_t c = capacity_now();
  auto generation = static_cast<std::uint8_t>(status >> status_generation_shift);
  if (generation != last_generation_) {
    last_generation_ = generation;
    read_position_ = 0;
  }
  std::uint64_t moved = overrun_position(read_position_, w, c);
  if (moved != read_position_) {
    result.frames_skipped = moved > read_position_ ? moved - read_position_ : 0;
    result.overrun = true;
    read_position_ = moved;
  }
  std::uint64_t available = w > read_position_ ? w - read_position_ : 0;
  std::uint64_t count = std::min(frames, available);
  result.frames_short = frames - count;
  if (count > 0) {
    auto* base = reinterpret_cast<std::uint64_t*>(mapping_.bytes() + ring_header_size);
    std::uint64_t slot = read_position_ % c;
    prefetch_slots(base, slot, std::min<std::uint64_t>(count, prefetch_frames), c);
    float* out = destination.data();
    const auto frame = [base](std::uint64_t s) {
      return std::atomic_ref<std::uint64_t>(base[s]).load(std::memory_order_relaxed);
    };
    // At most two runs of slots: up to the end of the ring, then from its start. Four frames a
    // step: the loop's own work is most of the copy once the lines are here.
    for (std::uint64_t left = count; left > 0;) {
      const std::uint64_t run = std::min<std::uint64_t>(left, c - slot);
      std::uint64_t j = 0;
      for (; j + 4 <= run; j += 4) {
        const std::uint64_t s = slot + j;
        store_frame(out + 2 * j, frame(s));
        store_frame(out + 2 * j + 2, frame(s + 1));
        store_frame(out + 2 * j + 4, frame(s + 2));
        store_frame(out + 2 * j + 6, frame(s + 3));
      }
      for (; j < run; ++j) store_frame(out + 2 * j, frame(slot + j));
      out += 2 * run;
      left -= run;
      slot = 0;
    }
    read_position_ += count;
    result.frames_read = count;
  }
  if (available < frames) {
    underrun_total_ = detail::saturating_add(underrun_total_, result.frames_short);
    auto mirrored = static_cast<std::uint32_t>(std::min<std::uint64_t>(underrun_total_, status_underrun_mask));
    std::atomic_ref<std::uint32_t> word(h.status);
    std::uint32_t current = word.load(std::memory_order_acquire);
    while (!word.compare_exchange_weak(current, (current & ~status_underrun_mask) | mirrored,
                                       std::memory_order_seq_cst, std::memory_order_acquire)) {
    }
  }
  return result;
}

void RingReader::prefetch() const {
  if (!mapping_) return;
  const std::uint64_t w = load(header().write_cursor);
  const std::uint32_t c = capacity_now();
  const std::uint64_t r = overrun_position(read_position_, w, c);
  if (w <= r) return;
  prefetch_slots(reinterpret_cast<const std::uint64_t*>(mapping_.bytes() + ring_header_size), r % c,
                 std::min(w - r, prefetch_frames), c);
}

bool RingReader::is_live() const {
  if (!mapping_) return false;
  constexpr std::uint32_t live = ring_flag_active | ring_flag_host_alive;
  return (load(header().flags) & live) == live;
}

std::expected<void, std::string> RingReader::set_consumer_token(std::uint32_t token) {
  if (token == 0) return std::unexpected(std::string("consumer token 不能为 0"));
  if (!mapping_) return std::unexpected(std::string("共享内存未打开"));
  store(header().consumer_token, token);
  consumer_token_ = token;
  return {};
}

void RingReader::release_consumer_token() {
  if (consumer_token_ == 0 || !mapping_) return;
  std::uint32_t expected = consumer_token_;
  std::atomic_ref<std::uint32_t>(header().consumer_token)
      .compare_exchange_strong(expected, 0u, std::memory_order_seq_cst, std::memory_order_relaxed);
  consumer_token_ = 0;
}

void RingReader::close() {
  release_consumer_token();
  close_shared_mapping(mapping_);
  kind_ = ring_kind_closed;
  slots_ = 0;
}

// ---- TimelineReader -----------------------------------------------------------------------

std::expected<TimelineReader, std::string> TimelineReader::open() {
  auto mapping = open_shared_mapping(timeline_name, false, timeline_size);
  if (!mapping) return std::unexpected(mapping.error());
  if (mapping->size < timeline_size) return std::unexpected(detail::size_failure(timeline_name, mapping->size));
  std::uint32_t magic = load(static_cast<TimelineHeader*>(mapping->view)->magic);
  if (magic != timeline_magic) return std::unexpected("时间线共享内存 magic 不匹配: " + hex(magic));
  TimelineReader reader;
  reader.mapping_ = std::move(*mapping);
  return reader;
}

TimelineSnapshot TimelineReader::read() const {
  TimelineSnapshot snapshot;
  if (!mapping_) return snapshot;
  auto& h = header();
  snapshot.version = load(h.version);
  // The generation before the fields that its increment publishes.
  if (snapshot.version >= 2) snapshot.generation = load(h.generation);
  std::uint32_t flags = load(h.flags);
  snapshot.playing = (flags & timeline_flag_playing) != 0;
  snapshot.host_alive = (flags & timeline_flag_host_alive) != 0;
  if (snapshot.version >= 2) {
    snapshot.required_tracks = load(h.required_tracks);
    snapshot.ready_plugins = load(h.ready_plugins);
    snapshot.shared_rate_correction = normalize_rate_correction(load(h.shared_rate_correction));
  }
  return snapshot;
}

void TimelineReader::acknowledge(bool accompaniment) {
  if (!mapping_ || load(header().version) < 2) return;
  std::atomic_ref<std::uint32_t>(header().ready_plugins)
      .fetch_or(accompaniment ? accompaniment_plugin_bit : vocal_plugin_bit, std::memory_order_seq_cst);
}

void TimelineReader::publish_shared_rate(float rate) {
  if (!mapping_ || load(header().version) < 2) return;
  store(header().shared_rate_correction, normalize_rate_correction(rate));
}

void TimelineReader::close() { close_shared_mapping(mapping_); }

}  // namespace moravel
