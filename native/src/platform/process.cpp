/*
 * Turns a SpawnOptions into a posix_spawn call and wraps the result in a handle that must be
 * waited for, detached or destroyed. spawn builds the environment first, because the program
 * lookup reads PATH from it, then the stream routing, signal attributes and argument arrays. In
 * ChildProcess, pid_ and status_ decide everything: a positive pid_ with no status_ means a child
 * still to be reaped, and the signalling and waiting methods test that state first. run_to_end and
 * spawn_detached are built on spawn and differ in who collects the child.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace moravel {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// release() empties the source before reset() closes the descriptor held here, so one object owns
// the number afterwards.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

UniqueFd::~UniqueFd() { reset(); }

// The old descriptor is closed before the new one is stored, so fd must not be the number already
// held.
void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::string ExitStatus::describe() const {
  if (code) return fmt::format("exit code {}", *code);
  if (signal) return fmt::format("signal {}", *signal);
  return "unknown status";
}

namespace {

std::string errno_text(int err) { return std::strerror(err); }

// At most one field is set: a child that calls exit(3) gives code 3 and no signal, one ended by
// SIGKILL gives signal 9 and no code.
ExitStatus status_from_wait(int raw) {
  ExitStatus s;
  if (WIFEXITED(raw)) s.code = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) s.signal = WTERMSIG(raw);
  return s;
}

// Overrides apply in order on top of the base list, so a later override of the same key wins.
std::vector<std::string> child_environment(const SpawnOptions& o) {
  std::vector<std::string> env;
  if (o.env) {
    env = *o.env;
  } else {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  }
  for (const auto& [key, value] : o.env_overrides) {
    // Every entry of the key goes, so duplicates in the base list cannot survive an override. The
    // '=' test keeps longer names: for key PATH, "PATH=/bin" is erased, but "PATH_X=1" has '_' at
    // index 4 and stays. The size test keeps that index in range.
    std::erase_if(env, [&](const std::string& entry) {
      return entry.size() > key.size() && entry.compare(0, key.size(), key) == 0 &&
             entry[key.size()] == '=';
    });
    if (value) env.push_back(fmt::format("{}={}", key, *value));
  }
  return env;
}

// A bare program name is looked up in the PATH of the child's environment, as a shell would.
std::expected<fs::path, std::string> resolve_program(const fs::path& program,
                                                     const std::vector<std::string>& env) {
  const std::string name = program.string();
  if (name.empty()) return std::unexpected(std::string("empty program path"));
  // A path with a slash skips the search and is not checked here; if it cannot be executed,
  // posix_spawn reports it.
  if (name.find('/') != std::string::npos) return program;
  std::string path_var = "/usr/local/bin:/usr/bin:/bin";
  // With several PATH entries the last one counts; the default above serves only when there is
  // none.
  for (const auto& entry : env) {
    if (entry.rfind("PATH=", 0) == 0) path_var = entry.substr(5);
  }
  size_t start = 0;
  // The bound is <= so that an empty last element is still visited: "/bin:" has size 5, the second
  // round starts at 5 and tries the current folder, then start becomes 6 and the loop ends.
  while (start <= path_var.size()) {
    size_t end = path_var.find(':', start);
    if (end == std::string::npos) end = path_var.size();
    fs::path dir = end > start ? fs::path(std::string_view(path_var).substr(start, end - start))
                               : fs::path(".");
    fs::path candidate = dir / name;
    // X_OK also succeeds for a folder that may be searched, hence the second test.
    if (::access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate)) return candidate;
    start = end + 1;
  }
  return std::unexpected(fmt::format("{}: {}", name, errno_text(ENOENT)));
}

// Owns the list of steps the child performs before exec, in the order they were added. Not
// copyable, since two copies would destroy the same list.
struct FileActions {
  posix_spawn_file_actions_t actions{};
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

struct Attributes {
  posix_spawnattr_t attr{};
  Attributes() { posix_spawnattr_init(&attr); }
  ~Attributes() { posix_spawnattr_destroy(&attr); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
};

// Sets up one output stream of the child; for a pipe, returns the parent's read end.
std::expected<UniqueFd, std::string> route_output(FileActions& fa, const Stdio& stdio, int target,
                                                  std::vector<UniqueFd>& child_ends) {
  switch (stdio.kind) {
    case Stdio::Kind::Inherit:
      return UniqueFd();
    case Stdio::Kind::Null:
      posix_spawn_file_actions_addopen(&fa.actions, target, "/dev/null", O_WRONLY, 0);
      return UniqueFd();
    case Stdio::Kind::File: {
      // Opened here rather than in the child so that a bad path is reported as such.
      int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (stdio.append ? O_APPEND : O_TRUNC);
      int fd = ::open(stdio.path.c_str(), flags, 0644);
      if (fd < 0) {
        return std::unexpected(fmt::format("{}: {}", stdio.path.string(), errno_text(errno)));
      }
      // The dup2 below runs only in the child during posix_spawn, so this descriptor has to stay
      // open until then; child_ends keeps it for the caller.
      child_ends.emplace_back(fd);
      posix_spawn_file_actions_adddup2(&fa.actions, fd, target);
      return UniqueFd();
    }
    case Stdio::Kind::Pipe: {
      int fds[2];
      // Both ends are close-on-exec, so children started elsewhere do not inherit a write end and
      // hold back EOF. The dup2 copy in the intended child does not carry that flag.
      if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno_text(errno));
      child_ends.emplace_back(fds[1]);
      posix_spawn_file_actions_adddup2(&fa.actions, fds[1], target);
      return UniqueFd(fds[0]);
    }
  }
  return UniqueFd();
}

// Without a waitpid the ended child would stay a zombie as long as this process runs. The thread
// copies the pid because it outlives the handle it came from.
void reap_in_background(pid_t pid) {
  std::thread([pid] {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

ChildProcess::ChildProcess(pid_t pid, bool own_group, UniqueFd pidfd, UniqueFd out, UniqueFd err)
    : pid_(pid),
      own_group_(own_group),
      pidfd_(std::move(pidfd)),
      stdout_(std::move(out)),
      stderr_(std::move(err)) {}

// A pid_ of -1 makes the source inert, so its destructor neither kills nor reaps the child that
// has moved here.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      own_group_(other.own_group_),
      status_(std::move(other.status_)),
      pidfd_(std::move(other.pidfd_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

// The child held so far is killed and reaped before its pid is overwritten; afterwards nothing
// could reach it.
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release_running();
    pid_ = std::exchange(other.pid_, -1);
    own_group_ = other.own_group_;
    status_ = std::move(other.status_);
    pidfd_ = std::move(other.pidfd_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

ChildProcess::~ChildProcess() { release_running(); }

// Does nothing for a handle that is moved from, detached or already reaped. Otherwise it blocks
// until the child is collected; SIGKILL cannot be caught or ignored.
void ChildProcess::release_running() {
  if (pid_ <= 0 || status_) return;
  (void)kill_group(SIGKILL);
  (void)wait();
}

// Has three results: an error, an empty optional while the child runs, or the status. The status
// is cached because a child can be reaped only once, and a second waitpid on it would fail.
std::expected<std::optional<ExitStatus>, std::string> ChildProcess::try_wait() {
  if (status_) return status_;
  if (pid_ <= 0) return std::unexpected(std::string("no child process"));
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &raw, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(fmt::format("waitpid {}: {}", pid_, errno_text(errno)));
  if (r == 0) return std::optional<ExitStatus>();
  status_ = status_from_wait(raw);
  pidfd_.reset();
  return status_;
}

std::expected<ExitStatus, std::string> ChildProcess::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return std::unexpected(std::string("no child process"));
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &raw, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(fmt::format("waitpid {}: {}", pid_, errno_text(errno)));
  status_ = status_from_wait(raw);
  pidfd_.reset();
  return *status_;
}

// The state is checked before the time, so a zero timeout still reaps a child that has already
// ended.
std::expected<std::optional<ExitStatus>, std::string> ChildProcess::wait_for(
    std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto done = try_wait();
    if (!done || *done) return done;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return std::optional<ExitStatus>();
    // Without a pidfd (spawn tolerates a failed pidfd_open) the loop falls back to sleeps of at
    // most 5 ms.
    if (pidfd_) {
      // The pidfd becomes readable when the child ends: no polling interval to pick.
      pollfd p{pidfd_.get(), POLLIN, 0};
      // The cap of 2^30 ms, about 12 days, keeps the value within int; a longer wait just goes
      // round again. poll only wakes the loop, and try_wait does the reaping.
      int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
      if (r < 0 && errno != EINTR) {
        return std::unexpected(fmt::format("poll {}: {}", pid_, errno_text(errno)));
      }
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
    }
  }
}

std::expected<void, std::string> ChildProcess::kill_group(int signal) {
  // Once the child is reaped the kernel may give its pid to another process, so nothing is sent
  // after that.
  if (pid_ <= 0 || status_) return {};
  // The child's group may already be gone while the child itself is a zombie not yet reaped;
  // ESRCH then means there is nothing left to signal.
  int r = own_group_ ? ::kill(-pid_, signal) : ::kill(pid_, signal);
  if (r != 0 && errno != ESRCH) {
    return std::unexpected(fmt::format("kill {}: {}", pid_, errno_text(errno)));
  }
  return {};
}

std::expected<ExitStatus, std::string> ChildProcess::terminate(std::chrono::milliseconds grace) {
  if (auto r = kill_group(SIGTERM); !r) return std::unexpected(r.error());
  auto ended = wait_for(grace);
  if (!ended) return std::unexpected(ended.error());
  // wait_for has set status_ by now, and kill_group would return without sending anything, hence
  // the direct kill.
  if (*ended) {
    // The leader is gone; stragglers of its group get no more grace.
    if (own_group_) ::kill(-pid_, SIGKILL);
    return **ended;
  }
  if (own_group_) ::kill(-pid_, SIGKILL);
  else ::kill(pid_, SIGKILL);
  // A child that sat out SIGTERM is normally reported here as signal 9.
  return wait();
}

// The reaper takes the pid before it is cleared. After that the destructor leaves the child alone,
// and wait() answers "no child process".
void ChildProcess::detach() {
  if (pid_ > 0 && !status_) reap_in_background(pid_);
  pid_ = -1;
  pidfd_.reset();
}

std::expected<ChildProcess, std::string> spawn(const SpawnOptions& o) {
  std::vector<std::string> env = child_environment(o);
  auto program = resolve_program(o.program, env);
  if (!program) return std::unexpected(program.error());

  // These objects release what they hold on every early return below.
  FileActions fa;
  Attributes attr;
  std::vector<UniqueFd> child_ends;
  posix_spawn_file_actions_addopen(&fa.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Output files are opened in this process, so a relative path there is resolved against this
  // process's folder and not against working_dir.
  auto out = route_output(fa, o.stdout_to, STDOUT_FILENO, child_ends);
  if (!out) return std::unexpected(fmt::format("{}: {}", o.program.string(), out.error()));
  auto err = route_output(fa, o.stderr_to, STDERR_FILENO, child_ends);
  if (!err) return std::unexpected(fmt::format("{}: {}", o.program.string(), err.error()));
  if (o.working_dir) {
    posix_spawn_file_actions_addchdir_np(&fa.actions, o.working_dir->c_str());
  }

  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (o.own_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 means a new group whose id is the child's own pid, which is what kill(-pid_) relies
    // on.
    posix_spawnattr_setpgroup(&attr.attr, 0);
  }
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&attr.attr, &empty);
  sigset_t defaults;
  // SIGKILL and SIGSTOP are taken out because their dispositions cannot be changed.
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  posix_spawnattr_setsigdefault(&attr.attr, &defaults);
  posix_spawnattr_setflags(&attr.attr, flags);

  // All strings are in place before pointers to them are taken; growing the vector later could
  // move them and leave argv dangling. argv[0] stays the name as given, while the resolved path is
  // what gets executed.
  std::vector<std::string> argv_text;
  argv_text.push_back(o.program.string());
  argv_text.insert(argv_text.end(), o.args.begin(), o.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // glibc's posix_spawn reports a failed exec (missing program, no permission, bad working
  // folder) as its result, so a child that never ran is never handed out.
  int rc = ::posix_spawn(&pid, program->c_str(), &fa.actions, &attr.attr, argv.data(), envp.data());
  if (rc != 0) {
    return std::unexpected(fmt::format("{}: {}", o.program.string(), errno_text(rc)));
  }
  // As long as this process kept a pipe's write end open, its reader would never see EOF.
  child_ends.clear();  // the child holds its own copies now
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  return ChildProcess(pid, o.own_process_group, std::move(pidfd), std::move(*out), std::move(*err));
}

std::expected<pid_t, std::string> spawn_detached(const SpawnOptions& options) {
  SpawnOptions o = options;
  // A detached child has nobody reading a pipe: it would block once the pipe is full.
  if (o.stdout_to.kind == Stdio::Kind::Pipe) o.stdout_to = Stdio::null();
  if (o.stderr_to.kind == Stdio::Kind::Pipe) o.stderr_to = Stdio::null();
  auto child = spawn(o);
  if (!child) return std::unexpected(child.error());
  // Read before detach(), which sets the handle's pid to -1.
  pid_t pid = child->pid();
  child->detach();
  return pid;
}

// The descriptor stays open and remains the caller's. On an error the text read so far is dropped.
std::expected<std::string, std::string> read_all(int fd) {
  std::string text;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      return text;
    } else if (errno != EINTR) {
      return std::unexpected(errno_text(errno));
    }
  }
}

// A child that ends with a non-zero code still counts as a result, so the caller has to look at
// status. Error returns that do not kill the child themselves leave that to the destructor of
// child.
std::expected<RunOutput, std::string> run_to_end(SpawnOptions options,
                                                 std::chrono::milliseconds timeout) {
  options.stdout_to = Stdio::pipe();
  auto child = spawn(options);
  if (!child) return std::unexpected(child.error());
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto timed_out = [&] {
    (void)child->kill_group(SIGKILL);
    (void)child->wait();
    return std::unexpected(fmt::format("{}: timed out after {} ms", options.program.string(), timeout.count()));
  };
  // Both pipes are drained together: a child that fills the one nobody reads would block.
  struct Stream {
    UniqueFd fd;
    std::string text;
  };
  std::array<Stream, 2> streams{Stream{child->take_stdout(), {}}, Stream{child->take_stderr(), {}}};
  for (auto& s : streams) {
    // The inner loop reads until EAGAIN; on a blocking pipe its last read would wait past the
    // deadline.
    if (s.fd) ::fcntl(s.fd.get(), F_SETFL, ::fcntl(s.fd.get(), F_GETFL) | O_NONBLOCK);
  }
  char buf[16384];
  for (;;) {
    std::array<pollfd, 2> polled{};
    nfds_t count = 0;
    for (auto& s : streams) {
      // Open streams are packed to the front, so stderr may sit in slot 0 once stdout has ended.
      // For that reason both streams are simply read after poll, without matching revents to them.
      if (s.fd) polled[count++] = pollfd{s.fd.get(), POLLIN, 0};
    }
    if (count == 0) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return timed_out();
    if (::poll(polled.data(), count, static_cast<int>(left.count())) < 0 && errno != EINTR) {
      return std::unexpected(errno_text(errno));
    }
    for (auto& s : streams) {
      while (s.fd) {
        ssize_t n = ::read(s.fd.get(), buf, sizeof buf);
        if (n > 0) {
          s.text.append(buf, static_cast<size_t>(n));
          continue;
        }
        if (n == 0) s.fd.reset();  // EOF: the child (and its group) closed the pipe
        else if (errno != EAGAIN && errno != EINTR) return std::unexpected(errno_text(errno));
        break;
      }
    }
  }
  // A child may close its outputs and run on, so its end gets only what remains of the same time
  // limit.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  auto status = child->wait_for(std::max(left, 0ms));
  if (!status) return std::unexpected(status.error());
  if (!*status) return timed_out();
  return RunOutput{**status, std::move(streams[0].text), std::move(streams[1].text)};
}

// The path travels as one argument, so spaces in it need no quoting.
std::expected<void, std::string> open_in_file_manager(const fs::path& path) {
  auto pid = spawn_detached({.program = "xdg-open",
                             .args = {path.string()},
                             .stdout_to = Stdio::null(),
                             .stderr_to = Stdio::null()});
  if (!pid) return std::unexpected(pid.error());
  return {};
}

}  // namespace moravel
