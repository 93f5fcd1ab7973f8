// The two rack plug-ins as far as a synchronised start needs them: while it lives, a thread of its
// own acknowledges every playing generation of the rack timeline with both plug-ins' bits. It
// opens the timeline by the names of this process's environment (MORAVEL_SHM_PREFIX), so it serves
// a player in this process or in a child.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "moravel_vocal_ipc/reader.hpp"

namespace moravel::test {

class PluginStandIn {
 public:
  PluginStandIn()
      : thread_([this] {
          TimelineReader timeline;
          std::uint32_t acknowledged = 0;
          while (!stop_.load()) {
            if (!timeline.is_open()) {
              if (auto opened = TimelineReader::open()) timeline = std::move(*opened);
            }
            const TimelineSnapshot t = timeline.read();
            if (t.playing && t.host_alive && t.generation != acknowledged) {
              timeline.acknowledge(false);
              timeline.acknowledge(true);
              acknowledged = t.generation;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
          }
        }) {}
  ~PluginStandIn() {
    stop_ = true;
    thread_.join();
  }
  PluginStandIn(const PluginStandIn&) = delete;
  PluginStandIn& operator=(const PluginStandIn&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace moravel::test
