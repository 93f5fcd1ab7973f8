// The waveform cache: the 800 peak values the karaoke stage draws for a track, computed once per
// source file and kept as a small JSON file ("waveform-{track}.json") in the ".moravel" folder of
// the song folder, or else under "waveform-cache" in the application data folder. A cached
// waveform stays valid while the source file keeps its name, size and modification time.
//
// Everything here is blocking file and decoding work for the blocking pool; nothing is kept in
// memory between calls. Diagnostic lines go to standard error with the prefix "[Waveform]".
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "records/enums.hpp"
#include "records/json.hpp"
#include "records/replies.hpp"
#include "records/song.hpp"
#include "waveform_cache/peaks.hpp"

namespace moravel {

inline constexpr std::size_t kWaveformSampleCount = 800;
inline constexpr std::uint32_t kWaveformCacheVersion = 1;

// One cache file, written compactly with exactly these keys in this order.
struct WaveformCacheFile {
  std::uint32_t version = kWaveformCacheVersion;
  std::uint64_t sample_count = 0;
  TrackName track = TrackName::Vocal;
  std::string source_name;  // last component of the source path; empty when none or not text
  std::uint64_t source_size = 0;
  std::uint64_t source_mtime_ms = 0;  // 0 for a time before 1970
  double duration = 0;
  std::vector<float> samples;
  bool operator==(const WaveformCacheFile&) const = default;
};

Json to_json(const WaveformCacheFile& file);
// Requires all eight keys and refuses one given twice; other keys are ignored.
ReadStatus read_value(const Json& j, WaveformCacheFile& out);

// Where the cache file of a track may live, in the order tried: the trimmed song folder's
// ".moravel" (or, without a song folder, the source file's own folder's), then
// app_data_dir()/waveform-cache/{key}, the key being the song id made safe, or "path-{hash}" of
// the source path when the id is blank.
std::vector<std::filesystem::path> waveform_cache_locations(std::string_view song_id, std::string_view song_folder,
                                                            TrackName track, std::string_view source_path);

// The cached waveform when one is fresh, else the decoded one (then written to the first location
// that can be written). Never fails: any failure gives an empty waveform and a log line.
Waveform load_or_build_waveform(std::string_view song_id, std::string_view song_folder, TrackName track,
                                std::string_view source_path, double duration_hint, std::size_t sample_count);

// The reply of track_full_waveform_get for the player's status: the waveform of that track of
// the current song, or an empty one when no song is loaded, the track is not loaded or has no
// file. The decoding runs on the blocking pool; a task that fails gives "波形解码任务失败: {}".
std::expected<TrackWaveform, std::string> waveform_for_player_status(const PlayerStatus& status, TrackName track);

// Command track_full_waveform_get: the waveform of one track of the song the player has loaded,
// from the player's status (its error text when the status cannot be had).
std::expected<TrackWaveform, std::string> track_full_waveform_get(AppState& state, TrackName track);

// Starts the vocal waveform of a freshly imported or written song in the background and returns.
void schedule_waveform_pregenerate(Song song);
// The background job: computes and caches one track's waveform, result dropped.
void waveform_pregenerate_worker(const Song& song, TrackName track);

}  // namespace moravel
