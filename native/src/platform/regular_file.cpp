/*
 * Opens first and judges the opened descriptor afterwards, so the type check and the reads concern
 * the same file. read_regular_file builds on open_regular_file and returns either the whole
 * content or a failure, never a partial text.
 */
#include "platform/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace moravel {

namespace {

std::unexpected<FileReadFailure> failure(FileReadFailure::Kind kind, int os_error = 0) {
  return std::unexpected(FileReadFailure{kind, os_error});
}

}  // namespace

std::expected<UniqueFd, FileReadFailure> open_regular_file(const std::filesystem::path& path) {
  // O_NOCTTY keeps a terminal opened by name from becoming this process's controlling terminal.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return failure(FileReadFailure::Kind::System, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failure(FileReadFailure::Kind::System, errno);
  if (S_ISDIR(st.st_mode)) return failure(FileReadFailure::Kind::System, EISDIR);
  if (!S_ISREG(st.st_mode)) return failure(FileReadFailure::Kind::NotRegular);
  // Non-blocking mode was needed only for the open; the other status flags are kept.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return failure(FileReadFailure::Kind::System, errno);
  return fd;
}

std::expected<std::string, FileReadFailure> read_regular_file(const std::filesystem::path& path, std::size_t limit) {
  auto fd = open_regular_file(path);
  if (!fd) return std::unexpected(fd.error());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return failure(FileReadFailure::Kind::System, errno);
  // Refusing here also bounds the reserve below. With a limit of 10, a file of 10 bytes passes and
  // one of 11 does not.
  if (static_cast<std::uintmax_t>(st.st_size) > limit) return failure(FileReadFailure::Kind::TooLarge);
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd->get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(FileReadFailure::Kind::System, errno);
    }
    if (n == 0) break;
    // The file may grow while it is read: the bound holds for what is read, not for the size.
    if (out.size() + static_cast<std::size_t>(n) > limit) return failure(FileReadFailure::Kind::TooLarge);
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace moravel
