// Shared pieces of the rack tests: the reader process on the shared rings (rack_reader.cpp, driven
// over pipes by the shared-memory tests' helper driver) and what it recorded.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "../../../libs/moravel-vocal-ipc/tests/ipc_test_support.hpp"
#include "moravel_vocal_ipc/lib.hpp"

namespace moravel::test {

// The reader process: "ack MASK", "claim", "dump KIND PATH", "state KIND", "timeline".
using RackReader = moravel::testing::Helper;

// What the reader knows of one ring's latest generation.
struct RingSeen {
  bool live = false;
  std::uint64_t cursor = 0;
  std::uint32_t rate = 0;
  std::int64_t first_active_cursor = -1;  // the cursor when the ring was first seen active
  std::int64_t max_inactive_cursor = -1;  // the largest cursor seen before that, while not active
};
inline RingSeen ring_seen(RackReader& reader, RingKind kind) {
  auto w = reader.ok("state " + std::to_string(static_cast<int>(kind)));
  if (w.size() < 5) return {};
  return {w[0] == "1", std::stoull(w[1]), static_cast<std::uint32_t>(std::stoul(w[2])), std::stoll(w[3]),
          std::stoll(w[4])};
}

struct TimelineSeen {
  std::uint32_t generation = 0;
  std::uint32_t required_tracks = 0;
  std::uint32_t ready_plugins = 0;
  bool playing = false;
  bool host_alive = false;
};
inline TimelineSeen timeline_seen(RackReader& reader) {
  auto w = reader.ok("timeline");
  if (w.size() < 6) return {};
  return {static_cast<std::uint32_t>(std::stoul(w[1])), static_cast<std::uint32_t>(std::stoul(w[2])),
          static_cast<std::uint32_t>(std::stoul(w[3])), w[4] == "1", w[5] == "1"};
}

// The frames (interleaved stereo) the reader recorded from the ring's latest generation, from
// ring position 0 on; `overruns` counts reads that found frames overwritten.
struct Recorded {
  std::vector<float> frames;
  std::uint64_t overruns = 0;
};
inline Recorded recorded(RackReader& reader, RingKind kind, const std::filesystem::path& file) {
  auto w = reader.ok("dump " + std::to_string(static_cast<int>(kind)) + " " + file.string());
  Recorded r;
  if (w.size() < 2) return r;
  r.overruns = std::stoull(w[1]);
  std::ifstream in(file, std::ios::binary);
  r.frames.resize(std::stoull(w[0]) * 2);
  in.read(reinterpret_cast<char*>(r.frames.data()), static_cast<std::streamsize>(r.frames.size() * 4));
  return r;
}

// Whether a line of the client log contains `text`.
inline bool logged(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// The number in "… {key}=N…" of the first log line that contains `marker`; -1 when there is none.
inline long long logged_number(const std::vector<std::string>& lines, const std::string& marker,
                               const std::string& key) {
  for (const auto& line : lines) {
    if (line.find(marker) == std::string::npos) continue;
    std::smatch m;
    if (std::regex_search(line, m, std::regex(key + "=(\\d+)"))) return std::stoll(m[1]);
  }
  return -1;
}

}  // namespace moravel::test
