/*
 * Reads and replaces whole files through POSIX calls, returning failures as the text of errno. A
 * replacement goes through a temporary file in the target's own folder, because rename is atomic
 * only within one file system. The order is fixed: write, flush, close, rename, then flush the
 * folder.
 */
#include "library/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>

namespace moravel {

namespace {

std::string errno_text() { return std::strerror(errno); }

// Together with the process id, keeps the temporary names of simultaneous writes apart.
std::atomic<unsigned> temporary_counter{0};

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return std::unexpected(errno_text());
  std::string bytes;
  struct stat info {};
  // The size is only a hint for the allocation. The loop reads until read() returns 0, so a file
  // that grows or reports size 0 is still read whole.
  if (::fstat(file.fd, &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text());
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

std::expected<void, std::string> write_file_replacing(const std::filesystem::path& path, std::string_view bytes) {
  // For a/song.lrc in process 4321, the first name is a/.song.lrc.tmp-4321-0.
  const std::filesystem::path temporary =
      path.parent_path() / fmt::format(".{}.tmp-{}-{}", path.filename().native(), ::getpid(), temporary_counter.fetch_add(1));
  {
    Fd file{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    if (file.fd < 0) return std::unexpected(errno_text());
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
      const ssize_t written = ::write(file.fd, data, left);
      if (written < 0) {
        if (errno == EINTR) continue;
        // Saved first, since unlink may overwrite errno.
        const std::string error = errno_text();
        ::unlink(temporary.c_str());
        return std::unexpected(error);
      }
      // write() may take only part: of 100000 bytes it could accept 65536, leaving 34464 for the
      // next round.
      data += written;
      left -= static_cast<std::size_t>(written);
    }
    // Must precede the rename; otherwise a crash could leave the target's name on content that
    // never reached the disk.
    if (::fsync(file.fd) != 0) {
      const std::string error = errno_text();
      ::unlink(temporary.c_str());
      return std::unexpected(error);
    }
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string error = errno_text();
    ::unlink(temporary.c_str());
    return std::unexpected(error);
  }
  // A bare name such as song.lrc has an empty parent, which open() would reject.
  const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
  Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd >= 0) ::fsync(dir.fd);  // the rename itself is durable only once the folder is
  return {};
}

}  // namespace moravel
