// Child processes: start a program with posix_spawn and keep a handle that owns it.
//
// Every child gets
//   - its argument vector exactly as given (no shell: nothing in an argument is interpreted),
//   - the environment of this process, or a complete one of the caller's, plus overrides,
//   - a working folder of its own when asked,
//   - standard input from /dev/null (a child never reads the player's terminal),
//   - standard output and error each inherited, discarded, written to a file or read through a pipe,
//   - its own process group (pgid == pid), so that everything it starts itself can be ended
//     with one signal to the group,
//   - default signal dispositions and an empty signal mask, whatever this process has set.
//
// A `ChildProcess` owns the started child. Dropping a handle whose child still runs kills the
// whole group with SIGKILL and reaps it: nothing outlives its owner by accident. `detach()` hands
// the child to a reaper thread instead, for programs that should run on (a file manager).
//
// Typical uses:
//   auto child = spawn({.program = "python3", .args = {"-c", "print(1)"},
//                       .stdout_to = Stdio::pipe()});
//   auto text = read_all(child->stdout_fd());            // until the child closes it
//   auto status = child->wait();                        // ExitStatus{.code = 0}
//
//   auto svc = spawn({.program = py, .args = {...}, .working_dir = dir,
//                     .stdout_to = Stdio::file(log, true), .stderr_to = Stdio::file(log, true)});
//   ...
//   svc->terminate(std::chrono::seconds(3));            // SIGTERM to the group, then SIGKILL
//
//   open_in_file_manager(folder);                        // xdg-open, detached and reaped
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace moravel {

// An owned file descriptor, closed when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Where one of the child's output streams goes.
struct Stdio {
  enum class Kind { Inherit, Null, File, Pipe };
  Kind kind = Kind::Inherit;
  std::filesystem::path path{};  // Kind::File
  bool append = false;         // Kind::File: append instead of truncating

  static Stdio inherit() { return {}; }
  static Stdio null() { return {Kind::Null, {}, false}; }
  static Stdio file(std::filesystem::path p, bool append = false) {
    return {Kind::File, std::move(p), append};
  }
  static Stdio pipe() { return {Kind::Pipe, {}, false}; }
};

struct SpawnOptions {
  // A path, or a bare name looked up in PATH (of the child's environment when one is given).
  std::filesystem::path program{};
  // argv[1..]; argv[0] is the program as given.
  std::vector<std::string> args{};
  // The child's whole environment ("KEY=value" entries); absent: this process's environment.
  std::optional<std::vector<std::string>> env{};
  // Set ("KEY", value) or remove ("KEY", nullopt) single variables on top of `env`.
  std::vector<std::pair<std::string, std::optional<std::string>>> env_overrides{};
  std::optional<std::filesystem::path> working_dir{};
  Stdio stdout_to{};
  Stdio stderr_to{};
  // Put the child into a new process group of its own (default). Off: it stays in ours.
  bool own_process_group = true;
};

// How a child ended: its exit code, or the signal that ended it.
struct ExitStatus {
  std::optional<int> code{};
  std::optional<int> signal{};
  bool success() const { return code && *code == 0; }
  std::string describe() const;  // "exit code 3", "signal 9"
  bool operator==(const ExitStatus&) const = default;
};

class ChildProcess {
 public:
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills the group (SIGKILL) and reaps the child if it still runs and was not detached.
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // The read ends of Stdio::pipe() outputs (-1 otherwise). Read them before or while waiting:
  // a child that fills a pipe nobody reads blocks.
  int stdout_fd() const { return stdout_.get(); }
  int stderr_fd() const { return stderr_.get(); }
  UniqueFd take_stdout() { return std::move(stdout_); }
  UniqueFd take_stderr() { return std::move(stderr_); }

  // The status if the child has ended (reaps it), nothing while it runs.
  std::expected<std::optional<ExitStatus>, std::string> try_wait();
  // Waits until the child ends.
  std::expected<ExitStatus, std::string> wait();
  // Waits at most `timeout`; nothing when the child still runs then.
  std::expected<std::optional<ExitStatus>, std::string> wait_for(std::chrono::milliseconds timeout);

  // Sends a signal to the child's whole process group (to the child alone when it shares ours).
  // Succeeds when the child has already been reaped.
  std::expected<void, std::string> kill_group(int signal);
  // SIGTERM to the group, up to `grace` for the child to end, then SIGKILL; returns how it ended.
  std::expected<ExitStatus, std::string> terminate(std::chrono::milliseconds grace);

  // Gives the child up to a background reaper: it runs on and is reaped when it ends.
  void detach();

 private:
  friend std::expected<ChildProcess, std::string> spawn(const SpawnOptions& options);
  ChildProcess(pid_t pid, bool own_group, UniqueFd pidfd, UniqueFd out, UniqueFd err);
  void release_running();

  pid_t pid_ = -1;
  bool own_group_ = true;
  std::optional<ExitStatus> status_;
  UniqueFd pidfd_;
  UniqueFd stdout_;
  UniqueFd stderr_;
};

// Starts a child. Errors: the program cannot be found or executed, a working folder or output
// file cannot be opened. The error text is "<program>: <system reason>", for the caller to put
// behind its own message.
std::expected<ChildProcess, std::string> spawn(const SpawnOptions& options);

// Starts a child that runs on by itself and is reaped in the background when it ends.
std::expected<pid_t, std::string> spawn_detached(const SpawnOptions& options);

// Runs a child to its end with a time limit, its standard output collected (the options'
// stdout_to is replaced by a pipe); standard error is collected too when stderr_to is
// Stdio::pipe(). At the limit the group is killed and an error returned.
struct RunOutput {
  ExitStatus status;
  std::string stdout_text;
  std::string stderr_text;  // only with stderr_to = Stdio::pipe()
};
std::expected<RunOutput, std::string> run_to_end(SpawnOptions options,
                                                 std::chrono::milliseconds timeout);

// Reads a descriptor to its end (EOF). Errors carry the system's reason.
std::expected<std::string, std::string> read_all(int fd);

// Opens a folder (or file) in the desktop's file manager with xdg-open, detached and reaped.
// Fails only when xdg-open cannot be started; what the file manager does later is its own.
std::expected<void, std::string> open_in_file_manager(const std::filesystem::path& path);

}  // namespace moravel
