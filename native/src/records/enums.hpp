// The enumerations shared by several records, and the per-track maps keyed by TrackName.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "moravel_vocal_ipc/lib.hpp"
#include "records/json.hpp"

namespace moravel {

// The three playable stems. Key of the per-track maps of AppConfig and PlayerStatus.
enum class TrackName { Accompaniment, Vocal, Original };
template <>
struct EnumTraits<TrackName> {
  static constexpr std::string_view name = "TrackName";
  static constexpr std::array<std::string_view, 3> names{"accompaniment", "vocal", "original"};
};
inline constexpr std::array<TrackName, 3> kAllTracks{TrackName::Accompaniment, TrackName::Vocal,
                                                      TrackName::Original};

// Where a track plays.
enum class TrackOutputTarget { Rack, System, Both };
template <>
struct EnumTraits<TrackOutputTarget> {
  static constexpr std::string_view name = "TrackOutputTarget";
  static constexpr std::array<std::string_view, 3> names{"rack", "system", "both"};
};

// Where a song came from.
enum class SongSource { Local, Cloud, Rvc };
template <>
struct EnumTraits<SongSource> {
  static constexpr std::string_view name = "SongSource";
  static constexpr std::array<std::string_view, 3> names{"local", "cloud", "rvc"};
};

// RingKind, the rack track of a shared-memory ring (vocal first, unlike TrackName), is the
// shared-memory library's own enumeration (moravel_vocal_ipc/lib.hpp); here it gets its texts.
template <>
struct EnumTraits<RingKind> {
  static constexpr std::string_view name = "RingKind";
  static constexpr std::array<std::string_view, 3> names{"vocal", "accompaniment", "original"};
};

// A map TrackName -> V with at most one entry per stem; any subset is valid. Written as a JSON
// object (entries in TrackName order), read from an object whose keys must be TrackName texts.
template <class V>
struct TrackMap {
  std::array<std::optional<V>, 3> slots{};

  static TrackMap all(const V& accompaniment, const V& vocal, const V& original) {
    TrackMap m;
    m.set(TrackName::Accompaniment, accompaniment);
    m.set(TrackName::Vocal, vocal);
    m.set(TrackName::Original, original);
    return m;
  }

  const V* get(TrackName t) const {
    const auto& slot = slots[static_cast<std::size_t>(t)];
    return slot ? &*slot : nullptr;
  }
  V* get(TrackName t) {
    auto& slot = slots[static_cast<std::size_t>(t)];
    return slot ? &*slot : nullptr;
  }
  bool contains(TrackName t) const { return slots[static_cast<std::size_t>(t)].has_value(); }
  void set(TrackName t, V value) { slots[static_cast<std::size_t>(t)] = std::move(value); }
  void erase(TrackName t) { slots[static_cast<std::size_t>(t)].reset(); }
  std::size_t size() const {
    std::size_t n = 0;
    for (const auto& slot : slots) n += slot.has_value() ? 1 : 0;
    return n;
  }
  bool empty() const { return size() == 0; }

  // Calls f(TrackName, const V&) for each entry, in TrackName order.
  template <class F>
  void for_each(F&& f) const {
    for (TrackName t : kAllTracks) {
      if (const V* v = get(t)) f(t, *v);
    }
  }

  bool operator==(const TrackMap&) const = default;
};

template <class V>
Json json_of(const TrackMap<V>& map) {
  Json j = json_object(map.size());
  map.for_each([&](TrackName t, const V& v) { put(j, enum_text(t), json_of(v)); });
  return j;
}

template <class V>
ReadStatus read_value(const Json& j, TrackMap<V>& out) {
  if (!j.is_object()) return std::unexpected(invalid_type(j, "a map"));
  TrackMap<V> map;
  for (const auto& [key, element] : j.items()) {
    TrackName track{};
    if (auto r = read_value(Json(key), track); !r) return r;
    V value{};
    if (auto r = read_value(element, value); !r) return std::unexpected(nest_error(key, std::move(r.error())));
    map.set(track, std::move(value));
  }
  out = std::move(map);
  return {};
}

}  // namespace moravel
