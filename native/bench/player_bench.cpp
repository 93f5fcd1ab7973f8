// Player benchmarks: the audio thread's periodic tick, the round trip of a playback command, and
// the process's CPU while a three-stem song plays.
//
// The shared rings and the timeline get names of the benchmark's own (removed at the end), and
// the client log goes to a temporary folder. BM_PlayThreeStems needs a PulseAudio server and real
// stems: run it with PULSE_SERVER pointing at tools/test-audio-server and MORAVEL_BENCH_STEMS at a
// folder of stems (it skips otherwise).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/client_log.hpp"
#include "main/commands.hpp"
#include "moravel_vocal_ipc/reader.hpp"
#include "platform/audio/host.hpp"
#include "player/audio_thread.hpp"
#include "player/bridge.hpp"
#include "player/engine.hpp"

namespace {

using namespace moravel;
namespace fs = std::filesystem;

// A temporary folder, shared-memory names and a client log of the benchmark's own.
class BenchHome {
 public:
  BenchHome() {
    std::string pattern = (fs::temp_directory_path() / "moravel-player-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
    prefix_ = "moravel-bench-" + std::to_string(::getpid()) + "-";
    ::setenv("MORAVEL_SHM_PREFIX", prefix_.c_str(), 1);
    set_client_log_override(ClientLogOverride{dir_ / "logs", {}});
  }
  ~BenchHome() {
    set_client_log_override(std::nullopt);
    std::error_code ec;
    fs::remove_all(dir_, ec);
    for (const auto& entry : fs::directory_iterator("/dev/shm", ec)) {
      if (entry.path().filename().string().starts_with(prefix_)) fs::remove(entry.path(), ec);
    }
  }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
  std::string prefix_;
};

BenchHome& home() {
  static BenchHome h;
  return h;
}

AppConfig system_config() {
  AppConfig c = default_app_config();
  c.accompaniment_output_target = TrackOutputTarget::System;
  c.vocal_output_target = TrackOutputTarget::System;
  c.original_output_target = TrackOutputTarget::System;
  return c;
}

// An engine that plays (as far as its clock, rings and timeline go) with one output per track on
// a mixer that no device pulls, so that the tick does all its work without a sound server.
std::unique_ptr<PlayerEngine> playing_engine(const AppConfig& config) {
  auto engine = create_player_engine(config);
  auto mixer = std::make_shared<audio::MixerState>();
  mixer->format = {2, 48000};
  for (TrackName t : kAllTracks) {
    auto sink = audio::attach_sink(mixer);
    if (!sink) return engine;
    engine->outputs.set(t, TrackOutput{std::nullopt, std::move(*sink), 0.7f});
    engine->track_states.get(t)->is_loaded = true;
  }
  engine->current_song = Song{};
  engine->play_duration = 1e6;
  engine->playing = true;
  engine->started_at = PlayerClock::now();
  return engine;
}

// AppState with a running audio thread, as start-up makes it; none when the thread cannot start.
std::unique_ptr<AppState> app_with_audio_thread(const AppConfig& config, std::vector<Song> playlist = {}) {
  auto started = start_audio_thread(config);
  if (!started) return nullptr;
  AppStateInit init;
  init.config = config;
  init.my_playlist = std::move(playlist);
  init.audio_sender = std::move(started->sender);
  init.audio_thread = std::move(started->thread);
  return std::make_unique<AppState>(std::move(init));
}

void BM_PlayerTickIdle(benchmark::State& state) {
  home();
  auto engine = create_player_engine(system_config());
  for (auto _ : state) player_tick(*engine);
}
BENCHMARK(BM_PlayerTickIdle);

void BM_PlayerTickPlaying(benchmark::State& state) {
  home();
  auto engine = playing_engine(system_config());
  for (auto _ : state) player_tick(*engine);
}
BENCHMARK(BM_PlayerTickPlaying);

// A vocal ramp pending on every tick: the ramp step, the sink volume, the feeds and ring flags.
void BM_PlayerTickFading(benchmark::State& state) {
  home();
  AppConfig config = system_config();
  config.vocal_output_target = TrackOutputTarget::Both;
  auto engine = playing_engine(config);
  const VolumeFade fade{PlayerClock::now(), std::chrono::hours(1), 0.7f, 0.0f};
  for (auto _ : state) {
    engine->fades.set(TrackName::Vocal, fade);
    player_tick(*engine);
  }
}
BENCHMARK(BM_PlayerTickFading);

// player_status through the bridge to a running audio thread and back.
void BM_CommandRoundTrip(benchmark::State& state) {
  home();
  auto app = app_with_audio_thread(system_config());
  if (!app) return state.SkipWithError("the audio thread did not start");
  for (auto _ : state) benchmark::DoNotOptimize(player_status(*app));
}
BENCHMARK(BM_CommandRoundTrip)->Unit(benchmark::kMicrosecond);

// The same through the command router: serial command thread, bridge, audio thread, JSON reply.
void BM_CommandRoundTripThroughRouter(benchmark::State& state) {
  home();
  auto app = app_with_audio_thread(system_config());
  if (!app) return state.SkipWithError("the audio thread did not start");
  for (auto _ : state) benchmark::DoNotOptimize(call_command(*app, "player_status", "{}"));
}
BENCHMARK(BM_CommandRoundTripThroughRouter)->Unit(benchmark::kMicrosecond);

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The whole process while a sung song of three real-music stems plays for 10 s on the path the
// player really runs: every track on the rack (as the engine forces them), written into the rings
// at the default device's pace, the plug-ins' acknowledgement given by a thread that looks at the
// timeline every 5 ms. The stems are the folder MORAVEL_BENCH_STEMS (accompaniment.flac, vocal.flac,
// original.flac, as tools/bench-playback prepares them in build/ci/bench-song); it skips without.
// tools/bench-playback runs the same measurement beside the peers.
void BM_PlayThreeStems(benchmark::State& state) {
  home();
  const char* stems = std::getenv("MORAVEL_BENCH_STEMS");
  if (stems == nullptr || !fs::exists(fs::path(stems) / "original.flac")) {
    state.SkipWithError("set MORAVEL_BENCH_STEMS to a folder of three stems (tools/bench-playback makes one)");
    return;
  }
  if (!audio::default_output_device().value_or(std::nullopt)) {
    state.SkipWithError("no PulseAudio server with an output device (set PULSE_SERVER)");
    return;
  }
  Song song;
  song.id = "bench-song";
  song.accompaniment_path = (fs::path(stems) / "accompaniment.flac").string();
  song.vocal_path = (fs::path(stems) / "vocal.flac").string();
  song.original_path = (fs::path(stems) / "original.flac").string();
  song.has_original = true;
  song.duration = 120.0;

  AppConfig config = default_app_config();
  config.muted = TrackMap<bool>::all(false, false, false);
  auto owned = app_with_audio_thread(config, {song});
  if (!owned) return state.SkipWithError("the audio thread did not start");
  AppState& app = *owned;
  std::atomic<bool> stop{false};
  std::thread plugins([&] {  // both plug-ins acknowledge every playing generation
    TimelineReader timeline;
    std::uint32_t acknowledged = 0;
    while (!stop.load()) {
      if (!timeline.is_open()) {
        if (auto opened = TimelineReader::open()) timeline = std::move(*opened);
      }
      const TimelineSnapshot s = timeline.read();
      if (s.playing && s.generation != acknowledged) {
        timeline.acknowledge(false);
        timeline.acknowledge(true);
        acknowledged = s.generation;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  for (auto _ : state) {
    if (!song_load_for_singing(app, song.id)) {
      state.SkipWithError("the song did not load");
      break;
    }
    (void)track_set_muted(app, TrackName::Original, false);
    if (auto played = player_play(app); !played) {
      state.SkipWithError(played.error().c_str());
      break;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));  // past the start
    const double cpu_before = cpu_seconds();
    const auto wall_before = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double cpu = cpu_seconds() - cpu_before;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    (void)player_stop(app);
    state.SetIterationTime(wall);
    state.counters["process_cpu_percent"] = 100.0 * cpu / wall;
    state.counters["cpu_ms_per_second"] = 1000.0 * cpu / wall;
  }
  stop = true;
  plugins.join();
}
BENCHMARK(BM_PlayThreeStems)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
