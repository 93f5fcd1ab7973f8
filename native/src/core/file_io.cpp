#include "core/file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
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
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::expected<std::string, std::string> read_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(os_error_text(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::expected<void, std::string> write_file(const fs::path& path, std::string_view bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) return std::unexpected(os_error_text(errno));
  int error = write_all(fd.get(), bytes) ? 0 : errno;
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

std::expected<void, std::string> replace_file(const fs::path& path, std::string_view bytes) {
  // An existing target that we may not write stays as it is, and says why.
  {
    UniqueFd existing(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (existing.get() < 0 && errno != ENOENT) return std::unexpected(os_error_text(errno));
  }
  static std::atomic<unsigned> counter{0};
  const fs::path temp = path.parent_path() /
                        fmt::format(".{}.{}-{}.tmp", path.filename().string(), ::getpid(), counter.fetch_add(1));
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (fd.get() < 0) return std::unexpected(os_error_text(errno));
  int error = 0;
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
