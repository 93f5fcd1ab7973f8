/*
 * Decides by a non-blocking file lock whether this process is the first, and carries a later
 * start's arguments to the first over a Unix socket. claim_single_instance takes the lock and
 * binds the socket, or calls hand_over, which sends one JSON line and waits for "ok". On the other
 * side serve, started by listen_for_second_starts, accepts one connection at a time, passes the
 * parsed line to the callback and then confirms. Connections made between the claim and that start
 * wait in the listen backlog.
 */
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/json_parse.hpp"
#include "platform/paths.hpp"

namespace moravel {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string errno_text() { return std::strerror(errno); }

// Fails when the path does not leave room in sun_path for the terminating zero, which the memcpy
// copies along. With the 108 bytes of Linux, 107 characters fit and 108 are refused rather than
// cut to another path.
std::expected<sockaddr_un, std::string> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof addr.sun_path) {
    return std::unexpected(fmt::format("{}: path too long for a socket", path.string()));
  }
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  return addr;
}

void set_timeouts(int fd, std::chrono::milliseconds t) {
  // Splits into whole seconds and the rest in microseconds: 2500 ms gives 2 s and 500000 us. The
  // limit applies to each send or recv call, not to a whole message.
  timeval tv{static_cast<time_t>(t.count() / 1000), static_cast<suseconds_t>((t.count() % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // send may take only part of the data, so the loop drops what went out and continues.
    // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE could end the
    // process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Returns the line without its newline, or nothing on end of stream, error, timeout or too long a
// line. The newline must come within `limit` bytes: a limit of 16 accepts at most 15 characters
// before it.
std::optional<std::string> read_line(int fd, size_t limit) {
  std::string line;
  char c;
  while (line.size() < limit) {
    ssize_t n = ::recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
  return std::nullopt;
}

// Hands the start over to the running instance: sends the arguments, waits for "ok".
std::expected<void, std::string> hand_over(const fs::path& socket_path, const std::vector<std::string>& args,
                                           const std::string& working_dir) {
  auto addr = socket_address(socket_path);
  if (!addr) return std::unexpected(addr.error());
  // Newlines inside the strings are escaped by the JSON dump, so the appended one is the only one
  // and marks the end. Arguments need not be valid UTF-8; the replace handler keeps dump from
  // throwing on them.
  std::string message =
      nlohmann::json{{"args", args}, {"cwd", working_dir}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
      "\n";
  std::string last_error;
  // The running instance takes its lock just before it binds the socket: give it a moment.
  for (int attempt = 0; attempt < 60; ++attempt) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(errno_text());
    set_timeouts(fd.get(), 5s);
    // Only a failed connect is retried, with pauses adding up to 3 s (60 times 50 ms). After
    // connecting, any failure is final, since the running instance may already have acted on the
    // message.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
      if (!write_all(fd.get(), message)) return std::unexpected(fmt::format("send: {}", errno_text()));
      auto answer = read_line(fd.get(), 16);
      if (answer && *answer == "ok") return {};
      return std::unexpected(std::string("the running instance did not confirm"));
    }
    last_error = errno_text();
    std::this_thread::sleep_for(50ms);
  }
  return std::unexpected(fmt::format("{}: {}", socket_path.string(), last_error));
}

void serve(int listener, const std::function<void(SecondStart)>& on_second_start) {
  for (;;) {
    UniqueFd peer(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      std::fprintf(stderr, "[SingleInstance] accept: %s\n", errno_text().c_str());
      // The pause keeps a lasting accept error, such as no free descriptors, from turning the loop
      // into a busy spin.
      std::this_thread::sleep_for(100ms);
      continue;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
      std::fprintf(stderr, "[SingleInstance] 忽略来自其他用户的连接\n");
      continue;
    }
    set_timeouts(peer.get(), 2s);
    auto line = read_line(peer.get(), 1 << 20);
    // Leaving the iteration closes the peer unanswered, which hand_over reports as not confirmed.
    if (!line) continue;
    // Text that does not parse becomes null and leaves `start` empty; the callback still runs and
    // "ok" is still sent.
    const Json message = parse_json(*line, {.duplicates = DuplicateKeys::LastWins}).value_or(Json());
    SecondStart start;
    if (message.is_object()) {
      if (auto a = message.find("args"); a != message.end() && a->is_array()) {
        for (const auto& v : *a) {
          if (v.is_string()) start.args.push_back(v.get<std::string>());
        }
      }
      if (auto c = message.find("cwd"); c != message.end() && c->is_string()) start.working_dir = c->get<std::string>();
    }
    // Runs before the confirmation, so the callback has to return within the 5 s that hand_over
    // waits for its answer.
    on_second_start(std::move(start));
    write_all(peer.get(), "ok\n");
  }
}

}  // namespace

// Both starts must arrive at the same folder, otherwise they lock different files and both count
// as first.
std::optional<fs::path> single_instance_dir() {
  if (auto run = paths::runtime_dir()) return *run;
  if (auto roaming = paths::roaming_data_dir()) return *roaming / "NabricMusicPlayer";
  return std::nullopt;
}

std::expected<std::optional<InstanceGuard>, std::string> claim_single_instance(
    std::string_view app_id, const std::vector<std::string>& args, const std::string& working_dir) {
  auto dir = single_instance_dir();
  if (!dir) return std::unexpected(std::string("no folder for the instance lock"));
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", dir->string(), ec.message()));
  const fs::path lock_path = *dir / fmt::format("{}.lock", app_id);
  const fs::path socket_path = *dir / fmt::format("{}.sock", app_id);

  // The lock belongs to this open descriptor and ends when it closes, also after a crash; the file
  // itself stays behind and means nothing. O_CLOEXEC keeps executed child programs from inheriting
  // the descriptor and holding the lock on.
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock) return std::unexpected(fmt::format("{}: {}", lock_path.string(), errno_text()));
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return std::unexpected(fmt::format("{}: {}", lock_path.string(), errno_text()));
    auto handed = hand_over(socket_path, args, working_dir);
    if (!handed) return std::unexpected(handed.error());
    return std::optional<InstanceGuard>();
  }

  // We are the first: a socket left by a crashed instance is stale.
  auto addr = socket_address(socket_path);
  // The unlink below is right only with the lock held; earlier it could remove the socket of a
  // running instance.
  if (!addr) return std::unexpected(addr.error());
  ::unlink(socket_path.c_str());
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return std::unexpected(errno_text());
  // bind creates the socket file with the umask applied, so this mask denies group and others from
  // the start. The umask is process-wide and is put back at once.
  mode_t old_mask = ::umask(0077);
  int bound = ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
  ::umask(old_mask);
  if (bound != 0 || ::listen(listener.get(), 8) != 0) {
    return std::unexpected(fmt::format("{}: {}", socket_path.string(), errno_text()));
  }
  return std::optional<InstanceGuard>(InstanceGuard{std::move(lock), std::move(listener), socket_path});
}

// The detached thread keeps just the descriptor number, so `guard` must stay alive and keep its
// listener open while the thread runs.
void listen_for_second_starts(InstanceGuard& guard, std::function<void(SecondStart)> on_second_start) {
  int fd = guard.listener.get();
  std::thread([fd, cb = std::move(on_second_start)] { serve(fd, cb); }).detach();
}

}  // namespace moravel
