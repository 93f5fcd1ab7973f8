// The import of a cloud song into the cache: its stems and lyrics are downloaded into
// cloud-music/{track id}/{folder name} under the cache root, and the song is kept in
// AppState::cloud_songs (never in my playlist) so that it can be sung or previewed by its id
// "cloud-{track id}". Files already in the cache with the announced size are not fetched again.
#pragma once

#include <expected>
#include <string>

#include "core/app_state.hpp"
#include "records/requests.hpp"
#include "records/song.hpp"

namespace moravel {

// The blocking part: folder, downloads (harmony, accompaniment, vocal, lyrics) and the Song. Does
// not touch AppState. Errors: "伴奏下载地址为空", "人声下载地址为空", the messages of
// download_to_file and download_lyrics, the system's text when the folder cannot be made.
std::expected<Song, std::string> import_cloud_track(const CloudTrackImport& track);

// The command: runs import_cloud_track on the blocking pool ("云端歌曲下载任务中断: {}" when the
// task fails), records the song in cloud_songs, schedules its vocal waveform and answers the song.
// Progress and failures are written to the client log with the prefix "[Cloud]".
std::expected<Song, std::string> cloud_track_import(AppState& state, const CloudTrackImport& track);

}  // namespace moravel
