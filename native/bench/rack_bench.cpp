// Rack benchmarks: what RackMultiTrackSource costs a render thread per 256-frame block with three
// tracks, writing three real shared rings (mapping names of the benchmark's own, removed at exit).
//   BM_RackMultiTrackSourceBlock            the tracks already at the rack's rate
//   BM_RackMultiTrackSourceBlockResampled   each track resampled from 44.1 kHz (the format adaptor)
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/adaptor.hpp"
#include "player/rack_source.hpp"

namespace {

using namespace moravel;

// Mapping names of the benchmark's own, for the life of the process.
struct BenchRings {
  BenchRings() : prefix("moravel-rack-bench-" + std::to_string(::getpid()) + "-") {
    ::setenv("MORAVEL_SHM_PREFIX", prefix.c_str(), 1);
  }
  ~BenchRings() {
    for (auto name : {vocal_ring_name, accompaniment_ring_name, original_ring_name}) {
      if (auto path = shared_mapping_path(name)) ::shm_unlink(path->c_str());
    }
  }
  std::string prefix;
};

// A stereo signal that never ends, served a block at a time.
struct LoopSource {
  std::shared_ptr<const std::vector<std::int16_t>> samples;
  std::uint32_t rate = 48000;
  std::size_t position = 0;

  std::optional<std::int16_t> next() {
    const std::int16_t s = (*samples)[position];
    position = (position + 1) % samples->size();
    return s;
  }
  std::size_t read(std::span<std::int16_t> out) {
    for (auto& s : out) {
      s = (*samples)[position];
      if (++position == samples->size()) position = 0;
    }
    return out.size();
  }
  std::uint16_t channels() const { return 2; }
  std::uint32_t sample_rate() const { return rate; }
  std::optional<audio::Duration> total_duration() const { return std::nullopt; }
};

audio::AudioSource three_track_source(std::uint32_t track_rate, std::uint32_t rack_rate) {
  static BenchRings names;
  std::vector<RackSourceTrack> tracks;
  int k = 0;
  for (RingKind kind : {RingKind::accompaniment, RingKind::vocal, RingKind::original}) {
    auto samples = std::make_shared<std::vector<std::int16_t>>(2 * 48000);
    for (std::size_t i = 0; i < samples->size(); ++i) {
      (*samples)[i] = static_cast<std::int16_t>(12000 * std::sin(0.01 * static_cast<double>(i) * (k + 1)));
    }
    ++k;
    auto ring = AudioRing::create(kind, 9600);
    if (!ring) return {};
    auto feed = std::make_shared<RackTrackFeed>(std::move(*ring));
    feed->enabled = true;
    feed->gain = 0.7f;
    auto source = audio::make_source(LoopSource{samples, track_rate});
    if (track_rate != rack_rate) {
      auto adapted = audio::adapt_format(std::move(source), 2, rack_rate);
      if (!adapted) return {};
      source = std::move(*adapted);
    }
    tracks.emplace_back(std::move(source), feed);
  }
  return audio::make_source(RackMultiTrackSource(std::move(tracks), rack_rate));
}

void run_blocks(benchmark::State& state, std::uint32_t track_rate) {
  auto source = three_track_source(track_rate, 48000);
  if (!source) {
    state.SkipWithError("no shared rings");
    return;
  }
  std::vector<std::int16_t> block(256 * 2);
  for (auto _ : state) {
    source.read(block);
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(state.iterations() * 256);  // frames of each track
}

void BM_RackMultiTrackSourceBlock(benchmark::State& state) { run_blocks(state, 48000); }
void BM_RackMultiTrackSourceBlockResampled(benchmark::State& state) { run_blocks(state, 44100); }

BENCHMARK(BM_RackMultiTrackSourceBlock);
BENCHMARK(BM_RackMultiTrackSourceBlockResampled);

}  // namespace
