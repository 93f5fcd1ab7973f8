/*
 * Serves the peaks of one track of a song from a JSON file on disk and decodes the audio when no
 * stored file fits. A request from the player and the background job both end in
 * load_or_build_waveform, which stamps the source file, tries the cache locations in order, and on
 * a miss decodes and stores the result. A stored file counts only while the stamp inside it equals
 * the source's present one, so nothing has to delete old files. Failures of the cache are logged
 * and cost only a new decode. A source that can't be read or decoded gives an empty waveform, not
 * an error.
 */
#include "waveform_cache/waveform_cache.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>

#include "core/file_io.hpp"
#include "core/runtime.hpp"
#include "player/bridge.hpp"
#include "core/app_data.hpp"
#include "playlist/names.hpp"
#include "playlist/path_lock.hpp"
#include "records/text.hpp"

namespace moravel {

namespace fs = std::filesystem;

namespace {

// A cache file holds a few thousand peaks as JSON numbers.
constexpr std::size_t kCacheFileLimit = 16 * 1024 * 1024;

void log_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// What a cache file is compared against: the source file as it is now.
struct SourceStamp {
  // Stays empty when the file name is not valid UTF-8; size and time then still tell sources
  // apart.
  std::string name;
  std::uint64_t size = 0;
  // Whole milliseconds since 1970; stays 0 for a file dated earlier, as a negative count doesn't
  // fit the unsigned field.
  std::uint64_t mtime_ms = 0;
};

std::expected<SourceStamp, std::string> stamp_of(const fs::path& source) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) return std::unexpected(os_error_text(errno));
  SourceStamp stamp;
  const std::string name = source.filename().native();
  if (utf8_lossy(name) == name) stamp.name = name;
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  // The nanoseconds are cut, not rounded: 12 s and 345678901 ns give 12000 + 345 = 12345.
  if (st.st_mtim.tv_sec >= 0)
    stamp.mtime_ms = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
                     static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000;
  return stamp;
}

std::string file_name_of(TrackName track) { return fmt::format("waveform-{}.json", enum_text(track)); }

std::expected<WaveformCacheFile, std::string> read_cache_file(const fs::path& location) {
  auto text = read_file(location, kCacheFileLimit);
  if (!text) return std::unexpected(text.error());
  // A text that the lossy conversion changes holds invalid bytes and is refused before parsing.
  if (utf8_lossy(*text) != *text) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  auto parsed = read_json_text<WaveformCacheFile>(*text);
  if (!parsed) return std::unexpected(fmt::format("JSON 解析失败: {}", parsed.error()));
  return parsed;
}

// The length of the samples is compared as well as the stated sample_count, so a file whose array
// doesn't match its own header is rebuilt. The duration is not compared: a file made with another
// duration hint is still served.
bool is_fresh(const WaveformCacheFile& file, TrackName track, const SourceStamp& stamp, std::size_t sample_count) {
  return file.version == kWaveformCacheVersion && file.sample_count == sample_count &&
         file.samples.size() == sample_count && file.track == track && file.source_name == stamp.name &&
         file.source_size == stamp.size && file.source_mtime_ms == stamp.mtime_ms;
}

// Writes the file under "….json.tmp" and renames it over the location (rename replaces an
// existing file atomically, so a reader never finds the location missing).
std::expected<void, std::string> write_cache_file(const fs::path& location, const WaveformCacheFile& file) {
  std::error_code ec;
  fs::create_directories(location.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("创建目录失败: {}", os_error_text(ec.value())));
  const std::string text = to_compact_json(to_json(file));
  fs::path temp = location;
  // Only the last extension is replaced, so "a.json" becomes "a.json.tmp" in the same folder,
  // which keeps the rename within one directory.
  temp.replace_extension(".json.tmp");
  // A pre-generation and a request for the same track must not share the temporary file.
  PathLock serial(temp);
  // The lock taken above lasts until the function returns, so it covers both the write and the
  // rename. Released between the two, another writer could change the temporary file before it is
  // moved.
  if (auto written = write_file(temp, text); !written)
    return std::unexpected(fmt::format("写临时文件失败: {}", written.error()));
  if (auto moved = move_into_place(temp, location); !moved)
    return std::unexpected(fmt::format("原子替换失败: {}", moved.error()));
  return {};
}

}  // namespace

Json to_json(const WaveformCacheFile& file) {
  Json j = Json::object();
  j["version"] = json_of(file.version);
  j["sample_count"] = json_of(file.sample_count);
  j["track"] = json_of(file.track);
  j["source_name"] = file.source_name;
  j["source_size"] = json_of(file.source_size);
  j["source_mtime_ms"] = json_of(file.source_mtime_ms);
  j["duration"] = json_f64(file.duration);
  j["samples"] = json_of(file.samples);
  return j;
}

// The keys must stay those that to_json writes. A new field also needs its place in the positional
// initialiser in load_or_build_waveform. A stored file that no longer reads is logged there and
// replaced by a new decode.
ReadStatus read_value(const Json& j, WaveformCacheFile& out) {
  RecordReader r(j, "WaveformCacheFile", 8);
  r.required("version", out.version);
  r.required("sample_count", out.sample_count);
  r.required("track", out.track);
  r.required("source_name", out.source_name);
  r.required("source_size", out.source_size);
  r.required("source_mtime_ms", out.source_mtime_ms);
  r.required("duration", out.duration);
  r.required("samples", out.samples);
  return r.finish();
}

// Gives one or two locations, the preferred one first: ".moravel" in the song folder, or next to
// the source when the folder is blank, then the application's data folder. A bare "a.wav" with a
// blank folder has no parent path, so only the last remains.
std::vector<fs::path> waveform_cache_locations(std::string_view song_id, std::string_view song_folder,
                                               TrackName track, std::string_view source_path) {
  const std::string name = file_name_of(track);
  std::vector<fs::path> locations;
  const std::string_view folder = trim_unicode_whitespace(song_folder);
  if (!folder.empty()) {
    locations.push_back(fs::path(std::string(folder)) / ".moravel" / name);
  } else if (fs::path parent = fs::path(std::string(source_path)).parent_path(); !parent.empty()) {
    locations.push_back(parent / ".moravel" / name);
  }
  const std::string_view id = trim_unicode_whitespace(song_id);
  // A blank id falls back to a hash of the source path, so that songs without an id don't all
  // share one folder.
  const std::string key =
      id.empty() ? fmt::format("path-{}", path_hash(std::string_view(source_path))) : sanitize_cache_key(id);
  locations.push_back(app_data_dir() / "waveform-cache" / key / name);
  return locations;
}

Waveform load_or_build_waveform(std::string_view song_id, std::string_view song_folder, TrackName track,
                                std::string_view source_path, double duration_hint, std::size_t sample_count) {
  if (sample_count == 0 || trim_unicode_whitespace(source_path).empty()) return {};
  const fs::path source{std::string(source_path)};
  // The stamp is taken before decoding. If the source is changed meanwhile, the stored file
  // carries the earlier stamp and a later comparison can find it stale; a stamp taken afterwards
  // would pass old peaks off as current.
  auto stamp = stamp_of(source);
  if (!stamp) {
    log_line(fmt::format("[Waveform] 无法读取源文件元数据 path={} err={}", source_path, stamp.error()));
    return {};
  }
  const std::string_view track_text = enum_text(track);
  const auto locations = waveform_cache_locations(song_id, song_folder, track, source_path);

  for (const fs::path& location : locations) {
    std::error_code ec;
    // With the error code given, a location that can't be examined counts as absent and doesn't
    // throw.
    if (!fs::exists(location, ec)) continue;
    auto cached = read_cache_file(location);
    if (!cached) {
      log_line(fmt::format("[Waveform] cache 读取失败 path={} err={}", location.native(), cached.error()));
      // An unreadable or stale file doesn't end the search, as the next location may hold a fresh
      // one.
      continue;
    }
    if (is_fresh(*cached, track, *stamp, sample_count)) {
      log_line(fmt::format("[Waveform] cache hit track={} path={}", track_text, location.native()));
      return Waveform{std::move(cached->samples), cached->duration};
    }
    log_line(fmt::format("[Waveform] cache stale path={} (源文件变更或版本不匹配)", location.native()));
  }

  log_line(fmt::format("[Waveform] cache miss track={} decode path={}", track_text, source_path));
  auto decoded = decode_waveform_peaks(source, duration_hint, sample_count);
  if (!decoded) {
    log_line(fmt::format("[Waveform] 解码失败 track={} err={}", track_text, decoded.error()));
    return {};
  }
  // An empty result, such as when no play length is known, is not stored, so a later call with a
  // usable hint can still succeed.
  if (decoded->samples.empty()) return std::move(*decoded);

  // The values follow the declaration order of the fields. The samples are not moved out of the
  // result, because it is returned below.
  const WaveformCacheFile file{kWaveformCacheVersion, sample_count, track, stamp->name, stamp->size,
                               stamp->mtime_ms, decoded->duration, decoded->samples};
  bool saved = false;
  // The first successful write ends the loop; the later location serves when the song folder can't
  // be written.
  for (const fs::path& location : locations) {
    if (auto written = write_cache_file(location, file); !written) {
      log_line(fmt::format("[Waveform] cache 写入失败 path={} err={}", location.native(), written.error()));
      continue;
    }
    log_line(fmt::format("[Waveform] cache saved track={} path={}", track_text, location.native()));
    saved = true;
    break;
  }
  if (!saved) log_line(fmt::format("[Waveform] cache 全部写盘失败 track={}，本次仅返回内存波形", track_text));
  return std::move(*decoded);
}

// No current song, a track that isn't loaded or a missing original path is a normal state and
// answers an empty waveform as success.
std::expected<TrackWaveform, std::string> waveform_for_player_status(const PlayerStatus& status, TrackName track) {
  const TrackState* state = status.tracks.get(track);
  if (!status.current_song || state == nullptr || !state->is_loaded) return TrackWaveform{};
  const Song& song = *status.current_song;
  std::string path;
  switch (track) {
    case TrackName::Accompaniment: path = song.accompaniment_path; break;
    case TrackName::Vocal: path = song.vocal_path; break;
    case TrackName::Original:
      if (!song.original_path) return TrackWaveform{};
      path = *song.original_path;
      break;
  }
  // The job captures its own copies of the strings and the path, so it holds no reference into the
  // status.
  auto waveform = run_blocking("波形解码任务失败", [id = song.id, folder = song.folder_path, track, path,
                                                    hint = status.duration] {
    return load_or_build_waveform(id, folder, track, path, hint, kWaveformSampleCount);
  });
  // Only a failure of the job itself arrives here; decoding errors have already become an empty
  // waveform.
  if (!waveform) return std::unexpected(waveform.error());
  return TrackWaveform{std::move(waveform->samples), waveform->duration, 0.0};
}

std::expected<TrackWaveform, std::string> track_full_waveform_get(AppState& state, TrackName track) {
  auto status = player_status(state);
  if (!status) return std::unexpected(status.error());
  return waveform_for_player_status(*status, track);
}

void schedule_waveform_pregenerate(Song song) {
  // Copied first, because the song is moved into the job before the log line needs its id.
  const std::string id = song.id;
  spawn_blocking_job([song = std::move(song)] { waveform_pregenerate_worker(song, TrackName::Vocal); });
  log_line(fmt::format("[Waveform] pregenerate scheduled song_id={} track=vocal", id));
}

// The path views point into the song, which must therefore live until the call returns; the
// scheduled job owns its copy for that reason.
void waveform_pregenerate_worker(const Song& song, TrackName track) {
  std::string_view path;
  switch (track) {
    case TrackName::Accompaniment: path = song.accompaniment_path; break;
    case TrackName::Vocal: path = song.vocal_path; break;
    case TrackName::Original: path = song.original_path ? std::string_view(*song.original_path) : ""; break;
  }
  path = trim_unicode_whitespace(path);
  const std::string_view track_text = enum_text(track);
  if (path.empty()) {
    log_line(fmt::format("[Waveform] pregenerate skip track={} song_id={} (无路径)", track_text, song.id));
    return;
  }
  std::error_code ec;
  if (!fs::exists(fs::path(std::string(path)), ec)) {
    log_line(fmt::format("[Waveform] pregenerate skip track={} song_id={} (文件不存在) path={}", track_text, song.id,
                         path));
    return;
  }
  log_line(fmt::format("[Waveform] pregenerate start track={} song_id={} path={}", track_text, song.id, path));
  (void)load_or_build_waveform(song.id, song.folder_path, track, path, song.duration.value_or(0.0),
                               kWaveformSampleCount);
  // Logged whatever the outcome, since the result is dropped: the work counts through the cache
  // file it leaves, and a failed decode has its own log line.
  log_line(fmt::format("[Waveform] pregenerate done track={} song_id={}", track_text, song.id));
}

}  // namespace moravel
