/*
 * Finds songs by plain substring match, holding the library_songs lock throughout, so the fill,
 * the comparison and the copied result all see one list.
 */
#include "library/search.hpp"

#include "library/unicode_text.hpp"
#include "records/text.hpp"

namespace moravel {

std::string normalise_query(const std::optional<std::string>& query) {
  return query ? to_lower_full(trim_unicode_whitespace(*query)) : std::string();
}

std::expected<std::vector<Song>, std::string> library_search(AppState& app, const std::optional<std::string>& query) {
  auto library = app.library_songs.lock();
  if (!library) return std::unexpected(library.error());
  if ((*library)->empty()) {
    auto playlist = app.my_playlist.lock();
    if (!playlist) return std::unexpected(playlist.error());
    **library = **playlist;
  }
  const std::string needle = normalise_query(query);
  if (needle.empty()) return **library;
  std::vector<Song> found;
  for (const Song& song : **library) {
    // Name and artist join with no space: "Blue" by "Moon" is found by "uemo" but not by "blue
    // moon".
    if (to_lower_full(song.name + song.artist).find(needle) != std::string::npos) found.push_back(song);
  }
  return found;
}

}  // namespace moravel
