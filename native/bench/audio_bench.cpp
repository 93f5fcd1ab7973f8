// Audio benchmarks: the render cost of one stem per 256-frame block (decode, format adaptor,
// sink mix), against the 5.33 ms that a block lasts at 48 kHz, and decode throughput per format.
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "platform/audio/decoder.hpp"
#include "platform/audio/mixer.hpp"

namespace {

using namespace moravel::audio;
namespace fs = std::filesystem;

struct Format {
  const char* ext;
  int sf_format;
};
constexpr Format kFormats[] = {
    {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
    {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
    {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
    {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
};

// Ten seconds of stereo music-like material per format and rate, written once per run.
class Fixtures {
 public:
  Fixtures() {
    std::string pattern = (fs::temp_directory_path() / "moravel-audio-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
  }
  ~Fixtures() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  fs::path get(const Format& f, int rate) {
    fs::path p = dir_ / (std::to_string(rate) + "." + f.ext);
    if (fs::exists(p)) return p;
    constexpr int kSeconds = 10;
    std::vector<float> pcm(static_cast<std::size_t>(kSeconds * rate * 2));
    std::uint32_t noise = 1;
    for (std::size_t i = 0; i < pcm.size() / 2; ++i) {
      noise = noise * 1664525u + 1013904223u;
      double t = static_cast<double>(i) / rate;
      double v = 0.3 * std::sin(2 * std::numbers::pi * 220 * t) + 0.2 * std::sin(2 * std::numbers::pi * 331 * t) +
                 0.05 * (static_cast<double>(noise >> 8) / (1 << 24) - 0.5);
      pcm[2 * i] = static_cast<float>(v);
      pcm[2 * i + 1] = static_cast<float>(-v);
    }
    SF_INFO info{};
    info.channels = 2;
    info.samplerate = rate;
    info.format = f.sf_format;
    SNDFILE* sf = sf_open(p.c_str(), SFM_WRITE, &info);
    if (sf != nullptr) {
      sf_writef_float(sf, pcm.data(), static_cast<sf_count_t>(pcm.size() / 2));
      sf_close(sf);
    }
    return p;
  }

 private:
  fs::path dir_;
};

Fixtures& fixtures() {
  static Fixtures f;
  return f;
}

// One stem through the whole render path, one 256-frame block per iteration: the decoder, the
// adaptor to the 48 kHz stereo device, the sink's volume and the mix into the device buffer.
void BM_RenderBlockPerStem(benchmark::State& state) {
  const Format& f = kFormats[state.range(0)];
  const int rate = static_cast<int>(state.range(1));
  auto path = fixtures().get(f, rate);
  auto mixer = std::make_shared<MixerState>();
  mixer->format = {2, 48000};
  auto sink = attach_sink(mixer);
  if (!sink) {
    state.SkipWithError(sink.error().c_str());
    return;
  }
  sink->set_volume(0.72f);
  std::vector<float> block(256 * 2);
  auto refill = [&] {
    auto dec = open_audio_decoder(path);
    if (!dec || !sink->append(make_source(std::move(*dec)))) state.SkipWithError("open failed");
  };
  refill();
  for (auto _ : state) {
    render_mix(*mixer, block.data(), 256);
    benchmark::DoNotOptimize(block.data());
    if (sink->queued() == 0) {
      state.PauseTiming();
      refill();
      state.ResumeTiming();
    }
  }
  state.SetLabel(std::string(f.ext) + (rate == 48000 ? " 48k" : " 44.1k->48k"));
  // Per cent of the block's 5.333 ms spent on it (time per block / 5.333 ms × 100).
  state.counters["budget_pct"] = benchmark::Counter(static_cast<double>(state.iterations()) * 5.333e-3 / 100.0,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RenderBlockPerStem)
    ->ArgsProduct({{0, 1, 2, 3}, {44100, 48000}})
    ->Unit(benchmark::kMicrosecond);

// Whole-file decode speed; "realtime" is how many times faster than playback.
void BM_DecodeThroughput(benchmark::State& state) {
  const Format& f = kFormats[state.range(0)];
  auto path = fixtures().get(f, 44100);
  std::vector<std::int16_t> buf(4096);
  std::int64_t frames = 0;
  for (auto _ : state) {
    auto dec = open_audio_decoder(path);
    if (!dec) {
      state.SkipWithError(dec.error().c_str());
      return;
    }
    std::size_t n;
    while ((n = dec->read(buf)) > 0) frames += static_cast<std::int64_t>(n / 2);
  }
  state.SetLabel(f.ext);
  state.SetItemsProcessed(frames);
  // Seconds of audio decoded per second.
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(frames) / 44100.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeThroughput)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
