// moravel_plugin_bench: the cost of one host block in the plug-in, with both rings of the
// accompaniment build live (accompaniment and original, 44.1 kHz, read at 48 kHz).
//
// The rings are fed between blocks with the frames the blocks consume; feeding is outside the
// timed part (PauseTiming once per 4096 frames; BM_PauseResume shows what one pause costs).
//   BM_ProcessBothRingsLive/512   the plug-in's process() on its own code
//   BM_ProcessBothRingsLiveClap   the same block through the built .clap (DPF's wrapper included)
#include "lib/rack_output.hpp"

#include "moravel_vocal_ipc/shared_memory.hpp"

#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#ifdef MORAVEL_BENCH_CLAP
#include "clap_host.hpp"
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace moravel;

constexpr double ring_rate = 44100.0;
constexpr double host_rate = 48000.0;

// The player's side in this process: both rings of the accompaniment build, written with a tone.
struct Feed {
  // names of this run's own (the player may be running)
  std::string prefix = "moravel-bench-" + std::to_string(::getpid()) + "-";
  std::optional<AudioRing> accompaniment, original;
  std::vector<float> samples;
  double owed = 0.0, phase = 0.0;

  Feed() {
    ::setenv("MORAVEL_SHM_PREFIX", prefix.c_str(), 1);
    auto a = AudioRing::create(RingKind::accompaniment);
    auto o = AudioRing::create(RingKind::original);
    if (!a || !o) {
      std::fprintf(stderr, "rings: %s\n", (a ? o.error() : a.error()).c_str());
      std::exit(1);
    }
    accompaniment.emplace(std::move(*a));
    original.emplace(std::move(*o));
    for (AudioRing* r : {&*accompaniment, &*original}) {
      r->set_format(static_cast<std::uint32_t>(ring_rate));
      r->set_flags(true, false);
    }
  }
  ~Feed() {
    accompaniment.reset();
    original.reset();
    for (const char* name : {"MoravelAccompRing", "MoravelOriginalRing"}) ::shm_unlink(("/" + prefix + name).c_str());
  }

  // Writes the frames that `host_frames` at the host rate consume (fractions carried over).
  void write_for(std::uint32_t host_frames) {
    owed += host_frames * ring_rate / host_rate;
    const auto frames = static_cast<std::size_t>(owed);
    owed -= static_cast<double>(frames);
    samples.resize(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
      samples[2 * i] = samples[2 * i + 1] = 0.3f * static_cast<float>(std::sin(phase));
      phase = std::fmod(phase + 2.0 * std::numbers::pi * 440.0 / ring_rate, 2.0 * std::numbers::pi);
    }
    accompaniment->write(samples);
    original->write(samples);
  }
};

// Runs blocks of `frames` through process_block, feeding the rings between them with what the
// blocks consume, 4096 host frames at a time (well inside a ring), so that pausing the timer
// costs little per block.
template <class Process>
void run_fed_blocks(benchmark::State& state, Feed& feed, std::uint32_t frames, std::vector<float>& left,
                    std::vector<float>& right, Process&& process_block) {
  const int feed_every = static_cast<int>(std::max<std::uint32_t>(1, 4096 / frames));
  feed.write_for(4096);  // a lead, as the player's pre-roll gives
  std::uint64_t audible = 0;
  int until_feed = 0;
  for (auto _ : state) {
    if (until_feed-- == 0) {
      state.PauseTiming();
      feed.write_for(frames * feed_every);
      until_feed = feed_every - 1;
      state.ResumeTiming();
    }
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    process_block();
    benchmark::DoNotOptimize(left.data());
    audible += std::fabs(left[frames / 2]) > 0.01f;
  }
  // Share of blocks that carried the tone: the rings really were live.
  state.counters["audible_blocks"] = benchmark::Counter(static_cast<double>(audible) / state.iterations());
}

void BM_ProcessBothRingsLive(benchmark::State& state) {
  const auto frames = static_cast<std::uint32_t>(state.range(0));
  Feed feed;  // the rings first: the claim opens them at once
  plugin::PluginSharedState shared(plugin::accompaniment_build);
  plugin::RackOutputPlugin p(shared);
  plugin::initialize(p, {2, 2}, {host_rate, frames});
  std::vector<float> left(frames), right(frames);
  float* out[] = {left.data(), right.data()};
  const float* in[] = {left.data(), right.data()};
  run_fed_blocks(state, feed, frames, left, right, [&] { plugin::process(p, in, out, frames); });
  plugin::drop(p);
}
BENCHMARK(BM_ProcessBothRingsLive)->Arg(512)->Arg(128)->Arg(2048)->Unit(benchmark::kMicrosecond);

#ifdef MORAVEL_BENCH_CLAP
void BM_ProcessBothRingsLiveClap(benchmark::State& state) {
  constexpr std::uint32_t frames = 512;
  auto lib = testing::ClapLibrary::load(MORAVEL_BENCH_CLAP);
  if (!lib) {
    state.SkipWithError(lib.error().c_str());
    return;
  }
  Feed feed;
  testing::ClapInstance p(*lib, "com.nabric.moravel.accomp");
  p.activate(host_rate, frames);
  std::vector<float> left(frames), right(frames);
  float* ch[] = {left.data(), right.data()};
  run_fed_blocks(state, feed, frames, left, right, [&] { p.process(ch, ch, frames); });
}
BENCHMARK(BM_ProcessBothRingsLiveClap)->Unit(benchmark::kMicrosecond);
#endif

void BM_PauseResume(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PauseResume)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
