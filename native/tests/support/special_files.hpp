// Fixtures for readers that must not hang on what a damaged disk or another program leaves where
// a file is expected: a FIFO that nobody ever writes, a link to a device that never ends.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace moravel::testenv {

inline void make_fifo(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed: " + path.string());
}

// Runs `work` on a thread of its own and returns its result, or none when it has not finished
// within `limit`. Then each FIFO of `fifos` is opened for writing and closed again, which lets a
// reader blocked in open() go on (it reads an end of file), so that a failing test usually ends
// instead of hanging the suite. (The limit only tells a hang from a slow machine; it measures
// nothing.)
template <class F>
auto finishes(F work, const std::vector<std::filesystem::path>& fifos,
              std::chrono::seconds limit = std::chrono::seconds(60)) -> std::optional<decltype(work())> {
  using R = decltype(work());
  auto promise = std::make_shared<std::promise<R>>();
  auto done = promise->get_future();
  std::thread([promise, work = std::move(work)]() mutable { promise->set_value(work()); }).detach();
  if (done.wait_for(limit) == std::future_status::ready) return done.get();
  for (const auto& fifo : fifos) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  done.wait_for(limit);
  return std::nullopt;
}

}  // namespace moravel::testenv
