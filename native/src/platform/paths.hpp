// Where things live on disk: the XDG base and user folders, the executable's folder, temp.
// Every component asks here; nothing else reads HOME or XDG_* directly, so tests only need
// to point those variables at a temporary folder.
#pragma once

#include <filesystem>
#include <optional>

namespace moravel::paths {

namespace fs = std::filesystem;

// $HOME, else the password database entry of the current user.
std::optional<fs::path> home_dir();

// Roaming application data: $XDG_CONFIG_HOME, else ~/.config.
std::optional<fs::path> roaming_data_dir();

// Local application data: $XDG_DATA_HOME, else ~/.local/share.
std::optional<fs::path> local_data_dir();

// Data that can be fetched or made again: $XDG_CACHE_HOME, else ~/.cache.
std::optional<fs::path> cache_data_dir();

// $XDG_RUNTIME_DIR when it is set and is a folder.
std::optional<fs::path> runtime_dir();

// $TMPDIR, else /tmp.
fs::path temp_dir();

enum class UserDir { Desktop, Documents, Downloads, Pictures };

// The user folder as ~/.config/user-dirs.dirs names it (XDG_DOWNLOAD_DIR="$HOME/Downloads" …),
// else $HOME/<Desktop|Documents|Downloads|Pictures>. Absent only without a home folder.
std::optional<fs::path> user_dir(UserDir which);

// Where the rack plug-ins write their logs, read by the player's log view too:
// Moravel/logs under $LOCALAPPDATA, else $TEMP, else the local data folder, else ".".
fs::path plugin_logs_dir();

// The running program's file (/proc/self/exe) and its folder.
std::optional<fs::path> executable_path();
std::optional<fs::path> executable_dir();

}  // namespace moravel::paths
