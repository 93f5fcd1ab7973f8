// Costs of the ring writer and of the stream reader's host block.
//   build/ci/libs/moravel-vocal-ipc/moravel_ipc_bench
#include "moravel_vocal_ipc/reader.hpp"
#include "moravel_vocal_ipc/shared_memory.hpp"

#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace moravel;

namespace {

// Mapping names of this run only; the objects are removed when the benchmark ends.
struct OwnNames {
  OwnNames() {
    std::string prefix = "moravel-bench-" + std::to_string(::getpid()) + "-";
    ::setenv("MORAVEL_SHM_PREFIX", prefix.c_str(), 1);
  }
  ~OwnNames() {
    for (auto name : {vocal_ring_name, accompaniment_ring_name, original_ring_name, timeline_name}) {
      if (auto path = shared_mapping_path(name)) ::shm_unlink(path->c_str());
    }
  }
};

std::vector<float> sine_frames(std::size_t frames, double phase_step, double& phase) {
  std::vector<float> samples;
  samples.reserve(frames * 2);
  for (std::size_t i = 0; i < frames; ++i, phase += phase_step) {
    auto v = static_cast<float>(0.5 * std::sin(phase));
    samples.push_back(v);
    samples.push_back(v);
  }
  return samples;
}

// The player's rack writer: one 256-frame block at the running position.
void BM_WriteAt256(benchmark::State& state) {
  OwnNames names;
  auto ring = AudioRing::create(RingKind::accompaniment);
  if (!ring) return state.SkipWithError(ring.error().c_str());
  double phase = 0;
  auto block = sine_frames(256, 0.06, phase);
  std::uint64_t position = 0;
  for (auto _ : state) {
    ring->write_at(position, block, false);
    position += 256;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 256);
}
BENCHMARK(BM_WriteAt256);

// The "both" tap: one frame appended at the cursor.
void BM_WriteOneFrame(benchmark::State& state) {
  OwnNames names;
  auto ring = AudioRing::create(RingKind::vocal);
  if (!ring) return state.SkipWithError(ring.error().c_str());
  float frame[2] = {0.25f, -0.25f};
  for (auto _ : state) {
    ring->write(frame);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_WriteOneFrame);

// One 512-sample host block at 48 kHz from a ring at range(0) Hz, the queue kept at its target by
// a writer on another thread (as the player writes from its render thread): each pull is timed
// alone, and waiting for the writer lies between the timed parts.
void BM_Pull512(benchmark::State& state) {
  OwnNames names;
  const auto ring_rate = static_cast<std::uint32_t>(state.range(0));
  auto ring = AudioRing::create(RingKind::vocal);
  if (!ring) return state.SkipWithError(ring.error().c_str());
  ring->set_format(ring_rate);
  auto reader = RingReader::open(RingKind::vocal);
  if (!reader) return state.SkipWithError(reader.error().c_str());
  RingStreamReader stream;
  std::vector<float> left(512), right(512);
  const double lead = std::ceil(ring_rate * 0.06) + 256;
  std::atomic<std::uint64_t> blocks{0}, written{0};
  std::atomic<bool> stop{false};
  auto due = [&] { return static_cast<std::uint64_t>(lead + blocks.load() * 512.0 * ring_rate / 48000.0); };
  std::thread writer([&] {
    double phase = 0;
    while (!stop.load()) {
      const std::uint64_t have = written.load(), want = due();
      if (want <= have) {
        std::this_thread::yield();
        continue;
      }
      const std::uint64_t frames = std::min<std::uint64_t>(want - have, 256);
      ring->write(sine_frames(frames, 0.06, phase));
      written.store(have + frames);
    }
  });
  for (auto _ : state) {
    while (written.load() < due()) std::this_thread::yield();
    const auto began = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(stream.pull(*reader, 48000, left, right, false, 1.0));
    const auto ended = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(ended - began).count());
    blocks.fetch_add(1);
    benchmark::ClobberMemory();
  }
  stop = true;
  writer.join();
  state.counters["rate"] = stream.rate;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 512);
}
BENCHMARK(BM_Pull512)->Arg(44100)->Arg(48000)->UseManualTime();

}  // namespace
