// Shared pieces of the audio tests: fixture files, recordings of a sink's monitor, tone analysis.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/audio/host.hpp"
#include "platform/audio/source.hpp"
#include "../support/eventually.hpp"

namespace moravel::test {

namespace fs = std::filesystem;

// The temporary folder of this test process (HOME and XDG_* point into it).
const fs::path& temp_root();

// A deterministic test signal: per channel a sine of its own frequency plus a little noise,
// at about half of full scale.
std::vector<std::int16_t> test_signal(int channels, int rate, std::int64_t frames);

// Writes `signal` (interleaved) with libsndfile in the given major|minor format.
void write_audio_file(const fs::path& path, int sf_format, int channels, int rate,
                      const std::vector<std::int16_t>& signal);
void write_audio_file(const fs::path& path, int sf_format, int channels, int rate, const std::vector<float>& signal);

// Decodes a whole source into samples.
std::vector<std::int16_t> drain(audio::AudioSource& source);
// The same for a read-ahead source: reads only what its worker has decoded, so nothing underruns.
std::vector<std::int16_t> drain_prefetched(audio::AudioSource& source);

using testenv::eventually;

// Waits until `passes` render passes of the stream that began after the call have ended (at
// most 30 s). A pass that was running at the call may still see a sink as it was before.
bool wait_render_passes(const audio::OutputStream& stream, std::uint64_t passes);

// Records `<sink>.monitor` as float32 stereo at `rate` while running.
class MonitorRecorder {
 public:
  MonitorRecorder(const std::string& sink, std::uint32_t rate);
  ~MonitorRecorder();
  // Waits until `done` holds for the interleaved stereo samples recorded so far (at most 30 s).
  bool wait_for(const std::function<bool(const std::vector<float>&)>& done);
  // Stops and returns the interleaved stereo samples recorded so far.
  std::vector<float> stop();

 private:
  struct State;
  State* state_;
};

// Records `sink` while `play` runs, again (at most three times) when `stream` ran dry meanwhile:
// on a loaded machine the render thread can be late, and the device then plays silence.
std::vector<float> record_clean(const audio::OutputStream& stream, const std::string& sink, std::uint32_t rate,
                                const std::function<void()>& play);

// The index of a sink in the output device list.
std::uint32_t output_index(const std::string& sink_name);

// Power of one frequency in a mono signal (Goertzel), normalised by length.
double goertzel(const float* samples, std::size_t count, std::size_t stride, double rate, double frequency);

// Output of a shell command.
std::string run(const std::string& command);

// One device as `pactl list sinks|sources` reports it.
struct PactlDevice {
  std::string name, description;
  int channels = 0, rate = 0;
  bool monitor = false;
};
// `pactl list sinks|sources` in the server's order, and the server's default "Sink" or "Source".
std::vector<PactlDevice> pactl_devices(const std::string& kind);
std::string pactl_default(const std::string& what);

// An audio source of given samples, counting how often it was pulled.
struct VectorSource {
  std::vector<std::int16_t> samples;
  std::uint16_t ch = 2;
  std::uint32_t rate = 48000;
  std::size_t pos = 0;
  std::shared_ptr<std::atomic<std::uint64_t>> pulls = std::make_shared<std::atomic<std::uint64_t>>(0);

  std::optional<std::int16_t> next() {
    pulls->fetch_add(1);
    if (pos >= samples.size()) return std::nullopt;
    return samples[pos++];
  }
  std::uint16_t channels() const { return ch; }
  std::uint32_t sample_rate() const { return rate; }
  std::optional<audio::Duration> total_duration() const { return std::nullopt; }
};

}  // namespace moravel::test
