// Waiting in tests for something that another thread or process brings about.
#pragma once

#include <chrono>
#include <thread>

namespace moravel::testenv {

// Polls `ready` until it holds and says whether it did. `limit` only bounds a hang: on a loaded
// machine the awaited event may come many seconds late, so a test never relies on it coming soon.
template <class F>
bool eventually(F&& ready, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace moravel::testenv
