/*
 * Reads, writes and replaces whole files, turning system failures into message text. The careful
 * path is replace_file: it checks that the target may be written, clears abandoned temporary
 * files, registers its own temporary name, writes and flushes that file, then renames it over the
 * target. The set of registered names, shared by all threads under a mutex, keeps one save from
 * deleting the file another is still writing. Throughout, errno is copied before a cleanup call
 * can change it.
 */
#include "core/file_io.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace moravel {

namespace fs = std::filesystem;

std::string os_error_text(int error_number) {
  return fmt::format("{} (os error {})", std::strerror(error_number), error_number);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A short write only advances the view, and the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string file_read_error_text(const FileReadFailure& failure, std::size_t limit) {
  switch (failure.kind) {
    case FileReadFailure::Kind::NotRegular: return "不是普通文件";
    case FileReadFailure::Kind::TooLarge: return fmt::format("文件过大（超过 {} 字节）", limit);
    case FileReadFailure::Kind::System: break;
  }
  return os_error_text(failure.os_error);
}

std::expected<std::string, std::string> read_file(const fs::path& path, std::size_t limit) {
  auto bytes = read_regular_file(path, limit);
  if (!bytes) return std::unexpected(file_read_error_text(bytes.error(), limit));
  return std::move(*bytes);
}

void keep_unreadable_file(const fs::path& path, std::string_view tag) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // For config.json at second 1700000000 this gives "config.json.bad-1700000000", and the loop
  // below tries "-2", "-3" and so on.
  const std::string base = fmt::format("{}.bad-{}", path.filename().native(), now);
  fs::path backup = path.parent_path() / base;
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link also counts as a taken name; the
  // rename would otherwise replace it.
  for (int n = 2; fs::exists(fs::symlink_status(backup, ec)) && n < 1000; ++n) {
    backup = path.parent_path() / fmt::format("{}-{}", base, n);
  }
  fs::rename(path, backup, ec);
  const std::string line =
      ec ? fmt::format("[{}] 无法保留无法读取的文件 {}: {}\n", tag, path.string(), os_error_text(ec.value()))
         : fmt::format("[{}] 文件无法读取，已保留为 {}\n", tag, backup.string());
  std::fputs(line.c_str(), stderr);
}

std::expected<void, std::string> write_file(const fs::path& path, std::string_view bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) return std::unexpected(os_error_text(errno));
  int error = write_all(fd.get(), bytes) ? 0 : errno;
  // release() gives up ownership so that the destructor does not close the descriptor again. A
  // close can report a late write error, but an earlier error takes precedence.
  if (::close(fd.release()) != 0 && error == 0) error = errno;
  if (error != 0) return std::unexpected(os_error_text(error));
  return {};
}

std::expected<void, std::string> move_into_place(const fs::path& temp, const fs::path& target) {
  if (::rename(temp.c_str(), target.c_str()) == 0) return {};
  const int error = errno;
  ::unlink(temp.c_str());
  return std::unexpected(os_error_text(error));
}

namespace {

// The temporary files that replace_file of this process is writing at the moment.
std::mutex g_writing_mutex;
// Guarded by g_writing_mutex; holds the full temporary paths, not bare names.
std::set<std::string> g_writing;

// Removes ".<name>.<pid>-<n>.tmp" beside `path` that no save is writing any more: a crash in the
// middle of a save leaves its temporary file behind, and nothing else would ever remove it.
void remove_stale_temp_files(const fs::path& path) {
  const std::string prefix = "." + path.filename().native() + ".";
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (!name.starts_with(prefix) || !name.ends_with(".tmp")) continue;
    // The 4 is the length of ".tmp". Where prefix and suffix overlap, as in ".a.tmp" for a file
    // "a", the subtraction wraps, the middle becomes "tmp", and the missing dash makes the loop
    // skip it.
    const std::string_view middle = std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - 4);
    const auto dash = middle.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == middle.size()) continue;
    long pid = 0;
    const auto [pid_end, pid_error] = std::from_chars(middle.data(), middle.data() + dash, pid);
    // The number must fill everything up to the dash. Zero and negative values are refused because
    // kill() would take them as process groups.
    if (pid_error != std::errc() || pid_end != middle.data() + dash || pid <= 0) continue;
    unsigned long counter = 0;
    const auto [n_end, n_error] = std::from_chars(middle.data() + dash + 1, middle.data() + middle.size(), counter);
    if (n_error != std::errc() || n_end != middle.data() + middle.size()) continue;
    // A process id can be reused after a crash, so a file with our own id may still be a leftover;
    // the set of active names decides.
    if (pid == ::getpid()) {
      std::lock_guard lock(g_writing_mutex);
      if (g_writing.contains(it->path().native())) continue;
    } else if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) {
      continue;  // that process still runs (or is not ours to ask): its save may be under way
    }
    ::unlink(it->path().c_str());
  }
}

}  // namespace

std::expected<void, std::string> replace_file(const fs::path& path, std::string_view bytes) {
  // An existing target that we may not write stays as it is, and says why. O_NONBLOCK: a FIFO
  // put there answers at once instead of holding the save until someone reads it.
  {
    UniqueFd existing(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // Opened only to test access: without O_TRUNC the content survives. ENOENT is the normal first
    // save.
    if (existing.get() < 0 && errno != ENOENT) return std::unexpected(os_error_text(errno));
  }
  remove_stale_temp_files(path);
  static std::atomic<unsigned> counter{0};
  const fs::path temp = path.parent_path() /
                        fmt::format(".{}.{}-{}.tmp", path.filename().string(), ::getpid(), counter.fetch_add(1));
  {
    // Registered before the file exists; otherwise a parallel save of the same path could find it
    // unregistered and delete it.
    std::lock_guard lock(g_writing_mutex);
    g_writing.insert(temp.native());
  }
  // Unregisters the name on every return path, after the rename or unlink has already happened.
  struct Done {
    const fs::path& temp;
    ~Done() {
      std::lock_guard lock(g_writing_mutex);
      g_writing.erase(temp.native());
    }
  } done{temp};
  // O_EXCL makes the open fail if the name is already taken, so no existing file is overwritten.
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.get() < 0) return std::unexpected(os_error_text(errno));
  int error = 0;
  // The data is flushed before the rename; in the other order a crash could leave the new name on
  // incomplete content.
  if (!write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0) error = errno;
  if (::close(fd.release()) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return std::unexpected(os_error_text(error));
  }
  return {};
}

}  // namespace moravel
