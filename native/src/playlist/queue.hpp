// The play queue (in memory only) and the one lookup of a song by its id.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "records/song.hpp"

namespace moravel {

// A copy of the first song with exactly this id in my playlist, else the imported cloud songs,
// else the library songs, else the songs stored in the queue. One table lock at a time.
// Errors: "歌曲不存在", or the poisoned-lock text of the first poisoned table reached.
std::expected<Song, std::string> find_song(AppState& app, std::string_view song_id);

// Appends the song as "queue-{id}-{seconds}"; a song already queued returns its entry unchanged.
std::expected<QueueItem, std::string> queue_add(AppState& app, const std::string& song_id);
std::expected<std::vector<QueueItem>, std::string> queue_list(AppState& app);
// Removes every entry with this queue id and returns the queue as it now stands.
std::expected<std::vector<QueueItem>, std::string> queue_remove(AppState& app, const std::string& queue_id);

// Drops every entry of the song (used when the song leaves my playlist).
std::expected<void, std::string> queue_drop_song(AppState& app, std::string_view song_id);

}  // namespace moravel
