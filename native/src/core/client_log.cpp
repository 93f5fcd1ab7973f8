/*
 * Appends stamped lines to a size-limited log and removes the query part of web addresses before
 * anything is written. A message passes through strip_url_queries, then under one process-wide
 * mutex the folder and time are chosen, the file is shortened if it has grown too large, and the
 * line is appended. The same mutex guards the override that redirects folder and clock, so code
 * already holding it must not call the functions that take it again.
 */
#include "core/client_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "core/file_io.hpp"
#include "records/text.hpp"
#include "core/runtime_dir.hpp"

namespace moravel {

namespace fs = std::filesystem;

namespace {

std::mutex& log_mutex() {
  // A function-local static is built on first use, so logging also works while other static
  // objects are still being initialized.
  static std::mutex m;
  return m;
}

// Guarded by log_mutex().
std::optional<ClientLogOverride>& log_override() {
  static std::optional<ClientLogOverride> o;
  return o;
}

// Cuts a log larger than the limit to its last 4 MiB, from the first line break in them on.
// Every failure leaves the log as it is.
void rotate_if_needed(const fs::path& log) {
  struct stat st{};
  if (::stat(log.c_str(), &st) != 0) return;
  if (static_cast<std::uint64_t>(st.st_size) <= kClientLogMaxBytes) return;
  std::string tail;
  {
    UniqueFd in(::open(log.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return;
    // Seeks backwards from the end. If the file has shrunk below the kept size since the stat, the
    // target lies before its start, the seek fails and the log stays untouched.
    if (::lseek(in.get(), -static_cast<off_t>(kClientLogKeepBytes), SEEK_END) < 0) return;
    tail.resize(kClientLogKeepBytes);
    std::size_t got = 0;
    while (got < tail.size()) {
      const ssize_t n = ::read(in.get(), tail.data() + got, tail.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return;
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    tail.resize(got);
  }
  if (tail.empty()) return;
  std::string_view kept(tail);
  // The kept window usually starts inside a line, so the partial first line is dropped. A tail
  // without a line break is kept whole.
  if (auto lf = kept.find('\n'); lf != std::string_view::npos) kept.remove_prefix(lf + 1);
  fs::path rotating = log;
  // Gives client.log.rotating in the same folder, which keeps the later rename within one file
  // system.
  rotating.replace_extension("log.rotating");
  {
    UniqueFd out(::open(rotating.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (out.get() < 0 || !write_all(out.get(), kept)) return;
  }
  ::rename(rotating.c_str(), log.c_str());
}

// Runs with log_mutex() held. Rotation has to come before the open, since a descriptor opened
// earlier would still point at the replaced file and the line would be lost with it.
void append_line(const fs::path& dir, std::string_view message, std::chrono::system_clock::time_point now) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!fs::is_directory(dir, ec)) return;
  const fs::path log = dir / "client.log";
  rotate_if_needed(log);
  // O_NONBLOCK: a FIFO in the log's place loses the line instead of holding the caller.
  UniqueFd out(::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
  if (out.get() < 0) return;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  std::string line = fmt::format("[{}] ", client_log_stamp(secs));
  line.append(message);
  line.push_back('\n');
  (void)write_all(out.get(), line);
}

}  // namespace

std::string client_log_stamp(std::int64_t unix_seconds) {
  constexpr std::uint64_t kOffset = 8 * 3600;
  const std::uint64_t base = unix_seconds < 0 ? 0 : static_cast<std::uint64_t>(unix_seconds);
  // Saturates instead of wrapping when the offset is added.
  const std::uint64_t s =
      base > std::numeric_limits<std::uint64_t>::max() - kOffset ? std::numeric_limits<std::uint64_t>::max() : base + kOffset;
  const std::uint64_t days = s / 86400;
  const std::uint64_t r = s % 86400;
  // The day is a plain count since 1970 in UTC+8, not a calendar date: 0 gives "d0 08:00:00+08"
  // and 57600 gives "d1 00:00:00+08".
  return fmt::format("d{} {:02}:{:02}:{:02}+08", days, r / 3600, (r % 3600) / 60, r % 60);
}

fs::path client_log_dir() {
  {
    std::lock_guard lock(log_mutex());
    if (log_override()) return log_override()->logs_dir;
  }
  return rvc_runtime_dir() / "logs";
}

fs::path client_log_path() { return client_log_dir() / "client.log"; }

void set_client_log_override(std::optional<ClientLogOverride> override_target) {
  std::lock_guard lock(log_mutex());
  log_override() = std::move(override_target);
}

std::string strip_url_queries(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
  auto starts_url = [&](std::size_t i) {
    for (std::string_view scheme : {"https://", "http://"}) {
      if (text.size() - i < scheme.size()) continue;
      bool same = true;
      for (std::size_t k = 0; k < scheme.size() && same; ++k) same = lower(text[i + k]) == scheme[k];
      if (same) return true;
    }
    return false;
  };
  // Where an address ends in a line: at white space, quotes, angle brackets, a closing
  // parenthesis or the first byte that is not ASCII (a Chinese text after it).
  auto ends_url = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u >= 0x7F || c == '"' || c == '\'' || c == '<' || c == '>' || c == ')' || c == '`';
  };
  std::size_t i = 0;
  while (i < text.size()) {
    if (!starts_url(i)) {
      out.push_back(text[i++]);
      continue;
    }
    // The scheme just matched contains no ending character, so end moves past i and the outer loop
    // advances.
    std::size_t end = i;
    while (end < text.size() && !ends_url(text[end])) ++end;
    const std::string_view url = text.substr(i, end - i);
    out.append(url.substr(0, url.find_first_of("?#")));
    i = end;
  }
  return out;
}

void append_client_log(std::string_view given) {
  // Signed addresses carry their signature in the query: no address is logged with one.
  const std::string message = strip_url_queries(given);
  std::lock_guard lock(log_mutex());
  fs::path dir;
  auto now = std::chrono::system_clock::now();
  if (const auto& o = log_override()) {
    dir = o->logs_dir;
    // The override's clock is called with the mutex held, so it must not log or ask for the log
    // path.
    if (o->now) now = o->now();
  } else {
    // Spelled out rather than taken from client_log_dir(), which would lock the same non-recursive
    // mutex again.
    dir = rvc_runtime_dir() / "logs";
  }
  append_line(dir, message, now);
}

void echo_client_log(std::string_view given) {
  const std::string message = strip_url_queries(given);
  std::fprintf(stderr, "%s\n", message.c_str());
  append_client_log(message);
}

// Reports success in every case, including a blank message, for which nothing is written.
std::expected<void, std::string> rvc_append_client_log(const std::string& message) {
  const std::string_view trimmed = trim_unicode_whitespace(message);
  if (!trimmed.empty()) append_client_log(trimmed);
  return {};
}

}  // namespace moravel
