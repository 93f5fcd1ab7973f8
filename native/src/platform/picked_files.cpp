/*
 * Keeps canonical paths in one process-wide set behind a mutex, so a file recorded through a
 * symlink or relative path is recognised under another spelling.
 */
#include "platform/picked_files.hpp"

#include <mutex>
#include <set>

namespace moravel {

namespace fs = std::filesystem;

namespace {

struct PickedFiles {
  std::mutex mutex;
  std::set<fs::path> paths;
};

PickedFiles& picked() {
  static PickedFiles files;
  return files;
}

}  // namespace

void remember_picked_file(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return;
  PickedFiles& files = picked();
  std::lock_guard lock(files.mutex);
  files.paths.insert(std::move(canonical));
}

bool was_picked_file(const fs::path& path) {
  std::error_code ec;
  // Resolved again at each query, so a picked file that has since been deleted answers false.
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return false;
  PickedFiles& files = picked();
  std::lock_guard lock(files.mutex);
  return files.paths.contains(canonical);
}

}  // namespace moravel
