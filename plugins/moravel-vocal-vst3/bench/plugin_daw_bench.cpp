// moravel_plugin_daw_bench: the plug-ins' process() as a DAW runs it. One host thread, paced like
// an audio callback, calls both built .clap plug-ins (accompaniment and vocal) once per block of
// 512 frames at 48 kHz and sleeps until the next block is due, while the player's real engine in
// another process (moravel_playback_figures play: the command router, the audio thread and the
// rack writer) writes the rings of a sung song. Each process() call is timed on its own; prints
// per plug-in the median, p99 and longest call over the measured blocks, the share of the block's
// duration the median and p99 take, the blocks that carried sound, and how late the host woke.
//
//   moravel_plugin_daw_bench PLAYBACK_FIGURES SONG_DIR [SECONDS] [--realtime]
//
// --realtime runs the host thread as SCHED_FIFO, as audio servers run their callbacks (refused
// without the right to it: then it says so and runs as an ordinary thread). The player plays on
// the default device of the environment's sound server (PULSE_SERVER).
#include "clap_host.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

using moravel::testing::ClapInstance;
using moravel::testing::ClapLibrary;

constexpr double kRate = 48000.0;
constexpr std::uint32_t kFrames = 512;
constexpr long kBlockNs = static_cast<long>(kFrames * 1e9 / kRate);

long now_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000L + t.tv_nsec;
}

timespec to_timespec(long ns) { return timespec{ns / 1000000000L, ns % 1000000000L}; }

struct Plugin {
  Plugin(const char* name, const char* id, const char* path) : name(name), id(id), path(path) {}
  const char* name;
  const char* id;
  const char* path;
  std::optional<ClapLibrary> library;
  std::optional<ClapInstance> instance;
  std::vector<float> left = std::vector<float>(kFrames), right = std::vector<float>(kFrames);
  std::vector<double> us;  // per measured block
  long audible = 0;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: moravel_plugin_daw_bench PLAYBACK_FIGURES SONG_DIR [SECONDS] [--realtime]\n");
    return 2;
  }
  double seconds = 20;
  bool realtime = false;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--realtime") == 0) realtime = true;
    else seconds = std::max(1.0, std::atof(argv[i]));
  }
  // The rings under names of this run alone, for this process and the player it starts.
  const std::string prefix = "moravel-dawbench-" + std::to_string(::getpid()) + "-";
  ::setenv("MORAVEL_SHM_PREFIX", prefix.c_str(), 1);
  const std::string home = "/tmp/" + prefix + "home";
  std::filesystem::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);

  Plugin plugins[] = {{"accompaniment .clap", "com.nabric.moravel.accomp", MORAVEL_BENCH_ACCOMP_CLAP},
                      {"vocal .clap", "com.nabric.moravel.vocal", MORAVEL_BENCH_VOCAL_CLAP}};
  for (Plugin& p : plugins) {
    auto lib = ClapLibrary::load(p.path);
    if (!lib) {
      std::fprintf(stderr, "%s: %s\n", p.path, lib.error().c_str());
      return 1;
    }
    p.library.emplace(std::move(*lib));
    p.instance.emplace(*p.library, p.id);
    if (!p.instance->ok() || !p.instance->activate(kRate, kFrames)) {
      std::fprintf(stderr, "%s: cannot activate\n", p.name);
      return 1;
    }
  }

  // The player: plays the song as a sung song for longer than the measurement.
  const std::string total = std::to_string(seconds + 15);
  const char* player_args[] = {argv[1], "play", argv[2], total.c_str(), "1", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t player = 0;
  if (int rc = ::posix_spawn(&player, argv[1], &actions, nullptr, const_cast<char**>(player_args), environ); rc != 0) {
    std::fprintf(stderr, "cannot start %s: %s\n", argv[1], std::strerror(rc));
    return 1;
  }
  posix_spawn_file_actions_destroy(&actions);

  const char* policy = "ordinary thread";
  if (realtime) {
    sched_param param{};
    param.sched_priority = 70;
    policy = ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param) == 0 ? "SCHED_FIFO 70"
                                                                                : "ordinary thread (SCHED_FIFO refused)";
  }

  // Blocks until the player plays and the plug-ins hear it (at most 15 s), then the measurement.
  const long warmup_blocks_limit = static_cast<long>(15 * kRate / kFrames);
  const long measured_blocks = static_cast<long>(seconds * kRate / kFrames);
  std::vector<double> late_us;
  late_us.reserve(measured_blocks);
  for (Plugin& p : plugins) p.us.reserve(measured_blocks);
  long next = now_ns();
  long heard_since = -1;
  bool measuring = false;
  long measured = 0;
  for (long block = 0; measured < measured_blocks; ++block) {
    next += kBlockNs;
    const timespec due = to_timespec(next);
    ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
    const long woke = now_ns();
    bool all_audible = true;
    for (Plugin& p : plugins) {
      std::fill(p.left.begin(), p.left.end(), 0.0f);
      std::fill(p.right.begin(), p.right.end(), 0.0f);
      float* ch[] = {p.left.data(), p.right.data()};
      const long began = now_ns();
      p.instance->process(ch, ch, kFrames);
      const long ended = now_ns();
      const bool audible = std::fabs(p.left[kFrames / 2]) > 1e-4f || std::fabs(p.left[kFrames / 4]) > 1e-4f;
      all_audible = all_audible && audible;
      if (measuring) {
        p.us.push_back(static_cast<double>(ended - began) / 1000.0);
        p.audible += audible;
      }
    }
    if (measuring) {
      late_us.push_back(static_cast<double>(woke - next) / 1000.0);
      ++measured;
    } else {
      if (all_audible && heard_since < 0) heard_since = block;
      // Two seconds of sound before the measured blocks: the reader has settled into its queue.
      if (heard_since >= 0 && block - heard_since > static_cast<long>(2 * kRate / kFrames)) measuring = true;
      if (block > warmup_blocks_limit && heard_since < 0) {
        std::fprintf(stderr, "the plug-ins heard nothing from the player within 15 s\n");
        ::kill(player, SIGTERM);
        ::waitpid(player, nullptr, 0);
        return 1;
      }
    }
    // A host that fell behind by more than a block skips ahead, as a callback that missed its turn.
    if (now_ns() > next + kBlockNs) next = now_ns();
  }
  ::kill(player, SIGTERM);
  ::waitpid(player, nullptr, 0);
  for (Plugin& p : plugins) {
    p.instance.reset();
    p.library.reset();
  }
  std::filesystem::remove_all(home);
  for (const char* name : {"MoravelAccompRing", "MoravelVocalRing", "MoravelOriginalRing", "MoravelRackTimeline"}) {
    std::filesystem::remove("/dev/shm/" + prefix + name);
  }

  const double block_us = kBlockNs / 1000.0;
  std::printf("host thread paced at %.2f ms per %u-frame block (%s), %ld blocks measured, rings written by the "
              "player's engine in another process\n",
              block_us / 1000, kFrames, policy, measured);
  for (Plugin& p : plugins) {
    const double med = percentile(p.us, 0.5), p99 = percentile(p.us, 0.99);
    std::printf("  %-20s process() median %6.2f us  p99 %6.2f us  max %7.2f us   median %.3f %%, p99 %.3f %% of the "
                "block   sound in %.1f %% of blocks\n",
                p.name, med, p99, percentile(p.us, 1.0), 100 * med / block_us, 100 * p99 / block_us,
                100.0 * static_cast<double>(p.audible) / static_cast<double>(std::max<long>(1, measured)));
  }
  std::printf("  host wake-up after the due time: median %.0f us, p99 %.0f us\n", percentile(late_us, 0.5),
              percentile(late_us, 0.99));
  return 0;
}
