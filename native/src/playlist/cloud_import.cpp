/*
 * Brings a cloud song's files into a cache folder, then describes them as a Song that the
 * application state keeps by id. The command copies the request to a blocking task, which
 * downloads the files one after another and builds the Song only when all of them succeeded. Back
 * in the command, the song is recorded before its waveform is scheduled. The first error ends the
 * import, and files already downloaded are left in place.
 */
#include "playlist/cloud_import.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "cache/root.hpp"
#include "library/unicode_text.hpp"
#include "core/client_log.hpp"
#include "core/file_io.hpp"
#include "core/runtime.hpp"
#include "playlist/download.hpp"
#include "playlist/my_playlist.hpp"
#include "playlist/names.hpp"
#include "playlist/probe.hpp"
#include "playlist/song_folders.hpp"
#include "records/text.hpp"
#include "waveform_cache/waveform_cache.hpp"

namespace moravel {

namespace fs = std::filesystem;

namespace {

bool has_address(const CloudTrackFile& file) {
  return file.url && !trim_unicode_whitespace(*file.url).empty();
}

// Returns the path of the finished file. The given file name passes through safe_file_name_or,
// with default_name as the fallback.
std::expected<fs::path, std::string> download_stem(const CloudTrackFile& file, const fs::path& folder,
                                                   std::string_view default_name) {
  const fs::path target = folder / safe_file_name_or(file.file_name, default_name);
  if (auto done = download_to_file(file.url.value_or(""), target, file.size_bytes); !done)
    return std::unexpected(done.error());
  return target;
}

}  // namespace

std::expected<Song, std::string> import_cloud_track(const CloudTrackImport& track) {
  // The path depends on the track id and folder name alone, so a repeated import comes back to the
  // same folder and can find its earlier files.
  const fs::path folder =
      ensure_cache_root() / "cloud-music" / std::to_string(track.id) / song_folder_name(track.folder_name);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));

  const CloudTrackFiles& files = track.tracks;
  std::optional<fs::path> harmony;
  // Harmony is optional: a missing or blank address skips it, but a download that fails still ends
  // the import.
  if (files.harmony && has_address(*files.harmony)) {
    auto got = download_stem(*files.harmony, folder, "harmony.wav");
    if (!got) return std::unexpected(got.error());
    harmony = *got;
  }
  // Checked after the harmony on purpose: an address that is present but blank goes on to the
  // download, whose guard refuses it.
  if (!files.accompaniment.url) return std::unexpected(std::string("伴奏下载地址为空"));
  if (!files.vocal.url) return std::unexpected(std::string("人声下载地址为空"));
  auto accompaniment = download_stem(files.accompaniment, folder, "accompaniment.wav");
  if (!accompaniment) return std::unexpected(accompaniment.error());
  auto vocal = download_stem(files.vocal, folder, "vocal.wav");
  if (!vocal) return std::unexpected(vocal.error());
  auto lyrics = download_lyrics(track, folder);
  if (!lyrics) return std::unexpected(lyrics.error());

  Song song;
  song.id = fmt::format("cloud-{}", track.id);
  song.name = track.title;
  song.artist = track.artist;
  song.folder_path = path_text(folder);
  song.accompaniment_path = path_text(*accompaniment);
  song.vocal_path = path_text(*vocal);
  if (harmony) song.harmony_path = path_text(*harmony);
  song.lyric_path = *lyrics;
  song.has_original = true;
  // The length is probed from the downloaded accompaniment, so this has to come after the
  // downloads.
  song.duration = probe_audio_duration(*accompaniment);
  // Looked up by folder path, so folder_path must be set before this line.
  song.play_count = path_play_count(song.folder_path);
  song.created_at = unix_now_secs();
  song.source = SongSource::Cloud;
  song.cloud_track_id = track.id;
  song.folder_name = track.folder_name;
  return song;
}

std::expected<Song, std::string> cloud_track_import(AppState& state, const CloudTrackImport& track) {
  append_client_log(fmt::format("[Cloud] 开始导入云端歌曲 track_id={} title={}", track.id, track.title));
  // The lambda holds its own copy of the track, so the task does not depend on the caller's
  // reference.
  auto song = run_blocking("云端歌曲下载任务中断", [track] { return import_cloud_track(track); });
  if (!song) {
    append_client_log(fmt::format("[Cloud] 导入云端歌曲失败: {}", song.error()));
    return song;
  }
  {
    // The lock is held for this block alone and is released before the logging and scheduling.
    // Importing the same track again replaces its entry, as the id is the same.
    auto songs = state.cloud_songs.lock();
    if (!songs) return std::unexpected(songs.error());  // the files stay in the cache
    (**songs).insert_or_assign(song->id, *song);
  }
  append_client_log(fmt::format("[Cloud] 云端歌曲已缓存 song_id={} name={}", song->id, song->name));
  schedule_waveform_pregenerate(*song);
  return song;
}

}  // namespace moravel
