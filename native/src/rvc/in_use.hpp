// What keeps the cache folder or the conversion runtime from being removed right now: a
// conversion job that still runs on the local conversion service (its output goes into the
// cache's rvc-jobs folder and the service runs from the runtime folder), or a song the player
// has loaded from files inside the cache.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/app_state.hpp"

namespace moravel {

// The id of a job of this player that the service reports queued or running; none when the
// service is not running. Asks the service about every job whose result is not in my playlist.
std::optional<std::string> running_conversion_job(AppState& app);

// The name of the loaded song (singing or preview) when one of its files lies inside `root`.
// A player that does not answer has nothing loaded.
std::optional<std::string> song_loaded_from(AppState& app, const std::filesystem::path& root);

// The refusals, with what the user can do about them; none when nothing is in the way.
std::optional<std::string> cache_clear_refusal(AppState& app, const std::filesystem::path& cache_root);
std::optional<std::string> runtime_uninstall_refusal(AppState& app);

}  // namespace moravel
