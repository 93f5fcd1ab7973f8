// The player's side of the rings for the plug-in tests: a separate process that owns the three
// audio rings and the rack timeline (through the shared-memory library, as the player does) and
// plays sine tones into them in real time, with the player's synchronised start.
//
// Commands on stdin, one per line; every command answers one line on stdout:
//   create <rate>                 rings and timeline, ring format <rate>     -> ok | err <text>
//   tone <kind> <hz> <amplitude>  the tone of ring <kind> (0 vocal, 1 accompaniment, 2 original)
//   play <mask> <sync>            writes the rings of <mask>; after 60 ms of pre-roll marks them
//                                 active and (sync 1) starts a timeline generation with <mask>
//                                 -> playing; with sync also, later, ready 0x.. | ready-timeout 0x..
//   stall | resume                stops / resumes writing (the rings stay active)
//   status <kind>                 -> status consumer=<token> underruns=<n>
//   quit                          releases everything and exits
#include "moravel_vocal_ipc/shared_memory.hpp"

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace moravel;

namespace {

struct Tone {
  double hz = 440.0;
  double amplitude = 0.5;
  double phase = 0.0;
};

struct World {
  std::mutex mutex;
  std::optional<RackTimeline> timeline;
  std::vector<AudioRing> rings;
  Tone tones[3];
  std::uint32_t rate = 44100;
  std::uint32_t mask = 0;
  bool writing = false;
  bool quit = false;
};

void reply(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Writes 256-frame blocks into every ring of the mask, paced by the clock.
void writer_thread(World& w) {
  // As the player's render threads: real-time priority where the system grants it.
  sched_param rt{};
  rt.sched_priority = 20;
  ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &rt);
  constexpr std::uint32_t block = 256;
  std::vector<float> samples(block * 2);
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t blocks = 0;
  for (;;) {
    {
      std::lock_guard lock(w.mutex);
      if (w.quit) return;
      if (w.writing) {
        for (auto& ring : w.rings) {
          const auto k = static_cast<std::size_t>(ring.kind());
          if (!(w.mask & ring_bit(ring.kind()))) continue;
          Tone& t = w.tones[k];
          const double step = 2.0 * std::numbers::pi * t.hz / w.rate;
          for (std::uint32_t i = 0; i < block; ++i) {
            const float v = static_cast<float>(t.amplitude * std::sin(t.phase));
            samples[2 * i] = v;
            samples[2 * i + 1] = v;
            t.phase = std::fmod(t.phase + step, 2.0 * std::numbers::pi);
          }
          ring.write(samples);
        }
      }
    }
    ++blocks;
    std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                              std::chrono::duration<double>(blocks * double(block) / w.rate)));
  }
}

AudioRing* ring_of(World& w, int kind) {
  for (auto& r : w.rings) {
    if (static_cast<int>(r.kind()) == kind) return &r;
  }
  return nullptr;
}

}  // namespace

int main() {
  World w;
  std::thread writer([&w] { writer_thread(w); });
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "create") {
      std::lock_guard lock(w.mutex);
      in >> w.rate;
      auto timeline = RackTimeline::create();
      if (!timeline) {
        reply("err " + timeline.error());
        continue;
      }
      w.timeline.emplace(std::move(*timeline));
      w.timeline->set_sample_rate(w.rate);
      bool ok = true;
      for (RingKind kind : {RingKind::vocal, RingKind::accompaniment, RingKind::original}) {
        auto ring = AudioRing::create(kind);
        if (!ring) {
          reply("err " + ring.error());
          ok = false;
          break;
        }
        ring->set_format(w.rate);
        ring->set_flags(false, true);
        w.rings.push_back(std::move(*ring));
      }
      if (ok) reply("ok");
    } else if (cmd == "tone") {
      int kind = 0;
      double hz = 0, amp = 0;
      in >> kind >> hz >> amp;
      std::lock_guard lock(w.mutex);
      w.tones[kind].hz = hz;
      w.tones[kind].amplitude = amp;
      reply("ok");
    } else if (cmd == "play") {
      std::uint32_t mask = 0;
      int sync = 0;
      in >> mask >> sync;
      std::vector<std::uint64_t> start_cursors;
      {
        std::lock_guard lock(w.mutex);
        if (sync && w.timeline) w.timeline->begin_generation(mask);
        for (auto& r : w.rings) r.set_flags(false, true);
        for (auto& r : w.rings) start_cursors.push_back(r.write_cursor());
        w.mask = mask;
        w.writing = true;
      }
      // Pre-roll: 60 ms of frames in every ring of the mask before it becomes active.
      const std::uint64_t lead = static_cast<std::uint64_t>(std::ceil(w.rate * 60.0 / 1000.0));
      const auto preroll_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      bool filled = false;
      while (!filled && std::chrono::steady_clock::now() < preroll_deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard lock(w.mutex);
        filled = true;
        for (std::size_t i = 0; i < w.rings.size(); ++i) {
          if ((mask & ring_bit(w.rings[i].kind())) && w.rings[i].write_cursor() < start_cursors[i] + lead) filled = false;
        }
      }
      if (!filled) {
        reply("err pre-roll");
        continue;
      }
      {
        std::lock_guard lock(w.mutex);
        for (auto& r : w.rings) {
          if (mask & ring_bit(r.kind())) r.set_flags(true, false);
        }
        if (w.timeline) w.timeline->set_playing(true);
      }
      reply("playing");
      if (sync && w.timeline) {
        // The required plug-ins: the vocal build for the vocal ring, the accompaniment build for
        // the accompaniment and original rings.
        const std::uint32_t needed = (mask & 1u) | (mask >= 2 ? 2u : 0u);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::uint32_t ready = 0;
        for (;;) {
          {
            std::lock_guard lock(w.mutex);
            ready = w.timeline->ready_plugins();
          }
          if ((ready & needed) == needed || std::chrono::steady_clock::now() > deadline) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        char text[64];
        std::snprintf(text, sizeof text, "%s 0x%x", (ready & needed) == needed ? "ready" : "ready-timeout", ready);
        reply(text);
      }
    } else if (cmd == "stall" || cmd == "resume") {
      std::lock_guard lock(w.mutex);
      w.writing = cmd == "resume";
      reply("ok");
    } else if (cmd == "status") {
      int kind = 0;
      in >> kind;
      std::lock_guard lock(w.mutex);
      AudioRing* r = ring_of(w, kind);
      if (r == nullptr) {
        reply("err no ring");
        continue;
      }
      auto& header = *static_cast<RingHeader*>(r->mapping().view);
      reply("status consumer=" + std::to_string(shared::load(header.consumer_token)) +
            " underruns=" + std::to_string(r->underrun_frames()));
    } else if (cmd == "quit") {
      break;
    } else {
      reply("err unknown command");
    }
  }
  {
    std::lock_guard lock(w.mutex);
    w.quit = true;
  }
  writer.join();
  w.rings.clear();
  w.timeline.reset();
  return 0;
}
