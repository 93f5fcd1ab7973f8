// Shared pieces of the plug-in tests: a private environment per test (temporary HOME and XDG
// folders, shared-memory names of its own), the writer process that plays the player's side of
// the rings, an Xvfb server, and small signal measurements.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace moravel::testing {

namespace fs = std::filesystem;

// The four artefacts under test (paths from the build).
struct PluginFiles {
  fs::path accomp_clap = MORAVEL_TEST_ACCOMP_CLAP;
  fs::path vocal_clap = MORAVEL_TEST_VOCAL_CLAP;
  fs::path accomp_vst3 = MORAVEL_TEST_ACCOMP_VST3;
  fs::path vocal_vst3 = MORAVEL_TEST_VOCAL_VST3;
};

// Every test: a temporary HOME with XDG folders inside, LOCALAPPDATA and TEMP unset, and a
// shared-memory name prefix of its own. The folder is removed afterwards.
class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  fs::path home;
  fs::path data_home;  // $XDG_DATA_HOME: the log lives in Moravel/logs below it
  std::string shm_prefix;
};

// A child process; killed (SIGKILL) and reaped on drop unless it has ended.
class Child {
 public:
  // stdin and stdout are pipes to the test; stderr is inherited.
  explicit Child(std::vector<std::string> argv);
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();
  pid_t pid() const { return pid_; }
  bool send(const std::string& line);
  // The next line of its stdout; empty after the time-out or when it closed stdout.
  std::optional<std::string> line(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits for a line beginning with prefix (others are skipped).
  std::optional<std::string> expect(const std::string& prefix,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
  int wait();  // exit status; -1 when it could not be reaped

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffer_;
};

// The player's side: tests/plugin_test_writer driven by commands (see that file).
class Writer : public Child {
 public:
  Writer();
};

// An Xvfb server on a free display; DISPLAY points at it while it runs.
class Xvfb {
 public:
  Xvfb();
  ~Xvfb();
  bool running() const { return child_ != nullptr && !display_.empty(); }
  const std::string& display() const { return display_; }

 private:
  std::unique_ptr<Child> child_;
  std::string display_;
};

// Amplitude of the sinusoid at frequency in samples (Goertzel, whole window).
double tone_amplitude(std::span<const float> samples, double frequency, double sample_rate);
// The same over consecutive windows of `window` samples, each measured at the best frequency
// within ±0.5 % (the reader's rate correction moves the pitch that far).
std::vector<double> tone_amplitudes(std::span<const float> samples, double frequency, double sample_rate,
                                    std::size_t window);
// Largest magnitude.
float peak(std::span<const float> samples);

// Real-time pacing of host blocks: waits until the start of block n.
class BlockClock {
 public:
  BlockClock(std::uint32_t frames, double sample_rate);
  void wait_for_block(std::uint64_t n) const;
  double seconds(std::uint64_t blocks) const { return blocks * period_.count(); }

 private:
  std::chrono::steady_clock::time_point start_;
  std::chrono::duration<double> period_;
};

}  // namespace moravel::testing
