/*
 * Gives each test its own home folder and shared-memory prefix through environment variables, runs
 * helper processes over pipes, and measures audio samples. A child copies the environment when it
 * is spawned, so SetUp has to come first for the child to see these values. Unread output stays in
 * a buffer that line and expect both consume.
 */
#include "plugin_test_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <thread>

extern char** environ;

namespace moravel::testing {

void PluginTest::SetUp() {
  // Raised twice per SetUp, so the first test uses 0 for its folder and 1 for its prefix. The
  // process id separates test programs running at the same time.
  static std::atomic<int> counter{0};
  home = fs::temp_directory_path() /
         ("moravel-plugin-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  fs::remove_all(home);
  data_home = home / ".local" / "share";
  fs::create_directories(data_home);
  fs::create_directories(home / ".config");
  fs::create_directories(home / ".cache");
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
  ::unsetenv("LOCALAPPDATA");
  ::unsetenv("TEMP");
  shm_prefix = "moravel-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-";
  ::setenv("MORAVEL_SHM_PREFIX", shm_prefix.c_str(), 1);
}

void PluginTest::TearDown() {
  std::error_code ec;
  fs::remove_all(home, ec);
  // Shared-memory objects of this test (the product never unlinks; tests clean up after themselves).
  for (const auto& entry : fs::directory_iterator("/dev/shm", ec)) {
    // The prefix ends in a dash, so "moravel-test-500-1-" does not match objects of
    // "moravel-test-500-11-".
    if (entry.path().filename().string().starts_with(shm_prefix)) fs::remove(entry.path(), ec);
  }
}

Child::Child(std::vector<std::string> argv) {
  int to_child[2], from_child[2];
  // Close-on-exec leaves the child only the copies on 0 and 1. If it inherited the write end of
  // its own stdin, it would never see end of file there.
  if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  in_ = to_child[1];
  out_ = from_child[0];
}

Child::~Child() {
  if (in_ >= 0) ::close(in_);
  // The check is essential: kill with -1 would signal every process the user may signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait();
  }
  if (out_ >= 0) ::close(out_);
}

bool Child::send(const std::string& line) {
  std::string data = line + "\n";
  return ::write(in_, data.data(), data.size()) == static_cast<ssize_t>(data.size());
}

std::optional<std::string> Child::line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string l = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return l;
    }
    // A time-out of 0 still looks once at what has arrived.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{out_, POLLIN, 0};
    // Clamped because poll takes a negative time-out as waiting without limit.
    if (::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) <= 0) {
      // An interrupted poll with time left goes round again.
      if (left.count() <= 0) return std::nullopt;
      continue;
    }
    char chunk[512];
    ssize_t n = ::read(out_, chunk, sizeof chunk);
    // End of file or an error; an unfinished last line stays in the buffer and is not returned.
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::optional<std::string> Child::expect(const std::string& prefix, std::chrono::milliseconds timeout) {
  // One deadline covers all skipped lines, so a chatty child cannot extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (auto l = line(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()))) {
    if (l->starts_with(prefix)) return l;
  }
  return std::nullopt;
}

int Child::wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  // Forgetting the pid keeps the destructor from killing an unrelated process that has reused it.
  pid_ = -1;
  // The raw waitpid status: an exit code of 3 comes back as 768.
  return r < 0 ? -1 : status;
}

Writer::Writer() : Child({MORAVEL_TEST_WRITER}) {}

Xvfb::Xvfb() {
  // -displayfd: the server picks a free display and writes its number when it accepts clients.
  child_ = std::make_unique<Child>(std::vector<std::string>{
      MORAVEL_TEST_XVFB, "-displayfd", "1", "-screen", "0", "640x640x24", "-nolisten", "tcp", "-noreset"});
  if (auto n = child_->line(std::chrono::seconds(20)); n && !n->empty()) {
    display_ = ":" + *n;
    ::setenv("DISPLAY", display_.c_str(), 1);
  }
}

Xvfb::~Xvfb() {
  if (child_ != nullptr && child_->pid() > 0) {
    ::kill(child_->pid(), SIGTERM);
    // Reaps the server here, so Child's destructor finds no process left to kill.
    child_->wait();
  }
  ::unsetenv("DISPLAY");
}

double tone_amplitude(std::span<const float> samples, double frequency, double sample_rate) {
  const double w = 2.0 * std::numbers::pi * frequency / sample_rate;
  double re = 0.0, im = 0.0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    re += samples[i] * std::cos(w * static_cast<double>(i));
    im -= samples[i] * std::sin(w * static_cast<double>(i));
  }
  // Over whole periods each sum reaches at most half the amplitude times the count: 0.5 over 480
  // samples gives 120, and 2 * 120 / 480 is 0.5 again.
  return samples.empty() ? 0.0 : 2.0 * std::hypot(re, im) / static_cast<double>(samples.size());
}

std::vector<double> tone_amplitudes(std::span<const float> samples, double frequency, double sample_rate,
                                    std::size_t window) {
  std::vector<double> amplitudes;
  // An incomplete last window is dropped: 1000 samples in windows of 300 give three values. The
  // window must be above 0 for the loop to advance.
  for (std::size_t at = 0; at + window <= samples.size(); at += window) {
    // The best of a few frequencies across ±0.5 %, in steps small enough to lose well under 1 %.
    double a = 0.0;
    // For 997 Hz this tries 21 frequencies from 992.015 to 1001.985 Hz.
    for (int step = -10; step <= 10; ++step) {
      a = std::max(a, tone_amplitude(samples.subspan(at, window), frequency * (1.0 + step * 0.0005), sample_rate));
    }
    amplitudes.push_back(a);
  }
  return amplitudes;
}

float peak(std::span<const float> samples) {
  float p = 0.0f;
  for (float v : samples) p = std::max(p, std::fabs(v));
  return p;
}

BlockClock::BlockClock(std::uint32_t frames, double sample_rate)
    : start_(std::chrono::steady_clock::now()), period_(frames / sample_rate) {}

void BlockClock::wait_for_block(std::uint64_t n) const {
  // Counted from the start, so late wake-ups do not add up: with 512 frames at 48000 Hz, block 3
  // is due at 32 ms. A time already past returns at once.
  std::this_thread::sleep_until(start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(period_ * n));
}

}  // namespace moravel::testing
