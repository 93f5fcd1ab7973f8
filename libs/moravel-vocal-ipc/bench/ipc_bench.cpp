// Costs of the ring writer and of the stream reader's host block.
//   build/ci/libs/moravel-vocal-ipc/moravel_ipc_bench
#include "moravel_vocal_ipc/reader.hpp"
#include "moravel_vocal_ipc/shared_memory.hpp"

#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>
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

// One 512-sample host block at 48 kHz from a ring at range(0) Hz, the queue kept at its target
// (the writer's part is not timed).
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
  const double target = std::ceil(ring_rate * 0.06);
  double phase = 0, due = target + 64;
  for (auto _ : state) {
    state.PauseTiming();
    auto frames = static_cast<std::size_t>(due);
    due += 512.0 * ring_rate / 48000.0 - static_cast<double>(frames);
    ring->write(sine_frames(frames, 0.06, phase));
    state.ResumeTiming();
    benchmark::DoNotOptimize(stream.pull(*reader, 48000, left, right, false, 1.0));
    benchmark::ClobberMemory();
  }
  state.counters["rate"] = stream.rate;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 512);
}
BENCHMARK(BM_Pull512)->Arg(44100)->Arg(48000);

}  // namespace
