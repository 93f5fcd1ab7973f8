// The binary meeting point of the player and the rack plug-in: ring kinds, mapping names, the two
// header layouts, and the small sample routines both sides share.
//
// Every header field that both processes touch is accessed only through the helpers at the end of
// this file (std::atomic_ref, release stores and acquire loads), never as a plain member access.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace moravel {

// Index of an audio ring. Not the order of TrackName (accompaniment, vocal, original): every
// conversion between the two is explicit.
enum class RingKind : std::uint8_t { vocal = 0, accompaniment = 1, original = 2 };

// Kind value that marks a reader slot without an open reader.
inline constexpr std::uint8_t ring_kind_closed = 255;

inline constexpr std::string_view vocal_ring_name = "Local\\MoravelVocalRing";
inline constexpr std::string_view accompaniment_ring_name = "Local\\MoravelAccompRing";
inline constexpr std::string_view original_ring_name = "Local\\MoravelOriginalRing";
inline constexpr std::string_view timeline_name = "Local\\MoravelRackTimeline";

constexpr std::string_view ring_mapping_name(RingKind kind) {
  switch (kind) {
    case RingKind::vocal: return vocal_ring_name;
    case RingKind::accompaniment: return accompaniment_ring_name;
    case RingKind::original: return original_ring_name;
  }
  return {};
}

// A ring's bit in the timeline's track masks.
constexpr std::uint32_t ring_bit(RingKind kind) { return 1u << static_cast<std::uint8_t>(kind); }

// Acknowledgement bits in ready_plugins, one per plug-in build.
inline constexpr std::uint32_t vocal_plugin_bit = 1;
inline constexpr std::uint32_t accompaniment_plugin_bit = 2;

inline constexpr std::uint32_t ring_magic = 0x5256564D;      // "MVVR"
inline constexpr std::uint32_t ring_version = 1;
inline constexpr std::uint32_t timeline_magic = 0x4C54564D;  // "MVTL"
inline constexpr std::uint32_t timeline_version = 2;

inline constexpr std::uint32_t default_ring_capacity = 9600;  // 200 ms at 48 kHz
inline constexpr std::uint32_t default_sample_rate = 48000;
inline constexpr std::uint32_t ring_channels = 2;
// The mapping size is handed over as 32 bits: 48 + capacity * 8 must fit.
inline constexpr std::uint32_t max_ring_capacity = 536'870'905;

// Ring flags.
inline constexpr std::uint32_t ring_flag_active = 1u << 0;
inline constexpr std::uint32_t ring_flag_silenced = 1u << 1;
inline constexpr std::uint32_t ring_flag_host_alive = 1u << 2;
// Timeline flags.
inline constexpr std::uint32_t timeline_flag_playing = 1u << 0;
inline constexpr std::uint32_t timeline_flag_host_alive = 1u << 2;

// Ring status word: generation in bits 24-31 (player), mirrored underruns in bits 0-23 (plug-in).
inline constexpr std::uint32_t status_generation_shift = 24;
inline constexpr std::uint32_t status_generation_step = 1u << status_generation_shift;
inline constexpr std::uint32_t status_underrun_mask = 0x00FF'FFFF;

// Readers and the publisher keep the shared rate correction inside this band.
inline constexpr float min_rate_correction = 0.995f;
inline constexpr float max_rate_correction = 1.005f;

// Audio ring mapping: this header, then capacity stereo frames of two f32 (left, right).
struct RingHeader {
  std::uint32_t magic;
  std::uint32_t version;
  std::uint32_t sample_rate;
  std::uint32_t channels;
  std::uint32_t capacity;
  std::uint32_t reserved;
  std::uint64_t write_cursor;  // frames written since the last clear; frame n is in slot n % capacity
  std::uint32_t flags;
  std::uint32_t consumer_token;
  std::uint32_t host_pid;
  std::uint32_t status;
};
static_assert(sizeof(RingHeader) == 48);
static_assert(offsetof(RingHeader, capacity) == 16);
static_assert(offsetof(RingHeader, write_cursor) == 24);
static_assert(offsetof(RingHeader, flags) == 32);
static_assert(offsetof(RingHeader, consumer_token) == 36);
static_assert(offsetof(RingHeader, host_pid) == 40);
static_assert(offsetof(RingHeader, status) == 44);

inline constexpr std::size_t ring_header_size = sizeof(RingHeader);
inline constexpr std::size_t ring_frame_size = 8;

constexpr std::uint64_t ring_mapping_size(std::uint32_t capacity) {
  return ring_header_size + std::uint64_t{capacity} * ring_frame_size;
}
static_assert(ring_mapping_size(default_ring_capacity) == 76'848);
static_assert(ring_mapping_size(max_ring_capacity) <= 0xFFFF'FFFFu);

// Frame slots that a mapping of this many bytes really holds; a header may claim more.
constexpr std::uint32_t ring_slots_in(std::size_t mapping_size) {
  if (mapping_size <= ring_header_size) return 0;
  std::uint64_t slots = (mapping_size - ring_header_size) / ring_frame_size;
  return slots > 0xFFFF'FFFFu ? 0xFFFF'FFFFu : static_cast<std::uint32_t>(slots);
}

struct TimelineHeader {
  std::uint32_t magic;
  std::uint32_t version;
  std::uint32_t sample_rate;
  std::uint32_t flags;
  std::uint64_t position_us;
  std::uint64_t position_frames;
  std::uint32_t host_pid;
  std::uint32_t reserved;
  std::uint32_t generation;
  std::uint32_t required_tracks;
  float shared_rate_correction;
  std::uint32_t ready_plugins;
  std::uint64_t reserved2;
};
static_assert(sizeof(TimelineHeader) == 64);
static_assert(offsetof(TimelineHeader, position_us) == 16);
static_assert(offsetof(TimelineHeader, position_frames) == 24);
static_assert(offsetof(TimelineHeader, host_pid) == 32);
static_assert(offsetof(TimelineHeader, generation) == 40);
static_assert(offsetof(TimelineHeader, required_tracks) == 44);
static_assert(offsetof(TimelineHeader, shared_rate_correction) == 48);
static_assert(offsetof(TimelineHeader, ready_plugins) == 52);
static_assert(offsetof(TimelineHeader, reserved2) == 56);

inline constexpr std::size_t timeline_size = sizeof(TimelineHeader);

// What a ring header says about the ring, read in one go.
struct RingStatus {
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
  bool connected = false;       // a consumer token is set
  bool producer_alive = false;  // host_alive
  bool playing = false;         // active
};

// Clears out, then fills it with interleaved stereo: mono (channels 0 or 1) doubles each sample,
// two or more channels keep the first two of each whole frame; every sample is multiplied by gain.
void to_stereo(std::span<const float> samples, std::uint16_t channels, float gain,
               std::vector<float>& out);

// Rate normalisation shared by the timeline's writer and readers: not finite -> 1.0, else clamped.
float normalize_rate_correction(float rate);

// Access to fields shared between the processes.
namespace shared {

template <class T>
concept SharedField = std::atomic_ref<T>::is_always_lock_free;
static_assert(std::atomic_ref<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic_ref<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic_ref<float>::is_always_lock_free);

template <SharedField T>
inline T load(T& field) {
  return std::atomic_ref<T>(field).load(std::memory_order_acquire);
}
template <SharedField T>
inline void store(T& field, T value) {
  std::atomic_ref<T>(field).store(value, std::memory_order_release);
}

}  // namespace shared

}  // namespace moravel
