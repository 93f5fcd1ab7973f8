// Core benchmarks: reading and writing a large my_playlist.json, and the round trip of a command
// through the router (serial command thread and task pool).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "main/commands.hpp"
#include "core/config_store.hpp"
#include "core/app_data.hpp"
#include "records/records.hpp"

namespace {

using namespace moravel;

// Builds n songs from the index alone, so runs with the same n time the same data; n = 0 gives an
// empty list. The paths and names hold Chinese text, so the JSON benchmarks also cover multi-byte
// strings.
std::vector<Song> make_playlist(std::size_t n) {
  std::vector<Song> songs;
  songs.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    Song s;
    // Set before the other fields: the id, the stem paths and the play count are all computed from
    // it.
    s.folder_path = "/home/user/音乐/歌曲 " + std::to_string(i) + " - 歌手";
    s.id = path_hash(s.folder_path);
    s.name = "歌曲 " + std::to_string(i);
    s.artist = "歌手";
    s.accompaniment_path = s.folder_path + "/伴奏.wav";
    s.vocal_path = s.folder_path + "/人声.flac";
    s.original_path = s.folder_path + "/原唱.mp3";
    s.lyric_path = s.folder_path + "/歌词.lrc";
    s.has_original = true;
    // Cycles through 60 lengths, 200.5 to 259.5 s: song 61 gets 201.5.
    s.duration = 200.5 + static_cast<double>(i % 60);
    // The remainder spreads the counts by path while keeping them below 3,100,000.
    s.play_count = 900000 + path_hash_value(s.folder_path) % 2200000;
    s.created_at = 1734200000 + i;
    s.source = SongSource::Local;
    s.folder_name = "歌曲 " + std::to_string(i) + " - 歌手";
    songs.push_back(std::move(s));
  }
  return songs;
}

void BM_PlaylistReadText(benchmark::State& state) {
  // Built once outside the loop, so the timing covers parsing and the release of the parsed songs,
  // not the writing.
  const std::string text = to_pretty_json(json_of(make_playlist(static_cast<std::size_t>(state.range(0)))));
  for (auto _ : state) {
    auto songs = read_json_text<std::vector<Song>>(text);
    benchmark::DoNotOptimize(songs);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  // kIsRate divides the total by the measured time: 50 iterations of 1000 songs in 2 s show as
  // 25,000.
  state.counters["songs/s"] = benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlaylistReadText)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_PlaylistWritePretty(benchmark::State& state) {
  const auto songs = make_playlist(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    // json_of stays inside the loop, so the figure includes turning the songs into JSON as well as
    // formatting the text.
    std::string text = to_pretty_json(json_of(songs));
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_PlaylistWritePretty)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_PlaylistWriteCompact(benchmark::State& state) {
  const auto songs = make_playlist(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = to_compact_json(json_of(songs));
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
// Compare with the 10000 row of the pretty writer, which has the same songs and loop.
BENCHMARK(BM_PlaylistWriteCompact)->Arg(10000)->Unit(benchmark::kMillisecond);

// The configuration in a temporary XDG_CONFIG_HOME, removed at the end.
struct TempConfigHome {
  std::filesystem::path root;
  // mkdtemp replaces the X's in place, hence the writable string. The variable is process-wide,
  // and a later instance overwrites it with its own directory.
  TempConfigHome() {
    std::string pattern = "/tmp/moravel-bench-XXXXXX";
    root = ::mkdtemp(pattern.data());
    ::setenv("XDG_CONFIG_HOME", root.c_str(), 1);
  }
  ~TempConfigHome() {
    // The error_code overload reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

void BM_DispatchSyncRoundTrip(benchmark::State& state) {
  // Declared before app: the variable is set when AppState is constructed, and app is destroyed
  // before the directory goes.
  TempConfigHome home;
  AppState app;
  for (auto _ : state) {
    auto reply = call_command(app, "player_status", "{}");
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_DispatchSyncRoundTrip)->Unit(benchmark::kMicrosecond);

// Same loop as the sync benchmark but another command, so the gap between the two figures can
// include the commands' own work.
void BM_DispatchAsyncRoundTrip(benchmark::State& state) {
  TempConfigHome home;
  AppState app;
  for (auto _ : state) {
    auto reply = call_command(app, "rvc_list_voice_models", "{}");
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_DispatchAsyncRoundTrip)->Unit(benchmark::kMicrosecond);

// config_save: write to a temporary file, fsync, rename, under the configuration lock.
void BM_ConfigSave(benchmark::State& state) {
  // The directory is under /tmp; where that is memory-backed, fsync costs little and the figure
  // says nothing about a disk.
  TempConfigHome home;
  AppState app;
  AppConfig config = default_app_config();
  for (auto _ : state) {
    auto saved = config_save(config, app);
    benchmark::DoNotOptimize(saved);
  }
}
BENCHMARK(BM_ConfigSave)->Unit(benchmark::kMicrosecond);

}  // namespace
