// The library scan: the library folder holds one sub-folder per song; every sub-folder with an
// accompaniment and a vocal stem becomes a song. The scan rebuilds my playlist from them
// (conversion results keep their identity), makes that list the library songs, and stores the
// folder as the configured library path.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "records/song.hpp"

namespace moravel {

// The songs of the folder's sub-folders, in listing order. The folder is used as given: a song's
// folder path is the given text joined with the sub-folder's name, and its id the path hash of
// that text. Errors: "曲库路径不存在", "曲库路径不是文件夹", or the system's text when a folder
// cannot be listed.
std::expected<std::vector<Song>, std::string> scan_library_folder(std::string_view folder);

// One song per scanned song, in scan order. A known conversion result (source rvc) in the same
// folder (equal path keys) keeps its id, name, artist, play count, creation time, source, cloud
// track, parent song and voice model, and takes the scanned files, duration and folder name.
std::vector<Song> merge_scanned_songs(std::vector<Song> scanned, const std::vector<Song>& known);

// The command body: on the blocking pool and under the playlist writer lock, scan, merge with my
// playlist, save and store it; then store the library songs, and store and save the library path.
std::expected<std::vector<Song>, std::string> library_scan(AppState& app, const std::string& path);

}  // namespace moravel
