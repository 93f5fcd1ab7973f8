/*
 * Gives each path its own mutex, kept in a shared, counted table only while someone holds or waits
 * for it.
 */
#include "playlist/path_lock.hpp"

#include <map>
#include <system_error>
#include <utility>

namespace moravel {

namespace fs = std::filesystem;

namespace {

struct Registry {
  std::mutex mutex;
  // The path's mutex and the number of holders and waiters; the entry goes with the last of them.
  std::map<std::string, std::pair<std::shared_ptr<std::mutex>, int>> entries;
};

Registry& registry() {
  static auto* r = new Registry();
  return *r;
}

std::string key_of(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  return (ec ? path : abs).lexically_normal().native();
}

}  // namespace

PathLock::PathLock(const fs::path& path) : key_(key_of(path)) {
  Registry& r = registry();
  {
    std::lock_guard<std::mutex> g(r.mutex);
    auto& slot = r.entries[key_];
    if (!slot.first) slot.first = std::make_shared<std::mutex>();
    ++slot.second;
    mutex_ = slot.first;
  }
  // Waited for outside the table's lock, so that users of other paths, and the current holder on
  // its way out, can go on.
  held_ = std::unique_lock<std::mutex>(*mutex_);
}

PathLock::~PathLock() {
  held_.unlock();
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.mutex);
  auto it = r.entries.find(key_);
  // With one holder and one waiter the count is 2; the first to leave makes it 1 and the entry
  // stays for the other.
  if (it != r.entries.end() && --it->second.second == 0) r.entries.erase(it);
}

}  // namespace moravel
