// Fixture and helper process for the shared-memory tests.
#pragma once

#include "moravel_vocal_ipc/shared_memory.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace moravel::testing {

namespace fs = std::filesystem;

// A helper process (tests/ipc_helper.cpp) driven one command line at a time over pipes.
class Helper {
 public:
  Helper() {
    int to_child[2], from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    char* argv[] = {const_cast<char*>(MORAVEL_IPC_HELPER), nullptr};
    if (posix_spawn(&pid_, MORAVEL_IPC_HELPER, &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;
  ~Helper() {
    if (pid_ > 0) kill();
    ::close(in_);
    ::close(out_);
  }

  pid_t pid() const { return pid_; }

  // Sends one command and returns the reply line ("ok ..." or "err ..."); "" when the helper
  // died or took longer than the time-out.
  std::string send(const std::string& command, int timeout_ms = 20000) {
    if (!post(command)) return "";
    return reply(timeout_ms);
  }

  // Sends a command without waiting for its reply.
  bool post(const std::string& command) {
    std::string line = command + "\n";
    return ::write(in_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  }

  // The next reply line; "" after the time-out (0: just look) or when the helper died.
  std::string reply(int timeout_ms = 20000) {
    std::string reply;
    for (;;) {
      auto newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        reply = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return reply;
      }
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, timeout_ms) <= 0) return "";
      char chunk[4096];
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return "";
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // The reply's words after "ok"; fails the test on an error reply.
  std::vector<std::string> ok(const std::string& command) {
    std::string reply = send(command);
    EXPECT_TRUE(reply.starts_with("ok")) << command << " -> " << reply;
    std::istringstream in(reply);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (!words.empty()) words.erase(words.begin());
    return words;
  }
  std::uint64_t ok_number(const std::string& command) {
    auto words = ok(command);
    return words.empty() ? ~0ull : std::stoull(words[0]);
  }

  // Ends the helper normally (its handles are released as at any exit) and reaps it.
  void exit() {
    send("exit", 5000);
    reap();
  }
  void kill() {
    ::kill(pid_, SIGKILL);
    reap();
  }

 private:
  void reap() {
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// Every test gets its own HOME/XDG folders and mapping names of its own (so parallel runs and a
// running player never meet), and leaves no object behind in /dev/shm.
class IpcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);  // a helper that died fails its command instead of killing the test
    static int serial = 0;
    std::string tag = "moravel-test-" + std::to_string(::getpid()) + "-" + std::to_string(++serial) + "-";
    root_ = fs::temp_directory_path() / tag;
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "runtime");
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "home/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "home/.local/share").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
    ::setenv("MORAVEL_SHM_PREFIX", tag.c_str(), 1);
  }
  void TearDown() override {
    for (auto name : {vocal_ring_name, accompaniment_ring_name, original_ring_name, timeline_name}) {
      if (auto path = shared_mapping_path(name)) ::shm_unlink(path->c_str());
    }
    ::unsetenv("MORAVEL_SHM_PREFIX");
    fs::remove_all(root_);
  }

  // Whether the object of a mapping name exists in /dev/shm at all.
  static bool object_exists(std::string_view name) {
    auto path = shared_mapping_path(name);
    return path && fs::exists("/dev/shm" + *path);
  }

  fs::path root_;
};

// Raw little-endian fields of a mapped header, by byte offset.
template <class T>
T raw(const SharedMapping& m, std::size_t offset) {
  T value;
  std::memcpy(&value, m.bytes() + offset, sizeof value);
  return value;
}
template <class T>
void poke(const SharedMapping& m, std::size_t offset, T value) {
  std::memcpy(m.bytes() + offset, &value, sizeof value);
}

}  // namespace moravel::testing
