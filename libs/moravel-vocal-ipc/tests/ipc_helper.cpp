// A second process for the shared-memory tests: holds rings, the timeline or readers, and runs
// one command per input line, answering "ok ..." or "err ..." on one output line.
#include "moravel_vocal_ipc/reader.hpp"
#include "moravel_vocal_ipc/shared_memory.hpp"

#include <unistd.h>

#include <array>
#include <bit>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace moravel;

namespace {

std::array<std::optional<AudioRing>, 3> rings;
std::array<RingReader, 3> readers;
std::optional<RackTimeline> timeline;

// Frame f of a test stream: the bits of its index, and their complement.
void pattern_frame(std::uint64_t f, float* out) {
  auto bits = static_cast<std::uint32_t>(f);
  out[0] = std::bit_cast<float>(bits);
  out[1] = std::bit_cast<float>(~bits);
}

std::string run(const std::string& line) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  auto kind_arg = [&]() -> std::optional<RingKind> {
    int k = -1;
    in >> k;
    if (k < 0 || k > 2) return std::nullopt;
    return static_cast<RingKind>(k);
  };
  auto floats = [&] {
    std::vector<float> v;
    for (float x; in >> x;) v.push_back(x);
    return v;
  };

  if (command == "pid") return "ok " + std::to_string(::getpid());
  if (command == "exit") std::exit(0);

  if (command == "timeline-create") {
    auto t = RackTimeline::create();
    if (!t) return "err " + t.error();
    timeline = std::move(*t);
    return "ok";
  }
  if (command == "timeline-drop") {
    timeline.reset();
    return "ok";
  }
  if (command == "begin") {
    std::uint32_t mask = 0;
    in >> mask;
    return "ok " + std::to_string(timeline->begin_generation(mask));
  }
  if (command == "position") {
    std::string text;
    in >> text;
    timeline->set_position(std::stod(text));
    return "ok";
  }
  if (command == "playing") {
    int on = 0;
    in >> on;
    timeline->set_playing(on != 0);
    return "ok";
  }
  if (command == "timeline-rate") {
    std::uint32_t rate = 0;
    in >> rate;
    timeline->set_sample_rate(rate);
    return "ok";
  }
  if (command == "timeline-alive") {
    int on = 0;
    in >> on;
    timeline->set_alive(on != 0);
    return "ok";
  }
  if (command == "ready") return "ok " + std::to_string(timeline->ready_plugins());
  if (command == "generations") {
    // Starts count synchronised starts with the masks 1..7 in turn, each after the reader (vocal
    // bit) acknowledged the previous one.
    int count = 0;
    in >> count;
    for (int i = 0; i < count; ++i) {
      timeline->set_playing(true);
      timeline->begin_generation(static_cast<std::uint32_t>(i % 7) + 1);
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while ((timeline->ready_plugins() & vocal_plugin_bit) == 0) {
        if (std::chrono::steady_clock::now() > deadline) return "err no acknowledgement";
      }
    }
    return "ok";
  }

  auto kind = kind_arg();
  if (!kind) return "err bad ring kind";
  auto index = static_cast<std::size_t>(*kind);
  auto& ring = rings[index];

  if (command == "ring-create") {
    std::uint32_t capacity = 0;
    in >> capacity;
    auto r = AudioRing::create(*kind, capacity);
    if (!r) return "err " + r.error();
    ring = std::move(*r);
    return "ok " + std::to_string(ring->capacity());
  }
  if (command == "ring-open") {
    auto r = AudioRing::open(*kind);
    if (!r) return "err " + r.error();
    ring = std::move(*r);
    return "ok " + std::to_string(ring->capacity());
  }
  if (command == "reader-open") {
    auto r = RingReader::open(*kind);
    if (!r) return "err " + r.error();
    readers[index] = std::move(*r);
    return "ok";
  }
  if (command == "probe") {
    // A plug-in waiting for the player: opens and closes a reader as fast as it can for the given
    // milliseconds; answers how many opens found the ring.
    int ms = 0;
    in >> ms;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int found = 0;
    while (std::chrono::steady_clock::now() < until) {
      if (RingReader::open(*kind)) ++found;
    }
    return "ok " + std::to_string(found);
  }
  if (command == "ring-drop") {
    ring.reset();
    return "ok";
  }
  if (!ring) return "err ring not held";
  if (command == "set-format") {
    std::uint32_t rate = 0;
    in >> rate;
    ring->set_format(rate);
    return "ok";
  }
  if (command == "set-flags") {
    int active = 0, silenced = 0;
    in >> active >> silenced;
    ring->set_flags(active != 0, silenced != 0);
    return "ok";
  }
  if (command == "set-alive") {
    int alive = 0;
    in >> alive;
    ring->set_alive(alive != 0);
    return "ok";
  }
  if (command == "write") {
    ring->write(floats());
    return "ok " + std::to_string(ring->write_cursor());
  }
  if (command == "write-at") {
    std::uint64_t position = 0;
    int mix = 0;
    in >> position >> mix;
    ring->write_at(position, floats(), mix != 0);
    return "ok " + std::to_string(ring->write_cursor());
  }
  if (command == "clear") {
    int times = 1;
    in >> times;
    for (int i = 0; i < times; ++i) ring->clear();
    return "ok " + std::to_string(ring->generation());
  }
  if (command == "status") {
    RingStatus s = ring->status();
    std::ostringstream out;
    out << "ok " << s.sample_rate << ' ' << s.channels << ' ' << s.connected << ' ' << s.producer_alive << ' '
        << s.playing << ' ' << ring->generation() << ' ' << ring->underrun_frames() << ' ' << ring->write_cursor()
        << ' ' << ring->sample_rate();
    return out.str();
  }
  if (command == "write-blocks") {
    // 256-frame blocks at block numbers first, first + step, ... (count blocks), as fast as it goes.
    std::uint64_t first = 0, step = 1, count = 0;
    in >> first >> step >> count;
    std::vector<float> block(512);
    for (std::uint64_t b = 0; b < count; ++b) {
      std::uint64_t start = (first + b * step) * 256;
      for (std::uint64_t k = 0; k < 256; ++k) pattern_frame(start + k, &block[2 * k]);
      ring->write_at(start, block, false);
    }
    return "ok " + std::to_string(ring->write_cursor());
  }
  if (command == "stream") {
    // The player's rack writer: the test pattern in 256-frame blocks at the running position,
    // for the given number of frames, with a pause of pause_us (spinning) after every block.
    std::uint64_t frames = 0, pause_us = 0;
    in >> frames >> pause_us;
    std::vector<float> block(512);
    for (std::uint64_t start = ring->write_cursor(), end = start + frames; start < end; start += 256) {
      for (std::uint64_t k = 0; k < 256; ++k) pattern_frame(start + k, &block[2 * k]);
      ring->write_at(start, block, false);
      auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(pause_us);
      while (std::chrono::steady_clock::now() < until) {
      }
    }
    return "ok " + std::to_string(ring->write_cursor());
  }
  return "err unknown command " + command;
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  for (std::string line; std::getline(std::cin, line);) {
    std::cout << run(line) << std::endl;
  }
  return 0;
}
