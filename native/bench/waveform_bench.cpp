// Waveform cache benchmarks: the peak reduction of a whole three-minute stereo 44.1 kHz stem
// (what a cache miss costs on top of the decode) and a cache hit (one metadata read, one small
// file read and parse).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "waveform_cache/waveform_cache.hpp"

namespace {

namespace fs = std::filesystem;
using namespace moravel;

// One 180 s stereo WAV in a temporary folder, removed at exit.
class Stem {
 public:
  // Builds the whole WAV in memory and writes it in one go. If no temporary folder can be made,
  // dir_ stays empty and the destructor removes nothing.
  Stem() {
    std::string pattern = (fs::temp_directory_path() / "moravel-waveform-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    constexpr std::uint32_t kRate = 44100;
    constexpr std::uint32_t kFrames = kRate * 180;
    // Four bytes a frame, two 16-bit channels: 7,938,000 frames make 31,752,000 bytes, which still
    // fits the header's 32-bit size fields.
    std::string data(static_cast<std::size_t>(kFrames) * 4, '\0');
    for (std::uint32_t k = 0; k < kFrames; ++k) {
      const double t = static_cast<double>(k) / kRate;
      // A 220 Hz tone whose loudness swings slowly between zero and full, so the peaks differ
      // along the stem; the product stays within ±12000, inside the int16 range.
      const auto s = static_cast<std::int16_t>(12000 * std::sin(2 * 3.14159265 * 220 * t) * (0.5 + 0.5 * std::sin(t)));
      for (int c = 0; c < 2; ++c) {
        data[4 * k + 2 * c] = static_cast<char>(s & 0xFF);
        data[4 * k + 2 * c + 1] = static_cast<char>((s >> 8) & 0xFF);
      }
    }
    // Appends the low byte first, as RIFF requires, whatever the host's byte order: 44100 (0xAC44)
    // becomes 44 AC 00 00.
    auto u32 = [](std::string& o, std::uint32_t v) {
      for (int i = 0; i < 4; ++i) o.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    std::string head = "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 44 header bytes less 8 gives 36, plus the
    // samples.
    u32(head, 36 + static_cast<std::uint32_t>(data.size()));
    head += "WAVEfmt ";
    u32(head, 16);
    // PCM, two channels. The explicit length keeps the zero bytes, at which a plain literal would
    // end.
    head += std::string("\x01\x00\x02\x00", 4);
    u32(head, kRate);
    u32(head, kRate * 4);
    head += std::string("\x04\x00\x10\x00", 4);
    head += "data";
    u32(head, static_cast<std::uint32_t>(data.size()));
    // The temporary stream closes at the end of this statement, so the file is complete before any
    // benchmark reads it.
    std::ofstream(path(), std::ios::binary) << head << data;
  }
  ~Stem() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  fs::path dir() const { return dir_; }
  fs::path path() const { return dir_ / "vocal.wav"; }

 private:
  fs::path dir_;
};

// Made on first use and shared, so the stem is written once however many benchmarks run.
Stem& stem() {
  static Stem s;
  return s;
}

void BM_DecodeWaveformPeaks(benchmark::State& state) {
  const fs::path source = stem().path();  // written before the timing starts
  for (auto _ : state) {
    auto w = decode_waveform_peaks(source, 0, kWaveformSampleCount);
    benchmark::DoNotOptimize(w);
  }
  state.SetItemsProcessed(state.iterations() * 44100 * 180);  // frames
}
BENCHMARK(BM_DecodeWaveformPeaks)->Unit(benchmark::kMillisecond);

void BM_WaveformCacheHit(benchmark::State& state) {
  const std::string folder = stem().dir().string();
  const std::string source = stem().path().string();
  (void)load_or_build_waveform("bench", folder, TrackName::Vocal, source, 0, kWaveformSampleCount);
  // The untimed call above has already built the entry, so the loop measures repeat lookups with
  // identical arguments.
  for (auto _ : state) {
    auto w = load_or_build_waveform("bench", folder, TrackName::Vocal, source, 0, kWaveformSampleCount);
    benchmark::DoNotOptimize(w);
  }
}
BENCHMARK(BM_WaveformCacheHit)->Unit(benchmark::kMicrosecond);

}  // namespace
