// Search of the library songs (the result of the last scan).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "records/song.hpp"

namespace moravel {

// Songs whose name followed directly by the artist, lower-cased, contains the trimmed and
// lower-cased query, in list order; an empty query returns every song. An empty list of library
// songs is first filled with a copy of my playlist (lock order: library_songs, then my_playlist).
std::expected<std::vector<Song>, std::string> library_search(AppState& app, const std::optional<std::string>& query);

// The query as both searches compare it: trimmed of Unicode white space and lower-cased.
std::string normalise_query(const std::optional<std::string>& query);

}  // namespace moravel
