// End to end: a writer process plays 44.1 kHz tones into the rings as the player does, and the
// built plug-ins, loaded by the project's CLAP and VST3 hosts and run in real time at 48 kHz,
// play them: synchronised start, levels after resampling, claim and release of the rings,
// mirrored underruns, late writers, and more than one instance of a build.
#include "clap_host.hpp"
#include "plugin_test_support.hpp"
#include "vst3_host.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <regex>

namespace moravel::testing {
namespace {

constexpr double host_rate = 48000.0;
constexpr std::uint32_t block = 512;

// Tones of the writer: vocal ring 440 Hz at 0.5, accompaniment 440 Hz at 0.4, original 880 Hz at 0.2.
constexpr double vocal_level = 0.5, accomp_level = 0.4, original_level = 0.2;

// The tone at level (within tol) in 100 ms windows of samples: in the median window and in at
// least 4 windows of 5. The share leaves room for a rare late wake-up of the writer's or the
// host's thread on a loaded machine (a real host runs its audio at real-time priority on a
// machine it owns); a wrong level, a missing tone or gaps that recur fail it.
void expect_tone(std::span<const float> samples, double hz, double level, double tol) {
  auto amplitudes = tone_amplitudes(samples, hz, host_rate, 4800);
  ASSERT_FALSE(amplitudes.empty());
  const auto good = std::count_if(amplitudes.begin(), amplitudes.end(),
                                  [&](double a) { return std::fabs(a - level) <= tol; });
  std::nth_element(amplitudes.begin(), amplitudes.begin() + static_cast<long>(amplitudes.size() / 2), amplitudes.end());
  EXPECT_NEAR(amplitudes[amplitudes.size() / 2], level, tol) << hz << " Hz, median window";
  EXPECT_GE(good * 5, static_cast<long>(amplitudes.size()) * 4) << hz << " Hz: " << good << " of " << amplitudes.size()
                                                                 << " windows at the level";
}
// The same, reporting the line it was called from.
#define EXPECT_TONE(...)    \
  do {                      \
    SCOPED_TRACE("tone");   \
    expect_tone(__VA_ARGS__);   \
  } while (0)

// One stereo channel pair, processed in place.
struct Channels {
  std::vector<float> left = std::vector<float>(block), right = std::vector<float>(block);
  std::vector<float> recorded_left, recorded_right;
  void clear() {
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
  }
  void record() {
    recorded_left.insert(recorded_left.end(), left.begin(), left.end());
    recorded_right.insert(recorded_right.end(), right.begin(), right.end());
  }
  // The last `blocks` blocks recorded.
  std::span<const float> last(std::size_t blocks) const {
    const std::size_t n = std::min(recorded_left.size(), blocks * block);
    return std::span<const float>(recorded_left).last(n);
  }
};

template <class T>
T must(std::expected<T, std::string> loaded) {
  if (!loaded) throw std::runtime_error(loaded.error());
  return std::move(*loaded);
}

// A plug-in instance of either host with its own channels, processed in place.
template <class Plugin>
struct Hosted {
  std::unique_ptr<Plugin> plugin;
  Channels io;
  void process() {
    io.clear();
    float* ch[] = {io.left.data(), io.right.data()};
    plugin->process(ch, ch, block);
    io.record();
  }
};

// Both builds (or one build twice) in one host.
struct ClapHost {
  using Instance = Hosted<ClapInstance>;
  PluginFiles files;
  ClapLibrary accomp_lib = must(ClapLibrary::load(files.accomp_clap));
  ClapLibrary vocal_lib = must(ClapLibrary::load(files.vocal_clap));

  std::unique_ptr<Instance> make(bool accompaniment) {
    auto i = std::make_unique<Instance>();
    i->plugin = std::make_unique<ClapInstance>(accompaniment ? accomp_lib : vocal_lib,
                                               accompaniment ? "com.nabric.moravel.accomp" : "com.nabric.moravel.vocal");
    if (!i->plugin->ok() || !i->plugin->activate(host_rate, block)) throw std::runtime_error("CLAP instance");
    return i;
  }
};

struct Vst3Host {
  using Instance = Hosted<Vst3Instance>;
  PluginFiles files;
  Vst3Module accomp_module = must(Vst3Module::load(files.accomp_vst3));
  Vst3Module vocal_module = must(Vst3Module::load(files.vocal_vst3));

  std::unique_ptr<Instance> make(bool accompaniment) {
    const Vst3Module& m = accompaniment ? accomp_module : vocal_module;
    auto i = std::make_unique<Instance>();
    i->plugin = std::make_unique<Vst3Instance>(m, m.class_info_2(0).class_id);
    v3_speaker_arrangement stereo[] = {V3_SPEAKER_L | V3_SPEAKER_R};
    if (!i->plugin->ok() || i->plugin->arrange(stereo, stereo) != V3_OK || !i->plugin->start(host_rate, block)) {
      throw std::runtime_error("VST3 instance");
    }
    return i;
  }
};

// The writer's answer "status consumer=<token> underruns=<n>" for a ring.
struct RingStatusLine {
  std::uint32_t consumer = 0;
  std::uint32_t underruns = 0;
};

RingStatusLine ring_status(Writer& w, int kind) {
  w.send("status " + std::to_string(kind));
  RingStatusLine s;
  if (auto l = w.expect("status ")) {
    std::smatch m;
    if (std::regex_search(*l, m, std::regex(R"(consumer=(\d+) underruns=(\d+))"))) {
      s.consumer = static_cast<std::uint32_t>(std::stoul(m[1]));
      s.underruns = static_cast<std::uint32_t>(std::stoul(m[2]));
    }
  }
  return s;
}

void start_writer(Writer& w) {
  ASSERT_EQ(w.send("create 44100") ? w.line() : std::nullopt, "ok");
  for (const char* tone : {"tone 0 440 0.5", "tone 1 440 0.4", "tone 2 880 0.2"}) {
    w.send(tone);
    ASSERT_EQ(w.line(), "ok");
  }
}

// Runs instances block by block in real time; between blocks, lines of the writer are collected.
class RealTime {
 public:
  // Real-time priority where the system grants it, as a host's audio thread has: the test then
  // keeps its pace on a busy machine. Without it the test runs all the same.
  RealTime() : clock_(block, host_rate) {
    ::pthread_getschedparam(::pthread_self(), &old_policy_, &old_param_);
    sched_param rt{};
    rt.sched_priority = 20;
    ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &rt);
  }
  ~RealTime() { ::pthread_setschedparam(::pthread_self(), old_policy_, &old_param_); }
  RealTime(const RealTime&) = delete;
  RealTime& operator=(const RealTime&) = delete;
  template <class... I>
  void run(std::size_t blocks, Writer* w, std::vector<std::string>* lines, I&... instances) {
    for (std::size_t i = 0; i < blocks; ++i) {
      clock_.wait_for_block(n_++);
      (instances.process(), ...);
      if (w != nullptr && lines != nullptr) {
        while (auto l = w->line(std::chrono::milliseconds(0))) lines->push_back(*l);
      }
    }
  }
  // Runs until `watched`'s last block carries audio (peak above 0.05), at most max_blocks;
  // then `more` blocks. True when the audio came. What follows an event is timed from the event,
  // so that a busy machine (a late reconnect thread) does not turn into a failure.
  template <class W, class... I>
  bool run_until_audible(std::size_t max_blocks, std::size_t more, Writer* w, std::vector<std::string>* lines,
                         W& watched, I&... others) {
    bool audible = false;
    for (std::size_t i = 0; i < max_blocks && !audible; ++i) {
      run(1, w, lines, watched, others...);
      audible = peak(watched.io.last(1)) > 0.05f;
    }
    run(more, w, lines, watched, others...);
    return audible;
  }
  std::uint64_t blocks() const { return n_; }

 private:
  BlockClock clock_;
  std::uint64_t n_ = 0;
  int old_policy_ = SCHED_OTHER;
  sched_param old_param_{};
};

// The newest heartbeat line in a build's log.
std::string last_heartbeat(const fs::path& log) {
  std::ifstream in(log);
  std::string line, last;
  while (std::getline(in, line)) {
    if (line.find("] heartbeat ") != std::string::npos) last = line;
  }
  return last;
}

template <class Host>
void sine_through_both_builds(const fs::path& logs) {
  Writer writer;
  start_writer(writer);
  Host host;
  auto accomp = host.make(true);
  auto vocal = host.make(false);
  RealTime rt;
  std::vector<std::string> lines;
  rt.run(12, &writer, &lines, *accomp, *vocal);  // the reconnect thread opens the rings meanwhile
  EXPECT_LE(peak(accomp->io.last(12)), 1e-6f) << "rings inactive: the keep-alive tone only";

  // The player's synchronised start of all three rings.
  writer.send("play 7 1");
  ASSERT_TRUE(rt.run_until_audible(300, 60, &writer, &lines, *vocal, *accomp));
  EXPECT_EQ(lines, (std::vector<std::string>{"playing", "ready 0x3"})) << "both builds acknowledged";

  // After priming: the resampled tones at their levels, the same on both channels.
  const auto v = vocal->io.last(48), a = accomp->io.last(48);
  EXPECT_TONE(v, 440.0, vocal_level, 0.02);
  EXPECT_TONE(v, 880.0, 0.0, 0.005);
  EXPECT_TONE(a, 440.0, accomp_level, 0.02);
  EXPECT_TONE(a, 880.0, original_level, 0.01);  // the original ring mixed in
  EXPECT_EQ(vocal->io.recorded_left, vocal->io.recorded_right);
  EXPECT_EQ(accomp->io.recorded_left, accomp->io.recorded_right);

  // A host reset (from the audio thread in CLAP) starts the streams afresh: silent while they
  // prime again (as long as the ring holds less than 60 ms), then a fade-in from silence over
  // 96 samples, then the tone. A tone that went on would pass 0.06 within two samples.
  vocal->plugin->reset();
  rt.run(16, nullptr, nullptr, *accomp, *vocal);
  const auto after = vocal->io.last(16);
  const auto start = std::find_if(after.begin(), after.end(), [](float v) { return std::fabs(v) > 1e-5f; });
  ASSERT_LT(std::distance(after.begin(), start), 6 * static_cast<long>(block)) << "the tone is back";
  EXPECT_LE(peak(std::span<const float>(start, start + 9)), 0.06f) << "fading in from silence";
  rt.run(48, nullptr, nullptr, *accomp, *vocal);
  EXPECT_TONE(vocal->io.last(48), 440.0, vocal_level, 0.02);
  EXPECT_TONE(accomp->io.last(64), 440.0, accomp_level, 0.02);  // the other build went on

  // Each ring carries its reader's token; nothing ran short while the writer played.
  std::uint32_t tokens[3];
  for (int kind = 0; kind < 3; ++kind) {
    const auto s = ring_status(writer, kind);
    tokens[kind] = s.consumer;
    EXPECT_NE(s.consumer, 0u) << "ring " << kind;
  }
  EXPECT_NE(tokens[1], tokens[2]) << "the accompaniment build holds two rings with two tokens";

  // The reconnect thread's heartbeat shows the same, once a second, from the last block's figures.
  std::string accomp_beat, vocal_beat;
  for (int i = 0; i < 300; ++i) {
    accomp_beat = last_heartbeat(logs / "MoravelAccomp-vst3.log");
    vocal_beat = last_heartbeat(logs / "MoravelVocal-vst3.log");
    if (accomp_beat.find("ready_plugins=0x3") != std::string::npos &&
        vocal_beat.find("ready_plugins=0x3") != std::string::npos) {
      break;
    }
    rt.run(1, nullptr, nullptr, *accomp, *vocal);
  }
  for (const char* field : {"claimed=true instance_active=true reader=true", "primary_sr=44100",
                            "timeline_version=2 timeline_generation=1 timeline_playing=true required_tracks=0x7 ready_plugins=0x3"}) {
    EXPECT_NE(accomp_beat.find(field), std::string::npos) << field << " in " << accomp_beat;
    EXPECT_NE(vocal_beat.find(field), std::string::npos) << field << " in " << vocal_beat;
  }
  EXPECT_NE(accomp_beat.find("secondary_reader=true"), std::string::npos) << accomp_beat;
  EXPECT_NE(vocal_beat.find("secondary_reader=false"), std::string::npos) << vocal_beat;

  // The writer stops: the readers run short and mirror it into the rings.
  writer.send("stall");
  EXPECT_EQ(writer.line(), "ok");
  rt.run(30, nullptr, nullptr, *accomp, *vocal);
  for (int kind = 0; kind < 3; ++kind) EXPECT_GT(ring_status(writer, kind).underruns, 0u) << "ring " << kind;

  // Closing the instances releases the tokens.
  accomp.reset();
  vocal.reset();
  for (int kind = 0; kind < 3; ++kind) EXPECT_EQ(ring_status(writer, kind).consumer, 0u) << "ring " << kind;
}

class EndToEnd : public PluginTest {};

TEST_F(EndToEnd, ClapHostPlaysTheWritersTonesThroughBothBuilds) {
  sine_through_both_builds<ClapHost>(data_home / "Moravel" / "logs");
}

TEST_F(EndToEnd, Vst3HostPlaysTheWritersTonesThroughBothBuilds) {
  sine_through_both_builds<Vst3Host>(data_home / "Moravel" / "logs");
}

TEST_F(EndToEnd, WithoutAWriterOnlyTheKeepAliveToneAndALateWriterIsPickedUp) {
  ClapHost host;
  auto accomp = host.make(true);
  auto vocal = host.make(false);
  RealTime rt;
  rt.run(40, nullptr, nullptr, *accomp, *vocal);
  for (auto* i : {accomp.get(), vocal.get()}) {
    EXPECT_LE(peak(i->io.last(40)), 1e-6f);
    EXPECT_NEAR(tone_amplitude(i->io.last(40), 997.0, host_rate), 1e-6, 0.05e-6);
  }

  Writer writer;
  start_writer(writer);
  writer.send("play 3 1");  // vocal and accompaniment
  std::vector<std::string> lines;
  std::optional<std::uint64_t> playing_at, audible_at;
  for (int i = 0; i < 100 && !audible_at; ++i) {
    rt.run(1, &writer, &lines, *accomp, *vocal);
    if (!playing_at && std::find(lines.begin(), lines.end(), "playing") != lines.end()) playing_at = rt.blocks();
    if (playing_at && peak(vocal->io.last(1)) > 0.05f && peak(accomp->io.last(1)) > 0.05f) audible_at = rt.blocks();
  }
  ASSERT_TRUE(playing_at && audible_at);
  // Reconnect within 100 ms, 60 ms of priming, the acknowledgement round: well under 0.3 s.
  const double latency = static_cast<double>(*audible_at - *playing_at) * block / host_rate;
  EXPECT_LT(latency, 0.3) << latency << " s";
  rt.run(5, &writer, &lines, *accomp, *vocal);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "ready 0x3"), lines.end());
}

TEST_F(EndToEnd, OnlyTheOwnerOfTheClaimClosesTheConnection) {
  Writer writer;
  start_writer(writer);
  writer.send("play 6 0");  // accompaniment and original, free-running (no synchronised start)
  ASSERT_EQ(writer.line(), "playing");

  ClapHost host;
  auto owner = host.make(true);
  auto other = host.make(true);
  RealTime rt;
  ASSERT_TRUE(rt.run_until_audible(300, 50, nullptr, nullptr, *owner, *other));
  EXPECT_TONE(owner->io.last(48), 440.0, accomp_level, 0.02);
  EXPECT_LE(peak(other->io.last(16)), 1e-6f) << "not the owner: input and keep-alive tone";
  const std::uint32_t token = ring_status(writer, 1).consumer;
  ASSERT_NE(token, 0u);

  // Dropping an instance without the claim leaves the owner's connection alone.
  other.reset();
  rt.run(48, nullptr, nullptr, *owner);
  EXPECT_TONE(owner->io.last(48), 440.0, accomp_level, 0.02);
  EXPECT_EQ(ring_status(writer, 1).consumer, token);

  // Dropping the owner releases both rings; a remaining instance takes the claim at its next
  // retry (its 64th call) and plays.
  auto next = host.make(true);
  rt.run(2, nullptr, nullptr, *owner, *next);
  owner.reset();
  EXPECT_EQ(ring_status(writer, 1).consumer, 0u);
  EXPECT_EQ(ring_status(writer, 2).consumer, 0u);
  ASSERT_TRUE(rt.run_until_audible(300, 50, nullptr, nullptr, *next));
  const auto& heard = next->io.recorded_left;
  const auto first = std::find_if(heard.begin(), heard.end(), [](float v) { return std::fabs(v) > 0.05f; });
  EXPECT_GE(std::distance(heard.begin(), first) / static_cast<long>(block), 64) << "not before its 64th call";
  EXPECT_TONE(next->io.last(48), 440.0, accomp_level, 0.02);
  EXPECT_TONE(next->io.last(48), 880.0, original_level, 0.01);
  const std::uint32_t next_token = ring_status(writer, 1).consumer;
  EXPECT_NE(next_token, 0u);
  EXPECT_NE(next_token, token);
}

}  // namespace
}  // namespace moravel::testing
