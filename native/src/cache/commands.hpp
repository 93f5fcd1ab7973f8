// The cache folder commands of the settings page: where the cache root is and what it holds,
// moving it, clearing it, opening it in the file manager. The file work runs on the blocking pool;
// the configuration lock is held only to copy or store cache_path.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "cache/root.hpp"
#include "records/json.hpp"

namespace moravel {

// Keys in this order: path, isDefault, exists, sizeBytes, subdirs.
Json to_json(const CacheInfo& info);

// Creates the folder and writes and removes the probe file ".nabric-cache-write-test" in it.
// Errors: "无法创建缓存目录: {}", "缓存目录不可写: {}".
std::expected<void, std::string> probe_cache_root(const std::filesystem::path& folder);

// A folder the user may not choose as the cache root: the file-system root, the home folder
// itself, or a system folder (/etc, /usr, /var, /proc, ... and what lies in them; the top-level
// folders /home, /media, /mnt, /opt, /srv, /tmp, /root themselves). The cache root's contents
// are the program's to write and to clear, so it must be a folder of its own.
// "缓存目录不能是系统目录、根目录或用户主目录：{}".
std::expected<void, std::string> check_cache_root_choice(const std::filesystem::path& folder);

std::expected<CacheInfo, std::string> cache_get_info(AppState& state);
// Stores the trimmed path (empty: the default root) once the new root passed
// check_cache_root_choice and proved writable.
std::expected<CacheInfo, std::string> cache_set_path(std::string_view path, AppState& state);
// Clears the sub-folders; after a successful clearing the imported cloud songs are forgotten too.
std::expected<CacheInfo, std::string> cache_clear(AppState& state);
// Opens the root in the file manager, under the configuration lock; answers the root as text.
std::expected<std::string, std::string> cache_open_dir(AppState& state);

}  // namespace moravel
