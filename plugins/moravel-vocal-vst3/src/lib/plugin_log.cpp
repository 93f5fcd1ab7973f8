/*
 * Appends one line per call to the build's log file and repeats it on standard error. plugin_log
 * works out the path and the line, makes the folder and opens the file; when the file is past its
 * cap it is closed, cut by rotate_log_file and opened again. No lock is taken here: appends rely
 * on O_APPEND, and the cut on a temporary file renamed into place. File errors are not reported to
 * the caller.
 */
#include "plugin_log.hpp"

#include "identity.hpp"
#include "platform/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace moravel::plugin {

namespace fs = std::filesystem;

namespace {

// Writes all of data, retrying interrupted and partial writes; false on any other error.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Owns one descriptor for a scope. Copying is off because two owners would close the same number
// twice; a failed open leaves -1, which the destructor skips.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

int open_for_append(const fs::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

// Asked of the descriptor, not the path, so it is the size of the file actually opened even when
// another process renames a new one over it. A failed fstat gives 0, which reads as nothing to
// cut.
std::uint64_t file_size(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

}  // namespace

fs::path plugin_log_path(const BuildVariant& variant) { return paths::plugin_logs_dir() / variant.log_file_name; }

std::string plugin_log_line(const BuildVariant& variant, std::string_view message) {
  using namespace std::chrono;
  auto since_epoch = system_clock::now().time_since_epoch();
  long long ms = since_epoch.count() < 0 ? 0 : duration_cast<milliseconds>(since_epoch).count();
  return fmt::format("{} [{}] {}\n", ms, variant.ring_name(), message);
}

bool rotate_log_file(const fs::path& path, std::uint64_t keep) {
  Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return false;
  std::uint64_t size = file_size(in.fd);
  if (size <= keep) return false;

  std::vector<char> tail(keep);
  std::size_t got = 0;
  while (got < tail.size()) {
    // With size 10 and keep 4 the first read starts at offset 6, and after 3 bytes the next one
    // starts at 9. The size test above keeps size - keep positive.
    ssize_t n = ::pread(in.fd, tail.data() + got, tail.size() - got,
                        static_cast<off_t>(size - keep + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  std::string_view kept(tail.data(), got);
  // Start after the first line break, so the file begins with a whole line.
  auto nl = kept.find('\n');
  // A tail without any line break keeps nothing, and the file becomes empty.
  kept = nl == std::string_view::npos ? std::string_view{} : kept.substr(nl + 1);

  // A name of its own per writer: several instances and processes may rotate at once.
  fs::path tmp = path;
  tmp += fmt::format(".{}.{}.tmp", ::getpid(),
                     std::hash<std::thread::id>{}(std::this_thread::get_id()));
  {
    Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (out.fd < 0) return false;
    if (!write_all(out.fd, kept)) {
      ::unlink(tmp.c_str());
      return false;
    }
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

std::string sanitize_utf8(std::string_view text) {
  // Each maximal part of a broken sequence becomes one U+FFFD, as the WHATWG decoder does.
  constexpr std::string_view replacement = "\xEF\xBF\xBD";
  auto second_ok = [](unsigned char lead, unsigned char b) {
    switch (lead) {
      case 0xE0: return b >= 0xA0 && b <= 0xBF;  // no overlong forms
      case 0xED: return b >= 0x80 && b <= 0x9F;  // no surrogates
      case 0xF0: return b >= 0x90 && b <= 0xBF;
      case 0xF4: return b >= 0x80 && b <= 0x8F;  // nothing past U+10FFFF
      default: return (b & 0xC0) == 0x80;
    }
  };
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    // C0 and C1 could only begin overlong forms and F5 upwards would pass U+10FFFF, so these get
    // length 0, as stray continuation bytes do.
    const std::size_t len = c < 0x80 ? 1
                            : (c >= 0xC2 && c < 0xE0) ? 2
                            : (c >= 0xE0 && c < 0xF0) ? 3
                            : (c >= 0xF0 && c < 0xF5) ? 4
                                                      : 0;
    // Starts at 1 so that the loop moves on even for a bad lead byte. E2 82 41 stops at 2: one
    // replacement for E2 82, then 41 is read as a character of its own.
    std::size_t k = 1;
    while (k < len && i + k < n && (k == 1 ? second_ok(c, s[i + 1]) : (s[i + k] & 0xC0) == 0x80)) ++k;
    if (len != 0 && k == len) {
      out.append(text.substr(i, len));
    } else {
      out.append(replacement);
    }
    i += k;
  }
  return out;
}

void plugin_log(const BuildVariant& variant, std::string_view message) {
  const fs::path path = plugin_log_path(variant);
  const std::string line = plugin_log_line(variant, message);

  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);

  int fd = open_for_append(path);
  // Tested before the write, so a line may carry the file past the cap and the next call cuts it.
  if (fd >= 0 && file_size(fd) > log_rotate_above) {
    ::close(fd);
    rotate_log_file(path, log_keep_after_rotation);
    fd = open_for_append(path);
  }
  if (fd >= 0) {
    Fd file(fd);
    write_all(file.fd, line);
  }

  // Only the echo is sanitised; the file gets the message's bytes as they came.
  std::string echo = fmt::format("{}{}\n", log_echo_prefix, sanitize_utf8(line));
  write_all(STDERR_FILENO, echo);
}

}  // namespace moravel::plugin
