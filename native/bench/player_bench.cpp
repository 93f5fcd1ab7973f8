// Player benchmarks: the audio thread's periodic tick, the round trip of a playback command, and
// the process's CPU while a three-stem song plays.
//
// The shared rings and the timeline get names of the benchmark's own (removed at the end), and
// the client log goes to a temporary folder. BM_PlayThreeStems needs a PulseAudio server: run
// the benchmarks with PULSE_SERVER pointing at tools/test-audio-server (it skips otherwise).
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <thread>
#include <vector>

#include "core/client_log.hpp"
#include "main/commands.hpp"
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

// Twelve seconds of a stereo stem at 44.1 kHz in FLAC, as stems usually come (decoded, then
// resampled to the device's 48 kHz).
fs::path write_stem(const fs::path& path, double hz) {
  constexpr int kRate = 44100;
  SF_INFO info{};
  info.channels = 2;
  info.samplerate = kRate;
  info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (f == nullptr) return {};
  std::vector<float> pcm(static_cast<std::size_t>(12 * kRate * 2));
  std::uint32_t noise = 1;
  for (std::size_t i = 0; i < pcm.size() / 2; ++i) {
    noise = noise * 1664525u + 1013904223u;
    const float n = (static_cast<float>(noise >> 8) / (1 << 24) - 0.5f) * 0.05f;
    const float v = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / kRate));
    pcm[i * 2] = v + n;
    pcm[i * 2 + 1] = v - n;
  }
  sf_writef_float(f, pcm.data(), static_cast<sf_count_t>(pcm.size() / 2));
  sf_close(f);
  return path;
}

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The whole process (audio thread, three device streams with their render threads, read-ahead
// workers) while a three-stem song plays for 10 s on the default device.
void BM_PlayThreeStems(benchmark::State& state) {
  const fs::path& dir = home().dir();
  if (!audio::default_output_device().value_or(std::nullopt)) {
    state.SkipWithError("no PulseAudio server with an output device (set PULSE_SERVER)");
    return;
  }
  Song song;
  song.id = "bench-song";
  song.accompaniment_path = write_stem(dir / "accompaniment.flac", 220).string();
  song.vocal_path = write_stem(dir / "vocal.flac", 440).string();
  song.original_path = write_stem(dir / "original.flac", 660).string();
  song.has_original = true;
  song.duration = 12.0;

  AppConfig config = system_config();
  config.muted = TrackMap<bool>::all(false, false, false);
  auto owned = app_with_audio_thread(config, {song});
  if (!owned) return state.SkipWithError("the audio thread did not start");
  AppState& app = *owned;
  if (!song_load_for_singing(app, song.id)) {
    state.SkipWithError("the song did not load");
    return;
  }
  for (auto _ : state) {
    if (auto played = player_play(app); !played) {
      state.SkipWithError(played.error().c_str());
      return;
    }
    const double cpu_before = cpu_seconds();
    const auto wall_before = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double cpu = cpu_seconds() - cpu_before;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    (void)player_stop(app);
    (void)song_load_for_singing(app, song.id);
    state.SetIterationTime(wall);
    state.counters["process_cpu_percent"] = 100.0 * cpu / wall;
    state.counters["cpu_ms_per_second"] = 1000.0 * cpu / wall;
  }
}
BENCHMARK(BM_PlayThreeStems)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
