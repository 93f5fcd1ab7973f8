// A second process on the player's rings and timeline, built on the plug-in side of the
// shared-memory library: it acknowledges synchronised starts as the plug-ins do, claims rings,
// records what is written into them and watches their flags. One command per input line, one
// answer line ("ok …" or "err …") per command.
//
//   ack MASK          acknowledge every new playing timeline generation with these plug-in bits
//   claim             write a consumer token into every ring
//   dump KIND PATH    the frames recorded from the ring's latest generation, from its position 0,
//                     written as float32 stereo (frames lost to an overrun as NaN); answers
//                     "ok FRAMES OVERRUNS"
//   state KIND        "ok LIVE CURSOR RATE FIRST_ACTIVE_CURSOR LEAD_CURSOR" of the latest ring
//                     generation: the cursor when the ring was first seen active, the largest one
//                     seen before that while it was not (-1 where nothing was seen)
//   timeline          "ok VERSION GENERATION REQUIRED READY PLAYING HOST_ALIVE"
//   exit
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "moravel_vocal_ipc/reader.hpp"

using namespace moravel;

namespace {

struct RingWatch {
  RingReader reader;
  std::uint32_t token = 0;  // the consumer token this process wrote
  std::uint8_t generation = 0;
  bool seen = false;
  std::vector<float> frames;  // the latest generation from position 0
  std::uint64_t overruns = 0;
  std::int64_t first_active_cursor = -1;
  std::int64_t max_inactive_cursor = -1;
};

std::mutex mutex;
std::array<RingWatch, 3> rings;
TimelineReader timeline;
std::uint32_t ack_mask = 0;
std::uint32_t last_acked = 0;
bool claim_rings = false;
std::uint32_t next_token = 100;
std::atomic<bool> running{true};

RingHeader& header_of(const RingReader& r) { return *static_cast<RingHeader*>(r.mapping().view); }

// One look at a ring: its flags around a cursor read (a state seen twice is a state the cursor
// belongs to), then every frame written since the last look.
void poll_ring(RingWatch& w, RingKind kind) {
  if (!w.reader.is_open()) {
    auto opened = RingReader::open(kind);
    if (!opened) return;
    w.reader = std::move(*opened);
  }
  RingHeader& h = header_of(w.reader);
  // Claimed again when the token is gone: a ring opened before the player initialised its header
  // loses the token to that initialisation.
  if (claim_rings && (w.token == 0 || shared::load(h.consumer_token) != w.token)) {
    if (w.reader.set_consumer_token(next_token).has_value()) w.token = next_token++;
  }
  const std::uint32_t g1 = shared::load(h.status) >> status_generation_shift;
  const std::uint32_t f1 = shared::load(h.flags);
  const auto cursor = static_cast<std::int64_t>(shared::load(h.write_cursor));
  const std::uint32_t f2 = shared::load(h.flags);
  const std::uint32_t g2 = shared::load(h.status) >> status_generation_shift;
  if (g1 == g2) {
    if (!w.seen || g1 != w.generation) {
      w.first_active_cursor = -1;
      w.max_inactive_cursor = -1;
    }
    const bool active = (f1 & ring_flag_active) != 0;
    if (active == ((f2 & ring_flag_active) != 0)) {
      if (active && w.first_active_cursor < 0) w.first_active_cursor = cursor;
      if (!active && w.first_active_cursor < 0 && cursor > w.max_inactive_cursor) w.max_inactive_cursor = cursor;
    }
  }
  std::array<float, 4096> block;
  for (;;) {
    const ReadResult r = w.reader.read(block);
    const std::uint8_t generation = w.reader.last_generation();
    if (!w.seen || generation != w.generation) {
      w.seen = true;
      w.generation = generation;
      w.frames.clear();
      w.overruns = 0;
    }
    if (r.overrun) {
      ++w.overruns;
      // Frames lost to the overrun stay in their places as NaN, so index = ring position.
      w.frames.insert(w.frames.end(), r.frames_skipped * 2, std::numeric_limits<float>::quiet_NaN());
    }
    w.frames.insert(w.frames.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(r.frames_read * 2));
    if (r.frames_read * 2 < block.size()) break;
  }
}

void poll_timeline() {
  if (!timeline.is_open()) {
    auto opened = TimelineReader::open();
    if (!opened) return;
    timeline = std::move(*opened);
  }
  const TimelineSnapshot s = timeline.read();
  if (ack_mask == 0 || !s.playing || !s.host_alive || s.generation == last_acked) return;
  if (ack_mask & vocal_plugin_bit) timeline.acknowledge(false);
  if (ack_mask & accompaniment_plugin_bit) timeline.acknowledge(true);
  last_acked = s.generation;
}

void poll_loop() {
  // Real-time, as a DAW's audio thread reads the rings: on a loaded machine a normal thread can
  // sleep past a whole ring and miss frames the test means to look at. Where the system refuses
  // it, the thread stays as it is.
  sched_param param{};
  param.sched_priority = std::min(10, sched_get_priority_max(SCHED_FIFO));
  (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
  while (running.load()) {
    {
      std::lock_guard lock(mutex);
      poll_timeline();
      for (std::size_t k = 0; k < rings.size(); ++k) poll_ring(rings[k], static_cast<RingKind>(k));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

std::string run(const std::string& line) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  std::lock_guard lock(mutex);
  if (command == "ack") {
    in >> ack_mask;
    return "ok";
  }
  if (command == "claim") {
    claim_rings = true;
    return "ok";
  }
  if (command == "timeline") {
    const TimelineSnapshot s = timeline.read();
    std::ostringstream out;
    out << "ok " << s.version << ' ' << s.generation << ' ' << s.required_tracks << ' ' << s.ready_plugins << ' '
        << s.playing << ' ' << s.host_alive;
    return out.str();
  }
  int kind = -1;
  in >> kind;
  if (kind < 0 || kind > 2) return "err bad ring kind";
  RingWatch& w = rings[static_cast<std::size_t>(kind)];
  if (!w.reader.is_open()) return "err ring not open";
  if (command == "dump") {
    std::string path;
    in >> path;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(w.frames.data()), static_cast<std::streamsize>(w.frames.size() * 4));
    if (!out) return "err cannot write " + path;
    return "ok " + std::to_string(w.frames.size() / 2) + " " + std::to_string(w.overruns);
  }
  if (command == "state") {
    std::ostringstream out;
    out << "ok " << w.reader.is_live() << ' ' << shared::load(header_of(w.reader).write_cursor) << ' '
        << w.reader.sample_rate() << ' ' << w.first_active_cursor << ' ' << w.max_inactive_cursor;
    return out.str();
  }
  return "err unknown command " + command;
}

}  // namespace

int main() {
  std::thread poller(poll_loop);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "exit") break;
    std::cout << run(line) << std::endl;
  }
  running.store(false);
  poller.join();
  return 0;
}
