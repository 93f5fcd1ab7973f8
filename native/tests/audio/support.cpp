/*
 * Gives the audio tests a private home folder, generated signals and files, ways to drain a
 * source, monitor recordings and parsed pactl listings. A gtest environment creates the folder
 * before the first test and removes it after the last, so temp_root is valid only in between. A
 * recording runs on its own thread, which appends to a buffer shared under a mutex. record_clean
 * wraps such a recording and compares the stream's underrun count before and after to decide
 * whether to repeat it.
 */
#include "support.hpp"

#include <pulse/error.h>
#include <pulse/simple.h>
#include <sndfile.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <numbers>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/audio/host.hpp"

namespace moravel::test {

namespace {

// Every test process gets its own HOME and XDG folders, removed at the end.
class TempHome : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "moravel-audio-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    for (const char* d : {"home", "config", "data", "runtime"}) fs::create_directories(root_ / d);
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
    instance = this;
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
  static inline TempHome* instance = nullptr;
};

// Registered during static initialisation, before the tests run; gtest owns the object and deletes
// it.
[[maybe_unused]] auto* const kTempHome = ::testing::AddGlobalTestEnvironment(new TempHome);

}  // namespace

const fs::path& temp_root() { return TempHome::instance->root_; }

std::vector<std::int16_t> test_signal(int channels, int rate, std::int64_t frames) {
  std::vector<std::int16_t> out(static_cast<std::size_t>(frames * channels));
  std::uint32_t noise = 12345;
  for (std::int64_t f = 0; f < frames; ++f) {
    for (int c = 0; c < channels; ++c) {
      noise = noise * 1664525u + 1013904223u;
      // The top 24 bits scale to [0, 1), so n lies within ±0.01. With the 0.45 sine the peak stays
      // below 0.46 × 32767, about 15073, and the cast to 16 bits cannot overflow.
      double n = (static_cast<double>(noise >> 8) / (1 << 24) - 0.5) * 0.02;
      // Channel 0 gets 220 Hz and channel 1 gets 443 Hz; the extra 3 Hz keeps it off the first
      // one's harmonic at 440.
      double freq = 220.0 * (c + 1) + 3.0 * c;
      out[static_cast<std::size_t>(f * channels + c)] = static_cast<std::int16_t>(
          std::lround(32767 * (0.45 * std::sin(2 * std::numbers::pi * freq * f / rate) + n)));
    }
  }
  return out;
}

namespace {
template <typename T>
void write_samples(const fs::path& path, int sf_format, int channels, int rate, const std::vector<T>& signal) {
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = rate;
  info.format = sf_format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (f == nullptr) throw std::runtime_error(fmt::format("sf_open {}: {}", path.string(), sf_strerror(nullptr)));
  // libsndfile's writef calls count frames, not samples: 9600 stereo samples make 4800 frames.
  auto frames = static_cast<sf_count_t>(signal.size() / channels);
  if constexpr (std::is_same_v<T, float>) sf_writef_float(f, signal.data(), frames);
  else sf_writef_short(f, signal.data(), frames);
  sf_close(f);
}
}  // namespace

void write_audio_file(const fs::path& path, int sf_format, int channels, int rate,
                      const std::vector<std::int16_t>& signal) {
  write_samples(path, sf_format, channels, rate, signal);
}
void write_audio_file(const fs::path& path, int sf_format, int channels, int rate, const std::vector<float>& signal) {
  write_samples(path, sf_format, channels, rate, signal);
}

std::vector<std::int16_t> drain(audio::AudioSource& source) {
  std::vector<std::int16_t> all;
  std::array<std::int16_t, 4096> buf;
  while (true) {
    std::size_t n = source.read(buf);
    all.insert(all.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    // A short read is taken as the end. A source of exactly 4096 samples therefore needs a second
    // read, which returns 0.
    if (n < buf.size()) return all;
  }
}

std::vector<std::int16_t> drain_prefetched(audio::AudioSource& source) {
  std::vector<std::int16_t> all;
  std::array<std::int16_t, 1024> buf;
  while (true) {
    auto hint = source.size_hint();
    // Without an upper bound the end is not known yet, so wait until a full buffer is ready. With
    // one, read at most what remains: at 1500 left, the loop reads 1024, then 476, which equals
    // the new bound and ends it.
    if (!hint.upper && hint.lower < buf.size()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    std::size_t want = std::min(buf.size(), hint.upper ? *hint.upper : buf.size());
    std::size_t n = source.read(std::span(buf.data(), want));
    all.insert(all.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    if (hint.upper && n == *hint.upper) return all;
  }
}

bool wait_render_passes(const audio::OutputStream& stream, std::uint64_t passes) {
  // The mixer's epoch is odd while a pass runs: round up to the end of a running pass.
  const auto& epoch = stream.mixer()->epoch;
  const std::uint64_t now = epoch.load(std::memory_order_seq_cst);
  // With passes = 1, an idle epoch of 6 gives target 8, the end of the next pass. A running 7 is
  // rounded up to 8 and gives 10, so the pass already under way is not counted.
  const std::uint64_t target = (now + 1) / 2 * 2 + 2 * passes;
  return eventually([&] { return epoch.load(std::memory_order_seq_cst) >= target; });
}

// The mutex guards samples, which the reading thread extends while wait_for and stop look at them.
// The reading thread uses pa until it is joined.
struct MonitorRecorder::State {
  pa_simple* pa = nullptr;
  std::uint32_t rate = 48000;
  std::chrono::steady_clock::time_point started;
  std::mutex mutex;
  std::vector<float> samples;
  std::atomic<bool> stop{false};
  std::thread thread;
};

MonitorRecorder::MonitorRecorder(const std::string& sink, std::uint32_t rate) : state_(new State) {
  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, 2};
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  // Asks for 10 ms pieces, so samples arrive soon after they play: at 48000 Hz that is 3840 bytes,
  // exactly the 960 floats the thread reads at once.
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(10'000, &spec));
  int err = 0;
  std::string device = sink + ".monitor";
  state_->pa = pa_simple_new(nullptr, "moravel-test", PA_STREAM_RECORD, device.c_str(), "monitor", &spec, nullptr,
                             &attr, &err);
  if (state_->pa == nullptr) throw std::runtime_error(fmt::format("record {}: {}", device, pa_strerror(err)));
  state_->rate = rate;
  state_->started = std::chrono::steady_clock::now();
  state_->thread = std::thread([s = state_] {
    std::array<float, 960> buf;
    while (!s->stop.load()) {
      int e = 0;
      // Blocks until the buffer is full, so the stop flag is noticed only between reads. The lock
      // is taken afterwards, so that waiting for audio does not hold up the other threads.
      if (pa_simple_read(s->pa, buf.data(), sizeof(buf), &e) < 0) return;
      std::lock_guard l(s->mutex);
      s->samples.insert(s->samples.end(), buf.begin(), buf.end());
    }
  });
}

bool MonitorRecorder::wait_for(const std::function<bool(const std::vector<float>&)>& done) {
  return eventually([&] {
    // The lock is held while done runs, so done must not call this recorder's wait_for or stop.
    std::lock_guard l(state_->mutex);
    return done(state_->samples);
  });
}

std::vector<float> MonitorRecorder::stop() {
  // On a loaded machine the reading thread lags: first read what the server recorded until about
  // now (at most 5 s more).
  auto now = std::chrono::steady_clock::now();
  double seconds = std::chrono::duration<double>(now - state_->started).count() - 0.05;
  // Counts whole stereo frames, less 50 ms for audio still on its way: 1.05 s after the start at
  // 48000 Hz, 96000 samples are wanted.
  auto wanted = static_cast<std::size_t>(std::max(0.0, seconds) * state_->rate) * 2;
  while (!state_->stop.load() && std::chrono::steady_clock::now() - now < std::chrono::seconds(5)) {
    {
      std::lock_guard l(state_->mutex);
      if (state_->samples.size() >= wanted) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A second call finds the flag set and the thread joined, and just returns the same samples; the
  // destructor relies on this after a test has called stop itself.
  state_->stop.store(true);
  if (state_->thread.joinable()) state_->thread.join();
  std::lock_guard l(state_->mutex);
  return state_->samples;
}

MonitorRecorder::~MonitorRecorder() {
  // Joins the reading thread first, since it still uses both the connection and the state freed
  // below.
  stop();
  pa_simple_free(state_->pa);
  delete state_;
}

std::vector<float> record_clean(const audio::OutputStream& stream, const std::string& sink, std::uint32_t rate,
                                const std::function<void()>& play) {
  std::vector<float> got;
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto before = stream.underruns();
    MonitorRecorder rec(sink, rate);
    // May run up to three times, so play must set up its sinks and sources afresh on each call.
    play();
    got = rec.stop();
    if (stream.underruns() == before) return got;
  }
  // Marks the test as failed without ending it; the caller still gets the last recording.
  ADD_FAILURE() << "the stream on " << sink << " ran dry in every attempt";
  return got;
}

std::uint32_t output_index(const std::string& sink_name) {
  auto list = audio::list_output_devices();
  if (!list) throw std::runtime_error(list.error());
  for (std::size_t i = 0; i < list->devices.size(); ++i)
    if (list->devices[i].id == sink_name) return static_cast<std::uint32_t>(i);
  throw std::runtime_error("no sink " + sink_name);
}

// The count is in steps of stride, not in floats: for one channel of interleaved stereo, pass the
// frame count and a stride of 2, starting at that channel's first sample.
double goertzel(const float* samples, std::size_t count, std::size_t stride, double rate, double frequency) {
  double w = 2 * std::numbers::pi * frequency / rate;
  double coeff = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (std::size_t i = 0; i < count; ++i) {
    double s0 = samples[i * stride] + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  // Dividing by the squared length makes the result independent of duration: a sine of amplitude
  // 0.5 over whole periods gives about 0.5² / 4 = 0.0625.
  return count == 0 ? 0 : power / (static_cast<double>(count) * count);
}

std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) throw std::runtime_error("popen " + command);
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::vector<PactlDevice> pactl_devices(const std::string& kind) {
  std::vector<PactlDevice> out;
  // The C locale keeps pactl's labels in English, which the patterns below match literally.
  std::istringstream in(test::run("LC_ALL=C pactl list " + kind));
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    // Each header line opens a new entry, and the lines after it fill the last one. The patterns
    // must match a whole line with a single leading tab, so deeper-indented properties are passed
    // over.
    if (line.starts_with("Sink #") || line.starts_with("Source #")) out.emplace_back();
    else if (out.empty()) continue;
    else if (std::regex_match(line, m, std::regex("\\tName: (.*)"))) out.back().name = m[1];
    else if (std::regex_match(line, m, std::regex("\\tDescription: (.*)"))) out.back().description = m[1];
    else if (std::regex_match(line, m, std::regex("\\tSample Spec[a-z]*: \\S+ (\\d+)ch (\\d+)Hz"))) {
      // For example, "s16le 2ch 44100Hz" yields 2 channels and a rate of 44100.
      out.back().channels = std::stoi(m[1]);
      out.back().rate = std::stoi(m[2]);
    } else if (std::regex_match(line, m, std::regex("\\tMonitor of Sink: (.*)"))) out.back().monitor = m[1] != "n/a";
  }
  return out;
}

std::string pactl_default(const std::string& what) {
  std::smatch m;
  std::string info = test::run("LC_ALL=C pactl info");
  // The argument becomes part of the pattern, so "Sink" finds the "Default Sink:" line; if no line
  // matches, the result is empty.
  if (std::regex_search(info, m, std::regex("Default " + what + ": (\\S+)"))) return m[1];
  return "";
}

}  // namespace moravel::test
