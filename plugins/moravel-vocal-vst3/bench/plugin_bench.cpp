// moravel_plugin_bench: the cost of one host block in the plug-in, with both rings of the
// accompaniment build live (accompaniment and original, 44.1 kHz, read at 48 kHz) and the rack
// timeline playing, as in a sung song.
//
// The player's side runs on a thread of its own, as the player's render thread would: it writes
// into the rings the frames that the blocks consume, ahead of them by the plug-in's 60 ms target,
// so every block reads frames that another core has just written. Each block is timed on its own
// (manual time); waiting for the writer lies between the timed parts, and no timer is paused.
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
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace moravel;
using Clock = std::chrono::steady_clock;

constexpr double ring_rate = 44100.0;
constexpr double host_rate = 48000.0;
constexpr double lead_frames = 2646 + 256;  // the reader's target (60 ms) and a writer's block

// The player's side: both rings of the accompaniment build and the timeline, in this process
// under names of this run's own (the player may be running), written from a thread of their own.
struct Feed {
  std::string prefix = "moravel-bench-" + std::to_string(::getpid()) + "-";
  std::optional<AudioRing> accompaniment, original;
  std::optional<RackTimeline> timeline;
  std::atomic<std::uint64_t> host_frames{0};  // consumed by the blocks so far
  std::atomic<std::uint64_t> written{0};      // ring frames written so far
  std::atomic<bool> stop{false};
  std::thread writer;

  Feed() {
    ::setenv("MORAVEL_SHM_PREFIX", prefix.c_str(), 1);
    auto a = AudioRing::create(RingKind::accompaniment);
    auto o = AudioRing::create(RingKind::original);
    auto t = RackTimeline::create();
    if (!a || !o || !t) {
      std::fprintf(stderr, "shared memory: %s\n", (!a ? a.error() : !o ? o.error() : t.error()).c_str());
      std::exit(1);
    }
    accompaniment.emplace(std::move(*a));
    original.emplace(std::move(*o));
    timeline.emplace(std::move(*t));
    for (AudioRing* r : {&*accompaniment, &*original}) {
      r->set_format(static_cast<std::uint32_t>(ring_rate));
      r->set_flags(true, false);
    }
    // A synchronised start of the accompaniment and the original: the plug-in acknowledges it
    // with its first block and plays from its second.
    timeline->begin_generation(ring_bit(RingKind::accompaniment) | ring_bit(RingKind::original));
    timeline->set_playing(true);
    writer = std::thread([this] { write_loop(); });
  }
  ~Feed() {
    stop = true;
    writer.join();
    accompaniment.reset();
    original.reset();
    timeline.reset();
    for (const char* name : {"MoravelAccompRing", "MoravelOriginalRing", "MoravelRackTimeline"}) {
      ::shm_unlink(("/" + prefix + name).c_str());
    }
  }

  // Ring frames the blocks consumed so far need, plus the lead.
  std::uint64_t due() const {
    return static_cast<std::uint64_t>(lead_frames + static_cast<double>(host_frames.load()) * ring_rate / host_rate);
  }

  void write_loop() {
    std::vector<float> samples;
    double phase = 0.0;
    while (!stop.load()) {
      const std::uint64_t have = written.load(), want = due();
      if (want <= have) {
        std::this_thread::yield();
        continue;
      }
      const std::size_t frames = std::min<std::uint64_t>(want - have, 256);
      samples.resize(frames * 2);
      for (std::size_t i = 0; i < frames; ++i) {
        samples[2 * i] = samples[2 * i + 1] = 0.3f * static_cast<float>(std::sin(phase));
        phase = std::fmod(phase + 2.0 * std::numbers::pi * 440.0 / ring_rate, 2.0 * std::numbers::pi);
      }
      accompaniment->write(samples);
      original->write(samples);
      written.store(have + frames);
    }
  }
};

// Runs blocks of `frames` through process_block, each timed alone, each begun once the writer
// has written what the block will read.
template <class Process>
void run_fed_blocks(benchmark::State& state, Feed& feed, std::uint32_t frames, std::vector<float>& left,
                    std::vector<float>& right, Process&& process_block) {
  std::uint64_t audible = 0;
  for (auto _ : state) {
    while (feed.written.load() < feed.due()) std::this_thread::yield();
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    const auto began = Clock::now();
    process_block();
    const auto ended = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(ended - began).count());
    feed.host_frames.fetch_add(frames);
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
  // The reconnect thread opens the timeline within 100 ms: from then on the blocks are in sync.
  for (int i = 0; i < 300 && !shared.timeline_open.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<float> left(frames), right(frames);
  float* out[] = {left.data(), right.data()};
  const float* in[] = {left.data(), right.data()};
  run_fed_blocks(state, feed, frames, left, right, [&] { plugin::process(p, in, out, frames); });
  plugin::drop(p);
}
BENCHMARK(BM_ProcessBothRingsLive)->Arg(512)->Arg(128)->Arg(2048)->UseManualTime()->Unit(benchmark::kMicrosecond);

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
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the timeline opened, as above
  std::vector<float> left(frames), right(frames);
  float* ch[] = {left.data(), right.data()};
  run_fed_blocks(state, feed, frames, left, right, [&] { p.process(ch, ch, frames); });
}
BENCHMARK(BM_ProcessBothRingsLiveClap)->UseManualTime()->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

BENCHMARK_MAIN();
