// A process-wide lock per file path, for writers that go through one temporary file beside their
// target: two of them at once would write into the same temporary file.
//
//   PathLock serial(target);   // waits while another holder of the same path runs
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace moravel {

class PathLock {
 public:
  // Paths are compared in their absolute, lexically normal form.
  explicit PathLock(const std::filesystem::path& path);
  ~PathLock();
  PathLock(const PathLock&) = delete;
  PathLock& operator=(const PathLock&) = delete;

 private:
  std::string key_;
  std::shared_ptr<std::mutex> mutex_;
  std::unique_lock<std::mutex> held_;
};

}  // namespace moravel
